#include "host/corvane/ReportAddressFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "host/corvane/SecretToken.h"
#include "platform/ObjectNames.h"
#include "platform/UniqueFd.h"

namespace {

constexpr mode_t kOwnerOnly = 0600;

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::string ReportAddressFile::Path() {
    const auto dir = platform::ObjectNames::RuntimeDir();
    return dir ? *dir + "/" + kName : std::string();
}

bool ReportAddressFile::Write(const std::string& address, std::string& error) {
    Remove();
    const std::string path = Path();
    if (path.empty()) {
        error = "no private runtime directory";
        return false;
    }
    // Written beside its place and renamed, so a reader never sees half an address.
    const std::string temporary = path + "." + std::to_string(::getpid()) + ".tmp";
    platform::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly));
    if (!fd) {
        error = temporary + ": " + std::strerror(errno);
        return false;
    }
    std::string text = address + "\n";
    const bool written = ::fchmod(fd.Get(), kOwnerOnly) == 0 && WriteAll(fd.Get(), text) && fd.Close();
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        secret::Wipe(text);
        return false;
    }
    m_path = path;
    m_text = std::move(text);
    return true;
}

void ReportAddressFile::Remove() {
    if (m_path.empty()) return;
    // Only the address written here is taken away, never one another run put in its place.
    std::ifstream in(m_path);
    std::string now{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    if (secret::Same(now, m_text)) ::unlink(m_path.c_str());
    secret::Wipe(now);
    secret::Wipe(m_text);
    m_path.clear();
}

ReportAddressFile::~ReportAddressFile() { Remove(); }
