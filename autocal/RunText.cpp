#include "autocal/RunText.h"

#include <algorithm>
#include <cstdio>

namespace autocal {

std::string SignedStepsText(double steps)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+.2f", steps);
    return text;
}

std::string StepsText(const std::optional<double> &steps)
{
    return steps ? SignedStepsText(*steps) : std::string("-");
}

std::string StepsNumberText(double steps, int digits)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*g", digits, steps);
    return text;
}

std::string DurationText(std::chrono::milliseconds duration)
{
    const int64_t seconds = std::max<int64_t>(0, (duration.count() + 500) / 1000);
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", (long long)(seconds / 3600),
                      (long long)(seconds / 60 % 60), (long long)(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", (long long)(seconds / 60),
                      (long long)(seconds % 60));
    return text;
}

std::string TurText(double tur)
{
    char text[32];
    std::snprintf(text, sizeof text, tur < 9.95 ? "%.1f" : "%.0f", tur);
    return text;
}

std::string ChannelSummaryLine(const ChannelResult &result)
{
    std::string line = "Ch " + std::to_string(result.channel) + ": " + VerdictText(result.verdict) +
                       ", as-found " + StepsText(result.worstAsFound);
    if (result.state != TableState::Unchanged || result.worstAsLeft)
        line += ", as-left " + StepsText(result.worstAsLeft);
    line += " steps";
    // The uncertainty of the sweep that decided, and the ratio of the tolerance to it.
    if (const std::optional<double> &u = result.worstAsLeft ? result.asLeftU : result.asFoundU) {
        line += " (U " + StepsNumberText(*u, 2);
        if (result.tur)
            line += ", TUR " + TurText(*result.tur);
        line += ")";
    }
    line += std::string(", ") + TableStateText(result.state);
    if (!result.failure.empty())
        line += ": " + result.failure;
    return line;
}

std::string RunSummaryLine(const RunResult &result, size_t channelsAsked)
{
    size_t passed = 0;
    for (const ChannelResult &c : result.channels)
        passed += Passed(c.verdict);
    std::string line = std::string(RunStatusText(result.status)) + ": ";
    if (result.channels.empty() && !result.failure.empty())
        return line + result.failure;
    line += std::to_string(uint32_t(passed)) + " of " + std::to_string(uint32_t(channelsAsked)) +
            (channelsAsked == 1 ? " channel passed" : " channels passed");
    if (!result.notStarted.empty())
        line += ", " + std::to_string(uint32_t(result.notStarted.size())) + " not started";
    if (result.status == RunStatus::Failed && !result.failure.empty())
        line += " (" + result.failure + ")";
    return line;
}

std::string ProgressLine(const ChannelResult &result, size_t index, size_t count,
                         std::chrono::milliseconds left)
{
    std::string line = "channel " + std::to_string(result.channel) + " (" +
                       std::to_string(uint32_t(index + 1)) + " of " +
                       std::to_string(uint32_t(count)) + "): " + VerdictText(result.verdict);
    if (index + 1 < count)
        line += ", about " + DurationText(left) + " left";
    return line;
}

std::string IsoUtcText(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const sys_time<milliseconds> ms = floor<milliseconds>(time);
    const sys_days day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> clock{ms - day};
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                  int(clock.minutes().count()), int(clock.seconds().count()),
                  int(clock.subseconds().count()));
    return text;
}

} // namespace autocal
