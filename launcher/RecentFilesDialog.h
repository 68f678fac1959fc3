#pragma once

#include <QDialog>
#include <QString>
#include <string>

class QListWidget;
class QPushButton;

namespace launcher {

// "most recently used": the conferencing program's recent-file list, read and measured once
// per run; "Open" picks the selected name.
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

    explicit RecentFilesDialog(QWidget* parent);

    // The chosen file name, or empty when nothing was chosen.
    std::string Execute();

    QListWidget* List() const { return m_list; }
    QPushButton* OpenButton() const { return m_open; }
    QPushButton* CancelButton() const { return m_cancel; }

private:
    void Fill();
    void OpenClick();

    QListWidget* m_list = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_filled = false;
    int m_width = kStartWidth;
    std::string m_chosen;
};

}  // namespace launcher
