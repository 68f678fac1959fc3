// profile_writer FILE SECTION PREFIX COUNT [VALUE_LENGTH]
// Writes PREFIX<i>=<value of i> for i = 0 .. COUNT-1 (COUNT 0: until killed) into FILE and
// prints i on standard output once each write is in place. Exit code 1 when a write fails.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/Profile.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

// Must match ExpectedValue in Profile_test.cpp.
std::string ValueOf(unsigned long i, std::size_t length) {
    std::string value = "v" + std::to_string(i) + "-";
    if (value.size() < length) value.append(length - value.size(), static_cast<char>('a' + i % 26));
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    platform::Profile profile(argv[1]);
    const std::string section = argv[2];
    const std::string prefix = argv[3];
    const unsigned long count = std::strtoul(argv[4], nullptr, 10);
    const std::size_t length = argc > 5 ? std::strtoul(argv[5], nullptr, 10) : 0;
    for (unsigned long i = 0; count == 0 || i < count; ++i) {
        if (!profile.WriteString(section, prefix + std::to_string(i), ValueOf(i, length))) return 1;
        const std::string line = std::to_string(i) + "\n";
        if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) return 1;
    }
    return 0;
}
