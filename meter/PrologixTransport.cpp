// A GPIB instrument through a Prologix adapter, over the system's TCP transport (GPIB-ETHERNET)
// or serial transport (GPIB-USB): free of the system's calls, so both systems build it.
//
// The adapter carries out what it is sent line by line, in order. Each command goes as data
// after the instrument's ++addr; each reply is asked for with ++read eoi, which the adapter ends
// at the instrument's EOI (sent with the reply's terminator) or when no byte came for its read
// timeout, saying nothing then: a read that outlives that timeout (and a little for the
// adapter to answer) is asked again until the Meter's deadline.
//
// After a timeout the Meter asks for Clear: ++clr (the instrument's device clear, which drops
// the reply it owes and the reading it is taking) and ++ver. The adapter answers ++ver only after
// the read in progress and the clear, so everything before that answer, a late reply included,
// is read past; the answer's text is the one ++ver gave when the adapter was opened.
#include "meter/Prologix.h"
#include "meter/Transport.h"

#include <algorithm>
#include <cstring>

namespace meter::detail {
namespace {

// How long past its read timeout a read is still waited for before it counts as ended by the
// adapter: the time the adapter may take to pass on the last byte it read.
constexpr auto kGrace = std::chrono::milliseconds(100);
// A line of the adapter's own longer than this is no ++ver answer: it is read past.
constexpr size_t kMaxLine = 4096;
constexpr size_t kChunk = 4096;

class PrologixTransport : public Transport
{
public:
    PrologixTransport(std::unique_ptr<Transport> link, const Resource &resource,
                      std::string_view terminator, std::chrono::milliseconds readTimeout)
        : fLink(std::move(link)), fAddress(prologix::AddressLine(resource)),
          fTerminator(terminator), fEos(prologix::EosCode(terminator)), fReadTimeout(readTimeout)
    {
    }

    // Sets the adapter up and learns its ++ver answer. What the adapter still passes on for
    // an earlier client (a GPIB-USB adapter keeps no connection: a reply owed to a program that
    // went away comes first) is read past: ++ver is asked twice, and its answer is the first
    // line that the next one repeats.
    void Start(const Resource &resource, Clock::time_point deadline)
    {
        fLink->Send(prologix::SetupLines(resource, fTerminator, fReadTimeout) + "++ver\n++ver\n",
                    deadline);
        std::string last = NextLine(deadline);
        for (std::string line = NextLine(deadline); line != last; line = NextLine(deadline))
            last = std::move(line);
        fVersion = std::move(last);
    }

    void Send(std::string_view bytes, Clock::time_point deadline) override
    {
        // The adapter appends the terminator itself when ++eos has a code for it.
        if (fEos != 3 && bytes.ends_with(fTerminator))
            bytes.remove_suffix(fTerminator.size());
        fReading = false;
        fLink->Send(fAddress + prologix::Escape(bytes) + "\n", deadline);
    }

    size_t Receive(char *buffer, size_t capacity, Clock::time_point deadline) override
    {
        if (!fIn.empty())
            return Take(buffer, capacity);
        while (true) {
            if (!fReading) {
                fLink->Send(fAddress + "++read eoi\n", deadline);
                fReading = true;
                fHeard = Clock::now();
            }
            const Clock::time_point given = fHeard + fReadTimeout + kGrace;
            try {
                const size_t n = fLink->Receive(buffer, capacity, std::min(deadline, given));
                fHeard = Clock::now();
                // The reply's terminator came with EOI: the adapter's read is over.
                if (std::memchr(buffer, fTerminator.back(), n) != nullptr)
                    fReading = false;
                return n;
            } catch (const Failure &f) {
                if (f.kind != ErrorKind::Timeout || given >= deadline)
                    throw;
                fReading = false; // the adapter gave up: ask again
            }
        }
    }

    bool Clear(Clock::time_point deadline) override
    {
        fLink->Send(fAddress + "++clr\n++ver\n", deadline);
        fReading = false;
        fIn.clear();
        // A late reply may end with another terminator than LF, and so run into the answer.
        while (!NextLine(deadline).ends_with(fVersion)) {
        }
        return true;
    }

private:
    size_t Take(char *buffer, size_t capacity)
    {
        const size_t n = std::min(capacity, fIn.size());
        fIn.copy(buffer, n);
        fIn.erase(0, n);
        return n;
    }

    // The adapter's next line, without its CR LF; what follows it stays in fIn.
    std::string NextLine(Clock::time_point deadline)
    {
        while (true) {
            const size_t end = fIn.find('\n');
            if (end != std::string::npos) {
                std::string line = fIn.substr(0, end > 0 && fIn[end - 1] == '\r' ? end - 1 : end);
                fIn.erase(0, end + 1);
                return line;
            }
            if (fIn.size() > kMaxLine)
                fIn.clear();
            char chunk[kChunk];
            fIn.append(chunk, fLink->Receive(chunk, sizeof chunk, deadline));
        }
    }

    std::unique_ptr<Transport> fLink;
    std::string fAddress; // the ++addr line that goes before each write and read
    std::string fTerminator;
    int fEos;
    std::chrono::milliseconds fReadTimeout;
    std::string fVersion;       // the adapter's answer to ++ver
    std::string fIn;            // received past the last ++ver answer, not yet taken
    bool fReading = false;      // a ++read is in progress at the adapter
    Clock::time_point fHeard{}; // its ++read, or the last byte it passed on
};

} // namespace

std::unique_ptr<Transport> OpenPrologix(const Resource &resource, const GpibAdapter &adapter,
                                        const Options &options, Interrupt &interrupt,
                                        Clock::time_point deadline)
{
    Resource line;
    if (adapter.serial) {
        line.kind = ResourceKind::Serial;
        line.device = adapter.device;
    } else {
        line.kind = ResourceKind::Tcp;
        line.host = adapter.host;
        line.port = adapter.port;
    }
    auto transport = std::make_unique<PrologixTransport>(
        adapter.serial ? OpenSerial(line, options.serial, interrupt)
                       : OpenTcp(line, interrupt, deadline),
        resource, options.terminator, prologix::ReadTimeout(options.timeout));
    transport->Start(resource, deadline);
    return transport;
}

} // namespace meter::detail
