/*
 * Encodes ONC RPC calls in XDR and takes replies apart again from a TCP byte stream. Writer and
 * Reader deal with big-endian words and padded opaque data, and CallRecord puts one call behind
 * its record mark. On the reply side, RecordReader joins the fragments that arrive into records,
 * ParseReply checks each record's header, and ReplyReader chains the two, skipping replies meant
 * for other xids. Failures come back as platform::Result reasons rather than exceptions. Input
 * that is still incomplete comes back as an empty optional, so the caller appends more bytes and
 * asks again.
 */
#include "meter/OncRpc.h"

namespace meter::rpc {
namespace {

constexpr uint32_t kCall = 0;
constexpr uint32_t kReply = 1;
constexpr uint32_t kRpcVersion = 2;
constexpr uint32_t kMsgAccepted = 0;
constexpr uint32_t kLastFragment = 0x80000000u;
// An authentication body is at most this long.
constexpr uint32_t kMaxAuth = 400;

// Reads the first four bytes as one big-endian word; callers check that four are there, since
// nothing here does.
uint32_t WordAt(std::string_view bytes)
{
    return uint32_t(uint8_t(bytes[0])) << 24 | uint32_t(uint8_t(bytes[1])) << 16 |
           uint32_t(uint8_t(bytes[2])) << 8 | uint32_t(uint8_t(bytes[3]));
}

std::string Number(uint32_t n)
{
    return std::to_string(n);
}

} // namespace

void Writer::Word(uint32_t value)
{
    // Most significant byte first: 0x00000028 is written as 00 00 00 28.
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    fBytes.append(bytes, 4);
}

void Writer::Opaque(std::string_view bytes)
{
    Word(uint32_t(bytes.size()));
    fBytes += bytes;
    // Pads to a multiple of four: 5 bytes get 3 zeros, 8 bytes get none, because (4 - 0) % 4 is 0.
    fBytes.append((4 - bytes.size() % 4) % 4, '\0');
}

bool Reader::Word(uint32_t &value)
{
    if (fRest.size() < 4)
        return false;
    value = WordAt(fRest);
    fRest.remove_prefix(4);
    return true;
}

bool Reader::Opaque(std::string_view &bytes, uint32_t max)
{
    uint32_t size = 0;
    // The size is checked against `max` before any padding is added, so a hostile length word can
    // never make this reach past the message.
    if (!Word(size) || size > max)
        return false;
    // Padding is added in size_t, so a size near 2^32 cannot wrap around to a small value.
    const size_t padded = size_t(size) + (4 - size % 4) % 4;
    if (fRest.size() < padded)
        return false;
    bytes = fRest.substr(0, size);
    fRest.remove_prefix(padded);
    return true;
}

std::string CallRecord(uint32_t xid, uint32_t program, uint32_t version, uint32_t procedure,
                       std::string_view arguments)
{
    Writer w;
    w.Word(0); // the record mark, filled in below
    // After the xid, the call type, RPC version 2 and the target come two flavour/length pairs of
    // zeros: an empty credential and an empty verifier.
    for (uint32_t word : {xid, kCall, kRpcVersion, program, version, procedure, 0u, 0u, 0u, 0u})
        w.Word(word);
    std::string record = w.Bytes();
    record += arguments;
    // The mark counts the bytes after itself; a call with no arguments is 40 bytes, so its mark is
    // 0x80000028.
    const uint32_t mark = kLastFragment | uint32_t(record.size() - 4);
    for (int i = 0; i < 4; ++i)
        record[size_t(i)] = char(mark >> (24 - 8 * i));
    return record;
}

platform::Result<std::optional<std::string>> RecordReader::Next()
{
    while (fStream.size() >= 4) {
        const uint32_t mark = WordAt(fStream);
        const uint32_t size = mark & ~kLastFragment;
        // Checked before the fragment's bytes arrive, so a huge mark fails at once instead of
        // leaving the stream to buffer toward it.
        if (size > fMax || fRecord.size() + size > fMax)
            return platform::Fail("a reply record of more than " + Number(fMax) + " bytes");
        // The fragment is incomplete, so it stays in fStream and any earlier fragments stay in
        // fRecord until more bytes are appended.
        if (fStream.size() - 4 < size)
            break;
        fRecord.append(fStream, 4, size);
        fStream.erase(0, 4 + size_t(size));
        // A fragment without the last-fragment bit is kept, and the loop goes on to the next mark.
        if (mark & kLastFragment) {
            std::string record;
            record.swap(fRecord);
            return std::optional<std::string>(std::move(record));
        }
    }
    return std::optional<std::string>();
}

platform::Result<Reply> ParseReply(std::string_view message)
{
    Reader r(message);
    Reply reply;
    uint32_t type = 0, status = 0;
    if (!r.Word(reply.xid) || !r.Word(type) || !r.Word(status))
        return platform::Fail("a reply of " + Number(uint32_t(message.size())) +
                              " bytes, too short for its header");
    if (type != kReply)
        return platform::Fail("a message of type " + Number(type) + " where a reply belongs");
    if (status != kMsgAccepted)
        return platform::Fail("the call was denied (reply status " + Number(status) + ")");
    uint32_t flavour = 0, accept = 0;
    std::string_view verifier;
    // The verifier's flavour is not checked, and its body, at most kMaxAuth bytes, is skipped.
    if (!r.Word(flavour) || !r.Opaque(verifier, kMaxAuth) || !r.Word(accept))
        return platform::Fail("a reply cut short in its verifier");
    switch (accept) {
    case 0:
        break;
    case 1:
        return platform::Fail("the program is not available");
    case 2:
        return platform::Fail("the program's version is not available");
    case 3:
        return platform::Fail("the procedure is not available");
    case 4:
        return platform::Fail("the arguments were refused as garbage");
    default:
        return platform::Fail("the call failed (accept status " + Number(accept) + ")");
    }
    // A view into `message`, valid only as long as the caller's buffer is.
    reply.results = r.Rest();
    return reply;
}

platform::Result<std::optional<std::string>> ReplyReader::Next(uint32_t xid)
{
    while (true) {
        platform::Result<std::optional<std::string>> record = fRecords.Next();
        // Both a broken stream and an incomplete record are passed on unchanged.
        if (!record || !*record)
            return record;
        const platform::Result<Reply> reply = ParseReply(**record);
        if (!reply)
            return platform::Fail(reply.Reason());
        // Copied into its own string, because `results` points into the record, which goes out of
        // scope when this loop iteration ends.
        if (reply->xid == xid)
            return std::optional<std::string>(std::string(reply->results));
    }
}

} // namespace meter::rpc
