/*
 * Turns run state into short UTF-8 texts for the console: a meter reading, the operator's prompt,
 * the live progress bar, board detection lines and per-channel results. Each function builds its
 * text from its arguments alone, so none keeps state or needs calls in a set order.
 */
#include "calctl/ResultText.h"

#include "device/BoardFamily.h"
#include "autocal/RunText.h"
#include "meter/Scpi.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace calctl {

std::string ReadingText(double volts)
{
    return meter::FormatNumber(volts);
}

std::string OperatorPrompt(uint32_t board, uint32_t channel)
{
    return "Move the meter's probe to channel " + std::to_string(channel) + " of board " +
           std::to_string(board) + ", then press Enter (q and Enter, or Ctrl+C, stops the run): ";
}

std::string ProgressBar(const autocal::Progress &progress, size_t width)
{
    // The clamp keeps `filled` at or below `width`, so `width - filled` cannot wrap around. For
    // example, fraction 0.5 and width 24 give 12 '#', 12 '.' and " 50%".
    const double fraction = std::clamp(progress.fraction, 0.0, 1.0);
    const auto filled = static_cast<size_t>(std::llround(fraction * double(width)));
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", int(std::lround(fraction * 100)));
    return "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] " + percent +
           "  channel " + std::to_string(progress.channel) + " (" +
           std::to_string(progress.channelIndex + 1) + " of " +
           std::to_string(progress.channelCount) + "), " + autocal::PhaseName(progress.phase) +
           ", " + autocal::DurationText(progress.left) + " left";
}

std::vector<std::string> BoardLines(const device::Detection &detection, uint32_t mask, bool all)
{
    std::vector<std::string> lines;
    // Bit i of `mask` selects index i. For example, mask 5 (binary 101) gives the lines of indices
    // 0 and 2.
    for (uint32_t i = 0; i < device::DetectedIndices; ++i)
        if (all || (mask & (uint32_t(1) << i)))
            lines.push_back(platform::Utf8FromUtf16(detection.Lines[i]));
    return lines;
}

std::string ChannelLine(uint32_t channel, std::string_view what)
{
    return "Ch " + std::to_string(channel) + ": " + std::string(what);
}

std::string ChannelErrorLine(uint32_t channel, uint32_t result)
{
    return ChannelLine(channel, device::ErrorCaption(result));
}

std::string SimulatedBenchLine(std::string_view library)
{
    return "the device library is the simulated bench (" + std::string(library) +
           "): a rehearsal, not a calibration of a real board";
}

} // namespace calctl
