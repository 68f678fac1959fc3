/*
 * Writes a VNC password file by running vncpasswd -f, with the password on a pipe as its standard
 * input and a newly created 0600 file as its standard output, then waits for it. The handle owns
 * the path before the file exists, so any failure after that removes the partial file when the
 * handle is destroyed. A move passes the path on and empties the source, which then removes
 * nothing.
 */
#include "sharing/common/VncPasswordFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>
#include <vector>

#include "platform/ObjectNames.h"
#include "platform/UniqueFd.h"
#include "sharing/common/ChildProgram.h"

namespace sharing {

namespace {

// Counts the files made by this process, so two of them never get the same name.
std::atomic<unsigned> g_serial{0};

}  // namespace

std::optional<VncPasswordFile> VncPasswordFile::Write(std::string_view program, std::string_view password) {
    const auto dir = platform::ObjectNames::RuntimeSubdir(program);
    if (!dir) return std::nullopt;
    const std::filesystem::path base = std::filesystem::path(*dir) /
                                       ("passwd-" + std::to_string(::getpid()) + "-" + std::to_string(++g_serial));
    std::error_code ec;
    // A leftover file of that name is removed first, because the O_EXCL open below fails on one
    // that exists.
    std::filesystem::remove(base, ec);
    VncPasswordFile file(base);
    // vncpasswd writes to its standard output: the file is opened here, 0600, and handed over.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    platform::UniqueFd readEnd(pipeFds[0]);
    platform::UniqueFd writeEnd(pipeFds[1]);
    platform::UniqueFd out(::open(base.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out) return std::nullopt;
    int error = 0;
    auto passwd = ChildProgram::StartWithIo({"vncpasswd", "-f"}, readEnd.Get(), out.Get(), -1, error);
    // The parent needs neither the read end nor the file any more. Closing writeEnd after the
    // write is what ends vncpasswd's input.
    out.Reset();
    readEnd.Reset();
    if (!passwd) return std::nullopt;
    // A few bytes fit the pipe: this write never waits. SIGPIPE, should vncpasswd be gone, is
    // ignored by both programs.
    const bool written = ::write(writeEnd.Get(), password.data(), password.size()) ==
                         static_cast<ssize_t>(password.size());
    writeEnd.Reset();
    const int status = passwd->Finish(kWriteLimit);
    // A file left empty also counts as failure. Every return of nullopt from here on removes the
    // file through file's destructor.
    if (!written || status != 0 || std::filesystem::file_size(base, ec) == 0 || ec) return std::nullopt;
    return file;
}

VncPasswordFile::VncPasswordFile(VncPasswordFile&& other) noexcept : m_path(std::move(other.m_path)) {
    other.m_path.clear();
}

VncPasswordFile& VncPasswordFile::operator=(VncPasswordFile&& other) noexcept {
    if (this != &other) {
        Remove();
        m_path = std::move(other.m_path);
        other.m_path.clear();
    }
    return *this;
}

VncPasswordFile::~VncPasswordFile() { Remove(); }

void VncPasswordFile::Remove() {
    if (m_path.empty()) return;
    std::error_code ec;
    std::filesystem::remove(m_path, ec);
}

}  // namespace sharing
