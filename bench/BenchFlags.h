#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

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

// Shuffled repetitions compared by their medians: on a shared machine each side then sees the
// same mix of quiet and busy moments.
inline constexpr std::initializer_list<const char*> kPairedDefaults = {
    "--benchmark_repetitions=10", "--benchmark_enable_random_interleaving=true",
    "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.2"};

// Starts Google Benchmark with the defaults placed before the command line's flags, so that
// flags given there come later and win. False when the command line holds an unknown flag.
inline bool InitializeBenchmark(int argc, char** argv, std::initializer_list<const char*> defaults) {
    static std::vector<std::string> kept;
    static std::vector<char*> args;
    kept.assign(defaults.begin(), defaults.end());
    args.assign(argv, argv + argc);
    for (std::size_t i = 0; i < kept.size(); ++i) args.insert(args.begin() + 1 + i, kept[i].data());
    argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&argc, args.data());
    return !benchmark::ReportUnrecognizedArguments(argc, args.data());
}
