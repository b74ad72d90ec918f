// Measures the start-up of two programs on one X server, interleaved (A B A B ...):
//   startup_probe RUNS PROGRAM-A PROGRAM-B
// For each run: the time from the program's exec to the first map of its top-level window,
// the processor time the program used until then, and its resident memory (VmRSS) 300 ms
// after that map. Prints the medians of both programs and the ratios A/B. The processor time
// is the steadier figure on a busy machine, where waiting for a processor swells the elapsed
// time. Before the timed runs, one untimed run of each warms the page cache and compares
// what the two windows show, pixel by pixel, and their icons: the comparison only means
// something when B is the same window as A.
//
// The map is seen as an X event, not guessed from the program's output: this client selects
// SubstructureNotify on the root window before the program is started, so the server sends
// it a MapNotify the moment the program's top-level window is mapped (there is no window
// manager to redirect or delay the map). The window is the program's when its _NET_WM_PID is
// the child's process id. The clock starts just before the program is spawned and stops when
// the event is read.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSettle = std::chrono::milliseconds(300);
constexpr auto kMapTimeout = std::chrono::seconds(30);

[[noreturn]] void Fail(const std::string &message)
{
    std::fprintf(stderr, "startup_probe: %s\n", message.c_str());
    std::exit(1);
}

struct Sample
{
    double ms = 0;    // exec to first map
    double cpuMs = 0; // processor time of all the program's threads until the map was seen
    long rssKb = 0;   // VmRSS 300 ms after the map
};

// A window's pixels, as the server returns them.
struct Picture
{
    int width = 0;
    int height = 0;
    std::vector<unsigned long> pixels;
    bool operator==(const Picture &) const = default;
};

// What a window shows: its pixels and its icon (_NET_WM_ICON, every size).
struct Look
{
    Picture picture;
    std::vector<unsigned long> icon;
};

long ResidentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    Fail("no VmRSS for process " + std::to_string(pid));
}

// Processor time in ms of every thread of the process, from the scheduler's own account.
double ProcessorMs(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (!dir)
        Fail("cannot read " + tasks);
    double ns = 0;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream schedstat(tasks + '/' + entry->d_name + "/schedstat");
        double runNs = 0;
        if (schedstat >> runNs)
            ns += runNs;
    }
    closedir(dir);
    return ns / 1e6;
}

std::vector<unsigned long> Icon(Display *display, Window window)
{
    const Atom netWmIcon = XInternAtom(display, "_NET_WM_ICON", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::vector<unsigned long> icon;
    if (XGetWindowProperty(display, window, netWmIcon, 0, 1 << 24, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
        const auto *items = reinterpret_cast<const unsigned long *>(data);
        icon.assign(items, items + count);
        XFree(data);
    }
    return icon;
}

long WindowPid(Display *display, Window window)
{
    static const Atom netWmPid = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
        if (type == XA_CARDINAL && format == 32 && count == 1)
            pid = *reinterpret_cast<long *>(data); // Xlib hands 32-bit items over as longs
        XFree(data);
    }
    return pid;
}

Picture Grab(Display *display, Window window)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        Fail("the window went away before it could be read");
    XImage *image =
        XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image)
        Fail("cannot read the window's pixels");
    Picture picture{attributes.width, attributes.height, {}};
    picture.pixels.reserve(size_t(attributes.width) * size_t(attributes.height));
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x)
            picture.pixels.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return picture;
}

// The window's pixels once painting has settled: two reads 200 ms apart that agree.
Picture SettledPicture(Display *display, Window window)
{
    Picture last = Grab(display, window);
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Picture now = Grab(display, window);
        if (now == last)
            return now;
        last = std::move(now);
    }
    Fail("the window's pixels never settled");
}

// Starts `program`, waits for its top-level window's first map, reads its resident memory
// 300 ms later and, when `look` is given, what the window shows; then ends the program.
Sample RunOnce(Display *display, const std::string &program, Look *look)
{
    XSync(display, True); // drop the events of earlier runs

    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto start = Clock::now();
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        Fail("cannot start " + program + ": " + std::strerror(spawned));

    const int fd = ConnectionNumber(display);
    Window window = None;
    Clock::time_point mapped;
    double cpuMs = 0;
    while (window == None) {
        while (window == None && XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != MapNotify)
                continue;
            const auto seen = Clock::now();
            const double cpuSeen = ProcessorMs(pid);
            if (WindowPid(display, event.xmap.window) == pid) {
                window = event.xmap.window;
                mapped = seen;
                cpuMs = cpuSeen;
            }
        }
        if (window != None)
            break;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            Fail(program + " ended before its window was mapped (status " +
                 std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status)) + ")");
        if (Clock::now() - start > kMapTimeout) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            Fail(program + " mapped no window within 30 s");
        }
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 50);
    }

    std::this_thread::sleep_until(mapped + kSettle);
    Sample sample;
    sample.rssKb = ResidentKb(pid);
    sample.ms = std::chrono::duration<double, std::milli>(mapped - start).count();
    sample.cpuMs = cpuMs;
    if (look) {
        look->picture = SettledPicture(display, window);
        look->icon = Icon(display, window);
    }

    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return sample;
}

// The q-quantile of v, interpolating between neighbours.
double Quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    const double at = q * double(v.size() - 1);
    const size_t below = size_t(at);
    const double above = below + 1 < v.size() ? v[below + 1] : v[below];
    return v[below] + (at - double(below)) * (above - v[below]);
}

double Median(const std::vector<double> &v)
{
    return Quantile(v, 0.5);
}

// How far the load of the machine moves a ratio: the quartiles of A/B over the pairs of runs
// made one after the other.
std::string PairSpread(const std::vector<double> &a, const std::vector<double> &b)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < a.size(); ++i)
        ratios.push_back(a[i] / b[i]);
    char text[40];
    std::snprintf(text, sizeof text, "%.2f-%.2f", Quantile(ratios, 0.25), Quantile(ratios, 0.75));
    return text;
}

size_t DifferingPixels(const Picture &a, const Picture &b)
{
    if (a.width != b.width || a.height != b.height)
        return std::max(a.pixels.size(), b.pixels.size());
    size_t n = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        n += a.pixels[i] != b.pixels[i];
    return n;
}

std::string BaseName(const std::string &path)
{
    return path.substr(path.rfind('/') + 1);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4 || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: startup_probe RUNS PROGRAM-A PROGRAM-B\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const std::string programs[2] = {argv[2], argv[3]};

    Display *display = XOpenDisplay(nullptr);
    if (!display)
        Fail("no X display");
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);

    // Untimed: warms the page cache, and tells whether the two windows are the same.
    Look looks[2];
    for (int p = 0; p < 2; ++p)
        RunOnce(display, programs[p], &looks[p]);

    std::vector<double> ms[2], cpu[2], rss[2];
    for (int i = 0; i < runs; ++i)
        for (int p = 0; p < 2; ++p) {
            const Sample s = RunOnce(display, programs[p], nullptr);
            ms[p].push_back(s.ms);
            cpu[p].push_back(s.cpuMs);
            rss[p].push_back(double(s.rssKb));
        }
    XCloseDisplay(display);

    std::printf("%d runs of each, interleaved; medians\n", runs);
    std::printf("%-16s %18s %18s %26s\n", "", "exec to map (ms)", "processor (ms)",
                "VmRSS 300 ms later (KiB)");
    for (int p = 0; p < 2; ++p)
        std::printf("%-16s %18.1f %18.1f %26.0f\n", BaseName(programs[p]).c_str(), Median(ms[p]),
                    Median(cpu[p]), Median(rss[p]));
    std::printf("%-16s %17.3fx %17.3fx %25.3fx\n", "ratio", Median(ms[0]) / Median(ms[1]),
                Median(cpu[0]) / Median(cpu[1]), Median(rss[0]) / Median(rss[1]));
    std::printf("%-16s %18s %18s %26s\n", "pairs' quartiles", PairSpread(ms[0], ms[1]).c_str(),
                PairSpread(cpu[0], cpu[1]).c_str(), PairSpread(rss[0], rss[1]).c_str());

    const size_t differing = DifferingPixels(looks[0].picture, looks[1].picture);
    const bool sameIcon = looks[0].icon == looks[1].icon;
    if (differing)
        std::printf("the two windows differ in %zu of %zu pixels\n", differing,
                    looks[0].picture.pixels.size());
    if (!sameIcon)
        std::printf("the two windows have different icons\n");
    if (differing || !sameIcon) {
        std::printf("B is not the same window as A: the comparison is not fair\n");
        return 1;
    }
    std::printf("the two windows show the same pixels (%dx%d) and the same icon (%zu values)\n",
                looks[0].picture.width, looks[0].picture.height, looks[0].icon.size());
    return 0;
}
