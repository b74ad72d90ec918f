// The VISA library's binding, and the meter's transport through it.
#include "meter/Visa.h"

#include "meter/Transport.h"
#include "platform/SharedLibrary.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>

namespace meter::visa {

namespace {

std::mutex gBindMutex;
// Every library bound so far, by the name or path it was asked for. A map, so that a table
// handed out keeps its address.
std::map<std::string, VisaLibrary> gBound;

struct Binding
{
    platform::Result<const VisaLibrary *> library;
    bool loaded; // the file loaded (it may still lack entry points)
};

Binding Bind(const std::string &path)
{
    const std::lock_guard lock(gBindMutex);
    if (const auto found = gBound.find(path); found != gBound.end())
        return {&found->second, true};
    const platform::Result<void *> loaded = platform::LoadSharedLibrary(path);
    if (!loaded)
        return {platform::Fail("cannot load the VISA library " + path + ": " + loaded.Reason()),
                false};
    // A library that lacks an entry point stays loaded: the system's unloading of a library
    // that may have started threads of its own is not worth the few bytes.
    VisaLibrary library;
    std::string missing;
    ForEachEntryPoint(library, [&](const char *name, auto &entry) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(
            platform::SharedLibraryExport(*loaded, name));
        if (!entry)
            missing += (missing.empty() ? "" : ", ") + std::string(name);
    });
    if (!missing.empty())
        return {platform::Fail("the VISA library " + path + " lacks the entry point" +
                               (missing.find(',') == std::string::npos ? " " : "s ") + missing),
                true};
    library.path = path;
    return {&gBound.emplace(path, std::move(library)).first->second, true};
}

} // namespace

std::vector<std::string> VisaLibraryNames()
{
    const char *chosen = std::getenv(VisaLibraryVariable);
    if (chosen && *chosen)
        return {chosen};
    return detail::SystemVisaNames();
}

platform::Result<const VisaLibrary *> BindVisaLibrary(const std::string &path)
{
    return Bind(path).library;
}

platform::Result<const VisaLibrary *> InstalledVisa()
{
    std::string reasons;
    for (const std::string &name : VisaLibraryNames()) {
        Binding binding = Bind(name);
        // The first library that loads is the one, as with the system's own search: one that
        // lacks an entry point is reported, not passed over for another.
        if (binding.loaded)
            return std::move(binding.library);
        reasons += (reasons.empty() ? "" : "; ") + binding.library.Reason();
    }
    return platform::Fail("no VISA library is installed (" + reasons + ")");
}

bool VisaInstalled()
{
    return InstalledVisa().Ok();
}

std::string StatusText(const VisaLibrary &library, ViObject vi, const char *call, ViStatus status)
{
    char desc[StatusDescSize] = {};
    std::string text = call + std::string(": ");
    if (library.viStatusDesc(vi, status, desc) >= VI_SUCCESS && desc[0] != '\0') {
        desc[StatusDescSize - 1] = '\0';
        text += desc;
        text += ' ';
    }
    char number[40];
    std::snprintf(number, sizeof number, "(VISA status 0x%08X)", unsigned(uint32_t(status)));
    return text + number;
}

} // namespace meter::visa

namespace meter::detail {

namespace {

using namespace meter::visa;

// The longest a VISA call may block. The library's calls cannot be woken from another thread,
// so every read and write runs with this as its VISA timeout, again and again until the call's
// own deadline, and Abort() is looked at between two of them: it then ends a call within this
// and what the library takes to notice its timeout, inside the 100 ms Abort() promises.
constexpr int64_t kSliceMs = 40;

ErrorKind KindOf(ViStatus status)
{
    switch (status) {
    case VI_ERROR_TMO:
        return ErrorKind::Timeout;
    case VI_ERROR_RSRC_NFOUND:
    case VI_ERROR_NLISTENERS:
    case VI_ERROR_INTF_NUM_NCONFIG:
        return ErrorKind::NoSuchDevice;
    case VI_ERROR_INV_RSRC_NAME:
        return ErrorKind::BadResource;
    case VI_ERROR_RSRC_BUSY:
    case VI_ERROR_RSRC_LOCKED:
        return ErrorKind::PortBusy;
    case VI_ERROR_CONN_LOST:
        return ErrorKind::Dropped;
    case VI_ERROR_MACHINE_NAVAIL:
        return ErrorKind::ConnectionRefused;
    default:
        return ErrorKind::System;
    }
}

bool EndsWithSocket(std::string_view resource)
{
    constexpr std::string_view kSocket = "::SOCKET";
    if (resource.size() < kSocket.size())
        return false;
    for (size_t i = 0; i < kSocket.size(); ++i) {
        const char c = resource[resource.size() - kSocket.size() + i];
        if ((c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c) != kSocket[i])
            return false;
    }
    return true;
}

class VisaTransport final : public Transport
{
public:
    VisaTransport(const VisaLibrary &library, std::string_view resource, char termChar,
                  Interrupt &interrupt)
        : fLib(library), fResource(resource), fTermChar(termChar), fInterrupt(interrupt)
    {
    }

    ~VisaTransport() override
    {
        if (fViOpen)
            fLib.viClose(fVi);
        if (fRmOpen)
            fLib.viClose(fRm);
    }

    // viOpen cannot be woken either: it ends by the library's own means (a host that does not
    // answer, a bus without the device), and Abort() is looked at after it.
    void Open()
    {
        Check("viOpenDefaultRM", fLib.viOpenDefaultRM(&fRm), 0);
        fRmOpen = true;
        OpenSession();
    }

    void Send(std::string_view bytes, Clock::time_point deadline) override
    {
        while (!bytes.empty()) {
            Slice(deadline);
            ViUInt32 written = 0;
            const ViStatus status = fLib.viWrite(
                fVi, reinterpret_cast<unsigned char *>(const_cast<char *>(bytes.data())),
                ViUInt32(bytes.size()), &written);
            bytes.remove_prefix(std::min<size_t>(written, bytes.size()));
            if (status < VI_SUCCESS && status != VI_ERROR_TMO)
                Check("viWrite", status, fVi);
        }
    }

    size_t Receive(char *buffer, size_t capacity, Clock::time_point deadline) override
    {
        while (true) {
            Slice(deadline);
            ViUInt32 got = 0;
            const ViStatus status = fLib.viRead(fVi, reinterpret_cast<unsigned char *>(buffer),
                                                ViUInt32(capacity), &got);
            // Success comes as VI_SUCCESS, VI_SUCCESS_TERM_CHAR or VI_SUCCESS_MAX_CNT; a slice
            // that timed out may still have brought bytes.
            if (got > 0 && (status >= VI_SUCCESS || status == VI_ERROR_TMO))
                return std::min<size_t>(got, capacity);
            if (status < VI_SUCCESS && status != VI_ERROR_TMO)
                Check("viRead", status, fVi);
        }
    }

    // A device clear (GPIB, USBTMC, VXI-11, HiSLIP) makes the meter drop the reply it owes.
    // Over a raw socket viClear reaches no device, only the library's buffers, so there the
    // session is opened anew and the late reply goes to the connection that is gone. The clear
    // has all the time left to `deadline` in one call, a device's clear being no read that can
    // be taken up again: an Abort() meanwhile waits for it.
    bool Clear(Clock::time_point deadline) override
    {
        Allow(deadline, std::numeric_limits<ViUInt32>::max() - 1);
        if (!fSocket) {
            Check("viClear", fLib.viClear(fVi), fVi);
            return true;
        }
        fLib.viClear(fVi);
        fLib.viClose(fVi);
        fViOpen = false;
        fTimeoutMs = 0;
        OpenSession();
        return true;
    }

private:
    void OpenSession()
    {
        Check("viOpen", fLib.viOpen(fRm, fResource.data(), VI_NULL, VI_NULL, &fVi), fRm);
        fViOpen = true;
        if (fInterrupt.Raised())
            throw Failure(ErrorKind::Aborted, "aborted");
        // Replies end at the terminator's last character, as the Meter reads them.
        Check("viSetAttribute",
              fLib.viSetAttribute(fVi, VI_ATTR_TERMCHAR, ViAttrState(uint8_t(fTermChar))), fVi);
        Check("viSetAttribute", fLib.viSetAttribute(fVi, VI_ATTR_TERMCHAR_EN, VI_TRUE), fVi);
        char resourceClass[StatusDescSize] = {};
        fSocket = fLib.viGetAttribute(fVi, VI_ATTR_RSRC_CLASS, resourceClass) >= VI_SUCCESS
                      ? std::string_view(resourceClass) == "SOCKET"
                      : EndsWithSocket(fResource);
    }

    // Before each blocking read or write: a slice, at most.
    void Slice(Clock::time_point deadline) { Allow(deadline, kSliceMs); }

    // Before a blocking call: Aborted once raised, Timeout once `deadline` has passed, and the
    // VISA timeout set to what is left until it, `cap` at most (set again only when it changes).
    void Allow(Clock::time_point deadline, int64_t cap)
    {
        if (fInterrupt.Raised())
            throw Failure(ErrorKind::Aborted, "aborted");
        const int64_t ms = MillisecondsLeft(deadline, cap);
        if (ms == 0)
            throw Failure(ErrorKind::Timeout, "no answer in time");
        if (ms != fTimeoutMs) {
            Check("viSetAttribute", fLib.viSetAttribute(fVi, VI_ATTR_TMO_VALUE, ViAttrState(ms)),
                  fVi);
            fTimeoutMs = ms;
        }
    }

    void Check(const char *call, ViStatus status, ViObject vi)
    {
        if (status < VI_SUCCESS)
            throw Failure(KindOf(status), StatusText(fLib, vi, call, status));
    }

    const VisaLibrary &fLib;
    std::string fResource;
    char fTermChar;
    Interrupt &fInterrupt;
    ViSession fRm = 0;
    ViSession fVi = 0;
    bool fRmOpen = false;
    bool fViOpen = false;
    bool fSocket = false;
    int64_t fTimeoutMs = 0; // the VISA timeout last set; 0 before the first
};

} // namespace

std::unique_ptr<Transport> OpenVisa(std::string_view resource, char termChar, Interrupt &interrupt)
{
    const platform::Result<const VisaLibrary *> library = InstalledVisa();
    if (!library)
        throw Failure(ErrorKind::System, library.Reason());
    auto transport = std::make_unique<VisaTransport>(**library, resource, termChar, interrupt);
    transport->Open();
    return transport;
}

} // namespace meter::detail
