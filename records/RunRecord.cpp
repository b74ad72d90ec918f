#include "RunRecord.h"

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

} // namespace records
