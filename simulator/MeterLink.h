// The simulated meter's lines over the system's calls: a listening TCP socket and its
// connections, a pseudo-terminal, one wait over all of them, and the stop signals. One small
// layer per system (MeterLinkPosix.cpp, MeterLinkWindows.cpp) under the one server
// (MeterServer.h).
#pragma once

#include "platform/Result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim::link {

// A socket or a descriptor, as the system numbers it.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// Catches the stop requests (SIGTERM and SIGINT; on Windows the console's Ctrl+C and close)
// from here on; Wait returns false once one came.
void CatchStopRequests();

// A listening socket and the port it listens on.
struct Listener
{
    Handle handle = kNoHandle;
    uint16_t port = 0;
};

// Listens on `host` (a name or a numeric address) and `port` (0: the system picks one); the
// reason when it cannot.
platform::Result<Listener> Listen(const std::string &host, uint16_t port);
// The next connection waiting on `listener` (TCP_NODELAY set), or kNoHandle.
Handle Accept(Handle listener);

// A pseudo-terminal in raw mode: `master` is ours, `path` the terminal a client opens as its
// serial line.
struct PseudoTerminal
{
    Handle master = kNoHandle;
    std::string path;
};

// Opens one; the reason when it cannot (always, on systems without one).
platform::Result<PseudoTerminal> OpenPseudoTerminal();

// Waits until one of `handles` has bytes (or its far end went away), `timeoutMs` passes
// (negative: no limit), or a stop is requested. `ready[i]` tells which handles to read.
// False when a stop was requested.
bool Wait(const std::vector<Handle> &handles, std::vector<char> &ready, int timeoutMs);

// What arrived: the count of bytes, 0 when the far end closed, negative on a failure.
long Receive(Handle handle, char *buffer, size_t capacity);
// Sends every byte; false when the far end is gone.
bool Send(Handle handle, std::string_view bytes);
void Close(Handle handle);

} // namespace sim::link
