// What the Windows transports share: the Win32 headers, the text of a system error and the
// wait on an object together with the Interrupt's event.
#pragma once

#include "meter/Transport.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

namespace meter::detail {

// The system's text for an error number (GetLastError, WSAGetLastError), without the line end.
std::string WindowsErrorText(DWORD error);

// Waits until `object` is signalled: true; false when `deadline` passes first. Throws
// Failure(Aborted) when the interrupt is raised, whatever else is signalled.
bool WaitForObject(HANDLE object, const Interrupt &interrupt, Clock::time_point deadline);

} // namespace meter::detail
