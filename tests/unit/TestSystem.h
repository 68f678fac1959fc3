#pragma once
// What tests need of the system that differs between Linux and Windows.
#include <string>

namespace testenv {

void SetEnvironment(const char* name, const std::string& value);
void UnsetEnvironment(const char* name);
int ProcessId();

}  // namespace testenv
