#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "launcher/LaunchCommand.h"

namespace launcher {

class PictureButton;
class ProgramStarter;
class RecentFilesDialog;
class StartDialog;

// The launcher's window "startdeck": a background picture and seven picture buttons, each of
// which starts a conferencing program or opens the online-training page. It makes the start
// dialog and the recent-files dialog, which it reuses for every document button.
class MainForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 272;
    static constexpr int kHeight = 428;

    // Shows the open-file dialog: the chosen files, or none when cancelled.
    using FilePicker = std::function<std::optional<std::vector<std::string>>(QWidget* owner)>;

    MainForm(ProgramStarter& starter, FilePicker pickFiles);

    // A button by its name ("StartConf", "JoinConf", ..., "OnlineTraining").
    PictureButton* Button(const std::string& name) const;
    StartDialog& StartDlg() const { return *m_startDialog; }
    RecentFilesDialog& RecentFiles() const { return *m_recentFiles; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void DocumentClick(DocumentButton button);
    void Start(const LaunchCommand& command);

    ProgramStarter& m_starter;
    FilePicker m_pickFiles;
    std::map<std::string, PictureButton*> m_buttons;
    StartDialog* m_startDialog = nullptr;
    RecentFilesDialog* m_recentFiles = nullptr;
};

}  // namespace launcher
