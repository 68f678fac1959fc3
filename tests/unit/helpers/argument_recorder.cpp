// Writes its arguments, one per line, to its standard output and to "<its name>.out" in the
// current folder (whole: written under another name, then renamed). Exits with the number of
// its arguments.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

int main(int argc, char** argv) {
    std::string lines;
    for (int i = 1; i < argc; ++i) lines += std::string(argv[i]) + "\n";
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    std::fflush(stdout);
    const std::string name = std::filesystem::path(argv[0]).stem().string();
    std::ofstream(name + ".tmp", std::ios::binary) << lines;
    std::error_code ec;
    std::filesystem::rename(name + ".tmp", name + ".out", ec);
    return argc - 1;
}
