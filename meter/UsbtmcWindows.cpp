// USBTMC is reached through the Linux kernel's driver only; on Windows every USB resource is
// "no such device", with the reason.
#include "meter/Transport.h"

namespace meter::detail {

std::string FindUsbtmcDevice(const std::string &, const std::string &, const Resource &)
{
    return {};
}

std::unique_ptr<Transport> OpenUsbtmc(const Resource &, Interrupt &)
{
    throw Failure(ErrorKind::NoSuchDevice,
                  "no such USBTMC device: USB meters are reached on Linux only; use the "
                  "meter's TCPIP or ASRL resource");
}

} // namespace meter::detail
