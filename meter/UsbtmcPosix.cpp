// USBTMC through the Linux kernel's usbtmc driver: /dev/usbtmcN, found through sysfs, where
// /sys/class/usbmisc/usbtmcN/device is the USB interface (bInterfaceNumber) and its parent
// folder the USB device (idVendor, idProduct, serial).
//
// The driver frames messages itself: a write() is one command, a read() one reply (or its
// first part). Its reads and writes block, up to the driver's timeout, and poll() does not
// announce a reply to a plain read, so this transport sets that timeout to the time left
// before each call and cannot be woken by Abort while the driver waits: the call throws
// Aborted when the driver returns.
#include "meter/DescriptorPosix.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/usb/tmc.h>
#include <sys/ioctl.h>
#include <system_error>
#include <unistd.h>

namespace meter::detail {
namespace {

namespace fs = std::filesystem;

// The driver refuses timeouts below this many milliseconds.
constexpr int64_t kDriverMinTimeout = 100;

// The number in a sysfs file written in hexadecimal ("1ab1\n"); nullopt when unreadable.
std::optional<uint32_t> HexFile(const fs::path &file)
{
    std::ifstream in(file);
    std::string text;
    if (!(in >> text) || text.empty() || text.size() > 8)
        return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= uint32_t(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return value;
}

std::optional<std::string> LineFile(const fs::path &file)
{
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    return line;
}

std::string Describe(const Resource &r)
{
    char ids[48];
    std::snprintf(ids, sizeof ids, "vendor 0x%04X, product 0x%04X", unsigned(r.vendorId),
                  unsigned(r.productId));
    std::string text = std::string(ids) + ", serial number " + r.serialNumber;
    if (r.interfaceNumber)
        text += ", interface " + std::to_string(unsigned(*r.interfaceNumber));
    return text;
}

class UsbtmcTransport : public Transport
{
public:
    UsbtmcTransport(int fd, Interrupt &interrupt) : fFd(fd), fInterrupt(interrupt) {}

    void Send(std::string_view bytes, Clock::time_point deadline) override
    {
        size_t done = 0;
        while (done < bytes.size()) {
            Prepare(deadline);
            const ssize_t n = ::write(fFd.Get(), bytes.data() + done, bytes.size() - done);
            Check(n);
            done += size_t(n);
        }
    }

    size_t Receive(char *buffer, size_t capacity, Clock::time_point deadline) override
    {
        while (true) {
            Prepare(deadline);
            const ssize_t n = ::read(fFd.Get(), buffer, capacity);
            Check(n);
            if (n > 0)
                return size_t(n);
        }
    }

private:
    void Prepare(Clock::time_point deadline)
    {
        if (fInterrupt.Raised())
            throw Failure(ErrorKind::Aborted, "aborted");
        const int64_t left = MillisecondsLeft(deadline, UINT32_MAX);
        if (left == 0)
            throw Failure(ErrorKind::Timeout, "timeout");
        __u32 timeout = __u32(left < kDriverMinTimeout ? kDriverMinTimeout : left);
        if (::ioctl(fFd.Get(), USBTMC_IOCTL_SET_TIMEOUT, &timeout) != 0)
            throw Failure(ErrorKind::System, "USBTMC timeout: " + ErrnoText(errno));
    }

    void Check(ssize_t n) const
    {
        const int error = errno;
        if (fInterrupt.Raised())
            throw Failure(ErrorKind::Aborted, "aborted");
        if (n >= 0)
            return;
        switch (error) {
        case ETIMEDOUT:
            throw Failure(ErrorKind::Timeout, "timeout");
        case ENODEV:
        case ENXIO:
        case ESHUTDOWN:
        case EPIPE:
        case EPROTO:
        case EIO:
            throw Failure(ErrorKind::Dropped, "USB device dropped (" + ErrnoText(error) + ")");
        default:
            throw Failure(ErrorKind::System, "USBTMC: " + ErrnoText(error));
        }
    }

    UniqueFd fFd;
    Interrupt &fInterrupt;
};

} // namespace

std::string FindUsbtmcDevice(const std::string &classFolder, const std::string &deviceFolder,
                             const Resource &resource)
{
    std::error_code ec;
    for (fs::directory_iterator it(classFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("usbtmc", 0) != 0)
            continue;
        std::error_code linkError;
        const fs::path interface = fs::canonical(it->path() / "device", linkError);
        if (linkError)
            continue;
        const fs::path device = interface.parent_path();
        if (HexFile(device / "idVendor") != resource.vendorId ||
            HexFile(device / "idProduct") != resource.productId ||
            LineFile(device / "serial") != resource.serialNumber)
            continue;
        if (resource.interfaceNumber &&
            HexFile(interface / "bInterfaceNumber") != uint32_t(*resource.interfaceNumber))
            continue;
        return (fs::path(deviceFolder) / name).string();
    }
    return {};
}

std::unique_ptr<Transport> OpenUsbtmc(const Resource &resource, Interrupt &interrupt)
{
    const std::string path = FindUsbtmcDevice("/sys/class/usbmisc", "/dev", resource);
    if (path.empty())
        throw Failure(ErrorKind::NoSuchDevice,
                      "no such USBTMC device (" + Describe(resource) + ") under the usbtmc driver");
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.Get() < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENODEV || error == ENXIO)
            throw Failure(ErrorKind::NoSuchDevice,
                          "no such USBTMC device " + path + " (" + ErrnoText(error) + ")");
        if (error == EBUSY)
            throw Failure(ErrorKind::PortBusy, "USBTMC device " + path + " is busy");
        throw Failure(ErrorKind::System, "cannot open " + path + ": " + ErrnoText(error));
    }
    return std::make_unique<UsbtmcTransport>(fd.Release(), interrupt);
}

} // namespace meter::detail
