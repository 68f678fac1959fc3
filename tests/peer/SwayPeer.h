#pragma once
// A real Wayland desktop built on wlroots, which wayvnc can share: sway with its headless
// backend, drawing with pixman, one output of a given size with a picture as its background,
// every window floating so the background shows around it. sway refuses to run as root, so it
// runs as "nobody" in a runtime folder of that user's own; root's clients reach its sockets by
// their full paths. SwayInput drives it as its user would: sway's IPC finds and focuses
// windows, wtype types through the virtual-keyboard protocol, wl-paste reads the clipboard.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/peer/DesktopInput.h"
#include "tests/peer/PeerProcess.h"

namespace peers {

inline constexpr char kSwayUser[] = "nobody";
inline constexpr auto kWaylandToolLimit = 10s;
// Between typed characters: Qt drops keys that come in one burst.
inline constexpr char kWtypeDelayMs[] = "25";
// Each wtype brings a keyboard of its own; a key that comes before Qt has taken in its keymap
// is lost, so wtype waits this long first.
inline constexpr char kWtypeSettleMs[] = "150";

class SwayInput : public DesktopInput {
public:
    explicit SwayInput(std::vector<std::string> env, fs::path dir) : m_env(std::move(env)), m_dir(std::move(dir)) {}

    // What the tool printed, once it ended with 0 within the limit; quiet: a failure is
    // expected now and then (polling) and not logged.
    std::optional<std::string> Run(const std::vector<std::string>& argv, bool quiet = false) {
        const fs::path log = m_dir / ("run-" + std::to_string(++m_runs) + ".log");
        auto proc = Process::Start(argv, log, m_env);
        if (!proc) return std::nullopt;
        const auto code = proc->WaitExit(kWaylandToolLimit);
        if (!code) proc->Stop();
        std::string text = ReadText(log);
        fs::remove(log);
        if (code != 0) {
            if (!quiet)
                std::fprintf(stderr, "peers: %s ended with %d:\n%s\n", argv.front().c_str(), code.value_or(-1),
                             text.c_str());
            return std::nullopt;
        }
        return text;
    }

    // The window's container id in sway.
    std::optional<std::string> WaitForWindow(const std::string& title,
                                             std::chrono::milliseconds limit = kWindowLimit) override {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (const auto tree = Run({"swaymsg", "-r", "-t", "get_tree"}, true)) {
                const auto id = FindTitled(QJsonDocument::fromJson(QByteArray::fromStdString(*tree)).object(), title);
                if (id) return id;
            }
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }
    bool Focus(const std::string& window) override {
        return Run({"swaymsg", "[con_id=" + window + "]", "focus"}).has_value();
    }
    bool Key(const std::string& keys) override {
        std::vector<std::string> argv{"wtype", "-s", kWtypeSettleMs};
        std::vector<std::string> parts;
        std::istringstream in(keys);
        for (std::string part; std::getline(in, part, '+');) parts.push_back(part);
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) argv.insert(argv.end(), {"-M", parts[i]});
        argv.insert(argv.end(), {"-k", parts.back()});
        for (std::size_t i = parts.size() - 1; i-- > 0;) argv.insert(argv.end(), {"-m", parts[i]});
        return Run(argv).has_value();
    }
    bool Type(const std::string& text) override { return Run({"wtype", "-s", kWtypeSettleMs, "-d", kWtypeDelayMs, "--", text}).has_value(); }
    std::optional<std::string> Clipboard() override { return Run({"wl-paste", "--no-newline"}, true); }

private:
    static std::optional<std::string> FindTitled(const QJsonObject& node, const std::string& title) {
        if (node["name"].toString().toStdString() == title && node["pid"].toInt() > 0)
            return std::to_string(node["id"].toInteger());
        for (const char* children : {"nodes", "floating_nodes"})
            for (const auto& child : node[children].toArray())
                if (auto id = FindTitled(child.toObject(), title)) return id;
        return std::nullopt;
    }

    std::vector<std::string> m_env;
    fs::path m_dir;
    int m_runs = 0;
};

class Sway {
public:
    // background: a picture file that the user "nobody" may read once it is in Dir().
    static std::unique_ptr<Sway> Start(int width, int height, const fs::path& background) {
        auto s = std::unique_ptr<Sway>(new Sway);
        const passwd* user = ::getpwnam(kSwayUser);
        if (s->m_dir.Path().empty() || !user) return nullptr;
        const fs::path picture = s->m_dir.Path() / ("background" + background.extension().string());
        std::error_code ec;
        fs::copy_file(background, picture, ec);
        fs::create_directories(s->SwayRuntime(), ec);
        fs::create_directories(s->ClientRuntime(), ec);
        if (ec || ::chmod(picture.c_str(), 0644) != 0 || ::chown(s->SwayRuntime().c_str(), user->pw_uid, user->pw_gid) != 0 ||
            ::chmod(s->SwayRuntime().c_str(), 0700) != 0 || ::chmod(s->ClientRuntime().c_str(), 0700) != 0)
            return nullptr;
        const fs::path config = s->m_dir.Path() / "sway.config";
        WriteText(config, "xwayland disable\n"
                          "output HEADLESS-1 mode " + std::to_string(width) + "x" + std::to_string(height) +
                              " bg " + picture.string() + " fill\n"
                              "for_window [title=\".*\"] floating enable\n"
                              "focus_follows_mouse no\n");
        ::chmod(config.c_str(), 0644);
        auto proc = Process::Start({"setpriv", "--reuid=" + std::string(kSwayUser), "--regid=" + std::to_string(user->pw_gid),
                                    "--clear-groups", "--", "env", "-i", "HOME=" + s->SwayRuntime().string(),
                                    "XDG_RUNTIME_DIR=" + s->SwayRuntime().string(), "WLR_BACKENDS=headless",
                                    "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_HEADLESS_OUTPUTS=1",
                                    "PATH=/usr/bin:/bin", "sway", "-c", config.string()},
                                   s->m_dir.Path() / "sway.out");
        if (!proc) return nullptr;
        s->m_proc = std::move(*proc);
        const auto end = std::chrono::steady_clock::now() + kReadyLimit;
        while (std::chrono::steady_clock::now() < end && s->m_proc.Alive()) {
            for (const auto& entry : fs::directory_iterator(s->SwayRuntime(), ec))
                if (entry.path().filename().string().starts_with("sway-ipc.")) s->m_ipc = entry.path();
            if (!s->m_ipc.empty() && fs::exists(s->SocketPath(), ec) && s->Input().Run({"swaymsg", "-t", "get_outputs"}, true))
                return s;
            std::this_thread::sleep_for(kPollStep);
        }
        std::fprintf(stderr, "peers: sway not ready:\n%s\n", Tail(s->m_dir.Path() / "sway.out").c_str());
        return nullptr;
    }

    ~Sway() { m_proc.Stop(); }
    Sway(const Sway&) = delete;
    Sway& operator=(const Sway&) = delete;

    // What a client run as root needs to find this desktop (and no X display).
    std::vector<std::string> Env() const {
        return {"WAYLAND_DISPLAY=" + SocketPath().string(), "SWAYSOCK=" + m_ipc.string(),
                "XDG_RUNTIME_DIR=" + ClientRuntime().string(), "DISPLAY="};
    }
    fs::path SocketPath() const { return SwayRuntime() / "wayland-1"; }

    SwayInput& Input() {
        if (!m_input) m_input = std::make_unique<SwayInput>(Env(), m_dir.Path());
        return *m_input;
    }

    // One frame of the whole screen as PNG.
    bool Picture(const fs::path& png) { return Input().Run({"grim", "-t", "png", png.string()}).has_value(); }

private:
    Sway() : m_dir("vqsway-") {}
    fs::path SwayRuntime() const { return m_dir.Path() / "sway-run"; }
    fs::path ClientRuntime() const { return m_dir.Path() / "client-run"; }

    TempDir m_dir;  // 0755: "nobody" reaches its own folder and the files sway reads
    fs::path m_ipc;
    Process m_proc;
    std::unique_ptr<SwayInput> m_input;
};

}  // namespace peers
