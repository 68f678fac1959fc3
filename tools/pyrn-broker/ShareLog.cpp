#include "ShareLog.h"

#include <fcntl.h>

#include <string>

#include "SessionPages.h"
#include "platform/UniqueFd.h"
#include "platform/WriteAll.h"

void ShareLog::Write(std::string_view event, const ShareBook::Desktop& desktop) const {
    std::string line(event);
    line += " alias=" + SessionPages::EncodeDetailValue(desktop.owner);
    line += " sid=" + std::to_string(desktop.sid);
    line += " name=" + SessionPages::EncodeDetailValue(desktop.name) + "\n";
    // One write per line on an O_APPEND file: lines from racing connections never interleave.
    platform::UniqueFd fd(::open(m_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (fd) platform::WriteAll(fd.Get(), line);
}
