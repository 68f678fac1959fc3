#pragma once

namespace qtapp {

// Enters the installation folder (the user's own one in a system-wide installation). When it
// cannot, says why in a message box and on the error output and returns false: the program
// then ends, since its settings and logs have no place. Needs the application object.
bool EnterWorkingFolder(const char* program);

}  // namespace qtapp
