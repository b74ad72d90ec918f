// Start-up: an exception that escapes it is shown in the error box and ends the program with
// status 1, where it would otherwise end the program without a word.
#include "app/StartUp.h"
#include "framework/Forms.h"

#include <QtTest>

#include <functional>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

// Registers std::function<int()> as a metatype so that it can be a QTest data column and be read
// back with QFETCH.
Q_DECLARE_METATYPE(std::function<int()>)

class StartUpTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every row, so the hook, which captures that row's local list, never outlives it.
    void cleanup() { framework::SetErrorBoxHook(nullptr); }

    void escapingExceptionIsShownAndEndsTheProgram_data()
    {
        QTest::addColumn<std::function<int()>>("startUp");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("boxes"); // caption, then text

        const QString title = u"startup_test"_s;
        QTest::newRow("finished start-up")
            << std::function<int()>([] { return 0; }) << 0 << QStringList{};
        // The exception's text comes back with a full stop added, as it does for a
        // std::exception's what().
        QTest::newRow("the program's exception")
            << std::function<int()>([]() -> int { throw Exception(u"No room for the launcher"); })
            << 1 << QStringList{title, u"No room for the launcher."_s};
        QTest::newRow("a standard exception")
            << std::function<int()>([]() -> int { throw std::runtime_error("Out of handles"); })
            << 1 << QStringList{title, u"Out of handles."_s};
        // A thrown value that is not an exception still gives status 1, with a fixed text.
        QTest::newRow("anything else") << std::function<int()>([]() -> int { throw 42; }) << 1
                                       << QStringList{title, u"Unknown exception."_s};
    }
    void escapingExceptionIsShownAndEndsTheProgram()
    {
        QFETCH(std::function<int()>, startUp);
        QFETCH(int, status);
        QFETCH(QStringList, boxes);

        QStringList shown;
        framework::SetErrorBoxHook(
            [&](const QString &caption, const QString &text) { shown << caption << text; });
        // argv is built from writable arrays because it must be char ** and end in a null pointer.
        int argc = 1;
        char name[] = "harlune-cal";
        char *argv[] = {name, nullptr};
        // A start-up that returns normally passes its own status through and shows no box.
        QCOMPARE(startup::RunReportingFailures(argc, argv, startUp), status);
        QCOMPARE(shown, boxes);
    }
};

QTEST_MAIN(StartUpTest)
#include "StartUpTest.moc"
