// The device selection dialog and the acquisition step, against the simulated bench, and
// against a recording library of the test's own where the bench cannot give the answer.
#include "tests/support/Bench.h"
#include "framework/Controls.h"
#include "device/DetectUnit.h"
#include "device/DeviceLibrary.h"
#include "tests/support/SelectionDialog.h"
#include "tests/support/WindowSteps.h"
#include "tests/support/WindowTest.h"

#include <QApplication>
#include <QFontDatabase>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

using Lines = QMap<int, QString>; // the lines a case expects beyond "<no device ...>"
using Indices = QList<int>;

// Collects the row numbers of the selected items. With the list in single selection, this holds
// zero or one row.
Indices SelectedRows(const QListWidget *list)
{
    Indices rows;
    for (const QListWidgetItem *item : list->selectedItems())
        rows << list->row(item);
    return rows;
}

// Reads the shared DeviceCompatible flags over the 32 device indices and lists those that are set.
// The detection writes these flags, so they show which boards it accepted.
Indices CompatibleIndices()
{
    Indices on;
    for (int i = 0; i < 32; ++i)
        if (DeviceCompatible[size_t(i)])
            on << i;
    return on;
}

// The indices of a PELLUX_SIM_BOARDS list, ascending.
Indices BoardIndices(const QByteArray &boards)
{
    // An entry such as "3=0x8070:Late" gives 3. Empty pieces, from an empty list or a stray comma,
    // are skipped.
    Indices indices;
    for (const QByteArray &entry : boards.split(','))
        if (!entry.isEmpty())
            indices << entry.left(entry.indexOf('=')).toInt();
    // Sorted because a detection queries the attached boards in ascending index order, whatever
    // order the list gives them in.
    std::sort(indices.begin(), indices.end());
    return indices;
}

// The calls a detection makes, as the call log names them.
QStringList DetectionCalls(const Indices &boards)
{
    // One GetDevices, then one query for each attached index and none for empty ones. For example,
    // boards 3 and 4 give "GetDevices", "QueryDeviceInfo 3", "QueryDeviceInfo 4".
    QStringList calls{u"GetDevices"_s};
    for (int i : boards)
        calls << u"QueryDeviceInfo %1"_s.arg(i);
    return calls;
}

// Each log entry without its result.
QStringList Calls(const QStringList &log)
{
    QStringList calls;
    for (const QString &line : log)
        calls << line.section(u" -> "_s, 0, 0);
    return calls;
}

void ClickLine(QListWidget *list, int row)
{
    QListWidgetItem *item = list->item(row);
    // Scrolls first, because a row out of view, such as row 31, has a rectangle outside the
    // viewport and the click would miss it.
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
}

// A dialog as the acquisition makes it, but shown without a modal loop so that the test can
// drive it step by step.
struct Dialog
{
    TForm *owner;
    std::unique_ptr<TDetectForm> form;
    // The owner comes from the bench's application, and the form is made with it as parent.
    // windowAsDesigned checks that parentWidget() is this owner.
    explicit Dialog(Bench &bench) : owner(bench.app.CreateForm<TForm>())
    {
        form = std::make_unique<TDetectForm>(owner);
    }
    bool Show()
    {
        form->Show();
        // Waits until the window is exposed, so that clicks and focus changes reach it. Callers
        // verify the result.
        return QTest::qWaitForWindowExposed(form.get());
    }
};

// A device library of the test's own: GetDevices and QueryDeviceInfo answer what the test
// sets and record how they were called; the other operations stay bound as they were.
// One at a time; the bound table is restored when it goes.
class FakeLibrary
{
public:
    struct Reply
    {
        // 0 is success, and any other value is returned to the caller as the error.
        uint32_t result = 0;
        uint32_t pid = 0;
        QString name;              // written up to the capacity given
        // Written back into the size whatever was copied, so a reply can report more or less than
        // the name it wrote.
        uint32_t reportedSize = 0; // what the name size becomes
    };
    struct Call
    {
        uint32_t index;
        // reserved is true if either reserved pointer was passed.
        bool pid, reserved;
        bool sizeGiven, nameGiven;
        // The capacity the caller offered, or 0 when no size pointer was passed.
        uint32_t sizeIn;
    };

    // What GetDevices returns: bit n set means a board at index n.
    uint32_t mask = 0;
    QMap<uint32_t, Reply> replies;
    QList<Call> calls;

    // Saves the whole bound table before replacing two of its entries. The static current pointer
    // lets a captureless lambda and a plain function reach the instance, which is why only one may
    // exist at a time.
    FakeLibrary() : fSaved(device::BoundLibrary())
    {
        current = this;
        device::BoundLibrary().GetDevices = [] { return current->mask; };
        device::BoundLibrary().QueryDeviceInfo = &Query;
    }
    ~FakeLibrary()
    {
        // Restores every entry, including the two replaced, and drops current.
        device::BoundLibrary() = fSaved;
        current = nullptr;
    }
    FakeLibrary(const FakeLibrary &) = delete;
    FakeLibrary &operator=(const FakeLibrary &) = delete;

private:
    static uint32_t Query(uint32_t index, uint32_t *pPID, uint32_t *pNameSize, char16_t *pName,
                          uint32_t *pReserved1, uint32_t *pReserved2)
    {
        // Records the call before anything else, so calls for unknown indices and failing calls
        // appear in calls too.
        current->calls << Call{index,
                               pPID != nullptr,
                               pReserved1 || pReserved2,
                               pNameSize != nullptr,
                               pName != nullptr,
                               pNameSize ? *pNameSize : 0};
        const auto it = current->replies.constFind(index);
        if (it == current->replies.cend())
            return 55;
        // The product ID is written even when result is nonzero. This lets a test check that a
        // failing query's ID is ignored.
        if (pPID)
            *pPID = it->pid;
        // The name is written only when both the size and the name pointer are given. At most the
        // offered capacity is copied, and no terminator is added. For example, a capacity of 256
        // and a 300-character name copy 256 characters.
        if (pNameSize && pName) {
            const uint32_t n = std::min<uint32_t>(*pNameSize, uint32_t(it->name.size()));
            std::copy_n(it->name.utf16(), n, pName);
            *pNameSize = it->reportedSize;
        }
        return it->result;
    }

    static inline FakeLibrary *current = nullptr;
    device::DeviceLibrary fSaved;
};

} // namespace

class DetectFormTest : public WindowTest
{
    Q_OBJECT

private slots:
    void windowAsDesigned()
    {
        Bench bench;
        Dialog d(bench);
        TDetectForm *f = d.form.get();
        QVERIFY(d.Show());
        QCOMPARE(f->parentWidget(), d.owner);
        QCOMPARE(f->windowTitle(), u"USB Device Selection"_s);
        // The designed size. The layout checks below all derive from it.
        QCOMPARE(f->size(), QSize(377, 157));
        QCOMPARE(f->font().family(),
                 framework::FormFontFamily(u"MS Sans Serif"_s, QFontDatabase::families()));
        QCOMPARE(f->font().pixelSize(), 11);

        // The memo spans the whole width at the bottom; the panel sits on its right above
        // it, and the list takes the rest.
        QCOMPARE(f->StatusMemo->geometry(), QRect(0, 100, 377, 57));
        QCOMPARE(f->Panel1->geometry(), QRect(288, 0, 89, 100));
        QCOMPARE(f->DeviceList->geometry(), QRect(0, 0, 288, 100));
        f->resize(500, 300);
        // QTRY because the layout may settle only after the resize event has been processed.
        QTRY_COMPARE(f->StatusMemo->geometry(), QRect(0, 243, 500, 57));
        QCOMPARE(f->Panel1->geometry(), QRect(411, 0, 89, 243));
        QCOMPARE(f->DeviceList->geometry(), QRect(0, 0, 411, 243));

        QCOMPARE(f->GoButton->parentWidget(), f->Panel1);
        QCOMPARE(f->DetectButton->parentWidget(), f->Panel1);
        QCOMPARE(f->GoButton->text(), u"Go"_s);
        QCOMPARE(f->DetectButton->text(), u"Redetect"_s);
        QVERIFY(f->GoButton->geometry().bottom() < f->DetectButton->geometry().top());
        // Neither button is a default button, so Return in the list presses nothing.
        // onlyGoLeavesWithAChoice relies on this.
        for (QPushButton *b : {f->GoButton, f->DetectButton}) {
            QVERIFY(!b->isDefault());
            QVERIFY(!b->autoDefault());
        }
        QCOMPARE(f->DeviceList->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(f->StatusMemo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QVERIFY(!f->StatusMemo->isReadOnly());
        QCOMPARE(f->DeviceList->accessibleName(), u"Devices"_s);
        QCOMPARE(f->StatusMemo->accessibleName(), u"Status"_s);
        // No index is chosen until Go accepts a line.
        QCOMPARE(f->DeviceIndex, 0u);
    }

    void detectionThroughTheBench_data()
    {
        // Boards read "index=productId:name" with the name optional. An empty but non-null array
        // means no board at all, while a null one gives the bench's single board.
        QTest::addColumn<QByteArray>("boards");
        // Faults read "Call/index=error" and make that call return the error.
        QTest::addColumn<QByteArray>("faults");
        // Each expected line keyed by device index. ExpectedDialogLines fills every other index of
        // the list.
        QTest::addColumn<Lines>("lines");
        QTest::addColumn<Indices>("compatible");

        QTest::newRow("no board") << QByteArray("") << QByteArray() << Lines{} << Indices{};
        QTest::newRow("bit 0, 0x8060") << QByteArray("0=0x8060:Alpha") << QByteArray()
                                       << Lines{{0, u"0: Alpha"_s}} << Indices{0};
        QTest::newRow("bit 31, 0x807F") << QByteArray("31=0x807F:Omega") << QByteArray()
                                        << Lines{{31, u"31: Omega"_s}} << Indices{31};
        QTest::newRow("bit 31, 0x8080")
            << QByteArray("31=0x8080:Omega") << QByteArray()
            << Lines{{31, u"31: Omega <not for this sample>"_s}} << Indices{};
        QTest::newRow("0x805F") << QByteArray("7=0x805F:Low") << QByteArray()
                                << Lines{{7, u"7: Low <not for this sample>"_s}} << Indices{};
        // Without a name, the line keeps the space after the colon. A foreign board then shows two
        // spaces before its marker.
        QTest::newRow("name size 0")
            << QByteArray("4=0x8070,5=0x9000") << QByteArray()
            << Lines{{4, u"4: "_s}, {5, u"5:  <not for this sample>"_s}} << Indices{4};
        // The name is given as UTF-8 bytes, and the line must show the same characters, not the
        // bytes one by one.
        QTest::newRow("name beyond 8 bits")
            << QByteArray("2=0x8071:B\xc3\xa4nch \xc2\xb1") << QByteArray()
            << Lines{{2, u"2: B\u00e4nch \u00b1"_s}} << Indices{2};
        // A failing query shows its error in the line and leaves the board out of the compatible
        // set, though its product ID is in the family.
        QTest::newRow("query fails for a board")
            << QByteArray("0=0x8070:First,1=0x8071:Second") << QByteArray("QueryDeviceInfo/1=31")
            << Lines{{0, u"0: First"_s}, {1, u"1: <board did not answer, error 31>"_s}}
            << Indices{0};
        QTest::newRow("a mixed bench")
            << QByteArray("0=0x8070:A,2=0x1234:Other,5=0x8076:Four,31=0x807E:Last") << QByteArray()
            << Lines{{0, u"0: A"_s},
                     {2, u"2: Other <not for this sample>"_s},
                     {5, u"5: Four"_s},
                     {31, u"31: Last"_s}}
            << Indices{0, 5, 31};
    }
    void detectionThroughTheBench()
    {
        QFETCH(QByteArray, boards);
        QFETCH(QByteArray, faults);
        QFETCH(Lines, lines);
        QFETCH(Indices, compatible);

        Bench bench(boards, faults);
        // Making the dialog runs the detection at once, without Show. Setting every flag true
        // first shows any flag the detection fails to clear.
        DeviceCompatible.fill(true); // what an earlier detection may have left
        Dialog d(bench);
        TDetectForm *f = d.form.get();

        QCOMPARE(DialogLines(f->DeviceList), ExpectedDialogLines(lines));
        QCOMPARE(CompatibleIndices(), compatible);
        QCOMPARE(framework::Lines(f->StatusMemo),
                 QStringList{compatible.isEmpty() ? kNoBoardFound : kBoardsFound});
        // After the first detection, row 0 is selected even when no board is there.
        QCOMPARE(SelectedRows(f->DeviceList), Indices{0});
        // Making the dialog makes no call beyond its detection.
        QCOMPARE(Calls(bench.Log()), DetectionCalls(BoardIndices(boards)));
        QCOMPARE(bench.beeps, 0);
    }

    void redetectRebuildsEverythingAndSelectsNothing()
    {
        Bench bench("");
        Dialog d(bench);
        TDetectForm *f = d.form.get();
        QVERIFY(d.Show());
        QCOMPARE(CompatibleIndices(), Indices{});

        bench.SetBoards("3=0x8070:Late,4=0x8090:Foreign");
        // Cleared, so only the calls of the Redetect below are compared.
        bench.ClearLog();
        QTest::mouseClick(f->DetectButton, Qt::LeftButton);
        QCOMPARE(
            DialogLines(f->DeviceList),
            ExpectedDialogLines({{3, u"3: Late"_s}, {4, u"4: Foreign <not for this sample>"_s}}));
        QCOMPARE(CompatibleIndices(), Indices{3});
        QCOMPARE(framework::Lines(f->StatusMemo), QStringList{kBoardsFound});
        // Unlike the first detection, Redetect leaves nothing selected.
        QCOMPARE(SelectedRows(f->DeviceList), Indices{});
        QCOMPARE(Calls(bench.Log()), DetectionCalls({3, 4}));

        bench.SetBoards("");
        // A line selected before Redetect does not survive it.
        ClickLine(f->DeviceList, 3);
        QTest::mouseClick(f->DetectButton, Qt::LeftButton);
        QCOMPARE(DialogLines(f->DeviceList), ExpectedDialogLines({}));
        QCOMPARE(CompatibleIndices(), Indices{});
        QCOMPARE(framework::Lines(f->StatusMemo), QStringList{kNoBoardFound});
        QCOMPARE(SelectedRows(f->DeviceList), Indices{});
        QCOMPARE(bench.beeps, 0);
    }

    void go_data()
    {
        QTest::addColumn<QByteArray>("boards");
        QTest::addColumn<QByteArray>("faults");
        QTest::addColumn<bool>("redetect");
        // The row that gets a real mouse click before Go is pressed.
        QTest::addColumn<int>("line");   // clicked before "Go"; -1: none
        // The index Go must accept, or -1 when Go must refuse.
        QTest::addColumn<int>("chosen"); // -1: "Go" beeps

        const QByteArray none;
        QTest::newRow("compatible board at index 0, at once")
            << QByteArray("0=0x8070") << none << false << -1 << 0;
        // Row 0 starts selected, but no board is behind it, so Go must refuse.
        QTest::newRow("no board, line 0 as selected")
            << QByteArray("") << none << false << -1 << -1;
        QTest::newRow("foreign line")
            << QByteArray("0=0x8070,3=0x8080") << none << false << 3 << -1;
        QTest::newRow("line without a board")
            << QByteArray("0=0x8070") << none << false << 12 << -1;
        QTest::newRow("line whose board did not answer")
            << QByteArray("0=0x8070,1=0x8071") << QByteArray("QueryDeviceInfo/1=31") << false << 1
            << -1;
        QTest::newRow("after Redetect, nothing selected")
            << QByteArray("0=0x8070") << none << true << -1 << -1;
        QTest::newRow("after Redetect, compatible line 9")
            << QByteArray("0=0x8070,9=0x807F") << none << true << 9 << 9;
        QTest::newRow("compatible line 31")
            << QByteArray("0=0x8080,31=0x8060") << none << false << 31 << 31;
    }
    void go()
    {
        QFETCH(QByteArray, boards);
        QFETCH(QByteArray, faults);
        QFETCH(bool, redetect);
        QFETCH(int, line);
        QFETCH(int, chosen);

        Bench bench(boards, faults);
        Dialog d(bench);
        TDetectForm *f = d.form.get();
        QVERIFY(d.Show());
        if (redetect) {
            QTest::mouseClick(f->DetectButton, Qt::LeftButton);
            // Back to the list by keyboard: it takes a current line but selects none.
            f->DeviceList->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(f->DeviceList->hasFocus());
        }
        if (line >= 0)
            ClickLine(f->DeviceList, line);
        const QStringList before = DialogLines(f->DeviceList);

        QTest::mouseClick(f->GoButton, Qt::LeftButton);
        if (chosen >= 0) {
            QCOMPARE(f->ModalResult(), mrOk);
            QCOMPARE(f->DeviceIndex, uint32_t(chosen));
            QCOMPARE(bench.beeps, 0);
        } else {
            // On refusal, Go beeps once and changes nothing. The dialog stays open with its lines
            // and index untouched, and a second Go beeps again, so a refusal does not disable the
            // button.
            QCOMPARE(bench.beeps, 1);
            QCOMPARE(f->ModalResult(), mrNone);
            QCOMPARE(f->DeviceIndex, 0u);
            QVERIFY(f->isVisible());
            QCOMPARE(DialogLines(f->DeviceList), before);
            QTest::mouseClick(f->GoButton, Qt::LeftButton);
            QCOMPARE(bench.beeps, 2);
        }
    }

    void onlyGoLeavesWithAChoice()
    {
        Bench bench("0=0x8070,1=0x8071");
        Dialog d(bench);
        TDetectForm *f = d.form.get();
        QVERIFY(d.Show());
        ClickLine(f->DeviceList, 1);
        const QListWidgetItem *item = f->DeviceList->item(1);
        // A double-click, Return and Escape on the list must neither close the dialog nor change
        // its selection.
        QTest::mouseDClick(f->DeviceList->viewport(), Qt::LeftButton, {},
                           f->DeviceList->visualItemRect(item).center());
        QTest::keyClick(f->DeviceList, Qt::Key_Return);
        QTest::keyClick(f->DeviceList, Qt::Key_Escape);
        QCOMPARE(f->ModalResult(), mrNone);
        QCOMPARE(SelectedRows(f->DeviceList), Indices{1});
        QTest::mouseClick(f->GoButton, Qt::LeftButton);
        QCOMPARE(f->ModalResult(), mrOk);
        QCOMPARE(f->DeviceIndex, 1u);
        QCOMPARE(bench.beeps, 0);
    }

    void acquire_data()
    {
        QTest::addColumn<QByteArray>("boards"); // null: the bench's single board
        QTest::addColumn<QByteArray>("faults");
        // The deviceIndex passed into AcquireDevice.
        QTest::addColumn<uint32_t>("start");
        QTest::addColumn<int>("action"); // in the dialog; see below
        QTest::addColumn<bool>("goesOn");
        QTest::addColumn<uint32_t>("index"); // afterwards
        // Checked only when no dialog was shown, so the value in dialog rows is not used.
        QTest::addColumn<uint32_t>("pid");   // checked when no dialog was shown

        // Actions: kNoDialog, kClose (the dialog's window), kGoAtOnce, or a line for "Go".
        const QByteArray none;
        // The start value in most rows. These rows expect the automatic index, when it answers
        // with a family board, to be kept without a dialog.
        const uint32_t autoIndex = AutoDeviceIndex;
        QTest::newRow("automatic index answers")
            << none << none << autoIndex << kNoDialog << true << autoIndex << 0x8070u;
        QTest::newRow("0x8060 answers") << QByteArray("0=0x8060") << none << autoIndex << kNoDialog
                                        << true << autoIndex << 0x8060u;
        QTest::newRow("0x807F answers") << QByteArray("0=0x807F") << none << autoIndex << kNoDialog
                                        << true << autoIndex << 0x807Fu;
        QTest::newRow("0x805F refused, closed")
            << QByteArray("0=0x805F") << none << autoIndex << kClose << false << autoIndex << 0u;
        QTest::newRow("0x8080 refused, closed")
            << QByteArray("0=0x8080") << none << autoIndex << kClose << false << autoIndex << 0u;
        QTest::newRow("foreign and family boards, family one chosen")
            << QByteArray("0=0x8080,4=0x8074") << none << autoIndex << 4 << true << 4u << 0u;
        // The fault makes a QueryDeviceInfo call fail with 31, and the row expects the dialog and
        // a choice of board 6.
        QTest::newRow("query fails, board chosen")
            << QByteArray("6=0x8076") << QByteArray("QueryDeviceInfo/4294967293=31") << autoIndex
            << 6 << true << 6u << 0u;
        QTest::newRow("several boards, line 0 at once")
            << QByteArray("0=0x8070,1=0x8071") << none << autoIndex << kGoAtOnce << true << 0u
            << 0u;
        QTest::newRow("no board, closed")
            << QByteArray("") << none << autoIndex << kClose << false << autoIndex << 0u;
        // An earlier index that still answers with a family board is kept without a dialog.
        QTest::newRow("earlier choice answers")
            << QByteArray("1=0x8070,2=0x8071") << none << 2u << kNoDialog << true << 2u << 0x8071u;
        // The earlier index 5 has no board, so the dialog opens. Closing it keeps 5 and reports
        // failure.
        QTest::newRow("earlier choice gone, closed")
            << QByteArray("1=0x8070,2=0x8071") << none << 5u << kClose << false << 5u << 0u;
        QTest::newRow("earlier choice gone, another chosen")
            << QByteArray("1=0x8070,2=0x807F") << none << 5u << 2 << true << 2u << 0u;
    }
    void acquire()
    {
        QFETCH(QByteArray, boards);
        QFETCH(QByteArray, faults);
        QFETCH(uint32_t, start);
        QFETCH(int, action);
        QFETCH(bool, goesOn);
        QFETCH(uint32_t, index);
        QFETCH(uint32_t, pid);

        Bench bench(boards, faults);
        TForm *owner = bench.app.CreateForm<TForm>();

        // What the dialog looked like when it opened; checked once it is gone.
        bool seen = false;
        QWidget *seenOwner = nullptr;
        Indices seenSelection;
        if (action != kNoDialog) {
            // Runs when a modal window appears. It records the window's owner and selection, and
            // then either closes the window or clicks the row's line and Go.
            WhenModal([&](QWidget *modal) {
                seen = true;
                seenOwner = modal->parentWidget();
                auto *dialog = qobject_cast<TDetectForm *>(modal);
                if (!dialog || action == kClose) {
                    modal->close();
                    return;
                }
                seenSelection = SelectedRows(dialog->DeviceList);
                if (action >= 0)
                    ClickLine(dialog->DeviceList, action);
                QTest::mouseClick(dialog->GoButton, Qt::LeftButton);
            });
        }

        uint32_t deviceIndex = start;
        // Checked only when no dialog is shown, where it must be overwritten with the queried
        // product ID.
        uint32_t productId = 0xDEADBEEF;
        // Set to the opposite of the expected value, so the check below proves AcquireDevice
        // writes the flag either way.
        bool shown = action == kNoDialog; // the opposite of what the step must report
        const bool result = AcquireDevice(owner, deviceIndex, productId, &shown);

        QCOMPARE(result, goesOn);
        QCOMPARE(deviceIndex, index);
        QCOMPARE(shown, action != kNoDialog);
        QCOMPARE(seen, shown);
        if (seen) {
            QCOMPARE(seenOwner, owner);
            if (action != kClose)
                QCOMPARE(seenSelection, Indices{0});
        }
        if (!shown)
            QCOMPARE(productId, pid);
        // The dialog is gone from the owner and no modal window is left, whatever way it ended.
        QVERIFY(owner->findChildren<TDetectForm *>().isEmpty());
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(bench.beeps, 0);

        // One query of the index; a dialog adds its detection and nothing after it.
        QStringList calls{u"QueryDeviceInfo %1"_s.arg(start)};
        if (shown)
            calls << DetectionCalls(BoardIndices(boards));
        QCOMPARE(Calls(bench.Log()), calls);
    }

    // With no owner and no shown flag, and with the dialog preset to make no choice, the step
    // fails and leaves the index as 3.
    void acquireClosedWithoutOwnerOrShownFlag()
    {
        Bench bench;
        uint32_t deviceIndex = 3;
        uint32_t productId = 0;
        ChooseInDialog(kNoChoice);
        QVERIFY(!AcquireDevice(nullptr, deviceIndex, productId));
        QCOMPARE(deviceIndex, 3u);
        QVERIFY(!QApplication::activeModalWidget());
    }

    void whatTheLibraryIsAskedAndAnswersBeyondTheBench()
    {
        Bench bench;
        FakeLibrary fake;
        const QString longName(300, u'N');
        // Boards at indices 0, 1 and 2.
        fake.mask = 0x7;
        // A 300-character name that reports a size of 100000. The line shows 256 characters, the
        // capacity offered.
        fake.replies[0] = {0, 0x8070, longName, 100000};
        // Fails, yet writes a family product ID and a name: the line must not show them.
        fake.replies[1] = {7, 0x8071, u"Ghost"_s, 5};
        // The reported size 6 cuts the line to "Abroad", so the line follows the reported size,
        // not the length copied.
        fake.replies[2] = {0, 0x8080, u"Abroad and more"_s, 6};

        Dialog d(bench);
        TDetectForm *f = d.form.get();
        QCOMPARE(DialogLines(f->DeviceList),
                 ExpectedDialogLines({{0, u"0: "_s + QString(256, u'N')},
                                      {1, u"1: <board did not answer, error 7>"_s},
                                      {2, u"2: Abroad <not for this sample>"_s}}));
        QCOMPARE(CompatibleIndices(), Indices{0});
        QCOMPARE(fake.calls.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const FakeLibrary::Call &c = fake.calls[i];
            QCOMPARE(c.index, uint32_t(i));
            QVERIFY(c.pid && c.sizeGiven && c.nameGiven && !c.reserved);
            // Every detection query offers a name capacity of 256 and passes no reserved pointer.
            QCOMPARE(c.sizeIn, 256u);
        }

        // The acquisition asks for the product ID alone.
        fake.calls.clear();
        fake.replies[AutoDeviceIndex] = {0, 0x8075, u"Auto"_s, 4};
        uint32_t deviceIndex = AutoDeviceIndex;
        uint32_t productId = 0;
        bool shown = true;
        QVERIFY(AcquireDevice(d.owner, deviceIndex, productId, &shown));
        QVERIFY(!shown);
        QCOMPARE(productId, 0x8075u);
        QCOMPARE(fake.calls.size(), 1);
        const FakeLibrary::Call &c = fake.calls[0];
        QCOMPARE(c.index, AutoDeviceIndex);
        // The acquisition passes only the product ID pointer, with no name or size.
        QVERIFY(c.pid && !c.sizeGiven && !c.nameGiven && !c.reserved);

        // A failing query counts as no board, whatever product ID it left behind.
        fake.replies[AutoDeviceIndex] = {31, 0x8075, u"Auto"_s, 4};
        ChooseInDialog(kNoChoice);
        // With the query failing, the dialog is shown. The preset makes no choice, so the step
        // fails and the index stays at the automatic value.
        QVERIFY(!AcquireDevice(d.owner, deviceIndex, productId, &shown));
        QVERIFY(shown);
        QCOMPARE(deviceIndex, AutoDeviceIndex);
    }

private:
    // Actions for acquire_data, all negative so they cannot clash with a line to click. kGoAtOnce
    // presses Go on the line already selected, which is row 0.
    static constexpr int kNoDialog = -3;
    static constexpr int kClose = -2;
    static constexpr int kGoAtOnce = -1;
};

QTEST_MAIN(DetectFormTest)
#include "DetectFormTest.moc"
