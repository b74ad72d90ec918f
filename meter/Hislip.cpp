/*
 * Builds and reads HiSLIP frames. Each frame is a header of "HS", a type byte, a control byte, a
 * 32-bit parameter and a 64-bit payload length, all written most significant byte first by Encode,
 * followed by the payload. The small builders each fix the type, control code and parameter of one
 * client message and go through Message, so the length always matches the payload. DecodeHeader
 * reverses Encode's layout and refuses short input, a wrong prefix and unknown types.
 * ReadInitializeResponse, ErrorText and TypeName turn a decoded header into session fields or
 * readable text.
 */
#include "meter/Hislip.h"

#include "meter/Scpi.h"

namespace meter::hislip {
namespace {

// Types up to the last standard one are known, and types from 128 up are vendor-defined.
// DecodeHeader rejects anything in between.
constexpr uint8_t kLastType = uint8_t(Type::AsyncDeviceClearAcknowledge);
constexpr uint8_t kFirstVendorType = 128;

// Writes the low `bytes` bytes of `value`, high byte first. For example, 0x0102 with bytes 4 gives
// 00 00 01 02.
void PutBigEndian(std::string &out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out += char((value >> (8 * i)) & 0xFF);
}

// The caller must make sure that `at + bytes` bytes are present.
uint64_t GetBigEndian(std::string_view in, size_t at, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | uint8_t(in[at + size_t(i)]);
    return value;
}

std::string Message(Type type, uint8_t control, uint32_t parameter, std::string_view payload = {})
{
    return Encode({type, control, parameter, payload.size()}, payload);
}

} // namespace

std::string Encode(const Header &header, std::string_view payload)
{
    std::string out = "HS";
    out.reserve(HeaderSize + payload.size());
    out += char(header.type);
    out += char(header.control);
    PutBigEndian(out, header.parameter, 4);
    // The length comes from the header as given, not from payload.size(). Message is the path that
    // keeps the two equal.
    PutBigEndian(out, header.length, 8);
    out += payload;
    return out;
}

platform::Result<Header> DecodeHeader(std::string_view bytes)
{
    if (bytes.size() < HeaderSize)
        return platform::Fail("message header " + QuoteReply(bytes) + " is shorter than " +
                              std::to_string(HeaderSize) + " bytes");
    const std::string_view head = bytes.substr(0, HeaderSize);
    if (head.substr(0, 2) != "HS")
        return platform::Fail("message header " + QuoteReply(head) + " does not begin with HS");
    const uint8_t type = uint8_t(head[2]);
    // For example, type 30 is refused here, while 200 passes as a vendor type.
    if (type > kLastType && type < kFirstVendorType)
        return platform::Fail("message header " + QuoteReply(head) + " has the unknown type " +
                              std::to_string(type));
    Header h;
    h.type = Type(type);
    h.control = uint8_t(head[3]);
    h.parameter = uint32_t(GetBigEndian(head, 4, 4));
    // No bound is put on the announced length here.
    h.length = GetBigEndian(head, 8, 8);
    return h;
}

std::string Initialize(std::string_view subAddress)
{
    // The version goes in the upper 16 bits of the parameter and the vendor id in the lower 16.
    return Message(Type::Initialize, 0, (uint32_t(Version) << 16) | VendorId, subAddress);
}

std::string AsyncInitialize(uint16_t sessionId)
{
    return Message(Type::AsyncInitialize, 0, sessionId);
}

std::string DataEnd(uint32_t messageId, std::string_view bytes)
{
    return Message(Type::DataEnd, 0, messageId, bytes);
}

std::string AsyncDeviceClear()
{
    return Message(Type::AsyncDeviceClear, 0, 0);
}

std::string DeviceClearComplete(uint8_t features)
{
    return Message(Type::DeviceClearComplete, features, 0);
}

Session ReadInitializeResponse(const Header &header)
{
    Session s;
    // This undoes the same split: the upper half is the server version and the lower half the
    // session id, and control bit 0 marks overlapped mode.
    s.serverVersion = uint16_t(header.parameter >> 16);
    s.id = uint16_t(header.parameter & 0xFFFF);
    s.overlapped = (header.control & 1) != 0;
    return s;
}

std::string ErrorText(const Header &header, std::string_view message)
{
    static const char *const kFatal[] = {
        "unidentified error",
        "poorly formed message header",
        "a channel used before both were set up",
        "invalid initialization sequence",
        "too many clients",
        "secure connection failed",
    };
    static const char *const kError[] = {
        "unidentified error",      "unrecognized message type", "unrecognized control code",
        "unrecognized vendor message", "message too large",
    };
    const bool fatal = header.type == Type::FatalError;
    const size_t count = fatal ? std::size(kFatal) : std::size(kError);
    // The control code indexes the table for fatal or plain errors. For example, Error with
    // control 4 gives "message too large", and control 9 gives "code 9".
    const std::string code = header.control < count
                                 ? (fatal ? kFatal : kError)[header.control]
                                 : "code " + std::to_string(header.control);
    return (fatal ? "fatal error, " : "error, ") + code +
           (message.empty() ? "" : ": " + QuoteReply(message));
}

std::string TypeName(uint8_t type)
{
    static const char *const kNames[] = {
        "Initialize",
        "InitializeResponse",
        "FatalError",
        "Error",
        "AsyncLock",
        "AsyncLockResponse",
        "Data",
        "DataEnd",
        "DeviceClearComplete",
        "DeviceClearAcknowledge",
        "AsyncRemoteLocalControl",
        "AsyncRemoteLocalResponse",
        "Trigger",
        "Interrupted",
        "AsyncInterrupted",
        "AsyncMaximumMessageSize",
        "AsyncMaximumMessageSizeResponse",
        "AsyncInitialize",
        "AsyncInitializeResponse",
        "AsyncDeviceClear",
        "AsyncServiceRequest",
        "AsyncStatusQuery",
        "AsyncStatusResponse",
        "AsyncDeviceClearAcknowledge",
    };
    // This relies on kNames listing the types in enum order up to kLastType. Anything above, such
    // as 200, is shown as "type 200".
    return type <= kLastType ? kNames[type] : "type " + std::to_string(type);
}

} // namespace meter::hislip
