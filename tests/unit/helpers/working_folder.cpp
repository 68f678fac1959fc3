// Enters the installation folder as the product's programs do at start, then prints the
// current folder, or "error: " and why it could not.
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/InstallationFolder.h"

int main() {
    if (const std::string error = platform::EnterInstallationFolder(); !error.empty()) {
        std::printf("error: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", std::filesystem::current_path().string().c_str());
    return 0;
}
