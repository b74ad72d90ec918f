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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "fuzz/StreamReading.h"
#include "simulator/MeterRpc.h"

namespace {

using sim::dmm::rpc::Call;

struct Reading
{
    std::vector<Call> calls;
    bool broken = false;
};

// The call `record` holds, or false.
bool ReferenceCall(std::string_view record, Call &call)
{
    uint64_t at = 24;
    if (record.size() < at || WordAt(record, 4) != 0 || WordAt(record, 8) != 2)
        return false;
    for (int body = 0; body < 2; ++body) {
        if (record.size() < at + 8)
            return false;
        const uint64_t length = WordAt(record, size_t(at + 4));
        at += 8 + (length + 3) / 4 * 4;
        if (record.size() < at)
            return false;
    }
    call.xid = WordAt(record, 0);
    call.program = WordAt(record, 12);
    call.version = WordAt(record, 16);
    call.procedure = WordAt(record, 20);
    call.arguments = std::string(record.substr(size_t(at)));
    return true;
}

Reading Reference(std::string_view stream)
{
    Reading reading;
    const RecordsEnd end = ReferenceRecords(stream, 1u << 20, [&](std::string_view record) {
        Call call;
        if (!ReferenceCall(record, call))
            return false;
        reading.calls.push_back(call);
        return true;
    });
    reading.broken = end == RecordsEnd::Broken;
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
    const Reading expected = Reference(input.substr(1));
    Reading got;
    Receive(input, [&](std::string &received) {
        bool broken = false;
        while (const std::optional<Call> call = sim::dmm::rpc::TakeCall(received, broken)) {
            FUZZ_CHECK(!broken);
            got.calls.push_back(*call);
        }
        got.broken = broken;
        return !broken;
    });
    FUZZ_CHECK(got.broken == expected.broken);
    FUZZ_CHECK(got.calls.size() == expected.calls.size());
    for (size_t i = 0; i < got.calls.size(); ++i)
        FUZZ_CHECK(Same(got.calls[i], expected.calls[i]));
    return 0;
}
