#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

// Takes --name=value out of argv before Google Benchmark sees it.
inline long TakeFlag(int& argc, char** argv, const std::string& name, long fallback) {
    const std::string prefix = "--" + name + "=";
    long value = fallback;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) value = std::atol(argv[i] + prefix.size());
        else argv[out++] = argv[i];
    }
    argc = out;
    return value;
}
