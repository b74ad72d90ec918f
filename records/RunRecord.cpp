#include "records/RunRecord.h"

#include "platform/Unicode.h"

#include <algorithm>

namespace records {

bool MeterDueLapsed(const RunRecord &run)
{
    // Both dates are YYYY-MM-DD at the start of their texts, so they compare as text.
    return run.meterDue.size() == 10 && run.start.size() >= 10 &&
           run.meterDue < run.start.substr(0, 10);
}

const char *BenchText(const RunRecord &run)
{
    if (!run.simulatedBench)
        return "bench not recorded";
    return *run.simulatedBench ? "simulated bench" : "real board";
}

std::string DecisionText(const RunRecord &run)
{
    return run.decision.empty() ? "simple" : run.decision;
}

bool GuardBanded(const RunRecord &run)
{
    return run.decision == "guarded" || run.decision == "non-binary";
}

bool UncertaintyEvaluated(const RunRecord &run)
{
    return !run.meterFigures.empty();
}

platform::Result<std::string> ParseOperator(std::string_view text)
{
    const std::u16string name = platform::Utf16FromUtf8(text);
    const bool control =
        std::any_of(name.begin(), name.end(), [](char16_t c) { return c < 0x20 || c == 0x7F; });
    if (name.empty() || name.size() > 100 || control)
        return platform::Fail("operator '" + std::string(text) +
                              "' is not a name of 1 to 100 characters on one line");
    return std::string(text);
}

} // namespace records
