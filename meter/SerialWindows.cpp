// SCPI over a COM port on Windows. The device is the name after ASRL (ASRLCOM3::INSTR) or a
// board number (ASRL3::INSTR is COM3), opened as \\.\COMn; a name that already starts with
// \\ is used as it is. A COM port opens for one handle only, so "busy" is the system's
// refusal. Reads and writes are overlapped, waited for together with the Interrupt's event,
// and cancelled at the deadline or on Abort. A read ends as soon as any byte is there.
#include "meter/SystemWindows.h"

#include <memory>
#include <optional>

namespace meter::detail {
namespace {

std::string DeviceName(const std::string &device)
{
    bool digits = !device.empty();
    for (char c : device)
        digits = digits && c >= '0' && c <= '9';
    if (digits)
        return "\\\\.\\COM" + device;
    if (device.rfind("\\\\", 0) == 0)
        return device;
    return "\\\\.\\" + device;
}

// A handle and the event of its overlapped calls, closed together.
struct Port
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;

    Port() = default;
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;
    ~Port()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        if (event != nullptr)
            CloseHandle(event);
    }
};

class SerialTransport : public Transport
{
public:
    SerialTransport(std::unique_ptr<Port> port, Interrupt &interrupt)
        : fPort(std::move(port)), fInterrupt(interrupt)
    {
    }

    void Send(std::string_view bytes, Clock::time_point deadline) override
    {
        size_t done = 0;
        while (done < bytes.size())
            done += Transfer(bytes.data() + done, nullptr, bytes.size() - done, deadline);
    }

    size_t Receive(char *buffer, size_t capacity, Clock::time_point deadline) override
    {
        while (true) {
            const size_t n = Transfer(nullptr, buffer, capacity, deadline);
            if (n > 0)
                return n;
        }
    }

private:
    // Writes from `out`, or reads into `in`: one overlapped call.
    size_t Transfer(const char *out, char *in, size_t size, Clock::time_point deadline)
    {
        if (fInterrupt.Raised())
            throw Failure(ErrorKind::Aborted, "aborted");
        OVERLAPPED overlapped{};
        overlapped.hEvent = fPort->event;
        ResetEvent(fPort->event);
        const DWORD count = DWORD(size < 0x10000000 ? size : 0x10000000);
        DWORD moved = 0;
        const BOOL started = out != nullptr
                                 ? WriteFile(fPort->handle, out, count, nullptr, &overlapped)
                                 : ReadFile(fPort->handle, in, count, nullptr, &overlapped);
        if (!started && GetLastError() != ERROR_IO_PENDING)
            Broken(GetLastError());
        bool finished = false;
        std::optional<Failure> failure;
        try {
            finished = WaitForObject(fPort->event, fInterrupt, deadline);
        } catch (const Failure &f) {
            failure = f;
        }
        if (!finished)
            CancelIoEx(fPort->handle, &overlapped);
        // Waits for the call to end, cancelled or not: the buffer and OVERLAPPED are ours again.
        if (!GetOverlappedResult(fPort->handle, &overlapped, &moved, TRUE)) {
            const DWORD error = GetLastError();
            if (error != ERROR_OPERATION_ABORTED)
                Broken(error);
        }
        if (failure)
            throw *failure;
        if (!finished && moved == 0)
            throw Failure(ErrorKind::Timeout, "timeout");
        return moved;
    }

    [[noreturn]] static void Broken(DWORD error)
    {
        switch (error) {
        case ERROR_DEVICE_REMOVED:
        case ERROR_BAD_COMMAND:
        case ERROR_ACCESS_DENIED:
        case ERROR_GEN_FAILURE:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_OPERATION_ABORTED:
            throw Failure(ErrorKind::Dropped,
                          "serial line dropped (" + WindowsErrorText(error) + ")");
        default:
            throw Failure(ErrorKind::System, "serial line: " + WindowsErrorText(error));
        }
    }

    std::unique_ptr<Port> fPort;
    Interrupt &fInterrupt;
};

} // namespace

std::unique_ptr<Transport> OpenSerial(const Resource &resource, const SerialSettings &settings,
                                      Interrupt &interrupt)
{
    if (settings.baud == 0)
        throw Failure(ErrorKind::BadArgument, "baud rate 0 is not one the system offers");
    CheckFraming(settings);

    const std::string name = DeviceName(resource.device);
    const std::wstring wide(name.begin(), name.end()); // ASCII, as the resource syntax has it
    auto port = std::make_unique<Port>();
    port->handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port->handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            throw Failure(ErrorKind::PortMissing, "no serial port " + resource.device);
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            throw Failure(ErrorKind::PortBusy,
                          "serial port " + resource.device + " is busy: another program holds it");
        default:
            throw Failure(ErrorKind::System, "cannot open serial port " + resource.device + ": " +
                                                 WindowsErrorText(error));
        }
    }
    if (GetFileType(port->handle) != FILE_TYPE_CHAR)
        throw Failure(ErrorKind::PortMissing, resource.device + " is not a serial port");

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port->handle, &dcb))
        throw Failure(ErrorKind::PortMissing, resource.device + " is not a serial port (" +
                                                  WindowsErrorText(GetLastError()) + ")");
    dcb.BaudRate = settings.baud;
    dcb.ByteSize = BYTE(settings.dataBits);
    dcb.Parity = settings.parity == Parity::None   ? NOPARITY
                 : settings.parity == Parity::Even ? EVENPARITY
                                                   : ODDPARITY;
    dcb.StopBits = settings.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = settings.parity != Parity::None;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(port->handle, &dcb))
        throw Failure(ErrorKind::BadArgument, "serial port " + resource.device +
                                                  " refuses the settings (" +
                                                  WindowsErrorText(GetLastError()) + ")");
    // A read returns as soon as one byte is there; the deadline is this transport's own wait.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = MAXDWORD - 1;
    if (!SetCommTimeouts(port->handle, &timeouts))
        throw Failure(ErrorKind::System,
                      "serial port " + resource.device + ": " + WindowsErrorText(GetLastError()));
    PurgeComm(port->handle, PURGE_RXCLEAR | PURGE_TXCLEAR);

    port->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (port->event == nullptr)
        throw Failure(ErrorKind::System,
                      "serial port " + resource.device + ": " + WindowsErrorText(GetLastError()));
    return std::make_unique<SerialTransport>(std::move(port), interrupt);
}

} // namespace meter::detail
