#include "metrology/NumberText.h"

#include <cmath>
#include <cstdio>

namespace metrology {

std::string VoltsText(double volts)
{
    const double magnitude = std::fabs(volts);
    const char *unit = "V";
    double scaled = volts;
    if (magnitude != 0 && magnitude < 1e-3) {
        unit = "µV";
        scaled = volts * 1e6;
    } else if (magnitude != 0 && magnitude < 1) {
        unit = "mV";
        scaled = volts * 1e3;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.3g %s", scaled, unit);
    return text;
}

std::string StepsText(double steps)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", steps);
    return text;
}

} // namespace metrology
