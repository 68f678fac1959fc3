#include <windows.h>

#include <cstdlib>

#include "tests/unit/TestSystem.h"

namespace testenv {

// Through the C runtime, which getenv reads, and so also into the system's block for children.
void SetEnvironment(const char* name, const std::string& value) { ::_putenv_s(name, value.c_str()); }
void UnsetEnvironment(const char* name) { ::_putenv_s(name, ""); }
int ProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

}  // namespace testenv
