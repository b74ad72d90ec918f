#include "tests/caltable/FileFaults.h"

#include <cerrno>
#include <csignal>
#include <sys/resource.h>

const int FolderInTheWayError = EISDIR;
const int ReadOnlyFileError = EACCES;
const bool SystemLimitsFileSize = true;
const int FileTooLargeError = EFBIG;

namespace {

rlimit gSavedLimit{};
void (*gSavedHandler)(int) = SIG_DFL;

} // namespace

bool LimitFileSize(long long bytes)
{
    // Past the limit a write ends short with EFBIG instead of raising SIGXFSZ.
    gSavedHandler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &gSavedLimit);
    rlimit small = gSavedLimit;
    small.rlim_cur = rlim_t(bytes);
    if (setrlimit(RLIMIT_FSIZE, &small) == 0)
        return true;
    std::signal(SIGXFSZ, gSavedHandler);
    return false;
}

void LiftFileSizeLimit()
{
    setrlimit(RLIMIT_FSIZE, &gSavedLimit);
    std::signal(SIGXFSZ, gSavedHandler);
}
