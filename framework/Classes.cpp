/*
 * Implements THandleStream over the platform's file calls. Read and Write turn a negative system
 * result into 0 bytes, and Position and Size are built on Seek.
 */
#include "framework/Classes.h"

int32_t THandleStream::Read(void *buffer, int32_t count)
{
    const int64_t n = platform::ReadFile(fHandle, buffer, count);
    return n < 0 ? 0 : static_cast<int32_t>(n);
}

int32_t THandleStream::Write(const void *buffer, int32_t count)
{
    const int64_t n = platform::WriteFile(fHandle, buffer, count);
    return n < 0 ? 0 : static_cast<int32_t>(n);
}

int64_t THandleStream::Seek(int64_t offset, platform::SeekOrigin origin)
{
    return platform::SeekFile(fHandle, offset, origin);
}

int64_t THandleStream::Position()
{
    return Seek(0, platform::SeekOrigin::Current);
}

int64_t THandleStream::Size()
{
    const int64_t position = Position();
    const int64_t size = Seek(0, platform::SeekOrigin::End);
    // Seeking back restores the caller's position, so Size can be called between reads without
    // moving the stream.
    Seek(position, platform::SeekOrigin::Begin);
    return size;
}
