// What the fuzz targets of the stream readers share (rpc_reply, sim_rpc_call,
// sim_hislip_message): the stream cut into the pieces a connection might deliver, and ONC RPC's
// record marking read from its rules alone, as the reference their readers are compared with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The 32-bit word at `at` of `s`, most significant byte first (four bytes must be there).
inline uint32_t WordAt(std::string_view s, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(s[at + i]);
    return value;
}

// Hands `stream` to `take` in pieces of 1 to 64 bytes, as `sizeByte` says (sizeByte % 64 + 1),
// while `take` returns true.
template <class Take> void InPieces(std::string_view stream, unsigned char sizeByte, Take take)
{
    const size_t piece = sizeByte % 64 + 1;
    for (size_t at = 0; at < stream.size(); at += piece)
        if (!take(stream.substr(at, piece)))
            return;
}

// For an input whose byte 0 sets the pieces' size and whose rest is the stream: after each
// piece, all received so far and not yet taken, handed to `take` while it returns true.
template <class Take> void Receive(std::string_view input, Take take)
{
    std::string received;
    InPieces(input.substr(1), static_cast<unsigned char>(input[0]), [&](std::string_view bytes) {
        received += bytes;
        return take(received);
    });
}

enum class RecordsEnd
{
    Whole,   // the stream ends with a record
    Partial, // part of a record waits for more
    Broken,  // a record past the limit, or one `record` refused
};

// The records of `stream` in turn, handed to `record` while it returns true: fragments of a
// 4-byte mark (the top bit ends the record, the rest is the fragment's length) joined. A record
// whose fragments' marks announce more than `limit` bytes breaks the stream at that mark.
template <class OnRecord>
RecordsEnd ReferenceRecords(std::string_view stream, uint64_t limit, OnRecord record)
{
    std::string joined;
    size_t at = 0;
    while (stream.size() - at >= 4) {
        const uint32_t mark = WordAt(stream, at);
        const uint64_t size = mark & 0x7FFFFFFFu;
        if (joined.size() + size > limit)
            return RecordsEnd::Broken;
        if (stream.size() - at - 4 < size)
            break;
        joined.append(stream.substr(at + 4, size_t(size)));
        at += 4 + size_t(size);
        if (!(mark & 0x80000000u))
            continue;
        if (!record(std::string_view(joined)))
            return RecordsEnd::Broken;
        joined.clear();
    }
    return at < stream.size() || !joined.empty() ? RecordsEnd::Partial : RecordsEnd::Whole;
}
