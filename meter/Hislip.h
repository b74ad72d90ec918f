// HiSLIP messages as the client sends and reads them (IVI-6.1): every message is a 16-byte
// header, "HS", the message type, the control code, the 32-bit message parameter and the 64-bit
// length of the payload after it, big-endian. Pure functions, free of the system.
#pragma once

#include "platform/Result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace meter::hislip {

// The message types, numbered as the protocol numbers them.
enum class Type : uint8_t
{
    Initialize = 0,
    InitializeResponse = 1,
    FatalError = 2,
    Error = 3,
    AsyncLock = 4,
    AsyncLockResponse = 5,
    Data = 6,
    DataEnd = 7,
    DeviceClearComplete = 8,
    DeviceClearAcknowledge = 9,
    AsyncRemoteLocalControl = 10,
    AsyncRemoteLocalResponse = 11,
    Trigger = 12,
    Interrupted = 13,
    AsyncInterrupted = 14,
    AsyncMaximumMessageSize = 15,
    AsyncMaximumMessageSizeResponse = 16,
    AsyncInitialize = 17,
    AsyncInitializeResponse = 18,
    AsyncDeviceClear = 19,
    AsyncServiceRequest = 20,
    AsyncStatusQuery = 21,
    AsyncStatusResponse = 22,
    AsyncDeviceClearAcknowledge = 23,
};

inline constexpr size_t HeaderSize = 16;
// Protocol version 1.0, as the parameter's upper half carries it.
inline constexpr uint16_t Version = 0x0100;
// Our vendor ID in Initialize: two ASCII letters.
inline constexpr uint16_t VendorId = ('H' << 8) | 'L';
// The client's first message ID after the session opens and after each device clear; each
// Data or DataEnd it sends takes the next, two on.
inline constexpr uint32_t FirstMessageId = 0xFFFFFF00u;

struct Header
{
    Type type = Type::Initialize;
    uint8_t control = 0;
    uint32_t parameter = 0;
    uint64_t length = 0; // of the payload
};

// The header and payload as sent.
std::string Encode(const Header &header, std::string_view payload);

// The first HeaderSize bytes of `bytes`; refused (quoting what came) when fewer are given, the
// prologue is not "HS" or the type is none above or a vendor's (128 to 255). The payload's
// length is not judged here: the reader decides how much it takes.
platform::Result<Header> DecodeHeader(std::string_view bytes);

// The client's messages.
std::string Initialize(std::string_view subAddress);
std::string AsyncInitialize(uint16_t sessionId);
// A command: DataEnd, which ends the message, with `messageId` and the RMT-delivered bit clear.
std::string DataEnd(uint32_t messageId, std::string_view bytes);
std::string AsyncDeviceClear();
// Sent on the synchronous channel once AsyncDeviceClearAcknowledge came, with the features the
// client prefers (0: synchronized mode).
std::string DeviceClearComplete(uint8_t features);

// What the server's InitializeResponse says.
struct Session
{
    uint16_t serverVersion = 0;
    uint16_t id = 0;
    bool overlapped = false;
};
Session ReadInitializeResponse(const Header &header);

// The text of an Error or FatalError: its code in words and the server's message.
std::string ErrorText(const Header &header, std::string_view message);

// The name of a type, for messages ("DataEnd", "type 42").
std::string TypeName(uint8_t type);

} // namespace meter::hislip
