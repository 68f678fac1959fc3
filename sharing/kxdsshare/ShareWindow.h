#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "sharing/common/ChannelWorker.h"
#include "sharing/common/SignInFields.h"
#include "sharing/kxdsshare/DesktopVncServer.h"
#include "sharing/kxdsshare/ShareSession.h"

class QLabel;
class QPushButton;
class QSocketNotifier;

namespace sharing {

// "Share Desktop": signs in, runs a VNC server on the live desktop with a fresh session code
// as its password, has the host server hand over the shared desktop's socket, and serves the
// viewers it brings until Stop.
class ShareWindow : public QWidget {
    Q_OBJECT
public:
    explicit ShareWindow(HostValues host = {}, QWidget* parent = nullptr);
    ~ShareWindow() override;

    // Stops sharing, if it runs, and closes the window once everything is released.
    void End();
    // The slot the host server handed the shared desktop in; empty while not sharing.
    const std::string& Offset() const { return m_offset; }
    bool Idle() const { return m_state == State::Idle; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    enum class State { Idle, Starting, Sharing, Stopping };

    void OnShare();
    void OnStop();
    void OnCopy();
    void OnSharing(const std::string& alias, const std::string& method, const std::string& offset);
    void OnViewers(int viewers);
    void OnFinished(const std::string& failure);
    void OnVncEnded();
    // Shown in the window and printed.
    void Fail(const QString& text);
    void ShowForm(bool form);
    // Ends what the session left running here: the VNC server and its password file.
    void EndVnc();
    friend void EndActiveShareAtExit();
    void EndNow();

    HostValues m_host;
    SignInFields m_fields;
    QPushButton* m_share = nullptr;
    QWidget* m_formPanel = nullptr;
    QWidget* m_sharingPanel = nullptr;
    QLabel* m_alias = nullptr;
    QLabel* m_code = nullptr;
    QLabel* m_viewers = nullptr;
    QLabel* m_status = nullptr;
    QString m_codeText;

    State m_state = State::Idle;
    bool m_closeWhenIdle = false;
    bool m_vncEnded = false;
    std::string m_offset;
    std::string m_vncEndedText;
    std::optional<DesktopVncServer> m_vnc;
    std::unique_ptr<QSocketNotifier> m_vncWatch;
    ChannelWorker m_worker;  // last: joined first, while the rest still stands
};

}  // namespace sharing
