// Helpers of the Windows tests: a scratch folder that is the current directory while a case
// runs, raw file access that bypasses the code under test, and running a program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace wintest {

// A new empty folder under the system's temporary folder, made the current directory; the
// previous current directory comes back and the folder is removed with everything in it
// when the object goes.
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    // The folder's full name with a trailing backslash.
    const std::wstring &Path() const { return fPath; }

private:
    std::wstring fPath;
    std::wstring fPrevious;
};

bool Exists(const std::wstring &path);
bool IsFolder(const std::wstring &path);
// The whole file, or false when it cannot be read.
bool ReadWhole(const std::wstring &path, std::string &bytes);
bool WriteWhole(const std::wstring &path, const std::string &bytes);
bool CopyTo(const std::wstring &from, const std::wstring &to);

// The folder of the running test executable, with a trailing backslash.
std::wstring ExecutableFolder();

struct RunResult
{
    bool started = false;    // CreateProcessW succeeded
    uint32_t startError = 0; // GetLastError() when it did not
    uint32_t exitCode = 0;
    std::string output; // standard output, as bytes
};
// Runs `commandLine` with `program` and waits for it; standard output is captured.
RunResult Run(const std::wstring &program, const std::wstring &commandLine);

std::string Narrow(const std::wstring &s); // UTF-8

// Sets an environment variable for this process's C run time (and so for the libraries it
// loads) and for the processes it starts; an empty value unsets it.
void SetProcessVariable(const char *name, const std::string &value);

// pellux-sim.exe meter, beside the test executable, on a loopback port it picks and without
// integration time, with this process's environment (set the bench's variables first) and
// `options` added to its command line (" --fault silent"); ended (it has no SIGTERM here)
// when the object goes.
class MeterProcess
{
public:
    explicit MeterProcess(const std::wstring &options = L"");
    ~MeterProcess();
    MeterProcess(const MeterProcess &) = delete;
    MeterProcess &operator=(const MeterProcess &) = delete;
    // The port it listens on, or 0 when it did not start.
    unsigned Port() const { return fPort; }

private:
    struct Handles;
    std::unique_ptr<Handles> fHandles;
    unsigned fPort = 0;
};

} // namespace wintest
