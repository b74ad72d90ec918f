// Streams of the run-time library.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

// A stream over an operating-system file handle. It does not own the handle: whoever
// opened it closes it (a derived stream that opens its own file closes it in its destructor).
// Every Read and Write is one system call; nothing is buffered.
class THandleStream
{
public:
    explicit THandleStream(platform::Handle handle) noexcept : fHandle(handle) {}
    virtual ~THandleStream() = default;

    THandleStream(const THandleStream &) = delete;
    THandleStream &operator=(const THandleStream &) = delete;

    // Reads up to count bytes; returns the number read, 0 when the system read fails.
    int32_t Read(void *buffer, int32_t count);
    // Writes count bytes; returns the number written, 0 when the system write fails.
    int32_t Write(const void *buffer, int32_t count);
    // Moves the position; returns the new position, or -1 when the system refused.
    int64_t Seek(int64_t offset, platform::SeekOrigin origin);
    // Seek(0, Current).
    int64_t Position();
    // Seeks to the end, notes the position and seeks back.
    int64_t Size();

    platform::Handle Handle() const noexcept { return fHandle; }

protected:
    platform::Handle fHandle;
};
