// The VXI-11 client's reader of ONC RPC replies (meter::rpc::ReplyReader) over a byte stream
// as a connection delivers it. The input: byte 0 sets the largest record, 64 x (byte 0 + 1)
// bytes; byte 1 the size of the pieces the stream arrives in, byte 1 % 64 + 1; bytes 2 to 5 the
// xid of the first call waiting (big-endian), each answered call followed by the next xid; the
// rest is the stream.
//
// The reader's answers, piece by piece, are compared with a reading of the whole stream written
// from the record marking and the reply's layout alone: fragments of a 4-byte mark (the top bit
// ends the record, the rest its length) joined into records; a record past the limit, counted
// as its fragments' marks announce them, breaks the stream; a record is a reply when it holds
// the xid, 1 (REPLY), 0 (MSG_ACCEPTED), a verifier (flavour, opaque of at most 400 bytes padded
// to four) and 0 (SUCCESS), the results being the rest; a reply of another xid is skipped.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "fuzz/StreamReading.h"
#include "meter/OncRpc.h"

namespace {

// What the waiting calls get: each answered call's results, then how the stream ends.
struct Reading
{
    std::vector<std::string> answers;
    bool broken = false;  // the stream cannot be followed
    bool partial = false; // part of a record is waiting for more
};

// The reply's results when `record` is a successful reply, or none.
std::optional<std::pair<uint32_t, std::string>> ReferenceReply(std::string_view record)
{
    if (record.size() < 20 || WordAt(record, 4) != 1 || WordAt(record, 8) != 0)
        return std::nullopt;
    const uint64_t verifier = WordAt(record, 16);
    if (verifier > 400)
        return std::nullopt;
    const uint64_t accept = 20 + (verifier + 3) / 4 * 4;
    if (record.size() < accept + 4 || WordAt(record, size_t(accept)) != 0)
        return std::nullopt;
    return std::make_pair(WordAt(record, 0), std::string(record.substr(size_t(accept) + 4)));
}

Reading Reference(std::string_view stream, uint64_t limit, uint32_t xid)
{
    Reading reading;
    const RecordsEnd end = ReferenceRecords(stream, limit, [&](std::string_view record) {
        const auto reply = ReferenceReply(record);
        if (reply && reply->first == xid) {
            reading.answers.push_back(reply->second);
            ++xid;
        }
        return reply.has_value();
    });
    reading.broken = end == RecordsEnd::Broken;
    reading.partial = end == RecordsEnd::Partial;
    return reading;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 6)
        return 0;
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const uint32_t limit = 64u * (static_cast<unsigned char>(input[0]) + 1u);
    uint32_t xid = WordAt(input, 2);
    const std::string_view stream = input.substr(6);

    const Reading expected = Reference(stream, limit, xid);
    meter::rpc::ReplyReader reader(limit);
    Reading got;
    InPieces(stream, static_cast<unsigned char>(input[1]), [&](std::string_view bytes) {
        reader.Append(bytes.data(), bytes.size());
        while (true) {
            const platform::Result<std::optional<std::string>> next = reader.Next(xid);
            if (!next) {
                FUZZ_CHECK(!next.Reason().empty());
                got.broken = true;
                return false;
            }
            if (!*next)
                return true;
            got.answers.push_back(**next);
            ++xid;
        }
    });
    FUZZ_CHECK(got.answers == expected.answers);
    FUZZ_CHECK(got.broken == expected.broken);
    if (!got.broken)
        FUZZ_CHECK(reader.Partial() == expected.partial);
    return 0;
}
