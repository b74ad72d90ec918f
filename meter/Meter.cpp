/*
 * Opens a meter through one of several transports and runs SCPI exchanges over it. Each command
 * goes out with the terminator appended, and received bytes gather in fPending until a terminator
 * splits off a reply. Transport failures (detail::Failure) become Error carrying the resource and
 * command. A timeout first tries Cleared, and losses that leave the stream unreadable close the
 * transport and record fClosedBy, which later calls quote. A serial line starts out of step and is
 * brought in step with *OPC? before its first command.
 */
#include "meter/Meter.h"

#include "meter/Transport.h"
#include "meter/Visa.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace meter {

// Adds 20 ms per power line cycle, rounded up, to the allowance: nplc 10 with a 500 ms allowance
// gives 700 ms, and nplc 0.02 gives 0.4, so 501 ms.
std::chrono::milliseconds ReadTimeout(double nplc, std::chrono::milliseconds allowance)
{
    return allowance + std::chrono::milliseconds(static_cast<int64_t>(std::ceil(nplc * 20.0)));
}

namespace {

// Received bytes are gathered this many at a time.
constexpr size_t kChunk = 4096;
// A reply longer than this without its terminator is refused: no meter sends one.
constexpr size_t kMaxReply = 65536;
// SYST:ERR? is asked at most this often before the queue counts as never emptying.
constexpr int kMaxErrorEntries = 256;
// What brings a serial line in step: every meter answers it "1" once the commands before it
// are done, and no reading, identity or error entry is the bare "1".
constexpr std::string_view kInStepQuery = "*OPC?";

// Said of a resource of no form of ours when no VISA library would take it either.
std::string VisaMissing()
{
    // Empty when a VISA library is installed; otherwise ", and " plus why none is, to append to a
    // parse failure.
    const platform::Result<const visa::VisaLibrary *> library = visa::InstalledVisa();
    return library ? std::string() : ", and " + library.Reason();
}

std::string Ms(std::chrono::milliseconds t)
{
    return std::to_string(t.count()) + " ms";
}

// Why a command did not go out.
std::string SendingFailed(const detail::Failure &f, std::chrono::milliseconds timeout)
{
    // A timeout is reported with the caller's timeout; any other failure keeps the transport's own
    // text.
    return f.kind == ErrorKind::Timeout ? "could not send within " + Ms(timeout)
                                        : std::string(f.what());
}

} // namespace

namespace detail {

// Throws BadArgument for data bits outside 5 to 8, or stop bits other than 1 or 2.
void CheckFraming(const SerialSettings &settings)
{
    if (settings.dataBits < 5 || settings.dataBits > 8)
        throw Failure(ErrorKind::BadArgument,
                      std::to_string(settings.dataBits) + " data bits: 5 to 8 are possible");
    if (settings.stopBits != 1 && settings.stopBits != 2)
        throw Failure(ErrorKind::BadArgument,
                      std::to_string(settings.stopBits) + " stop bits: 1 or 2 are possible");
}

} // namespace detail

// The order decides: the visa option always wins, an empty resource never goes to VISA, and a form
// of ours other than GPIB never does. A foreign form goes to VISA only when a library is
// installed, and so does a GPIB resource given no Prologix adapter.
bool ThroughVisa(std::string_view resource, const Options &options)
{
    if (options.visa)
        return true;
    if (resource.empty())
        return false;
    if (!OwnForm(resource))
        return visa::VisaInstalled();
    // A GPIB instrument without a Prologix adapter.
    const platform::Result<Resource> parsed = ParseResource(resource);
    return parsed && parsed->kind == ResourceKind::Gpib && options.gpib.empty() &&
           visa::VisaInstalled();
}

// A resource headed for VISA passes unparsed; a foreign one that fails our check also learns why
// VISA could not take it.
platform::Result<void> CheckMeterResource(std::string_view resource, const Options &options)
{
    if (!resource.empty() && ThroughVisa(resource, options))
        return platform::Done();
    const platform::Result<void> checked = CheckResource(resource);
    if (!checked && !resource.empty() && !OwnForm(resource))
        return platform::Fail(checked.Reason() + VisaMissing());
    return checked;
}

// what() joins resource, command and reason with ": ", while each part stays readable on its own.
Error::Error(ErrorKind kind, std::string resource, std::string command, std::string reason)
    : std::runtime_error(resource + ": " + command + ": " + reason), fKind(kind),
      fResource(std::move(resource)), fCommand(std::move(command)), fReason(std::move(reason))
{
}

// A failure to make the interrupt is reported with no resource, as command "start".
Meter::Meter()
{
    try {
        fInterrupt = std::make_unique<detail::Interrupt>();
    } catch (const detail::Failure &f) {
        throw Error(f.kind, "", "start", f.what());
    }
}

Meter::~Meter() = default;

void Meter::Fail(ErrorKind kind, std::string_view command, std::string reason) const
{
    throw Error(kind, fResource, std::string(command), std::move(reason));
}

// A timeout whose clear succeeds keeps the meter open and throws Timeout with what the clear did.
// Otherwise an abort turns the failure into Aborted. Timeout, Dropped and BadReply close the
// transport, since later bytes could belong to the lost reply. Other kinds leave it open.
void Meter::Lost(ErrorKind kind, std::string_view command, std::string reason)
{
    // Fail throws, so a successful clear never reaches the close below.
    if (kind == ErrorKind::Timeout && Cleared()) {
        const std::string how =
            fSerial ? "what the meter sent late was read past, up to its answer to " +
                          std::string(kInStepQuery)
                    : "the meter was cleared";
        Fail(kind, command, std::move(reason) + " (" + how + ")");
    }
    // Abort() during the clear ends the call as Aborted.
    if (fInterrupt->Raised()) {
        kind = ErrorKind::Aborted;
        reason = "aborted";
    }
    if (kind == ErrorKind::Timeout || kind == ErrorKind::Dropped || kind == ErrorKind::BadReply) {
        Close();
        fClosedBy = std::string(command) + ": " + reason;
    }
    Fail(kind, command, std::move(reason));
}

// Bounded by a fresh timeout of its own, and any Failure during the clear counts as not cleared.
// Only the non-serial path empties fPending; Resynchronise has already consumed a serial line's
// bytes up to the "1".
bool Meter::Cleared()
{
    const Deadline deadline = detail::Clock::now() + fOptions.timeout;
    try {
        if (fSerial) {
            Resynchronise(deadline);
            return true;
        }
        if (!fTransport->Clear(deadline))
            return false;
    } catch (const detail::Failure &) {
        return false;
    }
    fPending.clear();
    return true;
}

// fOutgoing is reused as the send buffer. Lines are dropped until one reads exactly "1", and bytes
// after that "1" stay in fPending for the next reply.
void Meter::Resynchronise(Deadline deadline)
{
    fOutgoing.assign(kInStepQuery);
    fOutgoing += fOptions.terminator;
    fTransport->Send(fOutgoing, deadline);
    // Nothing received is dropped unread, so every line before the "1" is a whole one.
    while (true) {
        while (const std::optional<std::string> line = TakeReply(0))
            if (*line == "1")
                return;
        // Only unterminated bytes pile up here, since each whole line was taken above.
        if (fPending.size() >= kMaxReply)
            throw detail::Failure(ErrorKind::BadReply, "a reply runs past " +
                                                           std::to_string(kMaxReply) +
                                                           " bytes without its terminator");
        char chunk[kChunk];
        fPending.append(chunk, fTransport->Receive(chunk, sizeof chunk, deadline));
    }
}

// Does anything only while fOutOfStep is set, which Open sets for serial lines. Any failure closes
// the meter, because the next reply could still be a stale one.
void Meter::InStep(std::string_view command)
{
    if (!fOutOfStep)
        return;
    CheckUsable(command);
    try {
        Resynchronise(detail::Clock::now() + fOptions.timeout);
    } catch (const detail::Failure &f) {
        std::string reason =
            f.kind == ErrorKind::Timeout
                ? "no answer to " + std::string(kInStepQuery) + " within " + Ms(fOptions.timeout) +
                      " (asked first on a serial line, to read past what the meter still owed)"
                : std::string(f.what());
        Close();
        fClosedBy = std::string(command) + ": " + reason;
        Fail(f.kind, command, std::move(reason));
    }
    // Cleared only after success; a failure has thrown above, so the next command tries again.
    fOutOfStep = false;
}

// The abort check comes first, so an aborted Meter reports Aborted even when it is also closed.
void Meter::CheckUsable(std::string_view command) const
{
    if (fInterrupt->Raised())
        Fail(ErrorKind::Aborted, command, "aborted");
    if (!fTransport)
        Fail(ErrorKind::NotOpen, command,
             fClosedBy.empty() ? "the meter is not open"
                               : "the meter is not open (closed after " + fClosedBy + ")");
}

void Meter::Open(std::string_view resource, const Options &options)
{
    // The earlier connection is closed even if the new one is refused below.
    Close();
    fClosedBy.clear();
    fResource = resource;
    if (fInterrupt->Raised())
        Fail(ErrorKind::Aborted, "open", "aborted");
    const bool visa = ThroughVisa(resource, options);
    const platform::Result<Resource> parsed = ParseResource(resource);
    // A resource that does not parse still opens when it goes through VISA.
    if (!parsed && !visa)
        Fail(ErrorKind::BadResource, "open",
             OwnForm(resource) ? parsed.Reason() : parsed.Reason() + VisaMissing());
    if (options.timeout.count() <= 0)
        Fail(ErrorKind::BadArgument, "open", "the timeout must be positive");
    if (options.terminator.empty())
        Fail(ErrorKind::BadArgument, "open", "the terminator must not be empty");
    fOptions = options;
    fPending.clear();
    fSerial = false;
    fOutOfStep = false;
    if (visa) {
        try {
            // The terminator's last character is the one VISA receives.
            fTransport = detail::OpenVisa(resource, options.terminator.back(), *fInterrupt);
        } catch (const detail::Failure &f) {
            Fail(f.kind, "open", f.what());
        }
        return;
    }
    std::optional<GpibAdapter> adapter;
    if (parsed->kind == ResourceKind::Gpib) {
        // Without an adapter a GPIB instrument is the installed VISA library's (ThroughVisa);
        // with none installed, it is refused here.
        if (options.gpib.empty())
            Fail(ErrorKind::BadArgument, "open", NoGpibAdapterText());
        platform::Result<GpibAdapter> given = ParseGpibAdapter(options.gpib);
        if (!given)
            Fail(ErrorKind::BadArgument, "open", given.Reason());
        adapter = std::move(*given);
    }

    // One deadline covers the whole connection, however many steps the transport takes.
    const Deadline deadline = detail::Clock::now() + options.timeout;
    try {
        switch (parsed->kind) {
        case ResourceKind::Tcp:
            fTransport = detail::OpenTcp(*parsed, *fInterrupt, deadline);
            break;
        case ResourceKind::Vxi11:
            fTransport = detail::OpenVxi11(*parsed, options.portmapperPort,
                                           options.terminator.back(), *fInterrupt, deadline);
            break;
        case ResourceKind::Serial:
            fTransport = detail::OpenSerial(*parsed, options.serial, *fInterrupt);
            break;
        case ResourceKind::Usbtmc:
            fTransport = detail::OpenUsbtmc(*parsed, *fInterrupt);
            break;
        case ResourceKind::Hislip:
            fTransport = detail::OpenHislip(*parsed, *fInterrupt, deadline);
            break;
        case ResourceKind::Gpib:
            fTransport = detail::OpenPrologix(*parsed, *adapter, options, *fInterrupt, deadline);
            break;
        }
    } catch (const detail::Failure &f) {
        Fail(f.kind, "open",
             f.kind == ErrorKind::Timeout ? "no connection within " + Ms(options.timeout)
                                          : std::string(f.what()));
    }
    fPending.clear();
    fPending.reserve(kChunk);
    // A serial line keeps no connection: the meter may still owe a reply to an earlier program
    // or Meter, to be read past before the first command.
    fSerial = parsed->kind == ResourceKind::Serial;
    fOutOfStep = fSerial;
}

// fClosedBy is left as it is, so callers that close after a loss can record why; Open clears it.
void Meter::Close()
{
    fTransport.reset();
    fPending.clear();
}

bool Meter::IsOpen() const
{
    return fTransport != nullptr;
}

void Meter::Abort()
{
    fInterrupt->Raise();
}

bool Meter::Aborted() const
{
    return fInterrupt->Raised();
}

// InStep runs before the usability check and may close the meter itself. The returned deadline
// lets Receive share the same timeout budget as the send.
Meter::Deadline Meter::Send(std::string_view command, std::chrono::milliseconds timeout,
                            bool query)
{
    InStep(command);
    CheckUsable(command);
    const Deadline deadline = detail::Clock::now() + timeout;
    fOutgoing.assign(command);
    fOutgoing += fOptions.terminator;
    try {
        if (query)
            fTransport->SendQuery(fOutgoing, deadline);
        else
            fTransport->Send(fOutgoing, deadline);
    } catch (const detail::Failure &f) {
        Lost(f.kind, command, SendingFailed(f, timeout));
    }
    return deadline;
}

// Returns the text before the first terminator at or after searchFrom and erases it with its
// terminator; with no terminator it returns nothing and leaves fPending alone. With "\n" a
// preceding "\r" is dropped as well: "1.5\r\n" yields "1.5".
std::optional<std::string> Meter::TakeReply(size_t searchFrom)
{
    const std::string &terminator = fOptions.terminator;
    const size_t at = fPending.find(terminator, searchFrom);
    if (at == std::string::npos)
        return std::nullopt;
    size_t end = at;
    if (terminator == "\n" && end > 0 && fPending[end - 1] == '\r')
        --end;
    std::string reply(fPending, 0, end);
    fPending.erase(0, at + terminator.size());
    return reply;
}

std::string Meter::Receive(std::string_view command, Deadline deadline,
                           std::chrono::milliseconds timeout)
{
    const std::string &terminator = fOptions.terminator;
    size_t searchFrom = 0;
    while (true) {
        std::optional<std::string> reply = TakeReply(searchFrom);
        // A reply over kMaxReply is refused even when complete.
        if (reply && reply->size() <= kMaxReply)
            return std::move(*reply);
        // Whether its terminator has come yet depends on how the reply arrived: too long, either
        // way. Nothing after this can be told apart from the rest of it.
        if (reply || fPending.size() >= kMaxReply) {
            std::string reason = "reply " + QuoteReply(reply ? *reply : fPending) + " runs past " +
                                 std::to_string(kMaxReply) + " bytes" +
                                 (reply ? "" : " without its terminator");
            Close();
            fClosedBy = std::string(command) + ": " + reason;
            Fail(ErrorKind::BadReply, command, std::move(reason));
        }
        // The terminator may straddle what is here and what comes next.
        searchFrom =
            fPending.size() >= terminator.size() ? fPending.size() - terminator.size() + 1 : 0;
        CheckUsable(command);
        char chunk[kChunk];
        size_t received = 0;
        try {
            received = fTransport->Receive(chunk, sizeof chunk, deadline);
        } catch (const detail::Failure &f) {
            // A failure marked as sending is reported as a command that did not go out.
            if (f.sending)
                Lost(f.kind, command, SendingFailed(f, timeout));
            std::string reason = f.kind == ErrorKind::Timeout ? "no answer within " + Ms(timeout)
                                                              : std::string(f.what());
            // A partial reply is quoted to show what did arrive, except when the call was aborted.
            if (!fPending.empty() && f.kind != ErrorKind::Aborted)
                reason += " (part of a reply received: " + QuoteReply(fPending) + ")";
            Lost(f.kind, command, std::move(reason));
        }
        // Not reached when Lost throws.
        fPending.append(chunk, received);
    }
}

std::string Meter::Query(std::string_view command, std::chrono::milliseconds timeout)
{
    const Deadline deadline = Send(command, timeout, true);
    return Receive(command, deadline, timeout);
}

// A reply that fails to parse was still consumed whole, so the meter stays open and in step.
template <class T>
T Meter::QueryParsed(std::string_view command, platform::Result<T> (*parse)(std::string_view))
{
    platform::Result<T> parsed = parse(Query(command, fOptions.timeout));
    if (!parsed)
        Fail(ErrorKind::BadReply, command, parsed.Reason());
    return std::move(*parsed);
}

ErrorEntry Meter::NextError()
{
    return QueryParsed(fProfile->errorQuery, &ParseErrorEntry);
}

// Each command is followed by one error query. Code 0 means the queue was empty, and any other
// code throws MeterError with the entry attached.
void Meter::Command(std::string_view command)
{
    Send(command, fOptions.timeout);
    ErrorEntry entry = NextError();
    if (entry.code != 0) {
        Error error(ErrorKind::MeterError, fResource, std::string(command),
                    "meter error " + std::to_string(entry.code) + ", \"" + entry.text + "\"");
        error.SetEntry(std::move(entry));
        throw error;
    }
}

Identity Meter::Identify()
{
    return QueryParsed("*IDN?", &ParseIdentity);
}

// *RST is sent without an error query; *CLS goes through Command, so only its own entry is
// checked.
void Meter::Reset()
{
    Send("*RST", fOptions.timeout);
    Command("*CLS");
}

double Meter::ConfigureDcVolts(std::optional<double> range, double nplc)
{
    const std::string_view command = "CONF:VOLT:DC";
    if (range && !(std::isfinite(*range) && *range > 0))
        Fail(ErrorKind::BadArgument, command,
             "the range must be a positive number of volts, not " + FormatNumber(*range));
    if (!(std::isfinite(nplc) && nplc > 0))
        Fail(ErrorKind::BadArgument, "VOLT:DC:NPLC",
             "the integration time must be a positive number of power line cycles, not " +
                 FormatNumber(nplc));
    // Arguments are checked before the meter's state, so a bad value reports BadArgument even when
    // closed.
    CheckUsable(command);
    // The profile may adjust the integration time; that used value is returned.
    const double used = fProfile->Nplc(nplc);
    const platform::Result<std::vector<std::string>> commands =
        fProfile->Configuration(range, used, fChannel);
    if (!commands)
        Fail(ErrorKind::BadArgument, command, commands.Reason());
    // Stops at the first command the meter refuses, leaving the ones before it applied.
    for (const std::string &c : *commands)
        Command(c);
    // The requested nplc, not the used one, is kept, so Route repeats the same request.
    fConfigured.emplace(range, nplc);
    // Slices short enough for Abort() to end the wait within 100 ms.
    const Deadline settled = detail::Clock::now() + fProfile->rangeSettle;
    while (detail::Clock::now() < settled) {
        CheckUsable(command);
        std::this_thread::sleep_for(std::min<detail::Clock::duration>(
            std::chrono::milliseconds(50), settled - detail::Clock::now()));
    }
    return used;
}

double Meter::Read(std::chrono::milliseconds timeout)
{
    const std::string_view kCommand = fProfile->read;
    if (timeout.count() <= 0)
        Fail(ErrorKind::BadArgument, kCommand, "the timeout must be positive");
    // The read's own timeout plus the profile's allowance bounds the query.
    const std::string reply = Query(kCommand, timeout + fProfile->readAllowance);
    const platform::Result<Reading> reading = ParseNumber(reply);
    if (!reading)
        Fail(ErrorKind::BadReply, kCommand, reading.Reason());
    switch (reading->kind) {
    case ReadingKind::Value:
        break;
    // Fail throws, so neither case falls through to the return.
    case ReadingKind::Overload:
        Fail(ErrorKind::Overload, kCommand, "overload: the meter answered " + QuoteReply(reply));
    case ReadingKind::NotANumber:
        Fail(ErrorKind::BadReply, kCommand,
             "reply " + QuoteReply(reply) + " is the meter's not-a-number value: no reading");
    }
    return reading->value;
}

std::vector<ErrorEntry> Meter::ErrorQueue()
{
    std::vector<ErrorEntry> entries;
    // Entries are read until code 0; 256 non-zero entries in a row fail as BadReply.
    for (int i = 0; i < kMaxErrorEntries; ++i) {
        ErrorEntry entry = NextError();
        if (entry.code == 0)
            return entries;
        entries.push_back(std::move(entry));
    }
    Fail(ErrorKind::BadReply, fProfile->errorQuery,
         "the error queue did not empty after " + std::to_string(kMaxErrorEntries) + " entries");
}

void Meter::Route(uint32_t channel)
{
    // With a scan list the channel is part of the configuration, so setting it reapplies the last
    // one, if any.
    if (fProfile->scanList) {
        fChannel = channel;
        if (fConfigured)
            ConfigureDcVolts(fConfigured->first, fConfigured->second);
        return;
    }
    if (fProfile->route.empty())
        Fail(ErrorKind::BadArgument, "ROUT:CLOS", NoScannerText(*fProfile));
    std::string command(fProfile->route);
    // Replaces the nine characters of "{channel}": a route "X{channel}" with channel 3 becomes
    // "X3".
    command.replace(command.find("{channel}"), 9, std::to_string(channel));
    Command(command);
}

} // namespace meter
