// The simulated bench meter for a benchmark: `pellux-sim meter` on a loopback port it picks,
// started as a child process and ended with SIGTERM, alone or with a bench of its own. POSIX
// only.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace benchsupport {

// Starts pellux-sim meter with `--time-scale timeScale` and `--protocol protocol`; `port` is
// read from its first line (0 when it printed none). The child's process number, or -1.
inline pid_t StartSimulatedMeter(const char *timeScale, uint16_t &port,
                                 const char *protocol = "socket")
{
    int out[2];
    if (pipe(out) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execl(PELLUX_SIM_PATH, PELLUX_SIM_PATH, "meter", "--listen", "127.0.0.1:0", "--time-scale",
              timeScale, "--protocol", protocol, static_cast<char *>(nullptr));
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

// The default simulated bench (one 16-channel board, the analog model's defaults, no faults
// and no call log) with its state in a new folder of its own under the system's temporary
// folder, named after `prefix` ("meter-bench"), and pellux-sim meter reading it. The meter is
// ended and the folder removed with everything in it when the object goes. Started() is false,
// said on standard error, when either could not be made.
class SimulatedBench
{
public:
    SimulatedBench(const char *prefix, const char *timeScale)
        : folder(
              (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string())
    {
        if (!mkdtemp(folder.data())) {
            std::fprintf(stderr, "cannot make a state folder\n");
            folder.clear();
            return;
        }
        setenv("PELLUX_SIM_STATE", (folder + "/state").c_str(), 1);
        for (const char *name : {"PELLUX_SIM_BOARDS", "PELLUX_SIM_ANALOG", "PELLUX_SIM_FAIL",
                                 "PELLUX_SIM_LOG", "PELLUX_SIM_WEAK"})
            unsetenv(name);
        meter = StartSimulatedMeter(timeScale, port);
        if (meter < 0 || port == 0)
            std::fprintf(stderr, "pellux-sim meter did not start\n");
    }
    ~SimulatedBench()
    {
        StopSimulatedMeter(meter);
        if (!folder.empty())
            std::filesystem::remove_all(folder);
    }
    SimulatedBench(const SimulatedBench &) = delete;
    SimulatedBench &operator=(const SimulatedBench &) = delete;

    bool Started() const { return meter > 0 && port != 0; }

    std::string folder; // holds the state folder, "state"; empty when it could not be made
    pid_t meter = -1;
    uint16_t port = 0;
};

} // namespace benchsupport
