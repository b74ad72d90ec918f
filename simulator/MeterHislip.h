// The simulated meter's side of HiSLIP: the messages it reads from a client's byte stream and
// the ones it writes, as the protocol lays them out (IVI-6.1): "HS", the type, the control code,
// the 32-bit parameter, the 64-bit payload length, big-endian, then the payload. Written apart
// from the meter's client (meter/Hislip.h), so that each side checks the other. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sim::hislip {

// The types this server reads or writes, by their numbers in the protocol.
enum Type : uint8_t
{
    kInitialize = 0,
    kInitializeResponse = 1,
    kFatalError = 2,
    kError = 3,
    kAsyncLock = 4,
    kAsyncLockResponse = 5,
    kData = 6,
    kDataEnd = 7,
    kDeviceClearComplete = 8,
    kDeviceClearAcknowledge = 9,
    kAsyncMaximumMessageSize = 15,
    kAsyncMaximumMessageSizeResponse = 16,
    kAsyncInitialize = 17,
    kAsyncInitializeResponse = 18,
    kAsyncDeviceClear = 19,
    kAsyncStatusQuery = 21,
    kAsyncStatusResponse = 22,
    kAsyncDeviceClearAcknowledge = 23,
};

// FatalError's codes that this server sends, and Error's.
inline constexpr uint8_t kPoorlyFormedHeader = 1;
inline constexpr uint8_t kInvalidInitialization = 3;
inline constexpr uint8_t kTooManyClients = 4;
inline constexpr uint8_t kUnrecognizedType = 1;

// Protocol 1.0 in InitializeResponse, and the server's vendor ID in AsyncInitializeResponse.
inline constexpr uint16_t kServerVersion = 0x0100;
inline constexpr uint16_t kServerVendor = ('H' << 8) | 'C';
// The largest payload the server takes; a longer message ends the session.
inline constexpr uint64_t kMaxPayload = 1 << 20;

struct Message
{
    uint8_t type = 0;
    uint8_t control = 0;
    uint32_t parameter = 0;
    std::string payload;
};

std::string Write(uint8_t type, uint8_t control, uint32_t parameter, std::string_view payload = {});

enum class Took
{
    Nothing,   // no whole message yet
    Message,   // `message` holds the next one, taken from `stream`
    Malformed, // the stream does not begin with "HS", or announces more than kMaxPayload
};

// Takes the first whole message off the front of `stream`.
Took TakeMessage(std::string &stream, Message &message);

} // namespace sim::hislip
