#include "sharing/kxdsview/ViewerEnd.h"

#include <sys/wait.h>

namespace sharing {

namespace {

// The last non-empty line a program wrote.
std::string LastLine(std::string_view output) {
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r' || output.back() == ' '))
        output.remove_suffix(1);
    const std::size_t start = output.find_last_of('\n');
    return std::string(start == std::string_view::npos ? output : output.substr(start + 1));
}

}  // namespace

ViewerEnd DescribeViewerEnd(int waitStatus, std::string_view viewerOutput, kxds::ServeEnd served, bool endedHere) {
    // The VNC server turned the session code away.
    if (viewerOutput.find("Authentication failure") != std::string_view::npos ||
        viewerOutput.find("authentication failed") != std::string_view::npos)
        return {"The session code is wrong.", "the session code is wrong"};
    // The viewer exits normally also when the joined desktop's connection ends; it says so.
    const bool connectionEnded = viewerOutput.find("End of stream") != std::string_view::npos;
    // Its window closed by the user.
    if (endedHere || (!connectionEnded && waitStatus >= 0 && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0))
        return {"The viewer closed.", "the viewer closed"};
    if (served == kxds::ServeEnd::NoViewer) {
        const std::string why = LastLine(viewerOutput);
        const std::string text = "The viewer could not connect" + (why.empty() ? std::string() : ": " + why);
        return {text + ".", text};
    }
    return {"The sharer stopped sharing.", "the sharer stopped sharing"};
}

}  // namespace sharing
