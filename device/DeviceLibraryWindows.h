// The device library as Windows binds it when it loads the program (Windows only).
#pragma once

#include "DeviceLibrary.h"

namespace device {

// The seven operations the program imports from PELLUX.dll by name, as the loader resolved
// them. BindProgramDeviceLibrary gives the same addresses.
DeviceLibrary ImportedLibrary();

} // namespace device
