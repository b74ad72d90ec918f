// SCPI over a serial line on POSIX. The device is the path after ASRL (ASRL/dev/ttyUSB0::INSTR);
// a board number n stands for /dev/ttyS<n-1>, as VISA numbers COM ports from 1.
// The port is held exclusively: flock (which binds every program that locks, root included)
// and TIOCEXCL (which keeps other programs' opens out, except root's). Raw mode, no flow
// control, the baud rate, data bits, parity and stop bits of the settings; VMIN 1 so that a
// non-blocking read without data says EAGAIN rather than "end of file".
#include "meter/DescriptorPosix.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace meter::detail {
namespace {

struct Speed
{
    uint32_t baud;
    speed_t code;
};

constexpr Speed kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

std::string DevicePath(const std::string &device)
{
    bool digits = !device.empty();
    for (char c : device)
        digits = digits && c >= '0' && c <= '9';
    if (digits && device.size() < 4 && std::stoi(device) >= 1)
        return "/dev/ttyS" + std::to_string(std::stoi(device) - 1);
    return device;
}

class SerialTransport : public DescriptorTransport
{
public:
    SerialTransport(int fd, Interrupt &interrupt)
        : DescriptorTransport(fd, Style::Terminal, interrupt, "serial line")
    {
    }
    // The exclusive mode belongs to the terminal, not to this descriptor: give it back.
    ~SerialTransport() override { ::ioctl(Fd(), TIOCNXCL); }
};

} // namespace

std::unique_ptr<Transport> OpenSerial(const Resource &resource, const SerialSettings &settings,
                                      Interrupt &interrupt)
{
    speed_t speed = 0;
    bool known = false;
    for (const Speed &s : kSpeeds)
        if (s.baud == settings.baud) {
            speed = s.code;
            known = true;
        }
    if (!known)
        throw Failure(ErrorKind::BadArgument, "baud rate " + std::to_string(settings.baud) +
                                                  " is not one the system offers");
    CheckFraming(settings);

    const std::string path = DevicePath(resource.device);
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) {
        const int error = errno;
        switch (error) {
        case ENOENT:
        case ENOTDIR:
            throw Failure(ErrorKind::PortMissing, "no serial port " + path);
        case ENXIO:
        case ENODEV:
            throw Failure(ErrorKind::PortMissing,
                          "no device behind serial port " + path + " (" + ErrnoText(error) + ")");
        case EBUSY:
            throw Failure(ErrorKind::PortBusy,
                          "serial port " + path + " is busy: another program holds it");
        default:
            throw Failure(ErrorKind::System,
                          "cannot open serial port " + path + ": " + ErrnoText(error));
        }
    }
    if (!::isatty(fd.Get()))
        throw Failure(ErrorKind::PortMissing, path + " is not a serial port");
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK)
            throw Failure(ErrorKind::PortBusy,
                          "serial port " + path + " is busy: another program or meter holds it");
        throw Failure(ErrorKind::System,
                      "cannot lock serial port " + path + ": " + ErrnoText(error));
    }
    termios t{};
    if (::tcgetattr(fd.Get(), &t) != 0)
        throw Failure(ErrorKind::System,
                      "cannot read the settings of serial port " + path + ": " + ErrnoText(errno));
    ::cfmakeraw(&t);
    t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY | INPCK);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[settings.dataBits - 5];
    if (settings.parity != Parity::None) {
        t.c_cflag |= PARENB;
        t.c_iflag |= INPCK;
        if (settings.parity == Parity::Odd)
            t.c_cflag |= PARODD;
    }
    if (settings.stopBits == 2)
        t.c_cflag |= CSTOPB;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0 ||
        ::tcsetattr(fd.Get(), TCSANOW, &t) != 0)
        throw Failure(ErrorKind::System,
                      "cannot set up serial port " + path + ": " + ErrnoText(errno));
    // Whatever arrived before this program took the port is no reply of ours.
    ::tcflush(fd.Get(), TCIOFLUSH);
    // Last, so that no failure leaves the terminal in exclusive mode.
    if (::ioctl(fd.Get(), TIOCEXCL) != 0)
        throw Failure(ErrorKind::System,
                      "cannot hold serial port " + path + " exclusively: " + ErrnoText(errno));
    return std::make_unique<SerialTransport>(fd.Release(), interrupt);
}

} // namespace meter::detail
