// The simulated meter's reader of ONC RPC calls (sim::dmm::rpc::TakeCall) over a byte stream as
// a VXI-11 client delivers it. The input: byte 0 sets the size of the pieces the stream arrives
// in, byte 0 % 64 + 1; the rest is the stream. After each piece the calls that are whole are
// taken, until one is not or the stream breaks.
//
// The calls taken are compared with a reading of the whole stream written from the record
// marking and the call's layout alone: fragments of a 4-byte mark (the top bit ends the record,
// the rest its length) joined into records of at most 1 MiB, counted as the marks announce
// them; a record is a call when it holds the xid, 0 (CALL), 2 (the RPC version), the program,
// its version, the procedure, then two authentication bodies (flavour, opaque padded to four),
// the arguments being the rest. Anything else breaks the stream.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "simulator/MeterRpc.h"

namespace {

using sim::dmm::rpc::Call;

uint32_t Word(std::string_view s, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(s[at + i]);
    return value;
}

struct Reading
{
    std::vector<Call> calls;
    bool broken = false;
};

// The call `record` holds, or false.
bool ReferenceCall(std::string_view record, Call &call)
{
    uint64_t at = 24;
    if (record.size() < at || Word(record, 4) != 0 || Word(record, 8) != 2)
        return false;
    for (int body = 0; body < 2; ++body) {
        if (record.size() < at + 8)
            return false;
        const uint64_t length = Word(record, size_t(at + 4));
        at += 8 + (length + 3) / 4 * 4;
        if (record.size() < at)
            return false;
    }
    call.xid = Word(record, 0);
    call.program = Word(record, 12);
    call.version = Word(record, 16);
    call.procedure = Word(record, 20);
    call.arguments = std::string(record.substr(size_t(at)));
    return true;
}

Reading Reference(std::string_view stream)
{
    Reading reading;
    std::string record;
    size_t at = 0;
    while (stream.size() - at >= 4) {
        const uint32_t mark = Word(stream, at);
        const uint64_t size = mark & 0x7FFFFFFFu;
        if (record.size() + size > (1u << 20)) {
            reading.broken = true;
            return reading;
        }
        if (stream.size() - at - 4 < size)
            break;
        record.append(stream.substr(at + 4, size_t(size)));
        at += 4 + size_t(size);
        if (!(mark & 0x80000000u))
            continue;
        Call call;
        if (!ReferenceCall(record, call)) {
            reading.broken = true;
            return reading;
        }
        reading.calls.push_back(call);
        record.clear();
    }
    return reading;
}

bool Same(const Call &a, const Call &b)
{
    return a.xid == b.xid && a.program == b.program && a.version == b.version &&
           a.procedure == b.procedure && a.arguments == b.arguments;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const size_t piece = static_cast<unsigned char>(input[0]) % 64 + 1;
    const std::string_view stream = input.substr(1);

    const Reading expected = Reference(stream);
    Reading got;
    std::string received;
    for (size_t at = 0; at < stream.size() && !got.broken; at += piece) {
        received += stream.substr(at, piece);
        while (true) {
            bool broken = false;
            const std::optional<Call> call = sim::dmm::rpc::TakeCall(received, broken);
            FUZZ_CHECK(!(call && broken));
            got.broken = broken;
            if (!call)
                break;
            got.calls.push_back(*call);
        }
    }
    FUZZ_CHECK(got.broken == expected.broken);
    FUZZ_CHECK(got.calls.size() == expected.calls.size());
    for (size_t i = 0; i < got.calls.size(); ++i)
        FUZZ_CHECK(Same(got.calls[i], expected.calls[i]));
    return 0;
}
