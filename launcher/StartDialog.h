#pragma once

#include <QDialog>

namespace launcher {

class PictureButton;

// "Start A Conference": where the documents come from. Its result is a choice code of
// LaunchCommand.h; closing it any other way is a cancel.
class StartDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 349;
    static constexpr int kHeight = 173;

    explicit StartDialog(QWidget* parent);

    int Execute();

    PictureButton* OpenFileButton() const { return m_openFile; }
    PictureButton* WhiteboardButton() const { return m_openWhiteboard; }
    PictureButton* RecentlyUsedButton() const { return m_recentlyUsed; }

public slots:
    void reject() override;

private:
    PictureButton* m_openFile = nullptr;
    PictureButton* m_openWhiteboard = nullptr;
    PictureButton* m_recentlyUsed = nullptr;
};

}  // namespace launcher
