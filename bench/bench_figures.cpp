/*
 * Keeps each benchmark's representative time in seconds, keyed by function name and arguments,
 * while the usual console table still prints. run_benchmarks drives the registered benchmarks
 * through such a reporter. After that, seconds and has read the kept times, and duration_text and
 * print_figure turn their ratios into FIGURE lines.
 */
#include "bench_figures.h"

#include <cstdarg>
#include <cstdio>
#include <stdexcept>

#include <unistd.h>

namespace harvester::bench {

FigureReporter::FigureReporter(Clock clock)
    : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular), clock_(clock)
{
}

void FigureReporter::ReportRuns(const std::vector<Run>& runs)
{
    ConsoleReporter::ReportRuns(runs);
    // Failed runs are skipped, so has() stays false for them and callers leave their figure out
    // rather than divide by a missing time.
    for (const Run& run : runs) {
        if (run.error_occurred)
            continue;
        // With repetitions only the median stands for the benchmark; without, the one run.
        const bool repeated = run.repetitions > 1;
        if (repeated && !(run.run_type == Run::RT_Aggregate && run.aggregate_name == "median"))
            continue;
        if (!repeated && run.run_type != Run::RT_Iteration)
            continue;
        std::string name = run.run_name.function_name;
        if (!run.run_name.args.empty())
            name += "/" + run.run_name.args;
        const double time =
            clock_ == Clock::real ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
        // The adjusted time is in run.time_unit, and the multiplier is units per second: 2.5 in
        // milliseconds divided by 1000 stores 0.0025.
        seconds_[name] = time / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
}

double FigureReporter::seconds(const std::string& name) const
{
    const auto found = seconds_.find(name);
    if (found == seconds_.end())
        throw std::runtime_error("no result for benchmark " + name);
    return found->second;
}

bool run_benchmarks(int argc, char** argv, FigureReporter& reporter)
{
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it understands from argv; anything left over is reported and no
    // benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return true;
}

std::string text_of(const char* format, ...)
{
    char buffer[512];
    va_list arguments;
    va_start(arguments, format);
    // Output longer than 511 bytes is cut there; the buffer always ends in a terminating zero.
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    return buffer;
}

std::string duration_text(double seconds)
{
    // Thresholds pick the unit: 3.82e-5 is below 1e-3 but not 1e-6, so it prints 3.82e-5 * 1e6 as
    // "38.2 us".
    if (seconds < 1e-6)
        return text_of("%.0f ns", seconds * 1e9);
    if (seconds < 1e-3)
        return text_of("%.1f us", seconds * 1e6);
    if (seconds < 1)
        return text_of("%.2f ms", seconds * 1e3);
    return text_of("%.2f s", seconds);
}

void print_figure(const std::string& benchmark, const std::string& figure,
                  const std::string& target, bool met)
{
    std::printf("FIGURE\t%s\t%s\t%s\t%s\n", benchmark.c_str(), figure.c_str(), target.c_str(),
                met ? "met" : "missed");
    // Flushing keeps each FIGURE line in order with the console table when stdout is a pipe and
    // fully buffered.
    std::fflush(stdout);
}

} // namespace harvester::bench
