/*
 * Encodes and decodes HiSLIP messages as byte strings. Write puts the 16-byte header in front of
 * the payload. TakeMessage reads that same layout from the front of a receive buffer and removes a
 * message only once all of its bytes have arrived.
 */
#include "simulator/MeterHislip.h"

namespace sim::hislip {

std::string Write(uint8_t type, uint8_t control, uint32_t parameter, std::string_view payload)
{
    std::string out(16, '\0');
    out[0] = 'H';
    out[1] = 'S';
    out[2] = char(type);
    out[3] = char(control);
    for (int i = 0; i < 4; ++i)
        out[size_t(4 + i)] = char(parameter >> (24 - 8 * i));
    const uint64_t length = payload.size();
    for (int i = 0; i < 8; ++i)
        out[size_t(8 + i)] = char(length >> (56 - 8 * i));
    out += payload;
    return out;
}

Took TakeMessage(std::string &stream, Message &message)
{
    // The "HS" check needs just two bytes, so a bad start is refused before a whole header
    // arrives; a single byte is still Nothing.
    if (stream.size() >= 2 && (stream[0] != 'H' || stream[1] != 'S'))
        return Took::Malformed;
    if (stream.size() < 16)
        return Took::Nothing;
    uint64_t length = 0;
    for (size_t i = 8; i < 16; ++i)
        length = length << 8 | uint8_t(stream[i]);
    if (length > kMaxPayload)
        return Took::Malformed;
    if (stream.size() < 16 + length)
        return Took::Nothing;
    message.type = uint8_t(stream[2]);
    message.control = uint8_t(stream[3]);
    message.parameter = 0;
    for (size_t i = 4; i < 8; ++i)
        message.parameter = message.parameter << 8 | uint8_t(stream[i]);
    message.payload.assign(stream, 16, size_t(length));
    stream.erase(0, 16 + size_t(length));
    return Took::Message;
}

} // namespace sim::hislip
