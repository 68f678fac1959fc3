#include "launcher/RecentFilesDialog.h"

#include <QFontMetrics>
#include <QListWidget>
#include <QPushButton>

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
    connect(m_cancel, &QPushButton::clicked, this, [this] { done(kChoiceCancel); });
    connect(m_list, &QListWidget::itemActivated, this, &RecentFilesDialog::OpenClick);
}

std::string RecentFilesDialog::Execute() {
    if (!m_filled) Fill();
    m_chosen.clear();
    m_list->setFocus();
    exec();
    return m_chosen;
}

void RecentFilesDialog::Fill() {
    m_width = kStartWidth;
    const QFontMetrics metrics(font());
    for (const auto& name : ReadRecentFiles()) {
        const QString text = QString::fromStdString(name);
        auto* item = new QListWidgetItem(text, m_list);
        // The name as stored, byte for byte, whatever its encoding.
        item->setData(Qt::UserRole, QByteArray::fromStdString(name));
        item->setSizeHint(QSize(metrics.horizontalAdvance(text), kItemHeight));
        m_width = std::max(m_width, metrics.horizontalAdvance(text));
    }
    m_list->resize(m_width + kListExtra, m_list->height());
    setFixedSize(m_width + kDialogExtra, kHeight);
    m_cancel->move(m_width - kCancelFromRight, kButtonTop);
    m_open->move(kOpenLeft, kButtonTop);
    m_filled = true;
}

void RecentFilesDialog::OpenClick() {
    const QListWidgetItem* item = m_list->currentItem();
    m_chosen = item && item->isSelected() ? item->data(Qt::UserRole).toByteArray().toStdString() : std::string();
    done(1);
}

}  // namespace launcher
