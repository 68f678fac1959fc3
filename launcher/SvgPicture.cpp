/*
 * Renders an SVG resource into a transparent pixmap at the device-pixel size and keeps it in
 * QPixmapCache under the resource name and pixel size, so repaints at the same size reuse it.
 */
#include "launcher/SvgPicture.h"

#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <cmath>

// The pictures are compiled into a static library: the linker keeps them only when named.
static void LoadPictures() {
    Q_INIT_RESOURCE(kxpanel);
}

namespace launcher {

QPixmap SvgPicture(const QString& resource, QSize logicalSize, qreal devicePixelRatio) {
    // A function-local static runs LoadPictures once, on the first call, with the initialisation
    // made thread-safe by the language.
    static const bool loaded = (LoadPictures(), true);
    (void)loaded;
    // Rounded up, e.g. 111 x 85 at ratio 1.5 gives 167 x 128 pixels.
    const QSize pixels(static_cast<int>(std::ceil(logicalSize.width() * devicePixelRatio)),
                       static_cast<int>(std::ceil(logicalSize.height() * devicePixelRatio)));
    const QString key = QStringLiteral("kxpanel:%1:%2x%3").arg(resource).arg(pixels.width()).arg(pixels.height());
    QPixmap picture;
    if (QPixmapCache::find(key, &picture)) return picture;
    picture = QPixmap(pixels);
    picture.fill(Qt::transparent);
    QSvgRenderer renderer(resource);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    painter.end();
    // With the ratio set, painters draw it at its logical size, one pixmap pixel per screen pixel.
    picture.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, picture);
    return picture;
}

}  // namespace launcher
