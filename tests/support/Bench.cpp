#include "tests/support/Bench.h"

#include "device/DeviceLibrary.h"
#include "tests/support/TestSystem.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>

namespace {

void BindSimulatorOnce()
{
    static bool bound = false;
    if (bound)
        return;
    if (const platform::Result<void> b = device::BindDeviceLibrary(SIMULATOR_LIBRARY); !b)
        qFatal("cannot bind the simulator: %s", b.Reason().c_str());
    bound = true;
}

} // namespace

Bench::Bench(const char *boards)
{
    BindSimulatorOnce();
    fStartDirectory = QDir::currentPath();
    SetVariable("PELLUX_SIM_STATE", QFile::encodeName(fState.path()).constData());
    fLogPath = fWork.filePath(QStringLiteral("calls.log"));
    SetVariable("PELLUX_SIM_LOG", QFile::encodeName(fLogPath).constData());
    SetBoards(boards);
    SetFaults(nullptr);
    app.Initialize();
    framework::SetBeepHook([this] { ++beeps; });
    framework::SetErrorBoxHook(
        [this](const QString &, const QString &text) { errorBoxes << text; });
    framework::SetPauseHook([this](uint32_t ms) {
        pauses << ms;
        if (onPause)
            onPause();
    });
}

Bench::~Bench()
{
    const auto forms = app.Forms();
    for (TForm *f : forms)
        delete f;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    framework::SetBeepHook(nullptr);
    framework::SetErrorBoxHook(nullptr);
    framework::SetPauseHook(nullptr);
    for (const char *name :
         {"PELLUX_SIM_BOARDS", "PELLUX_SIM_FAIL", "PELLUX_SIM_LOG", "PELLUX_SIM_STATE"})
        SetVariable(name, nullptr);
    QDir::setCurrent(fStartDirectory);
}

Bench::Bench(const QByteArray &boards, const QByteArray &faults)
    : Bench(boards.isNull() ? nullptr : boards.constData())
{
    SetFaults(faults.isEmpty() ? nullptr : faults.constData());
}

void Bench::SetBoards(const char *boards)
{
    SetVariable("PELLUX_SIM_BOARDS", boards);
}

void Bench::SetFaults(const char *rules)
{
    SetVariable("PELLUX_SIM_FAIL", rules);
}

QStringList Bench::Log() const
{
    QFile f(fLogPath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // File names are logged as the library received them, in the system's 8-bit code page.
    QStringList lines = QString::fromLocal8Bit(f.readAll()).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void Bench::ClearLog()
{
    QFile::remove(fLogPath);
}

QString Bench::Tool(const QStringList &arguments, int *exitCode) const
{
    QProcess p;
    p.start(QStringLiteral(SIMULATOR_TOOL), arguments);
    p.waitForFinished(30000);
    if (exitCode)
        *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

double Bench::Measure(int index, int channel) const
{
    int code = -1;
    const QString out =
        Tool({QStringLiteral("measure"), QString::number(index), QString::number(channel)}, &code);
    bool ok = false;
    const double v = out.toDouble(&ok);
    if (code != 0 || !ok)
        qFatal("pellux-sim measure failed: %s", qPrintable(out));
    return v;
}

QByteArray FallingTable()
{
    QByteArray file;
    file.reserve(65536 * 7);
    for (int i = 0; i < 65536; ++i)
        file += QStringLiteral("$%1\r\n").arg(65535 - i, 4, 16, QChar(u'0')).toUpper().toLatin1();
    return file;
}

void WhenModal(std::function<void(QWidget *modal)> action)
{
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            action(modal);
        }
    });
    timer->start();
}
