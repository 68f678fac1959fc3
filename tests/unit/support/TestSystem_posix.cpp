#include <unistd.h>

#include <cstdlib>

#include "tests/unit/TestSystem.h"

namespace testenv {

void SetEnvironment(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
void UnsetEnvironment(const char* name) { ::unsetenv(name); }
int ProcessId() { return static_cast<int>(::getpid()); }

}  // namespace testenv
