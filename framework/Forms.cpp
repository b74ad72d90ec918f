/*
 * Implements the application object and the form base class. TApplication keeps the forms it owns
 * in a list and treats the first one adopted as the main window; each form's destructor takes
 * itself off that list. Event handlers run through Guard, whose failures reach HandleException,
 * which shows an error box captioned with the application title. ShowModal runs a nested event
 * loop, and SetModalResult, closeEvent and the destructor can each quit it. Beep, Pause and the
 * error box check a process-wide test hook first, each held in a function-local static.
 */
#include "framework/Forms.h"

#include "platform/Platform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMessageBox>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>

TApplication *Application = nullptr;

namespace framework {
namespace {

BeepHook &beepHook()
{
    // A function-local static exists on first use, whatever order the program's statics are
    // initialised in; an empty function means no hook is installed.
    static BeepHook hook;
    return hook;
}

ErrorBoxHook &errorBoxHook()
{
    static ErrorBoxHook hook;
    return hook;
}

PauseHook &pauseHook()
{
    static PauseHook hook;
    return hook;
}

QString applicationTitle()
{
    // Falls back to the executable's name when no TApplication exists, so an error raised outside
    // its lifetime still gets a caption.
    if (Application)
        return Application->Title();
    return TitleFromExeName(QCoreApplication::applicationFilePath());
}

} // namespace

void SetBeepHook(BeepHook hook)
{
    beepHook() = std::move(hook);
}

void SetErrorBoxHook(ErrorBoxHook hook)
{
    errorBoxHook() = std::move(hook);
}

void SetPauseHook(PauseHook hook)
{
    pauseHook() = std::move(hook);
}

void Beep()
{
    if (beepHook()) {
        beepHook()();
        return;
    }
    // When platform::DefaultBeep reports false, Qt's own beep is used instead.
    if (!platform::DefaultBeep(0))
        QApplication::beep();
}

void Pause(uint32_t milliseconds)
{
    if (pauseHook()) {
        pauseHook()(milliseconds);
        return;
    }
    platform::SleepMs(milliseconds);
}

String ExceptionBoxText(const String &message)
{
    String text = message;
    // Compares code units. "Disk full" becomes "Disk full."; text ending in '.', '!' or ',' is
    // left alone, because their codes are not above that of '.'; "Really?" becomes "Really?.". An
    // empty message stays empty.
    if (!text.empty() && text.back() > u'.')
        text.push_back(u'.');
    return text;
}

void HandleException(const String &message) noexcept
{
    try {
        const QString caption = applicationTitle();
        const QString text = QString::fromStdU16String(ExceptionBoxText(message));
        if (errorBoxHook()) {
            errorBoxHook()(caption, text);
            return;
        }
        // Parented to the active window, if there is one; exec blocks in the box's own loop until
        // OK is pressed.
        QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok,
                        QApplication::activeWindow());
        box.exec();
    } catch (...) {
        // The handler itself must never let an exception escape into the event loop.
    }
}

QString FormFontFamily(const QString &family, const QStringList &installed)
{
    // An installed family is returned as it was given, so its letter case is kept.
    if (installed.contains(family, Qt::CaseInsensitive))
        return family;
    // Windows' family, and the families with its character widths, best first.
    static const struct
    {
        const char *family;
        const char *sameWidths;
    } twins[] = {
        {"MS Sans Serif", "Liberation Sans"},
        {"MS Sans Serif", "Arimo"},
        {"MS Sans Serif", "Arial"},
    };
    // The table order sets the preference. For "ms sans serif" with only Arimo and Arial
    // installed, the first pair is skipped and "Arimo" is returned.
    for (const auto &t : twins)
        if (family.compare(QLatin1StringView(t.family), Qt::CaseInsensitive) == 0 &&
            installed.contains(QLatin1StringView(t.sameWidths), Qt::CaseInsensitive))
            return QString::fromLatin1(t.sameWidths);
    return family;
}

QString TitleFromExeName(const QString &exePath)
{
    QString name = exePath;
    qsizetype sep = -1;
    // Takes the last position of any separator the platform knows, so a path that mixes separators
    // still yields only the file name. When none is found, sep stays -1 and mid(0) keeps the whole
    // text.
    for (const char16_t separator : platform::PathSeparators())
        sep = std::max(sep, name.lastIndexOf(QChar(separator)));
    name = name.mid(sep + 1);
    // Cuts at the first dot, not the last: "/opt/tool.v2.bin" gives "tool".
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    // "EDITOR.EXE" gives "Editor". A name of one character is returned unchanged.
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

} // namespace framework

// ---- TApplication --------------------------------------------------------------------

TApplication::TApplication()
{
    Application = this;
}

TApplication::~TApplication()
{
    // Destroy every window the application still owns; each one's destructor takes it off
    // the list.
    while (!fForms.isEmpty())
        delete fForms.takeLast();
    // Clears the global only while it still points here, so destroying this object cannot clear
    // the pointer to a TApplication constructed later.
    if (Application == this)
        Application = nullptr;
}

void TApplication::Initialize()
{
    // The main window's closing ends the program, not the last visible window's.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TApplication::Adopt(TForm *form)
{
    fForms.append(form);
    // fMainForm is a QPointer, so it reads null once the main form is destroyed, and the next form
    // adopted becomes the main window.
    if (!fMainForm)
        fMainForm = form;
}

void TApplication::Release(TForm *form)
{
    fForms.removeAll(form);
}

QList<TForm *> TApplication::Forms() const
{
    return fForms;
}

void TApplication::Run()
{
    if (fMainForm)
        fMainForm->Show();
    // If Terminate ran before Run, for example from a creation handler, the event loop is never
    // entered.
    if (!fTerminated)
        QApplication::exec();
}

void TApplication::ProcessMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::Terminate()
{
    fTerminated = true;
    QCoreApplication::quit();
}

QString TApplication::ExeName() const
{
    return QCoreApplication::applicationFilePath();
}

QString TApplication::Title() const
{
    return framework::TitleFromExeName(ExeName());
}

// ---- TForm ---------------------------------------------------------------------------

TForm::TForm(QWidget *owner) : QWidget(owner, owner ? Qt::Dialog : Qt::Window)
{
    // Closing never deletes the window by itself; closeEvent decides whether the window is freed,
    // through deleteLater.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

TForm::~TForm()
{
    // A form destroyed while ShowModal is waiting on it ends that nested loop.
    if (fModalLoop)
        fModalLoop->quit();
    if (Application)
        Application->Release(this);
}

void TForm::DoCreate()
{
    framework::Guard([this] { FormCreate(); });
}

void TForm::Show()
{
    show();
    raise();
    activateWindow();
}

int TForm::ShowModal()
{
    // Reset first, so a result left over from an earlier display cannot end this one at once.
    fModalResult = mrNone;
    setWindowModality(Qt::ApplicationModal);
    show();
    activateWindow();
    QEventLoop loop;
    fModalLoop = &loop;
    // A handler run during show() or activateWindow() may already have set a result or closed the
    // window; the loop is entered only when neither has happened.
    if (fModalResult == mrNone && isVisible())
        loop.exec(QEventLoop::DialogExec);
    // Cleared before hide, so a close event arriving from here on is no longer handled as a modal
    // close.
    fModalLoop = nullptr;
    hide();
    setWindowModality(Qt::NonModal);
    return fModalResult;
}

void TForm::SetModalResult(int result)
{
    fModalResult = result;
    // Setting mrNone keeps the dialog open; any other value ends ShowModal's loop.
    if (result != mrNone && fModalLoop)
        fModalLoop->quit();
}

void TForm::HandleNeeded()
{
    (void)winId();
}

void TForm::SetClientSize(int width, int height)
{
    resize(width, height);
}

void TForm::SetFormFont(const QString &family, int pixelHeight)
{
    // The family is chosen here rather than left to Qt's substitution: a family Qt does not
    // find costs it a search through fontconfig's fallbacks first, at every start.
    QFont f(framework::FormFontFamily(family, QFontDatabase::families()));
    f.setPixelSize(pixelHeight);
    setFont(f);
}

int TForm::FrameExtraHeight() const
{
    // frameGeometry includes the title bar and borders. max keeps the result from going below 0.
    return std::max(0, frameGeometry().height() - geometry().height());
}

int TForm::OuterHeight() const
{
    return height() + FrameExtraHeight();
}

void TForm::SetMaxOuterHeight(int h)
{
    // With a 30-pixel frame, an outer limit of 400 caps the widget at 370; 0 or less lifts the
    // limit.
    setMaximumHeight(h > 0 ? h - FrameExtraHeight() : QWIDGETSIZE_MAX);
}

void TForm::SetMinOuterHeight(int h)
{
    setMinimumHeight(h > 0 ? h - FrameExtraHeight() : 0);
}

void TForm::closeEvent(QCloseEvent *event)
{
    const bool isMain = Application && Application->MainForm() == this;
    // The main window starts as caFree and every other form as caHide; FormClose may then change
    // the action.
    TCloseAction action = isMain ? caFree : caHide;
    framework::Guard([&] { FormClose(action); });
    if (action == caNone) {
        event->ignore();
        return;
    }
    event->accept(); // accepting hides the window
    // A modal form closed by the user ends ShowModal with mrCancel unless a result was already
    // set. The close action is not applied in this case, so the window is only hidden.
    if (fModalLoop) {
        if (fModalResult == mrNone)
            fModalResult = mrCancel;
        fModalLoop->quit();
        return;
    }
    // Closing the main window ends the program for every action but caNone and caMinimize.
    if (isMain && action != caMinimize) {
        Application->Terminate();
        return;
    }
    if (action == caMinimize) {
        event->ignore();
        showMinimized();
    } else if (action == caFree) {
        // deleteLater rather than delete, because the window is still inside its own event
        // handler; its destructor later takes it off Application's list.
        deleteLater();
    }
}

void TForm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (OnResize)
        framework::Guard([this] { OnResize(); });
}

void TForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show that does not come from the window system centres the window, so a later
    // show keeps the window where the user moved it.
    if (fShownBefore || event->spontaneous())
        return;
    fShownBefore = true;
    if (QScreen *s = screen()) {
        QRect frame = frameGeometry();
        // Centres the whole frame, title bar included, on the screen's available area; move places
        // the frame's top-left corner.
        frame.moveCenter(s->availableGeometry().center());
        move(frame.topLeft());
    }
}
