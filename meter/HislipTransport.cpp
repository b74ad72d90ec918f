// HiSLIP over the system's TCP transport: the synchronous channel carries the commands (one
// DataEnd each) and the replies, the asynchronous one the device clear. Free of the system:
// both channels are OpenTcp's.
//
// A reply is taken only when its message ID is the last command's; any other (the late answer
// to a command that timed out) is read past. After a timeout the Meter asks for Clear: the
// device clear of the protocol (AsyncDeviceClear, its acknowledgement, DeviceClearComplete and
// DeviceClearAcknowledge), after which nothing of the earlier exchange is left on either side.
#include "meter/Hislip.h"
#include "meter/Scpi.h"
#include "meter/Transport.h"

#include <algorithm>
#include <cstring>

namespace meter::detail {
namespace {

using hislip::Header;
using hislip::Type;

// The longest Error or FatalError text kept; the rest is read past.
constexpr size_t kMaxErrorText = 1024;
constexpr size_t kChunk = 4096;

// One TCP connection read message by message.
class Channel
{
public:
    explicit Channel(std::unique_ptr<Transport> link) : fLink(std::move(link)) {}

    void Send(const std::string &message, Clock::time_point deadline)
    {
        fLink->Send(message, deadline);
    }

    // The next header; a malformed one throws BadReply (the stream cannot be followed after it).
    Header NextHeader(Clock::time_point deadline)
    {
        Fill(hislip::HeaderSize, deadline);
        const platform::Result<Header> header = hislip::DecodeHeader(fIn);
        if (!header)
            throw Failure(ErrorKind::BadReply, header.Reason());
        fIn.erase(0, hislip::HeaderSize);
        return *header;
    }

    // A payload of `length`: its first `keep` bytes, the rest read past.
    std::string TakePayload(uint64_t length, size_t keep, Clock::time_point deadline)
    {
        std::string kept;
        while (length > 0) {
            if (fIn.empty())
                Fill(1, deadline);
            const size_t n = size_t(std::min<uint64_t>(length, fIn.size()));
            if (kept.size() < keep)
                kept.append(fIn, 0, std::min(n, keep - kept.size()));
            fIn.erase(0, n);
            length -= n;
        }
        return kept;
    }

    // Up to `capacity` bytes of a payload of which `length` are left, into `buffer`.
    size_t PassPayload(char *buffer, size_t capacity, uint64_t length, Clock::time_point deadline)
    {
        const size_t most = size_t(std::min<uint64_t>(capacity, length));
        if (fIn.empty())
            return fLink->Receive(buffer, most, deadline);
        const size_t n = std::min(most, fIn.size());
        std::memcpy(buffer, fIn.data(), n);
        fIn.erase(0, n);
        return n;
    }

    // The text of an Error or FatalError whose header was read.
    std::string ErrorOf(const Header &header, Clock::time_point deadline)
    {
        return hislip::ErrorText(header, TakePayload(header.length, kMaxErrorText, deadline));
    }

private:
    void Fill(size_t size, Clock::time_point deadline)
    {
        char chunk[kChunk];
        while (fIn.size() < size)
            fIn.append(chunk, fLink->Receive(chunk, sizeof chunk, deadline));
    }

    std::unique_ptr<Transport> fLink;
    std::string fIn; // received, not yet taken
};

// The header of the message that must come next on `channel`: `expected`. An Error or
// FatalError, or any other type, throws with `refusal` and what came.
Header Expect(Channel &channel, Type expected, ErrorKind refusal, const std::string &step,
              Clock::time_point deadline)
{
    const Header header = channel.NextHeader(deadline);
    if (header.type == expected)
        return header;
    if (header.type == Type::Error || header.type == Type::FatalError)
        throw Failure(refusal, step + ": the meter answered with " +
                                   channel.ErrorOf(header, deadline));
    throw Failure(refusal, step + ": the meter answered with " +
                               hislip::TypeName(uint8_t(header.type)) + " instead of " +
                               hislip::TypeName(uint8_t(expected)));
}

class HislipTransport : public Transport
{
public:
    HislipTransport(Channel sync, Channel async) : fSync(std::move(sync)), fAsync(std::move(async))
    {
    }

    void Send(std::string_view bytes, Clock::time_point deadline) override
    {
        fAnswering = fNextId;
        fNextId += 2;
        fLeft = 0;
        fSync.Send(hislip::DataEnd(fAnswering, bytes), deadline);
    }

    size_t Receive(char *buffer, size_t capacity, Clock::time_point deadline) override
    {
        while (fLeft == 0) {
            const Header header = fSync.NextHeader(deadline);
            const bool data = header.type == Type::Data || header.type == Type::DataEnd;
            if (data && header.parameter == fAnswering) {
                fLeft = header.length;
                continue;
            }
            if (header.type == Type::FatalError)
                throw Failure(ErrorKind::Dropped,
                              "the meter ended the session: " + fSync.ErrorOf(header, deadline));
            if (header.type == Type::Error)
                throw Failure(ErrorKind::BadReply,
                              "the meter refused a message: " + fSync.ErrorOf(header, deadline));
            // A late reply to an earlier command, or a message that says nothing to a reader.
            fSync.TakePayload(header.length, 0, deadline);
        }
        const size_t n = fSync.PassPayload(buffer, capacity, fLeft, deadline);
        fLeft -= n;
        return n;
    }

    bool Clear(Clock::time_point deadline) override
    {
        fAsync.Send(hislip::AsyncDeviceClear(), deadline);
        Expect(fAsync, Type::AsyncDeviceClearAcknowledge, ErrorKind::BadReply, "device clear",
               deadline);
        fSync.Send(hislip::DeviceClearComplete(0), deadline);
        // Whatever the meter sent before it cleared is read past.
        fSync.TakePayload(fLeft, 0, deadline);
        fLeft = 0;
        while (true) {
            const Header header = fSync.NextHeader(deadline);
            fSync.TakePayload(header.length, 0, deadline);
            if (header.type == Type::DeviceClearAcknowledge)
                break;
        }
        fNextId = hislip::FirstMessageId;
        fLeft = 0;
        return true;
    }

private:
    Channel fSync;
    Channel fAsync;
    uint32_t fNextId = hislip::FirstMessageId;
    uint32_t fAnswering = 0; // the message ID of the last command, which its reply carries
    uint64_t fLeft = 0;      // bytes of the reply's message not yet passed on
};

} // namespace

std::unique_ptr<Transport> OpenHislip(const Resource &resource, Interrupt &interrupt,
                                      Clock::time_point deadline)
{
    Channel sync(OpenTcp(resource, interrupt, deadline));
    sync.Send(hislip::Initialize(resource.subAddress), deadline);
    const hislip::Session session = hislip::ReadInitializeResponse(
        Expect(sync, Type::InitializeResponse, ErrorKind::System, "Initialize", deadline));
    Channel async(OpenTcp(resource, interrupt, deadline));
    async.Send(hislip::AsyncInitialize(session.id), deadline);
    Expect(async, Type::AsyncInitializeResponse, ErrorKind::System, "AsyncInitialize", deadline);
    return std::make_unique<HislipTransport>(std::move(sync), std::move(async));
}

} // namespace meter::detail
