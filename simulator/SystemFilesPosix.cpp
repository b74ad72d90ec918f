// The bench's files on POSIX systems: descriptors, flock for the whole-file lock, pread and
// pwrite, fdatasync.
#include "simulator/SystemFiles.h"

#include "simulator/Results.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim::sys {

struct File
{
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    pid_t owner = 0;
};

namespace {

void SyncFolder(const std::string &folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

File *Adopt(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return nullptr;
    }
    return new File{fd, st.st_dev, st.st_ino, getpid()};
}

uint32_t ResultForErrno(int error)
{
    switch (error) {
    case ENOENT:
        return result::FileNotFound;
    case ENOTDIR:
        return result::PathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
        return result::AccessDenied;
    default:
        return result::IoDeviceError;
    }
}

} // namespace

File *OpenExisting(const std::string &path, bool &missing)
{
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    missing = fd < 0 && errno == ENOENT;
    return fd < 0 ? nullptr : Adopt(fd);
}

File *OpenOrCreate(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    SyncFolder(path.substr(0, path.rfind('/') + 1));
    return Adopt(fd);
}

void Close(File *file)
{
    // In a forked child this closes only the child's copy; the parent keeps its own.
    close(file->fd);
    delete file;
}

bool StillCurrent(const File &file, const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_dev == file.dev && st.st_ino == file.ino &&
           file.owner == getpid();
}

bool Lock(File &file)
{
    int r;
    while ((r = flock(file.fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    return r == 0;
}

void Unlock(File &file)
{
    flock(file.fd, LOCK_UN);
}

// Moves `size` bytes at `offset` by `call` (pread or pwrite), which may move fewer a call;
// false when a call fails or moves nothing.
template <typename Byte, typename Call>
bool MoveAt(File &file, Byte *p, size_t size, uint64_t offset, Call call)
{
    while (size > 0) {
        const ssize_t n = call(file.fd, p, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

bool ReadAt(File &file, void *data, size_t size, uint64_t offset)
{
    return MoveAt(file, static_cast<char *>(data), size, offset, ::pread);
}

bool WriteAt(File &file, const void *data, size_t size, uint64_t offset)
{
    return MoveAt(file, static_cast<const char *>(data), size, offset, ::pwrite);
}

bool Size(File &file, uint64_t &size)
{
    struct stat st;
    if (fstat(file.fd, &st) != 0)
        return false;
    size = uint64_t(st.st_size);
    return true;
}

bool Truncate(File &file, uint64_t size)
{
    return ftruncate(file.fd, off_t(size)) == 0;
}

bool Sync(File &file)
{
    return fdatasync(file.fd) == 0;
}

bool MakeFolders(const std::string &path)
{
    if (path.empty())
        return false;
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        const std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string DefaultStateFolder()
{
    const char *xdg = std::getenv("XDG_STATE_HOME");
    std::string base;
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char *home = std::getenv("HOME");
        if (home && *home) {
            base = home;
        } else if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir) {
            base = pw->pw_dir;
        } else {
            return {};
        }
        base += "/.local/state";
    }
    return base + "/harlune-cal/pellux-sim";
}

bool Variable(const char *name, std::string &value)
{
    const char *now = std::getenv(name);
    if (!now)
        return false;
    value = now;
    return true;
}

uint32_t ReadFileStart(const char *name, unsigned char *buffer, size_t capacity, size_t &size)
{
    const int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ResultForErrno(errno);
    size = 0;
    uint32_t status = result::Success;
    while (size < capacity) {
        const ssize_t n = read(fd, buffer + size, capacity - size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            status = ResultForErrno(errno);
            break;
        }
        if (n == 0)
            break;
        size += size_t(n);
    }
    close(fd);
    return status;
}

void AppendToFile(const std::string &path, const std::string &text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t written = write(fd, text.data(), text.size());
    close(fd);
}

void BinaryStandardOutput()
{
    // POSIX streams never change the bytes.
}

} // namespace sim::sys
