/*
 * A Qt window that joins a shared desktop and shows it in a VNC viewer. OnJoin checks the form,
 * writes the session code to a private password file and runs RunJoinSession on the worker thread.
 * The worker's events are posted back to the window's thread: OnJoined starts the viewer on the
 * local port, and OnFinished records how serving ended. The state goes Idle, Joining, Viewing,
 * then back to Idle in Complete, which runs only once both the viewer and the session have ended.
 * End and closeEvent route every close through that same teardown.
 */
#include "sharing/kxdsview/JoinWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <string.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/WipeMemory.h"
#include "platform/ObjectNames.h"
#include "platform/StartProgram.h"
#include "sharing/common/ProgramOutput.h"
#include "sharing/common/ProgramPath.h"
#include "sharing/common/RememberedName.h"
#include "sharing/kxdsview/JoinSession.h"
#include "sharing/kxdsview/ViewerEnd.h"

namespace sharing {

namespace {

// Three lines of the label's font spacing make its minimum height.
constexpr int kStatusLines = 3;
constexpr char kProgram[] = "kxdsview";
constexpr char kViewer[] = "xtigervncviewer";
constexpr char kVncPasswd[] = "vncpasswd";
// How long the viewer has to end by itself once the joined desktop's connection is gone (after
// a refused code it stays, with nothing to show).
constexpr std::chrono::seconds kViewerGrace{2};
// How often the viewer's log is read until it tells whether the session code was taken.
constexpr std::chrono::milliseconds kViewerLogCheck{100};
// What the viewer writes once it is past the code (the desktop's pixel format), or refused.
constexpr char kViewerShowing[] = "Using pixel format";
constexpr char kViewerRefused[] = "Authentication failure";

// The window EndActiveJoinAtExit releases; it is set by the newest constructor and cleared only by
// that same window's destructor.
JoinWindow* g_active = nullptr;

QLineEdit* MakeField(const char* name, QWidget* owner) {
    auto* field = new QLineEdit(owner);
    field->setObjectName(name);
    return field;
}

}  // namespace

// A lost X connection ends the program through exit(): the joined desktop is still released.
void EndActiveJoinAtExit() {
    // Runs from exit(), where no event loop delivers posted events, so the synchronous EndNow is
    // used rather than End.
    if (g_active) g_active->EndNow();
}

JoinWindow::JoinWindow(QWidget* parent) : QWidget(parent) {
    // The function-local static registers the exit hook once per process, however many windows are
    // built.
    static const bool guarded = std::atexit(&EndActiveJoinAtExit) == 0;
    (void)guarded;
    g_active = this;
    setWindowTitle("Join Desktop");
    auto* form = new QFormLayout;
    m_fields = SignInFields::AddTo(*form, *this);
    m_alias = MakeField("alias", this);
    m_code = MakeField("code", this);
    form->addRow("Desktop of", m_alias);
    form->addRow("Session code", m_code);
    m_join = new QPushButton("&Join", this);
    m_join->setObjectName("join");
    m_join->setDefault(true);
    form->addRow(m_join);
    setTabOrder(m_fields.user, m_fields.password);
    setTabOrder(m_fields.password, m_alias);
    setTabOrder(m_alias, m_code);
    setTabOrder(m_code, m_join);
    // A plain window has no default button of its own: Return in any field presses Join.
    for (QLineEdit* field : {m_fields.user, m_fields.password, m_alias, m_code})
        connect(field, &QLineEdit::returnPressed, m_join, &QPushButton::click);
    // OnJoin is reached both by clicking and by Return in a field, so its Idle check is what stops
    // a second join while one runs.
    connect(m_join, &QPushButton::clicked, this, &JoinWindow::OnJoin);

    m_status = new QLabel(this);
    m_status->setObjectName("status");
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    // Room for the longest texts from the start: the window does not grow when one comes.
    m_status->setMinimumHeight(kStatusLines * m_status->fontMetrics().lineSpacing());
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_status);
    layout->addStretch();
    setMinimumWidth(420);

    m_viewerGrace.setSingleShot(true);
    m_viewerGrace.setInterval(kViewerGrace);
    // The grace timer runs out only if the viewer has not exited by itself: it is ended and then
    // reaped as a normal end.
    connect(&m_viewerGrace, &QTimer::timeout, this, [this] {
        if (m_viewer) m_viewer->End();
        OnViewerEnded();
    });
    m_viewerLogWatch.setInterval(kViewerLogCheck);
    connect(&m_viewerLogWatch, &QTimer::timeout, this, &JoinWindow::CheckViewerLog);
    m_fields.user->setFocus();
}

JoinWindow::~JoinWindow() {
    // Stops the viewer and worker before members go away, so no posted callback or notifier runs
    // against a half-destroyed window.
    EndNow();
    if (g_active == this) g_active = nullptr;
}

void JoinWindow::EndNow() {
    // The notifier watches the viewer's exit fd, so it goes before the viewer, then the worker is
    // stopped and joined, and the password file goes last.
    m_viewerWatch.reset();
    m_viewer.reset();  // ends it, bounded
    m_worker.Stop();
    m_worker.Join();
    m_passwordFile.reset();
}

void JoinWindow::Fail(const QString& text) {
    m_status->setText(text);
    PrintLine(kProgram, text.toStdString());
}

void JoinWindow::SetFormEnabled(bool enabled) {
    for (QWidget* widget : std::initializer_list<QWidget*>{m_fields.user, m_fields.password, m_alias, m_code, m_join})
        widget->setEnabled(enabled);
}

void JoinWindow::OnJoin() {
    if (m_state != State::Idle) return;
    const QString alias = m_alias->text().trimmed();
    const QString code = m_code->text().trimmed();
    // Checks run in order and the first problem wins; for example, valid sign-in fields with an
    // empty alias report only the alias, and later checks are skipped.
    QString problem = m_fields.Problem();
    if (problem.isEmpty() && alias.isEmpty()) problem = "Enter the alias of the desktop to join.";
    if (problem.isEmpty()) problem = ValueProblem("alias", alias);
    if (problem.isEmpty() && code.isEmpty()) problem = "Enter the session code the sharer gave you.";
    if (problem.isEmpty() && code.contains('\n')) problem = "The session code cannot hold a line end.";
    const char* display = std::getenv("DISPLAY");
    if (problem.isEmpty() && !(display && *display))
        problem = "The viewer needs an X11 session for now: no X display is set (DISPLAY).";
    if (problem.isEmpty() && !OnPath(kViewer))
        problem = "No VNC viewer program: install the package tigervnc-viewer (xtigervncviewer).";
    if (problem.isEmpty() && !OnPath(kVncPasswd))
        problem = "No vncpasswd to write the session code with: install tigervnc-tools.";
    // Nothing has changed yet on failure: state stays Idle and the form stays enabled.
    if (!problem.isEmpty()) return Fail(problem);
    const std::string user = m_fields.user->text().trimmed().toStdString();
    RememberUserName(user);
    std::string codeText = code.toStdString();
    m_passwordFile = VncPasswordFile::Write(kProgram, codeText);
    // The local copy of the code is wiped as soon as the file holds it; the field is cleared
    // below.
    platform::WipeMemory(codeText.data(), codeText.size());
    if (!m_passwordFile) return Fail("The session code cannot be written to a private VNC password file.");

    JoinRequest request{user, m_fields.password->text().toStdString(), alias.toStdString(),
                        QCoreApplication::applicationDirPath().toStdString()};
    // The password now lives only in the request, which RunJoinSession wipes once it is sent.
    m_fields.password->clear();
    m_code->clear();
    m_joinedAlias = request.alias;
    // Per-join results are reset so that Complete does not describe a previous join.
    m_sessionDone = false;
    m_viewerStatus.reset();
    m_served = kxds::ServeEnd::Stopped;
    SetFormEnabled(false);
    m_state = State::Joining;
    // These run on the worker thread and only post to the window's thread, where the window's
    // members are touched.
    JoinEvents events{
        [this](const std::string& text) {
            Post(this, [this, text] { m_status->setText(QString::fromStdString(text)); });
        },
        [this](int port) { Post(this, [this, port] { OnJoined(port); }); },
        [this](const std::string& failure, kxds::ServeEnd end) {
            Post(this, [this, failure, end] { OnFinished(failure, end); });
        },
    };
    m_worker.Start([request = std::move(request), events](int stopFd) mutable {
        RunJoinSession(std::move(request), stopFd, events);
    });
}

void JoinWindow::OnJoined(int port) {
    // Closing while the desktop was being joined: no viewer any more.
    if (m_state != State::Joining || m_closeWhenIdle) return;
    const auto dir = platform::ObjectNames::RuntimeSubdir(kProgram);
    // ENOENT is reported when the runtime folder or password file is missing, since no start was
    // tried.
    int error = ENOENT;
    if (dir && m_passwordFile) {
        // The pid in the log name keeps concurrent kxdsview processes from sharing a viewer log.
        m_viewerLog = std::filesystem::path(*dir) / ("viewer-" + std::to_string(::getpid()) + ".log");
        m_viewer = ChildProgram::Start({kViewer, "-PasswordFile", m_passwordFile->Path().string(),
                                        "-AlertOnFatalError=0", "127.0.0.1::" + std::to_string(port)},
                                       m_viewerLog, error);
    }
    if (!m_viewer) {
        // Stopping the worker leads to OnFinished; Complete then keeps the Fail text, because the
        // state never reached Viewing.
        m_worker.Stop();
        m_viewerStatus = -1;
        return Fail(QString("The viewer cannot be started: %1.")
                        .arg(QString::fromStdString(platform::SystemErrorText(error))));
    }
    m_state = State::Viewing;
    m_viewerWatch = std::make_unique<QSocketNotifier>(m_viewer->ExitFd(), QSocketNotifier::Read);
    connect(m_viewerWatch.get(), &QSocketNotifier::activated, this, &JoinWindow::OnViewerEnded);
    m_status->setText("Connecting to the desktop of " + QString::fromStdString(m_joinedAlias) + "...");
    m_viewerLogWatch.start();
}

void JoinWindow::CheckViewerLog() {
    // LogTail is read every kViewerLogCheck until one marker appears; when neither appears,
    // polling goes on until the viewer ends.
    if (!m_viewer) return m_viewerLogWatch.stop();
    const std::string log = LogTail(m_viewerLog);
    if (log.find(kViewerShowing) != std::string::npos) {
        m_viewerLogWatch.stop();
        m_status->setText("Showing the desktop of " + QString::fromStdString(m_joinedAlias) + ".");
        PrintLine(kProgram, "joined " + m_joinedAlias);
    } else if (log.find(kViewerRefused) != std::string::npos) {
        // A refused viewer stays open with nothing to show: it is ended now, and its log says why.
        m_viewerLogWatch.stop();
        m_viewer->End();
        OnViewerEnded();
    }
}

void JoinWindow::OnViewerEnded() {
    if (!m_viewer) return;
    // An empty Reap means the viewer has not exited yet: everything is left for a later call from
    // the notifier, the grace timer or End.
    const auto status = m_viewer->Reap();
    if (!status) return;
    m_viewerGrace.stop();
    m_viewerLogWatch.stop();
    m_viewerWatch.reset();
    m_viewer.reset();
    m_viewerStatus = *status;
    // The viewer has read the code by now, or never will.
    m_passwordFile.reset();
    // Without the viewer the session has no use, so it is stopped; Complete waits for OnFinished
    // unless the session already finished.
    m_worker.Stop();
    if (m_sessionDone) Complete();
}

void JoinWindow::OnFinished(const std::string& failure, kxds::ServeEnd end) {
    // The worker has posted its last event, so joining here returns once its thread ends.
    m_worker.Join();
    m_sessionDone = true;
    m_served = end;
    if (!failure.empty()) {
        m_viewerStatus = -1;
        Fail(QString::fromStdString(failure));
    }
    // The joined desktop's connection is gone: the viewer ends by itself, or is ended.
    if (m_viewer) return m_viewerGrace.start();
    Complete();
}

void JoinWindow::Complete() {
    // Viewing means a viewer was started, so only then is its end described; earlier failures keep
    // the text Fail set.
    const bool joined = m_state == State::Viewing;
    m_state = State::Idle;
    m_passwordFile.reset();
    SetFormEnabled(true);
    if (joined && m_viewerStatus) {
        const ViewerEnd why = DescribeViewerEnd(*m_viewerStatus, LogTail(m_viewerLog), m_served, m_closeWhenIdle);
        m_status->setText(QString::fromStdString(why.status));
        PrintLine(kProgram, why.line);
    }
    std::error_code ec;
    if (!m_viewerLog.empty()) std::filesystem::remove(m_viewerLog, ec);
    m_viewerLog.clear();
    // End asked for the close: state is Idle now, so closeEvent accepts it.
    if (m_closeWhenIdle) close();
}

void JoinWindow::End() {
    m_closeWhenIdle = true;
    // Nothing runs, so the close is accepted at once.
    if (m_state == State::Idle) {
        close();
        return;
    }
    // The viewer is ended first: its end then stops the session, which closes the window.
    m_viewerGrace.stop();
    if (m_viewer) m_viewer->End();
    // If the ended viewer is not reaped yet, its exit notifier calls OnViewerEnded later.
    if (m_viewer) OnViewerEnded();
    else m_worker.Stop();
}

void JoinWindow::closeEvent(QCloseEvent* event) {
    // A close while joining is refused and turned into End, which closes the window again from
    // Complete once the teardown is done.
    if (m_state == State::Idle) return event->accept();
    event->ignore();
    End();
}

}  // namespace sharing
