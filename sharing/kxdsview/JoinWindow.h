#pragma once

#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "sharing/common/ChannelWorker.h"
#include "sharing/common/ChildProgram.h"
#include "sharing/common/SignInFields.h"
#include "sharing/common/VncPasswordFile.h"
#include "tools/kxds/DesktopServing.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSocketNotifier;

namespace sharing {

// "Join Desktop": signs in, has the host server connect to the alias's shared desktop, and
// shows it in xtigervncviewer through a local port, with the session code as its password.
// The window stays for another join when the viewer ends.
class JoinWindow : public QWidget {
    Q_OBJECT
public:
    explicit JoinWindow(QWidget* parent = nullptr);
    ~JoinWindow() override;

    // Ends the viewer and releases the joined desktop, then closes the window.
    void End();
    bool Idle() const { return m_state == State::Idle; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    enum class State { Idle, Joining, Viewing };

    void OnJoin();
    void OnJoined(int port);
    void OnViewerEnded();
    void OnFinished(const std::string& failure, kxds::ServeEnd end);
    // Both the viewer and the session have ended: says why and takes the next join.
    void Complete();
    void Fail(const QString& text);
    void SetFormEnabled(bool enabled);
    friend void EndActiveJoinAtExit();
    void CheckViewerLog();
    void EndNow();

    SignInFields m_fields;
    QLineEdit* m_alias = nullptr;
    QLineEdit* m_code = nullptr;
    QPushButton* m_join = nullptr;
    QLabel* m_status = nullptr;
    QTimer m_viewerGrace;
    QTimer m_viewerLogWatch;  // until the viewer's log says whether the code was taken

    State m_state = State::Idle;
    bool m_closeWhenIdle = false;
    bool m_sessionDone = false;
    std::string m_joinedAlias;
    kxds::ServeEnd m_served = kxds::ServeEnd::Stopped;
    std::optional<int> m_viewerStatus;
    std::filesystem::path m_viewerLog;
    std::optional<VncPasswordFile> m_passwordFile;
    std::optional<ChildProgram> m_viewer;
    std::unique_ptr<QSocketNotifier> m_viewerWatch;
    ChannelWorker m_worker;  // last: joined first, while the rest still stands
};

}  // namespace sharing
