#pragma once
// What tests need of the system that differs between Linux and Windows.
#include <string>

namespace testenv {

void SetEnvironment(const char* name, const std::string& value);
void UnsetEnvironment(const char* name);
int ProcessId();

// Writes a new file at path (one already there is replaced) that only this user may read or
// write (mode 0600; on Windows an access list for this user, SYSTEM and Administrators alone),
// or that everyone may also read (mode 0644; on Windows Everyone is allowed to read).
enum class FileAccess { OwnerOnly, EveryoneReads };
bool WriteFileWithAccess(const std::string& path, const std::string& content, FileAccess access);

}  // namespace testenv
