/*
 * Runs one desktop share at a time from a Qt window. OnShare checks the sign-in form, starts a VNC
 * server whose password is a fresh session code, and hands a ShareRequest to a worker thread
 * running RunShareSession. The worker's events are posted back to the window's thread as
 * OnSharing, OnViewers and OnFinished. m_state moves from Idle to Starting, then Sharing, then
 * Stopping, and back to Idle only in OnFinished, after the worker is joined and the VNC server
 * ended. A close, an end signal or the VNC server's own exit all go through OnStop and wait for
 * that end. At exit, g_active lets EndNow release a share still running.
 */
#include "sharing/kxdsshare/ShareWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QVBoxLayout>

#include "sharing/common/ProgramOutput.h"
#include "sharing/common/RememberedName.h"
#include "sharing/common/SessionCode.h"
#include "tools/kxds/Endpoint.h"

namespace sharing {

namespace {

// Lines of text the status label always has room for, so a three-line failure text does not resize
// the window.
constexpr int kStatusLines = 3;
constexpr char kProgram[] = "kxdsshare";
// The window EndActiveShareAtExit ends: set by each window as it is built, and cleared by its
// destructor only while it still points to that window.
ShareWindow* g_active = nullptr;

// Plain text, so an alias or a failure text holding markup is shown as written, not rendered.
QLabel* MakeLabel(const char* name, QWidget* owner) {
    auto* label = new QLabel(owner);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

// A lost X connection ends the program through exit(): the shared desktop is still released.
void EndActiveShareAtExit() {
    // With no window alive, exit ends nothing here.
    if (g_active) g_active->EndNow();
}

ShareWindow::ShareWindow(HostValues host, QWidget* parent) : QWidget(parent), m_host(std::move(host)) {
    // A function-local static, so the exit hook is registered once, by the first window built,
    // however many follow.
    static const bool guarded = std::atexit(&EndActiveShareAtExit) == 0;
    (void)guarded;
    g_active = this;
    setWindowTitle("Share Desktop");

    m_formPanel = new QWidget(this);
    auto* form = new QFormLayout(m_formPanel);
    form->setContentsMargins(0, 0, 0, 0);
    m_fields = SignInFields::AddTo(*form, *m_formPanel);
    m_share = new QPushButton("&Share", m_formPanel);
    m_share->setObjectName("share");
    m_share->setDefault(true);
    form->addRow(m_share);
    // A plain window has no default button of its own: Return in a field presses Share.
    connect(m_fields.user, &QLineEdit::returnPressed, m_share, &QPushButton::click);
    connect(m_fields.password, &QLineEdit::returnPressed, m_share, &QPushButton::click);
    connect(m_share, &QPushButton::clicked, this, &ShareWindow::OnShare);

    m_sharingPanel = new QWidget(this);
    auto* sharing = new QVBoxLayout(m_sharingPanel);
    sharing->setContentsMargins(0, 0, 0, 0);
    m_alias = MakeLabel("alias", m_sharingPanel);
    m_code = MakeLabel("code", m_sharingPanel);
    m_code->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* copy = new QPushButton("&Copy code", m_sharingPanel);
    copy->setObjectName("copy");
    connect(copy, &QPushButton::clicked, this, &ShareWindow::OnCopy);
    auto* codeRow = new QHBoxLayout;
    codeRow->addWidget(m_code, 1);
    codeRow->addWidget(copy);
    m_viewers = MakeLabel("viewers", m_sharingPanel);
    auto* stop = new QPushButton("S&top", m_sharingPanel);
    stop->setObjectName("stop");
    connect(stop, &QPushButton::clicked, this, &ShareWindow::OnStop);
    sharing->addWidget(m_alias);
    sharing->addLayout(codeRow);
    sharing->addWidget(m_viewers);
    sharing->addWidget(stop, 0, Qt::AlignRight);

    m_status = MakeLabel("status", this);
    m_status->setWordWrap(true);
    // Room for the longest texts from the start: the window does not grow when one comes.
    m_status->setMinimumHeight(kStatusLines * m_status->fontMetrics().lineSpacing());

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_formPanel);
    layout->addWidget(m_sharingPanel);
    layout->addWidget(m_status);
    layout->addStretch();
    setMinimumWidth(420);
    // The sharing panel is hidden from the start; only OnSharing shows it, and OnFinished hides it
    // again.
    ShowForm(true);
    m_fields.user->setFocus();
}

ShareWindow::~ShareWindow() {
    EndNow();
    if (g_active == this) g_active = nullptr;
}

void ShareWindow::EndNow() {
    // Read before the stop, because m_state is set to Idle only at the end.
    const bool active = m_state != State::Idle;
    // Stop and Join come before EndVnc, so the worker no longer runs when the VNC server it serves
    // viewers on is ended.
    m_worker.Stop();
    m_worker.Join();
    EndVnc();
    // The event loop that would have said so is gone.
    if (active) PrintLine(kProgram, "stopped");
    m_state = State::Idle;
}

void ShareWindow::ShowForm(bool form) {
    m_formPanel->setVisible(form);
    m_sharingPanel->setVisible(!form);
}

void ShareWindow::Fail(const QString& text) {
    m_status->setText(text);
    PrintLine(kProgram, text.toStdString());
}

void ShareWindow::OnShare() {
    // Only an idle window starts a share, so a second press or a Return while one runs does
    // nothing.
    if (m_state != State::Idle) return;
    // Cleared so that a VNC server that ended in an earlier share does not decide this share's end
    // text.
    m_vncEnded = false;
    if (const QString problem = m_fields.Problem(); !problem.isEmpty()) return Fail(problem);
    std::string problem;
    // On failure, Choose leaves the reason in problem, which the Fail below shows.
    const auto kind = DesktopVncServer::Choose(problem);
    if (!kind) return Fail(QString::fromStdString(problem));
    const std::string user = m_fields.user->text().trimmed().toStdString();
    RememberUserName(user);

    const auto code = SessionCode::Make();
    // Each failure up to here returns before anything was started, so nothing needs undoing.
    if (!code) return Fail("No session code: the system's random source cannot be read.");
    HostValues host = m_host;
    // The host server listens for viewers where the broker tells them to come: without a port
    // of the user's choice, one that is free now, as the system would pick it.
    if (host.port.empty()) {
        // When FreePort gives 0, no free port was found and the port stays empty, as if none had
        // been given.
        const int viewerPort = kxds::FreePort(INADDR_ANY);
        if (viewerPort != 0) host.port = std::to_string(viewerPort);
    }
    m_vnc = DesktopVncServer::Start(*kind, kProgram, code->Text(), problem);
    if (!m_vnc) return Fail(QString::fromStdString(problem));
    // The exit descriptor turns readable when the VNC server ends, which calls OnVncEnded while
    // the share runs.
    m_vncWatch = std::make_unique<QSocketNotifier>(m_vnc->ExitFd(), QSocketNotifier::Read);
    connect(m_vncWatch.get(), &QSocketNotifier::activated, this, &ShareWindow::OnVncEnded);
    // Kept as text for the code label and the clipboard, and overwritten in OnFinished.
    m_codeText = QString::fromLatin1(code->Text().data(), static_cast<qsizetype>(code->Text().size()));

    ShareRequest request;
    request.user = user;
    request.password = m_fields.password->text().toStdString();
    request.host = host;
    request.programDir = QCoreApplication::applicationDirPath().toStdString();
    m_vnc->Describe(request, code->Text());
    // The password is not kept: each share asks for it again.
    m_fields.password->clear();
    // The form stays disabled until OnFinished, so the user name cannot change under a running
    // share.
    m_share->setEnabled(false);
    m_fields.user->setEnabled(false);
    m_fields.password->setEnabled(false);
    m_state = State::Starting;
    // The worker calls these on its own thread; each copies its arguments into a task posted to
    // the window, so every widget is touched only on the window's thread.
    ShareEvents events{
        [this](const std::string& text) {
            Post(this, [this, text] { m_status->setText(QString::fromStdString(text)); });
        },
        [this](const std::string& alias, const std::string& method, const std::string& offset) {
            Post(this, [this, alias, method, offset] { OnSharing(alias, method, offset); });
        },
        [this](int viewers) { Post(this, [this, viewers] { OnViewers(viewers); }); },
        [this](const std::string& failure) { Post(this, [this, failure] { OnFinished(failure); }); },
    };
    // The request, password included, moves into the worker's task, and the events are copied, so
    // neither depends on this function's locals.
    m_worker.Start([request = std::move(request), events](int stopFd) mutable {
        RunShareSession(std::move(request), stopFd, events);
    });
}

// The first call moves Starting to Sharing; later ones while sharing only update the offset.
void ShareWindow::OnSharing(const std::string& alias, const std::string& method, const std::string& offset) {
    // Offered again through the relay for the next viewer: only the slot is new.
    if (m_state == State::Sharing) m_offset = offset;
    // After a Stop, a late offer from the worker changes nothing on screen.
    if (m_state != State::Starting) return;
    m_state = State::Sharing;
    m_offset = offset;
    m_alias->setText("Alias: " + QString::fromStdString(alias));
    m_code->setText("Session code: " + m_codeText);
    m_viewers->setText("Viewers: 0");
    m_status->setText("Sharing your desktop. Give a viewer your alias and the session code.");
    ShowForm(false);
    PrintLine(kProgram, "sharing as " + alias + " (" + method + ")");
}

void ShareWindow::OnViewers(int viewers) {
    m_viewers->setText(QString("Viewers: %1").arg(viewers));
    PrintLine(kProgram, "viewers " + std::to_string(viewers));
}

void ShareWindow::OnStop() {
    // Stop acts only on a running share, so pressing it again while Stopping asks the worker
    // nothing more.
    if (m_state != State::Starting && m_state != State::Sharing) return;
    m_state = State::Stopping;
    m_status->setText("Stopping…");
    // Only asks the worker to end; the window returns to the form when OnFinished arrives.
    m_worker.Stop();
}

void ShareWindow::OnCopy() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(m_codeText, QClipboard::Clipboard);
    if (clipboard->supportsSelection()) clipboard->setText(m_codeText, QClipboard::Selection);
}

void ShareWindow::OnVncEnded() {
    // Disabled first: the exit descriptor stays readable and would otherwise call this again and
    // again.
    m_vncWatch->setEnabled(false);
    // An exit during Stopping, or while idle, is not reported as the share's end.
    if (m_state != State::Starting && m_state != State::Sharing) return;
    // The desktop's session ended, or the server failed: nothing is left to share.
    m_vncEnded = true;
    // Kept so that OnFinished shows why the server ended rather than the worker's text.
    m_vncEndedText = m_vnc->EndedText();
    OnStop();
}

void ShareWindow::OnFinished(const std::string& failure) {
    // Waits for the worker thread that posted this event before its VNC server is ended.
    m_worker.Join();
    // Only OnSharing sets the offset, so a non-empty one means the share reached Sharing; it is
    // read before it is cleared.
    const bool wasSharing = !m_offset.empty();
    EndVnc();
    m_offset.clear();
    // The code's characters are overwritten before the string is dropped.
    m_codeText.fill(QChar(' '));
    m_codeText.clear();
    m_code->clear();
    m_state = State::Idle;
    ShowForm(true);
    m_share->setEnabled(true);
    m_fields.user->setEnabled(true);
    m_fields.password->setEnabled(true);
    // The VNC server's own end wins over the worker's failure, and either one wins over a plain
    // stop.
    if (m_vncEnded) {
        Fail(QString::fromStdString(m_vncEndedText));
    } else if (!failure.empty()) {
        Fail(QString::fromStdString(failure));
    } else {
        m_status->setText(wasSharing ? "Sharing stopped." : "Stopped.");
    }
    // A failure before sharing was already printed by Fail; "stopped" is printed only after a
    // share that ran or one that ended as asked.
    if (wasSharing || failure.empty()) PrintLine(kProgram, "stopped");
    // Set by End, so a close asked during a share happens only now, after everything is released.
    if (m_closeWhenIdle) close();
}

void ShareWindow::EndVnc() {
    m_vncWatch.reset();
    m_vnc.reset();  // ends it, bounded
}

// Idle closes at once; otherwise the close comes from OnFinished once the share is released.
void ShareWindow::End() {
    m_closeWhenIdle = true;
    if (m_state == State::Idle) close();
    else OnStop();
}

void ShareWindow::closeEvent(QCloseEvent* event) {
    // Only an idle window closes straight away.
    if (m_state == State::Idle) return event->accept();
    // Closing releases the shared desktop first; the window closes when that is done.
    event->ignore();
    End();
}

}  // namespace sharing
