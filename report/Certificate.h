// The calibration certificate of a run: a PDF with the run's facts, the reference meter, the
// per-channel results and one error plot per channel.
#pragma once

#include "records/RunRecord.h"

#include <QString>

#include <optional>
#include <string>

namespace report {

// The least-squares line through a sweep's errors: error(count) = offset + gainError *
// count / 65536, both in steps (the gain error is the line's rise over the whole span).
struct ErrorLine
{
    double offset = 0;
    double gainError = 0;
};

// The line through the channel's points of one phase ("as-left", "as-found"); none when fewer
// than two distinct counts were read in it.
std::optional<ErrorLine> FitErrorLine(const records::ChannelRecord &channel,
                                      const std::string &phase);

// Writes the run's certificate to fileName (A4). An existing file is replaced only once the
// new one is complete. On failure, returns false and says why in `error`, naming the file.
bool WriteCertificate(const records::RunRecord &run, const QString &fileName, QString &error);

} // namespace report
