// corvane with both plug-ins under load for a long while: the report's combined test run again
// and again, one at a time, while a sharing client logs in and out at the broker's TLS port.
// Both plug-ins then use the TLS libraries from their own threads at once. Every few runs the
// browser leaves as soon as it asked, and the next run waits until that one is over (409).
// Passes when corvane never dies, every run that was waited for answered with its whole page,
// every login was answered, corvane holds no more descriptors than at the start and no
// sanitizer spoke. Bounded by a count of runs and by time, whichever comes first:
//   VQ_SOAK_RUNS     runs of the combined test (default 500)
//   VQ_SOAK_SECONDS  time for all of them (default 600)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include "platform/UniqueFd.h"
#include "runtime/Flavor.h"
#include "tests/e2e/Installation.h"
#include "tests/unit/ScriptedPeer.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

using namespace std::chrono_literals;
using e2e::Installation;

constexpr int kDefaultRuns = 500;
constexpr int kDefaultSeconds = 600;
constexpr int kNetTimeoutSeconds = 5;
// Login and logout pairs one kxds process sends before the next one starts.
constexpr int kPairsPerClient = 10;
// The sharing client keeps to about one broker call per run of the combined test, so that both
// go on side by side for the whole soak; it waits this long when it is ahead.
constexpr auto kSharingPause = 10ms;
constexpr std::size_t kMaxPage = 1 << 20;
// Every this many runs the browser closes its connection right after the request.
constexpr int kAbandonEvery = 5;
// A run refused while an abandoned one finishes is asked again after this pause.
constexpr auto kBusyPause = 20ms;
constexpr char kBusyStatus[] = "HTTP/1.0 409 ";
// Descriptors corvane may hold at the end beyond those it held at the start (connections that
// are closing); a leak per request or per broker call grows by hundreds.
constexpr std::size_t kDescriptorSlack = 32;
constexpr char kUser[] = "ann:pw-Ann-7731:Ann";
constexpr char kLogin[] = "operation=login&client=zaravazud&usehttp=0&username=ann&password=pw-Ann-7731";
constexpr char kLogout[] = "operation=logout&client=zaravazud";
// The page ends with this line only when the module wrote it whole.
constexpr char kPageEnd[] = "|end of page\n";
constexpr const char* kSanitizerWords[] = {"ERROR: AddressSanitizer", "WARNING: ThreadSanitizer",
                                           "runtime error:", "ERROR: LeakSanitizer"};

int Setting(const char* name, int fallback) {
    const char* value = std::getenv(name);
    const int n = value ? std::atoi(value) : 0;
    return n > 0 ? n : fallback;
}

// Sends a request and closes the connection at once, as a browser that was closed.
void Abandon(int port, const std::string& request) {
    platform::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(s.Get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) testpeer::SendText(s.Get(), request);
}

// How many descriptors a process holds: a leak per request shows as steady growth.
std::size_t OpenDescriptors(pid_t pid) {
    std::error_code ec;
    std::size_t n = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec))
        ++n;
    return n;
}

std::size_t Count(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
    return n;
}

class ConntestSoak : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_install.Stage({kUser}, kNetTimeoutSeconds));
        // The combined test's web site is the broker's plain port.
        std::ofstream(m_install.Dir() / "qix.ini", std::ios::app)
            << "ReportPort=0\nDiagWebHost=127.0.0.1\nDiagWebPort=" << m_install.Broker().Port() << "\n";
        std::filesystem::create_directories(m_install.Dir() / "vclient");
        testenv::WriteFile(m_install.Dir() / "vclient" / "httpdiagnostic.htx",
                           std::string("[%broker_success%]|[%broker_secure_success%]") + kPageEnd);
        ASSERT_TRUE(m_install.StartCorvane()) << peers::Tail(m_install.Dir() / "corvane.out");
        std::smatch m;
        const std::string out = peers::ReadText(m_install.Dir() / "corvane.out");
        ASSERT_TRUE(std::regex_search(
            out, m, std::regex("corvane: report at http://127\\.0\\.0\\.1:(\\d+)(/vclient/index\\.html\\?token=[0-9a-f]+)\n")))
            << out;
        m_port = std::stoi(m[1]);
        const std::string entry = Get(m[2]);
        ASSERT_TRUE(std::regex_search(entry, m, std::regex("\r\nSet-Cookie: (vqreport=[0-9a-f]+);"))) << entry;
        m_cookie = "Cookie: " + m[1].str() + "\r\n";
    }

    std::string Request(const std::string& target, const std::string& extra = "") const {
        return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) + "\r\n" + extra + "\r\n";
    }
    std::string Get(const std::string& target, const std::string& extra = "") {
        return testpeer::Exchange(m_port, Request(target, extra), kMaxPage);
    }

    // kxds processes one after another until stop is set; each sends login and logout pairs,
    // so every login goes to the broker's TLS port. Counts the answers and those that failed.
    void ShareUntil(const std::atomic<bool>& stop, const std::atomic<int>& runs) {
        std::vector<std::string> requests;
        for (int i = 0; i < kPairsPerClient; ++i) requests.insert(requests.end(), {kLogin, kLogout});
        while (!stop) {
            if (m_sharingAnswers.load() > static_cast<std::size_t>(runs.load())) {
                std::this_thread::sleep_for(kSharingPause);
                continue;
            }
            const e2e::KxdsRun run = m_install.Kxds(requests);
            const std::size_t answered = Count(run.output, "vqstatus=200");
            m_sharingAnswers += answered;
            if (run.exitCode != 0 || answered != requests.size()) {
                ++m_sharingFailures;
                m_lastSharingFailure = run.output.substr(0, 400);
            }
        }
    }

    Installation m_install;
    int m_port = 0;
    std::string m_cookie;
    std::atomic<std::size_t> m_sharingAnswers{0};
    std::atomic<int> m_sharingFailures{0};
    std::string m_lastSharingFailure;
};

TEST_F(ConntestSoak, CorvaneOutlivesManyCombinedTestsWhileClientsShare) {
    const int runs = Setting("VQ_SOAK_RUNS", kDefaultRuns);
    const auto limit = std::chrono::seconds(Setting("VQ_SOAK_SECONDS", kDefaultSeconds));
    const auto start = std::chrono::steady_clock::now();

    const std::string conntest = Request("/diagnostic?operation=conntest", m_cookie);
    const std::size_t descriptorsBefore = OpenDescriptors(m_install.Corvane().Pid());
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::thread sharing([&] { ShareUntil(stop, started); });
    int done = 0, abandoned = 0, unanswered = 0, busy = 0;
    std::string lastBad;
    const auto inTime = [&] { return std::chrono::steady_clock::now() - start < limit; };
    for (; done < runs && inTime() && m_install.Corvane().Alive(); started = ++done) {
        if (done % kAbandonEvery == kAbandonEvery - 1) {
            Abandon(m_port, conntest);
            ++abandoned;
            continue;
        }
        std::string page = testpeer::Exchange(m_port, conntest, kMaxPage);
        // The run a browser left goes on to its end; meanwhile a new one is refused.
        while (page.starts_with(kBusyStatus) && inTime()) {
            ++busy;
            std::this_thread::sleep_for(kBusyPause);
            page = testpeer::Exchange(m_port, conntest, kMaxPage);
        }
        if (!page.starts_with("HTTP/1.0 200 ") || !page.ends_with(kPageEnd)) {
            ++unanswered;
            lastBad = page.substr(0, 400);
        }
    }
    stop = true;
    sharing.join();
    const std::size_t descriptorsAfter = OpenDescriptors(m_install.Corvane().Pid());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    std::printf("soak: %d combined tests (%d left by the browser, %d refused while busy) in %lld s; %zu sharing "
                "answers; corvane's descriptors %zu before, %zu after\n",
                done, abandoned, busy, static_cast<long long>(seconds.count()), m_sharingAnswers.load(),
                descriptorsBefore, descriptorsAfter);
    RecordProperty("runs", done);
    RecordProperty("seconds", static_cast<int>(seconds.count()));

    ASSERT_TRUE(m_install.Corvane().Alive()) << "corvane died after " << done << " runs (status "
                                             << m_install.Corvane().RawStatus() << ")\n"
                                             << peers::Tail(m_install.Dir() / "corvane.out", 6000);
    EXPECT_EQ(unanswered, 0) << lastBad;
    EXPECT_EQ(m_sharingFailures.load(), 0) << m_lastSharingFailure;
    EXPECT_GT(m_sharingAnswers.load(), 0u);
    EXPECT_LE(descriptorsAfter, descriptorsBefore + kDescriptorSlack);
    m_install.Corvane().Signal(SIGTERM);
    EXPECT_EQ(m_install.Corvane().WaitExit(e2e::kStartLimit), 0) << peers::Tail(m_install.Dir() / "corvane.out", 6000);
    const std::string out = peers::ReadText(m_install.Dir() / "corvane.out");
    for (const char* word : kSanitizerWords)
        EXPECT_EQ(out.find(word), std::string::npos) << peers::Tail(m_install.Dir() / "corvane.out", 6000);
}

}  // namespace
