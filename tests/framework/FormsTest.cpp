/*
 * Exercises the form framework with Qt Test. Each slot runs between init, which builds a fresh
 * TApplication and sends every error box into `boxes` as "caption|text", and cleanup, which
 * deletes the application, removes the hook and checks that no window is left open. The
 * data-driven slots check pure rules row by row: the window title taken from an executable path,
 * the full stop added to exception text, and which installed family draws a form font. The other
 * slots drive real widgets: handler exceptions reaching the default handler, close actions, the
 * main window ending Run, modal results, a fixed outer height, anchors, docking and small control
 * helpers.
 */
#include "framework/Forms.h"
#include "framework/Controls.h"
#include "tests/support/WindowSteps.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <stdexcept>

using namespace Qt::Literals::StringLiterals;
using namespace framework;

namespace {

// A utility window whose creation handler and close action are chosen by the test.
class ProbeForm : public TForm
{
public:
    explicit ProbeForm(QWidget *owner = nullptr) : TForm(owner) {}
    // Set only when FormCreate runs to its end. After a throwing creation, `created` is true while
    // this keeps its earlier value.
    bool bGoAhead = false;
    bool throwInCreate = false;
    // What FormClose hands back. caHide leaves the form alive but hidden after close; caFree has
    // it deleted, as closeActions checks.
    TCloseAction closeAction = caHide;
    bool created = false;

protected:
    void FormCreate() override
    {
        created = true;
        if (throwInCreate)
            throw Exception(u"creation failed");
        bGoAhead = true;
    }
    void FormClose(TCloseAction &Action) override { Action = closeAction; }
};

// Fails inside its constructor. CreateForm has to let that exception through and must keep no
// entry for the half-built form.
class ThrowingForm : public TForm
{
public:
    ThrowingForm() { throw Exception(u"constructor failed"); }
};

class ButtonForm : public TForm
{
public:
    // The clicked signal is wired through OnEvent to a handler that takes a TObject sender. The
    // handler records that sender and then throws, and the test expects the throw to end in the
    // error-box hook.
    ButtonForm()
    {
        button = new QPushButton(u"Go"_s, this);
        OnEvent(button, &QPushButton::clicked, this, &ButtonForm::ButtonClick);
    }
    QPushButton *button;
    TObject *sender = nullptr;
    void ButtonClick(TObject *Sender)
    {
        sender = Sender;
        throw EConvertError(u"'$X' is not a valid integer value");
    }
};

} // namespace

class FormsTest : public QObject
{
    Q_OBJECT

    QStringList boxes; // "caption|text" of every error box
    TApplication *app = nullptr;

private slots:
    // Every slot gets its own application, so forms, MainForm and the Forms list never carry over
    // between tests.
    void init()
    {
        boxes.clear();
        app = new TApplication;
        app->Initialize();
        SetErrorBoxHook([this](const QString &c, const QString &t) { boxes << c + u'|' + t; });
    }

    // The application is deleted before the window check because forms made by CreateForm are
    // expected to go with it. The tests never delete them themselves.
    void cleanup()
    {
        delete app;
        SetErrorBoxHook(nullptr);
        ExpectNoWindowLeft();
    }

    // Rows pin the rule. The last path segment is cut at its first full stop, keeps its first
    // letter as written and has the rest lowered. So "tRIM" gives "trim" and "Cal.Tool.v2" gives
    // "Cal", and dots in folder names do not count.
    void titleRule_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << u"/opt/bin/harlune-cal"_s << u"harlune-cal"_s;
        QTest::newRow("upper with extension") << u"/x/HARLUNE-CAL.EXE"_s << u"Harlune-cal"_s;
        QTest::newRow("first full stop") << u"Cal.Tool.v2"_s << u"Cal"_s;
        QTest::newRow("lower first kept") << u"/a.b/tRIM"_s << u"trim"_s;
        QTest::newRow("folder with dots") << u"/a.b/c.d/Name"_s << u"Name"_s;
    }
    void titleRule()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(TitleFromExeName(path), title);
    }

    // A full stop is added only when the text ends in a character whose code is above the full
    // stop's. '/' is just above it and gains one; ')' and '\n' are below it and stay as they are.
    // Text already ending in '.' and empty text are returned unchanged.
    void fullStopRule_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        QTest::newRow("letter") << u"'$' is not a valid integer value"_s
                                << u"'$' is not a valid integer value."_s;
        QTest::newRow("full stop") << u"Done."_s << u"Done."_s;
        QTest::newRow("line break") << u"Access is denied.\r\n"_s << u"Access is denied.\r\n"_s;
        QTest::newRow("closing parenthesis") << u"(x)"_s << u"(x)"_s;
        QTest::newRow("slash, above the full stop") << u"a/"_s << u"a/."_s;
        QTest::newRow("empty") << QString() << QString();
    }
    void fullStopRule()
    {
        QFETCH(QString, message);
        QFETCH(QString, text);
        // ExceptionBoxText takes and returns std::u16string, so the rows are converted on both
        // sides.
        QCOMPARE(QString::fromStdU16String(ExceptionBoxText(message.toStdU16String())), text);
    }

    // The requested family comes back with its own spelling when it is installed in any letter
    // case. Otherwise the first installed twin in a fixed order of preference is used; "best twin
    // first" shows that this order ignores the order of the installed list. With no twin
    // installed, the request comes back for the system to substitute.
    void formFontFamily_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("drawnWith");
        const QString ms = u"MS Sans Serif"_s;
        QTest::newRow("installed") << ms << QStringList{u"Liberation Sans"_s, ms} << ms;
        QTest::newRow("installed, other letter case")
            << ms << QStringList{u"Liberation Sans"_s, u"ms sans serif"_s} << ms;
        QTest::newRow("Arial's widths")
            << ms << QStringList{u"DejaVu Sans"_s, u"Liberation Sans"_s} << u"Liberation Sans"_s;
        QTest::newRow("best twin first")
            << ms << QStringList{u"Arial"_s, u"Arimo"_s, u"Liberation Sans"_s}
            << u"Liberation Sans"_s;
        QTest::newRow("last twin") << ms << QStringList{u"DejaVu Sans"_s, u"Arial"_s} << u"Arial"_s;
        QTest::newRow("no twin: left to the system's sans-serif")
            << ms << QStringList{u"DejaVu Sans"_s} << ms;
        QTest::newRow("nothing installed") << ms << QStringList{} << ms;
        QTest::newRow("a family without twins")
            << u"Tahoma"_s << QStringList{u"Liberation Sans"_s} << u"Tahoma"_s;
    }
    void formFontFamily()
    {
        QFETCH(QString, family);
        QFETCH(QStringList, installed);
        QFETCH(QString, drawnWith);
        QCOMPARE(FormFontFamily(family, installed), drawnWith);
    }

    // On this system, the font the forms ask for is drawn with Arial's widths, in the form
    // and in a memo that takes its own height, so texts laid out for it keep their lines.
    void formFontDrawnWithArialWidths()
    {
        // This needs the real font database. It is skipped when the requested family itself is
        // installed, since then nothing is substituted, and when the preferred twin is missing.
        const QStringList installed = QFontDatabase::families();
        if (installed.contains(u"MS Sans Serif"_s, Qt::CaseInsensitive))
            QSKIP("MS Sans Serif itself is installed");
        if (!installed.contains(u"Liberation Sans"_s))
            QSKIP("Liberation Sans is not installed (Debian: fonts-liberation2)");
        TForm form;
        form.SetFormFont(u"MS Sans Serif"_s, 11);
        auto *memo = new QPlainTextEdit(&form);
        // The memo gets its own pixel height of 20, apart from the form's 11. Both fonts must
        // still resolve to the twin at exactly those sizes.
        SetFontHeight(memo, 20);
        for (const auto &[font, height] : {std::pair{form.font(), 11}, {memo->font(), 20}}) {
            const QFontInfo drawn(font);
            QCOMPARE(drawn.family(), u"Liberation Sans"_s);
            QCOMPARE(drawn.pixelSize(), height);
        }
    }

    void handlerExceptionReachesTheDefaultHandler()
    {
        auto *form = app->CreateForm<ButtonForm>();
        form->button->click();
        QCOMPARE(form->sender, form->button);
        // The caption is the application's Title, and the handler's message has gained its full
        // stop from ExceptionBoxText's rule.
        QCOMPARE(boxes, QStringList{app->Title() + u"|'$X' is not a valid integer value."_s});
        form->button->click(); // the window goes on working
        QCOMPARE(boxes.size(), 2);
    }

    void createFormRunsTheCreationHandler()
    {
        // The first form created becomes MainForm, and every created form is listed in Forms.
        auto *first = app->CreateForm<ProbeForm>();
        auto *second = app->CreateForm<ProbeForm>();
        QVERIFY(first->created && first->bGoAhead);
        QCOMPARE(app->MainForm(), first);
        QCOMPARE(app->Forms().size(), 2);

        // Running the creation handler again on an existing form, now made to throw, tests the
        // handler path on its own, without CreateForm.
        second->throwInCreate = true;
        second->DoCreate(); // shown by the handler, creation completes
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes[0].endsWith(u"|creation failed."_s));

        // Unlike a throw from FormCreate, an exception from the constructor leaves CreateForm.
        QVERIFY_THROWS_EXCEPTION(Exception, app->CreateForm<ThrowingForm>());
        QCOMPARE(app->Forms().size(), 2); // no instance left behind
    }

    void closeActions()
    {
        auto *main = app->CreateForm<ProbeForm>();
        // QPointer becomes null when its form is deleted. That tells the caFree form, which is
        // destroyed, from the caHide form, which stays alive and only hidden.
        QPointer<ProbeForm> hidden = app->CreateForm<ProbeForm>();
        QPointer<ProbeForm> freed = app->CreateForm<ProbeForm>();
        freed->closeAction = caFree;
        main->Show();
        hidden->Show();
        freed->Show();
        hidden->close();
        freed->close();
        // caFree's deletion waits for deferred-delete events. Sending them here lets `freed` turn
        // null before the checks and takes it out of Forms, which leaves 2.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(hidden && hidden->isHidden());
        QVERIFY(!freed);
        QCOMPARE(app->Forms().size(), 2);
    }

    void mainWindowClosingEndsRun()
    {
        auto *main = app->CreateForm<ProbeForm>();
        auto *other = app->CreateForm<ProbeForm>();
        // A single-shot timer fires only once Run has entered its event loop, so the show and the
        // close happen inside Run.
        QTimer::singleShot(0, main, [&] {
            other->Show();
            main->close();
        });
        app->Run(); // returns because the main window closed
        QVERIFY(main->isHidden());
        QVERIFY(other->isHidden()); // the program's end closes every window
    }

    void showModalResults()
    {
        auto *owner = app->CreateForm<ProbeForm>();
        auto *dialog = new ProbeForm(owner);
        // ShowModal blocks in its own loop, so the result is set from a zero-delay timer that
        // fires inside it. SetModalResult ends the loop with that result and hides the dialog,
        // while closing the window instead yields mrCancel.
        QTimer::singleShot(0, dialog, [dialog] { dialog->SetModalResult(mrOk); });
        QCOMPARE(dialog->ShowModal(), mrOk);
        QVERIFY(dialog->isHidden());

        QTimer::singleShot(0, dialog, [dialog] { dialog->close(); });
        QCOMPARE(dialog->ShowModal(), mrCancel);
        delete dialog;
    }

    void constraintsFixTheOuterHeight()
    {
        auto *form = app->CreateForm<ProbeForm>();
        form->SetClientSize(300, 200);
        form->HandleNeeded();
        const int outer = form->OuterHeight();
        // Giving the maximum and the minimum the same outer height fixes it. A later resize then
        // changes only the width, which reaches 500.
        form->SetMaxOuterHeight(outer);
        form->SetMinOuterHeight(outer);
        form->resize(500, 400);
        QCOMPARE(form->OuterHeight(), outer);
        QCOMPARE(form->width(), 500);
    }

    void anchorsFollowTheParent()
    {
        QWidget parent;
        parent.resize(400, 300);
        auto *left = new QWidget, *right = new QWidget, *both = new QWidget;
        auto *all = new QWidget, *corner = new QWidget, *floating = new QWidget;
        Place(left, &parent, {10, 10, 50, 20});
        Place(right, &parent, {300, 10, 50, 20}, akRight | akTop);
        Place(both, &parent, {10, 50, 380, 20}, akLeft | akTop | akRight);
        Place(all, &parent, {10, 80, 280, 200}, akAll);
        Place(corner, &parent, {330, 270, 60, 25}, akRight | akBottom);
        Place(floating, &parent, {100, 100, 10, 10}, 0);
        // The parent grows by 100 in width and 50 in height. A right anchor moves `right` from 300
        // to 400, and left plus right stretches `both` from 380 to 480. `corner` moves by both
        // amounts, to (430, 320). `floating` has no anchors and moves by half the growth, from 100
        // to 150 and 125.
        parent.resize(500, 350);
        Realign(&parent); // the parent is hidden, so no resize event arrives
        QCOMPARE(left->geometry(), QRect(10, 10, 50, 20));
        QCOMPARE(right->geometry(), QRect(400, 10, 50, 20));
        QCOMPARE(both->geometry(), QRect(10, 50, 480, 20));
        QCOMPARE(all->geometry(), QRect(10, 80, 380, 250));
        QCOMPARE(corner->geometry(), QRect(430, 320, 60, 25));
        QCOMPARE(floating->geometry(), QRect(150, 125, 10, 10)); // keeps to the middle
    }

    void alignmentDocksInOrder()
    {
        QWidget parent;
        parent.resize(377, 157);
        auto *list = new QWidget, *panel = new QWidget, *memo = new QWidget;
        // Controls dock in the order they are aligned, each taking its edge out of the room still
        // free. The memo takes the bottom 57 of 157, so its top is at 100. The panel then takes 89
        // from the right of the 100 left, at x = 377 - 89 = 288, and the list fills 288 by 100.
        Align(memo, &parent, alBottom, 57);
        Align(panel, &parent, alRight, 89);
        Align(list, &parent, alClient);
        QCOMPARE(memo->geometry(), QRect(0, 100, 377, 57));
        QCOMPARE(panel->geometry(), QRect(288, 0, 89, 100));
        QCOMPARE(list->geometry(), QRect(0, 0, 288, 100));

        QWidget form;
        form.resize(800, 948);
        auto *top = new QWidget, *lowest = new QWidget, *above = new QWidget;
        auto *client = new QWidget;
        Align(top, &form, alTop, 481);
        Align(lowest, &form, alBottom, 41);
        // A second bottom-aligned control stacks above the first: `lowest` sits at 948 - 41 = 907
        // and `above` at 866. The client fills 481 to 866, a height of 385; after growing to 1000
        // its height is 1000 - 82 - 481 = 437.
        Align(above, &form, alBottom, 41);
        Align(client, &form, alClient);
        QCOMPARE(client->geometry(), QRect(0, 481, 800, 385));
        QCOMPARE(above->geometry(), QRect(0, 866, 800, 41));
        QCOMPARE(lowest->geometry(), QRect(0, 907, 800, 41));
        form.resize(800, 1000);
        Realign(&form);
        QCOMPARE(client->geometry(), QRect(0, 481, 800, 437));
    }

    void upperCaseEdit()
    {
        QLineEdit edit;
        SetUpperCase(&edit);
        // Letters are raised as they are typed; digits pass through as they are.
        QTest::keyClicks(&edit, u"7fe"_s);
        QCOMPARE(edit.text(), u"7FE"_s);
    }

    void memoLinesKeepTheirBlanks()
    {
        QPlainTextEdit memo;
        // Trailing spaces and empty lines, two of them at the very end, must survive the round
        // trip through the memo.
        const QStringList lines{u"first  "_s, QString(), u"third "_s, QString(), QString()};
        SetLines(&memo, lines);
        QCOMPARE(Lines(&memo), lines);
        AddLine(&memo, u"added"_s);
        QCOMPARE(Lines(&memo).size(), 6);
        QCOMPARE(Lines(&memo).last(), u"added"_s);
    }

    void beepAndPauseSeams()
    {
        int beeps = 0;
        uint32_t paused = 0;
        // While a hook is installed, Beep and Pause only call it, so the test makes no sound and
        // does not wait.
        SetBeepHook([&] { ++beeps; });
        SetPauseHook([&](uint32_t ms) { paused += ms; });
        Beep();
        Pause(1000);
        // The hooks are removed before any QCOMPARE, because a failing one returns early and would
        // leave them installed.
        SetBeepHook(nullptr);
        SetPauseHook(nullptr);
        QCOMPARE(beeps, 1);
        QCOMPARE(paused, 1000u);
    }
};

QTEST_MAIN(FormsTest)
#include "FormsTest.moc"
