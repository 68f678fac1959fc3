#pragma once

// The console table, then a summary over the time of every benchmark run by name: the median
// when repetitions were asked for, else the best run. Each program prints its own ratios.
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

class TimesReporter : public benchmark::ConsoleReporter {
public:
    using Times = std::map<std::string, double>;
    // kind is "median" or "best".
    using Summary = std::function<void(const Times& times, const char* kind)>;

    explicit TimesReporter(Summary summary) : m_summary(std::move(summary)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.str();
            const double time = run.GetAdjustedRealTime();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                m_medians[name] = time;
            } else if (run.run_type == Run::RT_Iteration) {
                auto [it, fresh] = m_best.try_emplace(name, time);
                if (!fresh && time < it->second) it->second = time;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const bool medians = !m_medians.empty();
        m_summary(medians ? m_medians : m_best, medians ? "median" : "best");
    }

private:
    Summary m_summary;
    Times m_medians;
    Times m_best;
};
