// The words harlune-autocal's window says of a run where the command line's words would read
// wrongly beside the window's other columns: what a channel's flash holds, the run's end line,
// why a channel did not pass, and the time the run has left. Free of Qt. The command line and
// the records keep autocal/RunText.h's and autocal/Calibration.h's texts.
#pragma once

#include "autocal/Calibration.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace autocalwin {

// What a channel's flash holds when the run leaves it, in words that are not a verdict:
// "new table; as-left measured", "new table; not measured", "identity table", "unchanged",
// "unknown (a flash step failed)".
const char *FlashWords(autocal::TableState state);

// The run's end line on the status line. A complete run in which a channel did not pass has
// finished, not completed (a conditional pass passes, a conditional fail fails): "finished: 3
// of 4 channels passed; channel 2 failed" ("channels 1 and 2 failed", "channels 0, 1, 2 and 3
// failed"). Any other run as autocal::RunSummaryLine says it ("complete: 4 of 4 channels
// passed", "aborted: ...", "failed: ...").
std::string RunEndLine(const autocal::RunResult &result, size_t channelsAsked);

// Why a channel did not pass, as the caption under its plot says it: "Channel 2 failed: the
// meter does not follow channel 2 (...)", "Channel 3 failed conditionally: as-left error 1.02
// steps, tolerance 1", "Channel 1 not decided: aborted". Empty when there is no reason (it
// passed, conditionally or not, or it is not finished).
std::string ChannelReasonLine(const autocal::ChannelResult &result);

// The largest expanded uncertainty U, in steps, of the sweep that decides the channel: as left,
// or as found for a verification. None when it was not evaluated (the meter's figures are not
// known) or the channel stopped before that sweep.
std::optional<double> DecidingU(const autocal::ChannelResult &result, autocal::Mode mode);

// The time the run has left, from its own pace: the time taken so far over the share of the
// run done. None until the first channel is done (before it, the share done weighs readings,
// pauses and flash actions as planned, not as this bench takes them), and none once nothing is
// left.
std::optional<std::chrono::milliseconds> TimeLeft(const autocal::Progress &progress);

} // namespace autocalwin
