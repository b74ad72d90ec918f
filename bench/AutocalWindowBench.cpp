// Whether harlune-autocal's window stays responsive while a whole board is calibrated: the
// real AutocalWindow, set up as a user sets it up (board, range, the meter's resource typed,
// every channel, scanner routing), runs a board on the simulated bench against the simulated
// meter at zero integration time (pellux-sim meter --time-scale 0), so its worker reports
// points as fast as the engine makes them. Meanwhile every event the window's thread begins
// is timestamped, with a 1 ms precise timer running so that the thread always has something
// to do. The figures are the longest gap between the starts of two such events and the 99th
// percentile of the gaps; the floor is the same measurement with the window idle, made right
// after each run for as long as the run took. Goal: the longest gap of a run under 20 ms.
// For the longest gaps, the event that opened each is named with its handling time, the
// processor time it took, and how often the thread waited or lost the processor meanwhile:
// that tells work of the window's from a wait for a disk or for a busy machine's processor.
//   autocalwin_bench [--channels 4|8|12|16] [--runs N]      (default: 16 channels, 5 runs)
// The runs follow one another in the same window, as a technician calibrates one board after
// another; the first is the first run of a freshly opened window.
//
// A plain main, not Google Benchmark: the figures are not a time per iteration but the
// extremes of one stream of events, each run set against a floor measured right after it,
// and the window needs the application's event loop around the whole run.
#include "autocalwin/AutocalWindow.h"
#include "records/Database.h"
#include "device/DeviceLibrary.h"
#include "autocalwin/SetupPanel.h"
#include "bench/SimulatedMeter.h"
#include "records/Store.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMetaEnum>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <utility>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kGoalMs = 20.0;
constexpr int kTickMs = 1;
// How long the run's log goes on after its end, and the pause before the idle floor.
constexpr int kTailMs = 50;
// A run that has not ended by then is stuck: the bench says so instead of waiting for ever.
constexpr int kRunLimitMs = 300000;

// The product IDs of the bench's boards by channel count (simulator/README.md).
struct BoardKind
{
    int channels;
    const char *boards; // PELLUX_SIM_BOARDS
};
constexpr BoardKind kBoards[] = {
    {4, "0=0x8076"},
    {8, "0=0x8074"},
    {12, "0=0x8072"},
    {16, "0=0x8070"},
};

// What the calling thread has had so far: processor time, and the times it gave the processor
// up waiting (for a lock, a file, a reply) or had it taken by another thread or process. The
// difference over a handler tells what the handler cost from what it waited for.
struct ThreadUse
{
    Clock::duration processor{};
    long waits = 0;
    long preempted = 0;
};

ThreadUse ThreadNow()
{
    ThreadUse u;
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    u.processor = std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
#ifdef RUSAGE_THREAD
    rusage r{};
    getrusage(RUSAGE_THREAD, &r);
    u.waits = r.ru_nvcsw;
    u.preempted = r.ru_nivcsw;
#endif
    return u;
}

// One event the window's thread began outside any other event: when it began, how long its
// handling took (elapsed and processor time), and what it was.
struct Dispatch
{
    Clock::time_point start;
    Clock::duration took{};
    Clock::duration processor{};
    long waits = 0;     // the times the thread waited during the handling
    long preempted = 0; // the times the processor was taken from it
    QEvent::Type type = QEvent::None;
    const QObject *receiver = nullptr; // compared only: it may be gone when the log is read
    const char *receiverClass = nullptr;
};

// The application, logging every event its own thread begins at the outermost level while
// recording. Events sent from within the handling of another (a paint sent to each child
// widget, say) are part of that event's time, not events of their own: what a user waits
// for is the loop's return to the next event. Other threads' events pass through untouched.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;

    void Begin()
    {
        fLog.clear();
        fLog.reserve(size_t(1) << 16);
        fRecording = true;
        fBegun = ThreadNow().processor;
    }
    std::vector<Dispatch> End()
    {
        fRecording = false;
        fBusy = ThreadNow().processor - fBegun;
        return std::exchange(fLog, {});
    }
    // The processor time the thread used between Begin and End.
    Clock::duration Busy() const { return fBusy; }

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (QThread::currentThread() != thread() || !fRecording || fDepth > 0 || !receiver)
            return QApplication::notify(receiver, event);
        Dispatch d;
        d.type = event->type();
        d.receiver = receiver;
        d.receiverClass = receiver->metaObject()->className();
        const ThreadUse before = ThreadNow();
        d.start = Clock::now();
        ++fDepth;
        struct Leave
        {
            int &depth;
            ~Leave() { --depth; }
        } leave{fDepth};
        const bool handled = QApplication::notify(receiver, event);
        d.took = Clock::now() - d.start;
        const ThreadUse after = ThreadNow();
        d.processor = after.processor - before.processor;
        d.waits = after.waits - before.waits;
        d.preempted = after.preempted - before.preempted;
        fLog.push_back(d);
        return handled;
    }

private:
    std::vector<Dispatch> fLog;
    bool fRecording = false;
    int fDepth = 0;
    Clock::duration fBegun{}, fBusy{};
};

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The gaps between the starts of consecutive events of a log.
struct Gaps
{
    size_t events = 0;
    double longestMs = 0;
    double p99Ms = 0;
    size_t overGoal = 0;
    std::vector<size_t> longestFirst; // indices i of the gaps (i, i+1), longest first
    // The event whose handling took the most processor time: the part of a gap that a faster
    // or idler machine does not take away.
    double mostProcessorMs = 0;
    size_t mostProcessorAt = 0;
};

Gaps Measure(const std::vector<Dispatch> &log)
{
    Gaps g;
    g.events = log.size();
    if (log.size() < 2)
        return g;
    std::vector<double> ms(log.size() - 1);
    for (size_t i = 0; i + 1 < log.size(); ++i)
        ms[i] = Ms(log[i + 1].start - log[i].start);
    g.longestFirst.resize(ms.size());
    for (size_t i = 0; i < ms.size(); ++i)
        g.longestFirst[i] = i;
    std::sort(g.longestFirst.begin(), g.longestFirst.end(),
              [&ms](size_t a, size_t b) { return ms[a] > ms[b]; });
    g.longestMs = ms[g.longestFirst.front()];
    // Nearest rank: the smallest gap that at least 99 % of the gaps do not exceed.
    const size_t rank = (ms.size() * 99 + 99) / 100;
    g.p99Ms = ms[g.longestFirst[ms.size() - rank]];
    g.overGoal = size_t(std::count_if(ms.begin(), ms.end(), [](double v) { return v > kGoalMs; }));
    for (size_t i = 0; i < log.size(); ++i)
        if (Ms(log[i].processor) > g.mostProcessorMs) {
            g.mostProcessorMs = Ms(log[i].processor);
            g.mostProcessorAt = i;
        }
    return g;
}

size_t CountTo(const std::vector<Dispatch> &log, const QObject *receiver, QEvent::Type type)
{
    return size_t(std::count_if(log.begin(), log.end(), [&](const Dispatch &d) {
        return d.receiver == receiver && d.type == type;
    }));
}

const char *TypeName(QEvent::Type type)
{
    const char *name = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
    return name ? name : "user event";
}

void PrintEvent(const char *lead, const Dispatch &d, Clock::time_point start)
{
    std::printf("  %s at %6.3f s: %s to %s, handled in %.2f ms (%.2f ms of processor, waited "
                "%ld times, preempted %ld times)\n",
                lead, Ms(d.start - start) / 1000, TypeName(d.type), d.receiverClass, Ms(d.took),
                Ms(d.processor), d.waits, d.preempted);
}

// What the thread was doing in the longest gaps of a log: a gap is the handling of the event
// that opened it plus the time the loop took to begin the next.
void PrintLongestGaps(const char *title, const std::vector<Dispatch> &log, const Gaps &gaps,
                      Clock::time_point start)
{
    std::printf("%s\n", title);
    for (size_t k = 0; k < std::min<size_t>(3, gaps.longestFirst.size()); ++k) {
        const size_t i = gaps.longestFirst[k];
        char lead[32];
        std::snprintf(lead, sizeof lead, "%6.2f ms gap", Ms(log[i + 1].start - log[i].start));
        PrintEvent(lead, log[i], start);
    }
    if (!log.empty())
        PrintEvent("most processor", log[gaps.mostProcessorAt], start);
}

// Runs the application's loop, with the 1 ms timer ticking, until `done` says so or `limitMs`
// has passed. False on the limit.
template <typename Done> bool RunLoop(QTimer &ticker, int limitMs, Done done)
{
    QEventLoop loop;
    bool ended = false;
    const auto start = Clock::now();
    const auto connection = QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        if (done())
            ended = true;
        if (ended || Ms(Clock::now() - start) >= limitMs)
            loop.quit();
    });
    loop.exec();
    QObject::disconnect(connection);
    return ended;
}

// One run and its floor.
struct Measured
{
    Clock::time_point start;
    Clock::duration took{};
    QString summary; // the status line's first line
    size_t points = 0;
    size_t queuedCalls = 0;
    std::vector<Dispatch> runLog, idleLog;
    Gaps during, idle;
    // The processor time the window's thread used in the run and in its floor.
    Clock::duration runBusy{}, idleBusy{};
};

// The points the window was told of in the run `runId`: the recorder hears the same observer
// calls as the window, and the records keep every one of them.
size_t RecordedPoints(const QString &runId)
{
    records::DatabaseTarget target;
    QString error;
    records::Store store;
    records::RunRecord run;
    if (!records::ParseDatabase(QString(), target, error) || !store.Open(target, error) ||
        !store.LoadRun(runId, run, error)) {
        std::fprintf(stderr, "autocalwin_bench: records: %s\n", qPrintable(error));
        return 0;
    }
    size_t points = 0;
    for (const records::ChannelRecord &c : run.channels)
        points += c.points.size();
    return points;
}

// A run from the click on Start to the window's handling of the run's end (its duration) and
// the paint that shows it; then the window idle as long. False when the run did not start or did
// not end.
bool MeasureRun(TimedApplication &app, autocalwin::AutocalWindow &window, QTimer &ticker,
                Measured &m)
{
    app.Begin();
    m.start = Clock::now();
    QTest::mouseClick(window.StartButton, Qt::LeftButton);
    if (!window.Running()) {
        app.End();
        std::fprintf(stderr, "autocalwin_bench: the run did not start: %s\n",
                     qPrintable(window.StatusLabel->text()));
        return false;
    }
    const bool ended = RunLoop(ticker, kRunLimitMs, [&] { return !window.Running(); });
    m.took = Clock::now() - m.start;
    // The window shows the run's end at its next paint: that belongs to the run.
    RunLoop(ticker, kTailMs, [] { return false; });
    m.runLog = app.End();
    m.runBusy = app.Busy();
    if (!ended) {
        window.Abort();
        RunLoop(ticker, 10000, [&] { return !window.Running(); });
        std::fprintf(stderr, "autocalwin_bench: the run did not end within %d s\n",
                     kRunLimitMs / 1000);
        return false;
    }
    m.summary = window.StatusLabel->text().section(u'\n', 0, 0);

    RunLoop(ticker, kTailMs, [] { return false; });
    app.Begin();
    RunLoop(ticker, int(Ms(m.took)) + kTailMs, [] { return false; });
    m.idleLog = app.End();
    m.idleBusy = app.Busy();

    m.points = RecordedPoints(window.LastRunId());
    m.queuedCalls = CountTo(m.runLog, &window, QEvent::MetaCall);
    m.during = Measure(m.runLog);
    m.idle = Measure(m.idleLog);
    return true;
}

int Usage()
{
    std::fprintf(stderr, "usage: autocalwin_bench [--channels 4|8|12|16] [--runs N]\n");
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    int channels = 16;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--channels") == 0 && i + 1 < argc)
            channels = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else
            return Usage();
    }
    const BoardKind *board = nullptr;
    for (const BoardKind &b : kBoards)
        if (b.channels == channels)
            board = &b;
    if (!board || runs < 1)
        return Usage();

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The bench's state, the window's settings and its records in a folder of this run.
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "autocalwin_bench: cannot make a folder: %s\n",
                     qPrintable(folder.errorString()));
        return 1;
    }
    qputenv("PELLUX_SIM_STATE", folder.filePath(u"state"_s).toLocal8Bit());
    qputenv("PELLUX_SIM_BOARDS", board->boards);
    for (const char *name :
         {"PELLUX_SIM_FAIL", "PELLUX_SIM_LOG", "PELLUX_SIM_ANALOG", "PELLUX_SIM_WEAK"})
        qunsetenv(name);
    qputenv("XDG_CONFIG_HOME", folder.filePath(u"config"_s).toLocal8Bit());
    qputenv("XDG_DATA_HOME", folder.filePath(u"data"_s).toLocal8Bit());

    if (const platform::Result<void> bound = device::BindDeviceLibrary(PELLUX_LIBRARY_PATH); !bound) {
        std::fprintf(stderr, "autocalwin_bench: %s\n", bound.Reason().c_str());
        return 1;
    }
    // Started before the application's threads exist: the meter is a forked child.
    uint16_t port = 0;
    const pid_t meterPid = benchsupport::StartSimulatedMeter("0", port);
    struct MeterGuard
    {
        pid_t pid;
        ~MeterGuard() { benchsupport::StopSimulatedMeter(pid); }
    } meterGuard{meterPid};
    if (meterPid < 0 || port == 0) {
        std::fprintf(stderr, "autocalwin_bench: pellux-sim meter did not start\n");
        return 1;
    }
    const QString resource = u"TCPIP::127.0.0.1::%1::SOCKET"_s.arg(port);

    TimedApplication app(argc, argv);
    QApplication::setOrganizationName(u"harlune-cal"_s);
    QApplication::setApplicationName(u"harlune-autocal-bench"_s);

    autocalwin::AutocalWindow window;
    // As the tests run it: no settle pauses, so nothing but the engine paces the points.
    window.BaseSettings.settle = std::chrono::milliseconds(0);
    window.BaseSettings.pointSettle = std::chrono::milliseconds(0);
    window.show();
    QApplication::setActiveWindow(&window);
    if (!QTest::qWaitForWindowExposed(&window) ||
        !QTest::qWaitFor([&] { return int(window.Setup->ChannelChecks.size()) == channels; },
                         10000)) {
        std::fprintf(stderr, "autocalwin_bench: the window did not find the %d-channel board\n",
                     channels);
        return 1;
    }

    // The set-up, as a user makes it.
    window.Setup->BoardCombo->setCurrentIndex(window.Setup->BoardCombo->findData(0u));
    window.Setup->RangeCombo->setCurrentIndex(window.Setup->RangeCombo->findText(u"±5V"_s));
    window.Setup->MeterCombo->lineEdit()->clear();
    QTest::keyClicks(window.Setup->MeterCombo->lineEdit(), resource);
    window.Setup->RoutingCombo->setCurrentIndex(autocalwin::ScannerRouting);
    window.Setup->RoutingEdit->clear(); // scanner channel 101 + channel
    for (QCheckBox *box : window.Setup->ChannelChecks)
        if (!box->isChecked())
            QTest::mouseClick(box, Qt::LeftButton);

    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(kTickMs);
    ticker.start();
    // Whatever the set-up left for the loop (paints, the combo's completer) is done before
    // the clock starts.
    RunLoop(ticker, 300, [] { return false; });

    std::printf("harlune-autocal window, %d-channel board, ±5V, scanner routing, simulated meter "
                "at --time-scale 0, no settle pauses; gaps between the events of the window's "
                "thread, in ms\n",
                channels);
    const char *row = "%-4s %8s %6s %6s | %7s %7s %5s %9s %9s | %7s %7s %9s | %7s\n";
    std::printf(row, "run", "duration", "points", "events", "longest", "p99", "gaps", "most in",
                "thread", "idle", "idle", "thread", "longest");
    std::printf(row, "", "(s)", "", "", "gap", "", ">20ms", "one event", "processor", "longest",
                "p99", "processor", "/ idle");
    std::vector<Measured> measured;
    bool allComplete = true;
    for (int r = 0; r < runs; ++r) {
        Measured m;
        if (!MeasureRun(app, window, ticker, m))
            return 1;
        allComplete = allComplete && m.summary.startsWith(u"complete"_s);
        std::printf("%-4d %8.2f %6zu %6zu | %7.2f %7.3f %5zu %9.2f %9.1f | %7.2f %7.3f %9.1f | "
                    "%6.2fx\n",
                    r + 1, Ms(m.took) / 1000, m.points, m.during.events, m.during.longestMs,
                    m.during.p99Ms, m.during.overGoal, m.during.mostProcessorMs, Ms(m.runBusy),
                    m.idle.longestMs, m.idle.p99Ms, Ms(m.idleBusy),
                    m.during.longestMs / m.idle.longestMs);
        measured.push_back(std::move(m));
    }
    ticker.stop();

    std::printf("(most in one event: the processor time of the costliest event; thread processor: "
                "the window thread's processor time over the run, or over its floor; the run's "
                "events come closer together than the floor's 1 ms ticks, so the two p99s are "
                "not compared)\n");
    const Measured &last = measured.back();
    std::printf("run %zu: %s; the window handled %zu queued calls from its worker\n",
                measured.size(), qPrintable(last.summary), last.queuedCalls);
    const auto worst = std::max_element(measured.begin(), measured.end(),
                                        [](const Measured &a, const Measured &b) {
                                            return a.during.longestMs < b.during.longestMs;
                                        });
    const std::string title = "longest gaps of run " +
                              std::to_string(worst - measured.begin() + 1) +
                              ", and the event that opened each:";
    PrintLongestGaps(title.c_str(), worst->runLog, worst->during, worst->start);
    PrintLongestGaps("longest gaps of its idle floor:", worst->idleLog, worst->idle,
                     worst->idleLog.empty() ? worst->start : worst->idleLog.front().start);
    if (measured.size() > 1) {
        std::vector<double> longest;
        for (const Measured &m : measured)
            longest.push_back(m.during.longestMs);
        std::sort(longest.begin(), longest.end());
        std::printf("median of the runs' longest gaps: %.2f ms\n", longest[longest.size() / 2]);
    }
    std::printf("goal, the longest gap of every run under %.0f ms: %s (%.2f ms at worst)\n",
                kGoalMs, worst->during.longestMs < kGoalMs ? "met" : "NOT met",
                worst->during.longestMs);

    window.close();
    return allComplete ? 0 : 1;
}
