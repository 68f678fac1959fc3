#pragma once

#include <string>
#include <string_view>

#include "tools/kxds/DesktopServing.h"

namespace sharing {

// Why the viewer of a joined desktop ended, told from its wait status, what it wrote, and how
// the serving of the joined desktop ended; endedHere when this program ended it (its window or
// the session closing).
struct ViewerEnd {
    std::string status;  // for the window
    std::string line;    // for standard output, after "kxdsview: "
};

ViewerEnd DescribeViewerEnd(int waitStatus, std::string_view viewerOutput, kxds::ServeEnd served, bool endedHere);

}  // namespace sharing
