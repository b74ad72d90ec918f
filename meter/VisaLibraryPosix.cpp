// The VISA library on POSIX systems: libvisa.so, or its versioned name, wherever the dynamic
// loader looks.
#include "meter/Visa.h"

namespace meter::visa::detail {

std::vector<std::string> SystemVisaNames()
{
    return {"libvisa.so", "libvisa.so.0"};
}

} // namespace meter::visa::detail
