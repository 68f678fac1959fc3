// What bounds a request of the diagnostic module and what shows it while it goes: one deadline
// for all its checks, the page's reader still being there, the checks done so far, and the
// second rendering of the table that a host may keep.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <span>
#include <type_traits>

#include "diagnostic/DiagnosticExports.h"
#include "diagnostic/VqDiagnosticModule.h"
#include "framework/ModuleExports.h"
#include "platform/LocalTime.h"
#include "platform/RandomBytes.h"
#include "platform/Sockets.h"
#include "runtime/VqLog.h"
#include "runtime/VqSettings.h"
#include "runtime/tagREQUEST.h"

namespace {

constexpr int kTraceLevel = 3;
constexpr char kTemplateFolder[] = "vclient/";
constexpr std::size_t kRunIdBytes = 8;
constexpr std::size_t kMaxRunId = 32;

// A renderer whose page stays in memory, up to a cap.
class TextGenerator : public OutputGenerator {
public:
    // cap bounds m_text's total size in bytes, summed over all writes.
    explicit TextGenerator(std::size_t cap) : m_cap(cap) {}
    std::string& Text() { return m_text; }

protected:
    void WriteOutput(const char* text, int length) override {
        if (!text || length <= 0) return;
        // Appends only what still fits: with cap 10 and 8 bytes held, a 5-byte write adds 2, and
        // once full, writes add nothing. The inner min keeps the subtraction from wrapping.
        m_text.append(text, std::min(static_cast<std::size_t>(length), m_cap - std::min(m_cap, m_text.size())));
    }

private:
    std::size_t m_cap;
    std::string m_text;
};

// A field of a progress line: tabs and line ends would split it.
std::string Field(std::string text) {
    // Spaces keep one progress row on one line with exactly three tab-separated fields, the form
    // in which ProgressText writes them.
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

// Accepts 1 to 32 hexadecimal digits of either case; null, empty or longer text, or any other
// character, is refused.
bool IsRunId(const char* text) {
    const std::size_t length = text ? std::strlen(text) : 0;
    if (length == 0 || length > kMaxRunId) return false;
    return std::all_of(text, text + length, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Eight random bytes written as 16 lowercase hex digits; if the platform source fails, the bytes
// of the steady clock's tick count are used instead.
std::string NewRunId() {
    std::uint8_t bytes[kRunIdBytes] = {};
    if (!platform::FillRandom(std::span<std::uint8_t>(bytes, sizeof bytes))) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        std::memcpy(bytes, &now, std::min(sizeof bytes, sizeof now));
    }
    std::string id;
    for (const unsigned char b : bytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        id += two;
    }
    return id;
}

// Gives an empty string when the platform cannot split the time; the zeroed buffer is always
// terminated.
std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    char text[40] = {};
    if (platform::UtcTime(now, parts)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

}  // namespace

// Execute calls this after ParseString, since it reads runid from the parsed values; it resets the
// deadline, flags, progress and kept text.
void VqDiagnosticModule::StartRun() {
    const int seconds = VqSettings::GetInstance()->GetSettingInt("ReportRunTimeout", kDefaultRunSeconds);
    // Zero or negative settings fall back to 30 seconds: ReportRunTimeout -5 gives a deadline 30 s
    // from now.
    m_runSeconds = seconds > 0 ? seconds : kDefaultRunSeconds;
    m_runEnd = RequestDeadline::Clock::now() + std::chrono::seconds(m_runSeconds);
    m_readerGone = false;
    m_ranOut = false;
    {
        // Cleared under the lock because ProgressText and KeptText may read from another thread.
        // m_keepTemplate is left as it is, so a kept-text request made before the run still
        // applies to it.
        std::lock_guard lock(m_progressLock);
        m_progress.clear();
        m_keptText.clear();
    }
    // What names this run on its page: a host's own id when it gives one.
    const char* given = GetCgiValue("runid");
    // The temporary from NewRunId lives to the end of this statement, so its c_str stays valid for
    // the Insert.
    m_output.Insert("run_id", IsRunId(given) ? given : NewRunId().c_str());
    m_output.Insert("run_time", UtcNow().c_str());
    m_output.Insert("product_version", kProductVersion);
}

// Strictly before the deadline; at m_runEnd itself no time is left.
bool VqDiagnosticModule::TimeLeft() const { return RequestDeadline::Clock::now() < m_runEnd; }

std::string VqDiagnosticModule::NotRunReason() const {
    return "not run: the check's time (" + std::to_string(m_runSeconds) + " s) ran out";
}

std::string VqDiagnosticModule::RanOutReason() const {
    return "timed out: the check's time (" + std::to_string(m_runSeconds) + " s) ran out";
}

// Sticky: once the peer has closed, later calls return true without touching the socket. Without a
// request or socket it never reports the reader as gone.
bool VqDiagnosticModule::ReaderGone() {
    if (m_readerGone) return true;
    if (!m_pRequest || m_pRequest->m_socket == OutputGenerator::kNoSocket) return false;
    if (!platform::sockets::PeerHasClosed(static_cast<socket_t>(m_pRequest->m_socket))) return false;
    // exchange lets only the first thread that sees the close write the log line.
    if (!m_readerGone.exchange(true))
        VqLog::GetInstance()->Log("VqDiagnosticModule: the page's reader has gone; the remaining checks are skipped",
                                  kTraceLevel);
    return true;
}

// Clears the last test's timings and result so nothing of an earlier test shows; the "not run"
// reason is what AddTestRow reads to write "not run" instead of "failed".
void VqDiagnosticModule::SkipTest() {
    m_testTimings = {};
    m_test = {};
    m_test.code = "-1";
    m_test.reason = NotRunReason();
    m_ranOut = true;
}

void VqDiagnosticModule::AddRow(std::string check, std::string result, std::string reason) {
    std::lock_guard lock(m_progressLock);
    // Rows past kMaxProgressRows are dropped without notice, which keeps the progress text
    // bounded.
    if (m_progress.size() < kMaxProgressRows)
        m_progress.push_back({Field(std::move(check)), Field(std::move(result)), Field(std::move(reason))});
}

void VqDiagnosticModule::AddTestRow(std::string check) {
    // A test counts as failed unless it passed or its reason starts with "not run", the text that
    // SkipTest sets.
    const char* result = m_test.passed ? "passed" : m_test.reason.starts_with("not run") ? "not run" : "failed";
    AddRow(std::move(check), result, m_test.reason);
}

std::string VqDiagnosticModule::ProgressText() const {
    std::lock_guard lock(m_progressLock);
    std::string text;
    // Each row becomes "check\tresult\treason\n"; an empty list gives an empty string.
    for (const ProgressRow& row : m_progress) text += row.check + "\t" + row.result + "\t" + row.reason + "\n";
    return text;
}

void VqDiagnosticModule::KeepText(const char* templateName) {
    std::lock_guard lock(m_progressLock);
    // Only a bare name other than ".." is kept, prefixed with the template folder; null, empty or
    // any name with a slash or backslash clears a pending request.
    if (templateName && *templateName && !std::strpbrk(templateName, "/\\") && std::strcmp(templateName, "..") != 0)
        m_keepTemplate = std::string(kTemplateFolder) + templateName;
    else
        m_keepTemplate.reset();
}

std::string VqDiagnosticModule::KeptText() const {
    std::lock_guard lock(m_progressLock);
    return m_keptText;
}

void VqDiagnosticModule::RenderKeptText() {
    std::optional<std::string> path;
    {
        std::lock_guard lock(m_progressLock);
        // The swap takes the request out under the lock, so each KeepText call yields at most one
        // rendering.
        path.swap(m_keepTemplate);
    }
    if (!path) return;
    // Rendering runs outside the lock so progress readers are not held up; the result replaces
    // m_keptText even when rendering fails, possibly as a partial or empty page.
    TextGenerator text(kMaxKeptText);
    text.setTable(&m_output);
    text.setTemplate(path->c_str());
    if (!text.ConstructOutputFromTemplate()) VqLog::GetInstance()->Log("VqDiagnosticModule: no kept text from ", path->c_str(), kTraceLevel);
    std::lock_guard lock(m_progressLock);
    m_keptText = std::move(text.Text());
}

namespace {

// Copies text into out (size bytes, NUL-terminated when size > 0); the length of the whole text.
std::size_t CopyOut(const std::string& text, char* out, std::size_t size) {
    if (out && size > 0) {
        // Room for size-1 characters plus the NUL: size 5 and "abcdefgh" give "abcd", and 8 is
        // returned so the caller sees the cut and can retry with 9. A null out or size 0 only
        // reports the length.
        const std::size_t n = std::min(text.size(), size - 1);
        text.copy(out, n);
        out[n] = '\0';
    }
    return text.size();
}

}  // namespace

// Exports of this library beyond the five every module has: a host that knows them shows a
// request's progress and keeps its text.
VQ_MODULE_EXPORT std::size_t VqDiagnosticProgress(VqPeerModule* module, char* out, std::size_t size) {
    // A null module yields 0, the same as an empty text.
    return module ? CopyOut(static_cast<VqDiagnosticModule*>(module)->ProgressText(), out, size) : 0;
}

VQ_MODULE_EXPORT void VqDiagnosticKeepText(VqPeerModule* module, const char* templateName) {
    if (module) static_cast<VqDiagnosticModule*>(module)->KeepText(templateName);
}

VQ_MODULE_EXPORT std::size_t VqDiagnosticKeptText(VqPeerModule* module, char* out, std::size_t size) {
    return module ? CopyOut(static_cast<VqDiagnosticModule*>(module)->KeptText(), out, size) : 0;
}

// Each export must match the function-pointer type the host uses, so a changed signature fails to
// compile here.
static_assert(std::is_same_v<decltype(&VqDiagnosticProgress), VqDiagnosticProgressFn>);
static_assert(std::is_same_v<decltype(&VqDiagnosticKeepText), VqDiagnosticKeepTextFn>);
static_assert(std::is_same_v<decltype(&VqDiagnosticKeptText), VqDiagnosticKeptTextFn>);
