// The simulated meter's reader of HiSLIP messages (sim::hislip::TakeMessage) over a byte stream
// as a client's connection delivers it. The input: byte 0 sets the size of the pieces the stream
// arrives in, byte 0 % 64 + 1; the rest is the stream. After each piece the messages that are
// whole are taken, until one is not or the stream is malformed.
//
// The messages taken are compared with a reading of the whole stream written from the header's
// layout alone: "HS", the type, the control code, the 32-bit parameter and the 64-bit payload
// length, most significant byte first, then the payload; a stream that does not begin with
// "HS" (judged as soon as two bytes are there) or announces more than 1 MiB is malformed. Each
// message taken is written back by Write to the very bytes it was taken from.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "fuzz/StreamReading.h"
#include "simulator/MeterHislip.h"

namespace {

using sim::hislip::Message;

struct Reading
{
    std::vector<std::string> messages; // each message's bytes
    bool malformed = false;
};

Reading Reference(std::string_view stream)
{
    Reading reading;
    size_t at = 0;
    while (true) {
        const std::string_view rest = stream.substr(at);
        if (rest.size() >= 2 && rest.substr(0, 2) != "HS") {
            reading.malformed = true;
            return reading;
        }
        if (rest.size() < 16)
            return reading;
        uint64_t length = 0;
        for (size_t i = 8; i < 16; ++i)
            length = length << 8 | static_cast<unsigned char>(rest[i]);
        if (length > (1u << 20)) {
            reading.malformed = true;
            return reading;
        }
        if (rest.size() - 16 < length)
            return reading;
        reading.messages.emplace_back(rest.substr(0, 16 + size_t(length)));
        at += 16 + size_t(length);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const Reading expected = Reference(input.substr(1));
    Reading got;
    Receive(input, [&](std::string &received) {
        while (true) {
            Message m;
            const sim::hislip::Took took = sim::hislip::TakeMessage(received, m);
            if (took != sim::hislip::Took::Message) {
                got.malformed = took == sim::hislip::Took::Malformed;
                return !got.malformed;
            }
            got.messages.push_back(sim::hislip::Write(m.type, m.control, m.parameter, m.payload));
        }
    });
    FUZZ_CHECK(got.malformed == expected.malformed);
    FUZZ_CHECK(got.messages == expected.messages);
    return 0;
}
