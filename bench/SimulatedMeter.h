// The simulated bench meter for a benchmark: `pellux-sim meter` on a loopback port it picks,
// started as a child process and ended with SIGTERM. POSIX only.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace benchsupport {

// Starts pellux-sim meter with `--time-scale timeScale`; `port` is read from its first line
// (0 when it printed none). The child's process number, or -1.
inline pid_t StartSimulatedMeter(const char *timeScale, uint16_t &port)
{
    int out[2];
    if (pipe(out) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execl(PELLUX_SIM_PATH, PELLUX_SIM_PATH, "meter", "--listen", "127.0.0.1:0", "--time-scale",
              timeScale, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    port = uint16_t(std::atoi(line.c_str()));
    return pid;
}

inline void StopSimulatedMeter(pid_t pid)
{
    if (pid <= 0)
        return;
    int status = 0;
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
}

// A new folder of its own under the system's temporary folder, named after `prefix`
// ("meter-bench"); empty, said on standard error, when it cannot be made.
inline std::string MakeStateFolder(const char *prefix)
{
    std::string folder =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(folder.data())) {
        std::fprintf(stderr, "cannot make a state folder\n");
        return {};
    }
    return folder;
}

// StartSimulatedMeter for a benchmark's main: when the meter does not start, says so, ends
// what was started, removes `folder` and returns -1.
inline pid_t StartSimulatedMeterOrClean(const char *timeScale, uint16_t &port,
                                        const std::string &folder)
{
    const pid_t meter = StartSimulatedMeter(timeScale, port);
    if (meter < 0 || port == 0) {
        std::fprintf(stderr, "pellux-sim meter did not start\n");
        StopSimulatedMeter(meter);
        std::filesystem::remove_all(folder);
        return -1;
    }
    return meter;
}

} // namespace benchsupport
