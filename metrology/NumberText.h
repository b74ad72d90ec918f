// Numbers in the texts metrology writes: volts with their prefix, steps as the run's texts
// write them.
#pragma once

#include <string>

namespace metrology {

// Three significant digits with the unit scaled: "10 V", "200 mV", "462 µV".
std::string VoltsText(double volts);
// A count of steps as the run's texts write it ("%.3g": "1", "0.5", "2.25").
std::string StepsText(double steps);

} // namespace metrology
