/*
 * Chooses and prepares the folder the program runs in. When a shared-installation mark sits beside
 * the program, a named mutex makes starts take turns. The user's folder is then created and filled
 * with the installation's settings file and default folders, and the process moves into it. The
 * mark's first line is written as a stamp, so later starts of the same version skip the merge and
 * copy only missing folders.
 */
#include "platform/InstallationFolder.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <system_error>

#include "platform/CurrentProcess.h"
#include "platform/NamedMutex.h"
#include "platform/PrivateFile.h"
#include "platform/Profile.h"
#include "platform/UserDataHome.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// Programs of one user started together (the session's autostart, the launcher) prepare the
// folder one at a time; a first start copies a few hundred KiB.
constexpr std::string_view kFolderMutex = "UserFolder";
// A holder that keeps the lock longer than ten seconds makes this start fail with a time-out
// message rather than block.
constexpr std::chrono::milliseconds kFolderWait{10000};
// A version text longer than this is cut.
constexpr std::size_t kMaxVersionChars = 64;
// Only whether a key is there matters.
constexpr std::size_t kPresenceChars = 1;

std::string Describe(const fs::path& path, const std::error_code& ec) {
    return path.string() + ": " + ec.message();
}

std::optional<std::string> ReadWhole(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // A file larger than kMaxDefaultFileBytes, one whose size cannot be read, or a short read all
    // count as unreadable.
    if (ec || size > kMaxDefaultFileBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (static_cast<std::size_t>(in.gcount()) != text.size()) return std::nullopt;
    return text;
}

std::string_view Trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r";
    const auto first = text.find_first_not_of(kBlanks);
    // Example: " 1.2\r" gives "1.2", and all blanks give an empty view. Newlines are not blanks,
    // since callers cut at the first one themselves.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string VersionOf(const fs::path& file) {
    std::string text = ReadWhole(file).value_or(std::string());
    // Only the first line counts: "2.1\nnotes" gives "2.1". A missing or unreadable file gives an
    // empty version.
    text = std::string(Trim(text.substr(0, text.find('\n'))));
    if (text.size() > kMaxVersionChars) text.resize(kMaxVersionChars);
    return text;
}

std::string CopyFile(const fs::path& from, const fs::path& to) {
    const auto text = ReadWhole(from);
    if (!text) return from.string() + ": cannot be read";
    std::string error;
    if (!WritePrivateFile(to.string(), *text, error)) return error;
    return {};
}

// Copies every file of the default folder over the user's copy; files only the user has stay.
std::string CopyFolder(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return Describe(to, ec);
    // Any iteration or relative-path error leaves ec set and ends the loop, and it is reported
    // against the source folder at the end.
    for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path target = to / fs::relative(it->path(), from, ec);
        if (ec) break;
        if (it->is_directory(ec)) {
            fs::create_directories(target, ec);
            if (ec) return Describe(target, ec);
        } else if (it->is_regular_file(ec)) {
            if (std::string error = CopyFile(it->path(), target); !error.empty()) return error;
        }
    }
    return ec ? Describe(from, ec) : std::string();
}

// Adds to the user's settings every key of the defaults that they lack; comments and the
// values the user has are left as they are.
std::string AddNewKeys(const fs::path& defaults, const fs::path& settings) {
    const auto text = ReadWhole(defaults);
    if (!text) return defaults.string() + ": cannot be read";
    Profile user(settings);
    std::string section;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = Trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            // A header without ']' clears the section, so its keys are skipped until the next
            // complete header.
            section = close == std::string_view::npos ? std::string() : std::string(Trim(line.substr(1, close - 1)));
            continue;
        }
        const auto equals = line.find('=');
        if (section.empty() || equals == std::string_view::npos) continue;
        const std::string_view key = Trim(line.substr(0, equals));
        // Example: a default "Port = 80" under "[Net]" is written as key Port, value "80", in
        // section Net only when the user's Net has no Port.
        if (key.empty() || user.Find(section, key, kPresenceChars).value) continue;
        if (!user.WriteString(section, key, Trim(line.substr(equals + 1))))
            return settings.string() + ": the new setting " + std::string(key) + " cannot be written";
    }
    return {};
}

std::string PrepareLocked(const fs::path& installation, const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) return Describe(folder, ec);
        // Only a folder created here is limited to its owner, and a failure to set that is not
        // reported.
        fs::permissions(folder, fs::perms::owner_all, ec);
    }
    const std::string version = VersionOf(installation / kSharedMark);
    const fs::path stamp = folder / kDefaultsStamp;
    // Compares the mark's first line with the stamp left by the last completed preparation.
    const bool upToDate = VersionOf(stamp) == version;

    const fs::path settings = folder / kSettingsFileName;
    std::string error;
    if (!fs::exists(settings, ec))
        error = CopyFile(installation / kSettingsFileName, settings);
    else if (!upToDate)
        error = AddNewKeys(installation / kSettingsFileName, settings);
    if (!error.empty()) return error;

    for (std::string_view name : kDefaultFolders) {
        // When up to date, only missing default folders are copied; a new version copies every one
        // again over the user's files.
        if (upToDate && fs::is_directory(folder / name, ec)) continue;
        if (error = CopyFolder(installation / name, folder / name); !error.empty()) return error;
    }
    // Written last, so a preparation that fails part-way keeps the old stamp and is redone on the
    // next start.
    if (!upToDate && !WritePrivateFile(stamp.string(), version + "\n", error)) return error;
    return {};
}

}  // namespace

std::string PrepareUserFolder(const fs::path& installation, const fs::path& folder) {
    auto mutex = NamedMutex::Open(kFolderMutex);
    if (!mutex) return "the lock of " + folder.string() + " cannot be opened";
    switch (mutex->Lock(kFolderWait)) {
        case NamedMutex::LockResult::Acquired:
        case NamedMutex::LockResult::Abandoned: break;
        case NamedMutex::LockResult::TimedOut:
            return folder.string() + " is being prepared by another program that does not finish";
        case NamedMutex::LockResult::Failed: return "the lock of " + folder.string() + " cannot be taken";
    }
    std::string error = PrepareLocked(installation, folder);
    // Unlocked whatever PrepareLocked returned, so the next program can take its turn.
    mutex->Unlock();
    return error;
}

std::string EnterInstallationFolder() {
    const auto self = CurrentProgramFile();
    if (!self) return {};
    const fs::path installation = self->parent_path();
    std::error_code ec;
    if (fs::is_regular_file(installation / kSharedMark, ec)) {
        const auto home = UserDataHome();
        if (!home) return "no folder for this user's data: HOME (or XDG_DATA_HOME) names none";
        const fs::path folder = *home / kUserFolderName;
        if (std::string error = PrepareUserFolder(installation, folder); !error.empty()) return error;
        fs::current_path(folder, ec);
        return ec ? Describe(folder, ec) : std::string();
    }
    // A settings file in the current directory keeps it. Otherwise the installation folder is
    // entered if it has one, and a failure to enter it is not reported.
    if (fs::exists(kSettingsFileName, ec)) return {};
    if (fs::exists(installation / kSettingsFileName, ec)) fs::current_path(installation, ec);
    return {};
}

}  // namespace platform
