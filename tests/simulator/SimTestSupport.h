// Fixtures shared by the simulator tests: a private state folder per test, the bench's
// environment set and restored, the library bound through the program's boundary, and
// child processes with their output.
#pragma once

#include "device/DeviceLibrary.h"
#include "simulator/StateStore.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace simtest {

inline const char *const kBenchVariables[] = {"PELLUX_SIM_BOARDS", "PELLUX_SIM_FAIL",
                                              "PELLUX_SIM_LOG", "PELLUX_SIM_STATE",
                                              "PELLUX_SIM_ANALOG", "PELLUX_SIM_WEAK"};

// Sets or unsets an environment variable.
inline void SetEnv(const char *name, const std::optional<std::string> &value)
{
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

inline std::string ReadWholeFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteWholeFile(const std::filesystem::path &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

struct ProcessResult
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs `args` (args[0] is the program's path) with this process's environment and `input`
// on its standard input (then its end). `interruptWhen` (when given) is asked every 10 ms
// while the program runs; once it says yes, the program gets a real `signal`.
inline ProcessResult RunProcess(const std::vector<std::string> &args, const std::string &input = {},
                                const std::function<bool()> &interruptWhen = {},
                                int signal = SIGINT)
{
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 ||
        pipe2(errPipe, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    // A pipe holds far more than any input a test gives.
    if (!input.empty() && write(inPipe[1], input.data(), input.size()) != ssize_t(input.size()))
        ADD_FAILURE() << "the input was not written whole";
    close(inPipe[1]);
    ProcessResult r;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    bool interrupted = !interruptWhen;
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, interrupted ? -1 : 10) < 0 && errno != EINTR)
            break;
        if (!interrupted && interruptWhen()) {
            kill(pid, signal);
            interrupted = true;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Each test gets its own state folder and a clean bench environment (no log, no faults,
// the default board), and the simulator bound as the program binds it. The environment is
// restored afterwards.
class BenchFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const platform::Result<void> bound = device::BindDeviceLibrary(PELLUX_LIBRARY_PATH);
        ASSERT_TRUE(bound) << bound.Reason();
    }

    void SetUp() override
    {
        for (const char *name : kBenchVariables) {
            const char *v = std::getenv(name);
            fSaved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        }
        std::string pattern =
            (std::filesystem::path(::testing::TempDir()) / "pellux-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        fFolder = pattern;
        SetEnv("PELLUX_SIM_BOARDS", std::nullopt);
        SetEnv("PELLUX_SIM_FAIL", std::nullopt);
        SetEnv("PELLUX_SIM_LOG", std::nullopt);
        SetEnv("PELLUX_SIM_ANALOG", std::nullopt);
        SetEnv("PELLUX_SIM_WEAK", std::nullopt);
        SetEnv("PELLUX_SIM_STATE", (fFolder / "state").string());
    }

    void TearDown() override
    {
        for (size_t i = 0; i < fSaved.size(); ++i)
            SetEnv(kBenchVariables[i], fSaved[i]);
        std::error_code ignored;
        std::filesystem::remove_all(fFolder, ignored);
    }

    // A scratch folder of this test, apart from the state folder.
    const std::filesystem::path &Folder() const { return fFolder; }
    std::filesystem::path StateFolder() const { return fFolder / "state"; }
    sim::StateStore Store() const { return sim::StateStore(StateFolder().string()); }

    sim::Table StoredTable(uint32_t board, uint32_t channel) const
    {
        sim::Table table{};
        EXPECT_EQ(Store().ReadTable(board, channel, table), 0u);
        return table;
    }

    sim::OutputState StoredOutputs(uint32_t board) const
    {
        sim::OutputState state;
        EXPECT_EQ(Store().ReadOutputs(board, state), 0u);
        return state;
    }

private:
    std::filesystem::path fFolder;
    std::vector<std::optional<std::string>> fSaved;
};

} // namespace simtest
