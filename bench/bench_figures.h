#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace harvester::bench {

// The console output as usual, and every benchmark's median time kept by its name and
// arguments ("next_number/1000"), so that the program can print ratios after the runs. Real
// time where waiting for the disk belongs to the cost; CPU time for pure computation, which
// other processes on the machine then do not blur.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    enum class Clock { real, cpu };
    explicit FigureReporter(Clock clock);

    void ReportRuns(const std::vector<Run>& runs) override;

    // Seconds per iteration; fails when the benchmark did not run.
    double seconds(const std::string& name) const;
    bool has(const std::string& name) const { return seconds_.count(name) != 0; }

private:
    Clock clock_;
    std::map<std::string, double> seconds_;
};

// Runs the registered benchmarks with `reporter`; false when the command line was wrong.
bool run_benchmarks(int argc, char** argv, FigureReporter& reporter);

// printf into a std::string.
std::string text_of(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A readable duration: "412 ns", "38.2 us", "1.93 ms", "2.41 s".
std::string duration_text(double seconds);

// One result as the tab-separated line that bench/run gathers into its table:
// FIGURE, benchmark, figure, target, met or missed.
void print_figure(const std::string& benchmark, const std::string& figure,
                  const std::string& target, bool met);

} // namespace harvester::bench
