// The window's own words for a run, without a window: what a channel's flash holds, the run's
// end line, why a channel did not pass, the U of the sweep that decides it and the time the
// run has left.
#include "autocalwin/WindowText.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace autocalwin;

Q_DECLARE_METATYPE(autocal::TableState)
Q_DECLARE_METATYPE(autocal::RunStatus)
Q_DECLARE_METATYPE(autocal::Verdict)

namespace {

// A run whose channels 0, 1, ... have the verdicts `verdicts` spells ('p' pass, 'f' fail, 'c'
// conditional pass, 'x' conditional fail, 'n' not decided), then `notStarted` channels not
// started.
autocal::RunResult Run(autocal::RunStatus status, const QString &verdicts, int notStarted,
                       const QString &failure)
{
    autocal::RunResult run;
    run.status = status;
    run.failure = failure.toStdString();
    uint32_t channel = 0;
    for (const QChar v : verdicts) {
        autocal::ChannelResult c;
        c.channel = channel++;
        c.verdict = v == u'p'   ? autocal::Verdict::Pass
                    : v == u'f' ? autocal::Verdict::Fail
                    : v == u'c' ? autocal::Verdict::ConditionalPass
                    : v == u'x' ? autocal::Verdict::ConditionalFail
                                : autocal::Verdict::None;
        run.channels.push_back(c);
    }
    for (int i = 0; i < notStarted; ++i)
        run.notStarted.push_back(channel++);
    return run;
}

} // namespace

class WindowTextTest : public QObject
{
    Q_OBJECT

private slots:
    void flashWords_data();
    void flashWords();
    void runEndLine_data();
    void runEndLine();
    void channelReasonLine_data();
    void channelReasonLine();
    void decidingU_data();
    void decidingU();
    void timeLeft_data();
    void timeLeft();
};

void WindowTextTest::flashWords_data()
{
    QTest::addColumn<autocal::TableState>("state");
    QTest::addColumn<QString>("words");
    QTest::newRow("verified") << autocal::TableState::NewVerified
                              << u"new table; as-left measured"_s;
    QTest::newRow("not verified") << autocal::TableState::NewNotVerified
                                  << u"new table; not measured"_s;
    QTest::newRow("identity") << autocal::TableState::Identity << u"identity table"_s;
    QTest::newRow("unchanged") << autocal::TableState::Unchanged << u"unchanged"_s;
    QTest::newRow("unknown") << autocal::TableState::Unknown << u"unknown (a flash step failed)"_s;
}

void WindowTextTest::flashWords()
{
    QFETCH(autocal::TableState, state);
    QFETCH(QString, words);
    QCOMPARE(QString::fromUtf8(FlashWords(state)), words);
}

void WindowTextTest::runEndLine_data()
{
    QTest::addColumn<autocal::RunStatus>("status");
    QTest::addColumn<QString>("verdicts");
    QTest::addColumn<int>("notStarted");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("line");
    using autocal::RunStatus;
    // Every channel passed: the run is complete, as the command line says.
    QTest::newRow("all passed") << RunStatus::Complete << u"pppp"_s << 0 << QString()
                                << u"complete: 4 of 4 channels passed"_s;
    // A channel failed: the run finished, and says which failed.
    QTest::newRow("one failed") << RunStatus::Complete << u"ppfp"_s << 0 << QString()
                                << u"finished: 3 of 4 channels passed; channel 2 failed"_s;
    QTest::newRow("two failed") << RunStatus::Complete << u"pfpf"_s << 0 << QString()
                                << u"finished: 2 of 4 channels passed; channels 1 and 3 failed"_s;
    QTest::newRow("every one failed")
        << RunStatus::Complete << u"ffff"_s << 0 << QString()
        << u"finished: 0 of 4 channels passed; channels 0, 1, 2 and 3 failed"_s;
    QTest::newRow("the one channel failed") << RunStatus::Complete << u"f"_s << 0 << QString()
                                            << u"finished: 0 of 1 channel passed; channel 0 failed"_s;
    // A conditional pass passes, a conditional fail fails.
    QTest::newRow("every one passed conditionally")
        << RunStatus::Complete << u"cccc"_s << 0 << QString()
        << u"complete: 4 of 4 channels passed"_s;
    QTest::newRow("conditional outcomes among others")
        << RunStatus::Complete << u"pcxf"_s << 0 << QString()
        << u"finished: 2 of 4 channels passed; channels 2 and 3 failed"_s;
    // Runs that stopped say so already: the command line's words.
    QTest::newRow("aborted") << RunStatus::Aborted << u"pn"_s << 2 << u"aborted"_s
                             << u"aborted: 1 of 4 channels passed, 2 not started"_s;
    QTest::newRow("meter lost") << RunStatus::Failed << u"f"_s << 3
                                << u"the meter was lost: no answer"_s
                                << u"failed: 0 of 4 channels passed, 3 not started (the meter "
                                   u"was lost: no answer)"_s;
    QTest::newRow("could not start") << RunStatus::Failed << QString() << 0
                                     << u"records: cannot open"_s
                                     << u"failed: records: cannot open"_s;
}

void WindowTextTest::runEndLine()
{
    QFETCH(autocal::RunStatus, status);
    QFETCH(QString, verdicts);
    QFETCH(int, notStarted);
    QFETCH(QString, failure);
    QFETCH(QString, line);
    const autocal::RunResult run = Run(status, verdicts, notStarted, failure);
    QCOMPARE(QString::fromStdString(RunEndLine(run, size_t(verdicts.size() + notStarted))), line);
}

void WindowTextTest::channelReasonLine_data()
{
    QTest::addColumn<autocal::Verdict>("verdict");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("line");
    QTest::newRow("failed") << autocal::Verdict::Fail
                            << u"the meter does not follow channel 3 (it read 0 V)"_s
                            << u"Channel 3 failed: the meter does not follow channel 3 (it read "
                               u"0 V)"_s;
    QTest::newRow("failed conditionally")
        << autocal::Verdict::ConditionalFail << u"as-left error 1.02 steps, tolerance 1"_s
        << u"Channel 3 failed conditionally: as-left error 1.02 steps, tolerance 1"_s;
    QTest::newRow("passed conditionally")
        << autocal::Verdict::ConditionalPass << QString() << QString();
    QTest::newRow("not decided") << autocal::Verdict::None << u"aborted"_s
                                 << u"Channel 3 not decided: aborted"_s;
    QTest::newRow("passed") << autocal::Verdict::Pass << QString() << QString();
    QTest::newRow("not finished") << autocal::Verdict::None << QString() << QString();
}

void WindowTextTest::channelReasonLine()
{
    QFETCH(autocal::Verdict, verdict);
    QFETCH(QString, failure);
    QFETCH(QString, line);
    autocal::ChannelResult result;
    result.channel = 3;
    result.verdict = verdict;
    result.failure = failure.toStdString();
    QCOMPARE(QString::fromStdString(ChannelReasonLine(result)), line);
}

void WindowTextTest::decidingU_data()
{
    QTest::addColumn<bool>("verify");
    QTest::addColumn<QVariant>("asFoundU"); // none: not evaluated
    QTest::addColumn<QVariant>("asLeftU");
    QTest::addColumn<QVariant>("u");
    const QVariant none;
    QTest::newRow("calibration: as left")
        << false << QVariant(3.5) << QVariant(0.8) << QVariant(0.8);
    QTest::newRow("verification: as found") << true << QVariant(3.5) << none << QVariant(3.5);
    QTest::newRow("calibration stopped before as-left") << false << QVariant(3.5) << none << none;
    QTest::newRow("no figures") << true << none << none << none;
}

void WindowTextTest::decidingU()
{
    QFETCH(bool, verify);
    QFETCH(QVariant, asFoundU);
    QFETCH(QVariant, asLeftU);
    QFETCH(QVariant, u);
    autocal::ChannelResult result;
    if (asFoundU.isValid())
        result.asFoundU = asFoundU.toDouble();
    if (asLeftU.isValid())
        result.asLeftU = asLeftU.toDouble();
    const std::optional<double> got =
        DecidingU(result, verify ? autocal::Mode::Verify : autocal::Mode::Calibrate);
    QCOMPARE(got.has_value(), u.isValid());
    if (u.isValid())
        QCOMPARE(*got, u.toDouble());
}

void WindowTextTest::timeLeft_data()
{
    QTest::addColumn<int>("channelIndex"); // the channel running, 0-based
    QTest::addColumn<double>("fraction");
    QTest::addColumn<int>("elapsedMs");
    QTest::addColumn<int>("leftMs"); // -1: none
    // During the first channel the run has no pace of its own yet, however far it got.
    QTest::newRow("first reading") << 0 << 0.001 << 150 << -1;
    QTest::newRow("first channel nearly done") << 0 << 0.24 << 2000 << -1;
    // From then on: the time so far over the share done.
    QTest::newRow("second channel begun") << 1 << 0.25 << 2250 << 6750;
    QTest::newRow("half way") << 2 << 0.5 << 4000 << 4000;
    QTest::newRow("last reading") << 3 << 0.999 << 9000 << 9;
    QTest::newRow("nothing left") << 3 << 1.0 << 9000 << -1;
    QTest::newRow("no share done") << 1 << 0.0 << 500 << -1;
}

void WindowTextTest::timeLeft()
{
    QFETCH(int, channelIndex);
    QFETCH(double, fraction);
    QFETCH(int, elapsedMs);
    QFETCH(int, leftMs);
    autocal::Progress p;
    p.channelIndex = size_t(channelIndex);
    p.channelCount = 4;
    p.fraction = fraction;
    p.elapsed = std::chrono::milliseconds(elapsedMs);
    // The engine's own estimate, made from the planned times, is not taken.
    p.left = std::chrono::milliseconds(122000);
    const std::optional<std::chrono::milliseconds> left = TimeLeft(p);
    QCOMPARE(left.has_value(), leftMs >= 0);
    if (left)
        QCOMPARE(int(left->count()), leftMs);
}

QTEST_APPLESS_MAIN(WindowTextTest)
#include "WindowTextTest.moc"
