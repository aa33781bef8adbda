#pragma once

// Two benchmarks run side by side in one process: each repeats a few times, and the fastest repetition
// stands for it, since the machine may be shared while benchmarks run.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

inline double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

// For ->Apply: five repetitions in ms, of which only the fastest ("min") is reported.
inline void fastest_of_five(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ComputeStatistics("min", fastest)
        ->ReportAggregatesOnly(true);
}

// Prints as usual, without colours so that the closing ratio line stays clean in logs, and keeps the
// fastest time of each benchmark by name.
class FastestTimes : public benchmark::ConsoleReporter {
public:
    FastestTimes() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min") {
                times_[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The fastest time of the named benchmark, or 0 when it did not run.
    double operator[](const std::string& name) const {
        auto it = times_.find(name);
        return it == times_.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> times_;
};

} // namespace bench
