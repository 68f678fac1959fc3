/*
 * Builds the recent-files dialog at a fixed design size and, on the first Execute, fills its list
 * once from ReadRecentFiles, widening the dialog to the widest name but capping it at what fits
 * the parent's screen. Execute then runs the dialog modally and returns m_chosen, which OpenClick
 * sets from the kNameRole data of the selected item. Later calls reuse the filled list, so the
 * stored list is read once per dialog object.
 */
#include "launcher/RecentFilesDialog.h"

#include <QFontMetrics>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <algorithm>
#include <limits>
#include <vector>

#include "launcher/LaunchCommand.h"
#include "launcher/RecentFileList.h"

namespace launcher {

namespace {

constexpr int kItemHeight = 16;
constexpr QRect kDesignList(2, 3, 446, 291);
constexpr int kButtonTop = 303;
constexpr QSize kButtonSize(71, 29);
constexpr int kDesignOpenLeft = 17;
constexpr int kDesignCancelLeft = 365;
constexpr int kDesignWidth = 450;
// Least room between "Open" and "Cancel" on a screen too narrow for the dialog.
constexpr int kButtonGap = 8;
// The narrowest content width that still keeps the two buttons apart: 100 + 71 + 8 + 150 = 329
// pixels.
constexpr int kNarrowestWidth = RecentFilesDialog::kOpenLeft + kButtonSize.width() + kButtonGap +
                                RecentFilesDialog::kCancelFromRight;

}  // namespace

RecentFilesDialog::RecentFilesDialog(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName("recentFiles");
    setWindowTitle("most recently used");
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0xc0, 0xc0, 0xc0));
    setPalette(palette);
    QFont dialogFont("Arial");
    dialogFont.setPixelSize(kFontPixels);
    setFont(dialogFont);
    setFixedSize(kDesignWidth, kHeight);

    m_list = new QListWidget(this);
    m_list->setObjectName("ListBox1");
    m_list->setGeometry(kDesignList);
    m_list->setUniformItemSizes(true);
    m_list->setAccessibleName("Recent files");
    m_open = new QPushButton("&Open", this);
    m_open->setObjectName("Open");
    m_open->setGeometry(QRect(QPoint(kDesignOpenLeft, kButtonTop), kButtonSize));
    m_open->setDefault(true);
    m_cancel = new QPushButton("Cancel", this);
    m_cancel->setObjectName("Cancel");
    m_cancel->setGeometry(QRect(QPoint(kDesignCancelLeft, kButtonTop), kButtonSize));

    connect(m_open, &QPushButton::clicked, this, &RecentFilesDialog::OpenClick);
    // Execute ignores exec's result: a cancel returns an empty name because m_chosen was cleared
    // beforehand.
    connect(m_cancel, &QPushButton::clicked, this, [this] { done(kChoiceCancel); });
    connect(m_list, &QListWidget::itemActivated, this, &RecentFilesDialog::OpenClick);
}

std::string RecentFilesDialog::Execute() {
    // m_filled is set only at the end of Fill, so the list is read and laid out once.
    if (!m_filled) Fill();
    // Cleared each time, so a cancel or close after an earlier pick returns empty.
    m_chosen.clear();
    m_list->setFocus();
    exec();
    return m_chosen;
}

void RecentFilesDialog::Fill() {
    const QFontMetrics metrics(font());
    const std::vector<std::string> names = ReadRecentFiles();
    int widest = kStartWidth;
    // The width starts at kStartWidth, so short names never make the dialog narrower than 458
    // pixels of content.
    for (const auto& name : names) widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(name)));
    // Example: a 900-pixel name with a 1024-pixel-wide available area gives min(900, 1024 - 32 -
    // 30 = 962) = 900; with an 800-pixel area, min(900, 738) = 738.
    m_width = std::min(widest, WidestFitting());
    for (const auto& name : names) {
        const QString full = QString::fromStdString(name);
        // Measured as the width was, since elidedText's own measure can differ by a pixel.
        const QString shown =
            metrics.horizontalAdvance(full) > m_width ? metrics.elidedText(full, Qt::ElideMiddle, m_width) : full;
        auto* item = new QListWidgetItem(shown, m_list);
        item->setData(kNameRole, QByteArray::fromStdString(name));
        // Tool tips take markup; the name is escaped so that it shows as written.
        if (shown != full) item->setToolTip(Qt::convertFromPlainText(full, Qt::WhiteSpaceNormal));
        // Every row gets the same kItemHeight, which setUniformItemSizes relies on.
        item->setSizeHint(QSize(metrics.horizontalAdvance(shown), kItemHeight));
    }
    // List and dialog grow by fixed margins around the text width, and Cancel stays
    // kCancelFromRight from that width, e.g. a width of 458 puts Cancel at x 308 and makes the
    // dialog 488 wide.
    m_list->resize(m_width + kListExtra, m_list->height());
    setFixedSize(m_width + kDialogExtra, kHeight);
    m_cancel->move(m_width - kCancelFromRight, kButtonTop);
    m_open->move(kOpenLeft, kButtonTop);
    m_filled = true;
}

int RecentFilesDialog::WidestFitting() const {
    // Not shown yet: the dialog will open over its parent, so on the parent's screen.
    const QWidget* anchor = parentWidget() ? parentWidget()->window() : this;
    const QScreen* screen = anchor->screen();
    // With no screen known there is no cap.
    if (!screen) return std::numeric_limits<int>::max();
    const int fitting = screen->availableGeometry().width() - 2 * kScreenMargin - kDialogExtra;
    // Never below kNarrowestWidth, so on a very narrow screen the buttons still keep apart even if
    // the dialog then runs past the screen.
    return std::max(fitting, kNarrowestWidth);
}

void RecentFilesDialog::OpenClick() {
    const QListWidgetItem* item = m_list->currentItem();
    // A current item that is not selected, or an empty list, gives an empty name; done(1) closes
    // the dialog either way.
    m_chosen = item && item->isSelected() ? item->data(kNameRole).toByteArray().toStdString() : std::string();
    done(1);
}

}  // namespace launcher
