#include "autocalwin/WindowText.h"

#include "autocal/RunText.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace autocalwin {

const char *FlashWords(autocal::TableState state)
{
    switch (state) {
    case autocal::TableState::Unchanged:
        return "unchanged";
    case autocal::TableState::Unknown:
        return "unknown (a flash step failed)";
    case autocal::TableState::Identity:
        return "identity table";
    case autocal::TableState::NewNotVerified:
        return "new table; not measured";
    case autocal::TableState::NewVerified:
        return "new table; as-left measured";
    }
    return "unknown (a flash step failed)";
}

std::string RunEndLine(const autocal::RunResult &result, size_t channelsAsked)
{
    std::string line = autocal::RunSummaryLine(result, channelsAsked);
    std::vector<uint32_t> failed;
    bool allPassed = !result.channels.empty();
    for (const autocal::ChannelResult &c : result.channels) {
        allPassed = allPassed && autocal::Passed(c.verdict);
        if (c.verdict == autocal::Verdict::Fail || c.verdict == autocal::Verdict::ConditionalFail)
            failed.push_back(c.channel);
    }
    if (result.status != autocal::RunStatus::Complete || allPassed)
        return line;
    line.replace(0, std::strlen(autocal::RunStatusText(result.status)), "finished");
    if (failed.empty())
        return line;
    line += failed.size() == 1 ? "; channel " : "; channels ";
    for (size_t i = 0; i < failed.size(); ++i) {
        if (i > 0)
            line += i + 1 == failed.size() ? " and " : ", ";
        line += std::to_string(failed[i]);
    }
    return line + " failed";
}

std::string ChannelReasonLine(const autocal::ChannelResult &result)
{
    if (result.failure.empty() || autocal::Passed(result.verdict))
        return {};
    const char *outcome = " not decided: ";
    if (result.verdict == autocal::Verdict::Fail)
        outcome = " failed: ";
    else if (result.verdict == autocal::Verdict::ConditionalFail)
        outcome = " failed conditionally: ";
    return "Channel " + std::to_string(result.channel) + outcome + result.failure;
}

std::optional<double> DecidingU(const autocal::ChannelResult &result, autocal::Mode mode)
{
    return mode == autocal::Mode::Verify ? result.asFoundU : result.asLeftU;
}

std::optional<std::chrono::milliseconds> TimeLeft(const autocal::Progress &progress)
{
    if (progress.channelIndex < 1 || !(progress.fraction > 0) || progress.fraction >= 1)
        return std::nullopt;
    const double left =
        double(progress.elapsed.count()) * (1 - progress.fraction) / progress.fraction;
    return std::chrono::milliseconds(std::llround(left));
}

} // namespace autocalwin
