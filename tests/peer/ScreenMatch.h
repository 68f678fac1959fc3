#pragma once
// Where one screen's picture shows inside another's (a viewer window showing a remote desktop),
// and how much of it agrees there. Both pictures are JPEG, so pixels are compared as the mean
// colour of small cells, which compression and a shifted block grid leave nearly alone.
#include <QColor>
#include <QImage>
#include <QPoint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

namespace peers {

inline constexpr int kMatchCell = 16;         // cell edge for the agreement share, in pixels
inline constexpr int kCellTolerance = 28;     // largest mean channel difference of a cell that agrees
inline constexpr int kSearchScale = 4;        // the coarse search's shrink factor
inline constexpr int kRefineReach = kSearchScale + 1;

struct ScreenMatch {
    QPoint at;           // the inner picture's top-left corner in the outer one
    double share = 0.0;  // the share of cells that agree there
};

namespace screenmatch {

inline std::vector<int> Gray(const QImage& image) {
    std::vector<int> g(static_cast<std::size_t>(image.width()) * image.height());
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) g[static_cast<std::size_t>(y) * image.width() + x] = qGray(image.pixel(x, y));
    return g;
}

// Sum of gray differences of inner placed at (dx, dy) in outer, every step-th pixel.
inline long long Distance(const std::vector<int>& inner, int iw, int ih, const std::vector<int>& outer, int ow, int dx,
                          int dy, int step) {
    long long sum = 0;
    for (int y = 0; y < ih; y += step)
        for (int x = 0; x < iw; x += step)
            sum += std::abs(inner[static_cast<std::size_t>(y) * iw + x] -
                            outer[static_cast<std::size_t>(y + dy) * ow + x + dx]);
    return sum;
}

inline QColor CellMean(const QImage& image, int left, int top) {
    long r = 0, g = 0, b = 0;
    for (int y = top; y < top + kMatchCell; ++y)
        for (int x = left; x < left + kMatchCell; ++x) {
            const QRgb p = image.pixel(x, y);
            r += qRed(p);
            g += qGreen(p);
            b += qBlue(p);
        }
    constexpr int n = kMatchCell * kMatchCell;
    return QColor(static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n));
}

}  // namespace screenmatch

// The share of kMatchCell cells of inner that agree with outer at offset.
inline double AgreeingShare(const QImage& inner, const QImage& outer, QPoint at) {
    int cells = 0, agree = 0;
    for (int y = 0; y + kMatchCell <= inner.height(); y += kMatchCell)
        for (int x = 0; x + kMatchCell <= inner.width(); x += kMatchCell) {
            ++cells;
            if (x + at.x() + kMatchCell > outer.width() || y + at.y() + kMatchCell > outer.height()) continue;
            const QColor a = screenmatch::CellMean(inner, x, y);
            const QColor b = screenmatch::CellMean(outer, x + at.x(), y + at.y());
            agree += std::abs(a.red() - b.red()) <= kCellTolerance && std::abs(a.green() - b.green()) <= kCellTolerance &&
                     std::abs(a.blue() - b.blue()) <= kCellTolerance;
        }
    return cells ? double(agree) / cells : 0.0;
}

// The place where inner fits outer best (inner no larger than outer), found on shrunk pictures
// and then refined at full size; none when a picture is missing or inner does not fit.
inline std::optional<ScreenMatch> FindScreen(const QImage& inner, const QImage& outer) {
    if (inner.isNull() || outer.isNull() || inner.width() > outer.width() || inner.height() > outer.height())
        return std::nullopt;
    const QImage si = inner.scaled(inner.size() / kSearchScale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage so = outer.scaled(outer.size() / kSearchScale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const auto gi = screenmatch::Gray(si), go = screenmatch::Gray(so);
    long long best = std::numeric_limits<long long>::max();
    QPoint coarse;
    for (int dy = 0; dy + si.height() <= so.height(); ++dy)
        for (int dx = 0; dx + si.width() <= so.width(); ++dx)
            if (const auto d = screenmatch::Distance(gi, si.width(), si.height(), go, so.width(), dx, dy, 1); d < best) {
                best = d;
                coarse = QPoint(dx, dy) * kSearchScale;
            }
    const auto fi = screenmatch::Gray(inner), fo = screenmatch::Gray(outer);
    best = std::numeric_limits<long long>::max();
    QPoint fine = coarse;
    for (int dy = coarse.y() - kRefineReach; dy <= coarse.y() + kRefineReach; ++dy)
        for (int dx = coarse.x() - kRefineReach; dx <= coarse.x() + kRefineReach; ++dx) {
            if (dx < 0 || dy < 0 || dx + inner.width() > outer.width() || dy + inner.height() > outer.height()) continue;
            if (const auto d = screenmatch::Distance(fi, inner.width(), inner.height(), fo, outer.width(), dx, dy, 2);
                d < best) {
                best = d;
                fine = QPoint(dx, dy);
            }
        }
    return ScreenMatch{fine, AgreeingShare(inner, outer, fine)};
}

}  // namespace peers
