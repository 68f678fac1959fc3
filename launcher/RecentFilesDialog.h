#pragma once

#include <QDialog>
#include <QString>
#include <string>

class QListWidget;
class QPushButton;

namespace launcher {

// "most recently used": the conferencing program's recent-file list, read and measured once
// per run; "Open" picks the selected name. The dialog grows with its widest name but never past
// the screen it is on: names too wide for that are shown shortened in the middle, in full in
// their tool tip, and "Open" still gives the full name.
class RecentFilesDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kStartWidth = 458;
    static constexpr int kListExtra = 20;
    static constexpr int kDialogExtra = 30;
    static constexpr int kCancelFromRight = 150;
    static constexpr int kOpenLeft = 100;
    static constexpr int kHeight = 342;
    static constexpr int kFontPixels = 13;
    // Kept free on either side of the dialog, for its frame.
    static constexpr int kScreenMargin = 16;
    // Where an item keeps the name as stored, byte for byte.
    static constexpr int kNameRole = Qt::UserRole;

    explicit RecentFilesDialog(QWidget* parent);

    // The chosen file name, or empty when nothing was chosen.
    std::string Execute();

    QListWidget* List() const { return m_list; }
    QPushButton* OpenButton() const { return m_open; }
    QPushButton* CancelButton() const { return m_cancel; }

private:
    void Fill();
    int WidestFitting() const;
    void OpenClick();

    QListWidget* m_list = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_filled = false;
    int m_width = kStartWidth;
    std::string m_chosen;
};

}  // namespace launcher
