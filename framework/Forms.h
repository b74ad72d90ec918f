// The window framework the program's windows are built on: the application object, the
// form base class with its creation handler, close actions and modal result, and the
// default exception handler every event handler runs under.
#pragma once

#include "framework/SysUtils.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>

class QEventLoop;
using TObject = QObject;

// What happens to a window when the user closes it.
enum TCloseAction { caNone, caHide, caFree, caMinimize };

// Modal results. Any value but mrNone ends a modal display.
inline constexpr int mrNone = 0;
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;

namespace framework {

// The default exception handler: an error box with the error icon and OK, captioned with
// the application's title. Never throws.
void HandleException(const String &message) noexcept;
// The text of that box: the message, with a full stop appended when its last character has
// a higher character code than the full stop.
String ExceptionBoxText(const String &message);

// Runs f; an exception escaping it goes to the default exception handler and is not
// rethrown, so nothing ever crosses Qt's event loop.
template <class F> void Guard(F &&f) noexcept
{
    try {
        std::forward<F>(f)();
    } catch (const Exception &e) {
        HandleException(e.Message());
    } catch (const std::exception &e) {
        HandleException(Utf8ToString(e.what()));
    } catch (...) {
        HandleException(u"Unknown exception");
    }
}

// Binds a signal of `sender` to the handler `handler` of `receiver`, called with the sender
// as its argument and guarded by the default exception handler. Signal arguments are dropped.
template <class Sender, class Signal, class Receiver>
QMetaObject::Connection OnEvent(Sender *sender, Signal signal, Receiver *receiver,
                                void (Receiver::*handler)(TObject *))
{
    return QObject::connect(sender, signal, receiver, [sender, receiver, handler](auto &&...) {
        Guard([&] { (receiver->*handler)(sender); });
    });
}

// Seams for tests. With a hook installed, the default beep, the error box and the pause of
// the flash write go to the hook instead of the system. Pass nullptr to restore.
using BeepHook = std::function<void()>;
using ErrorBoxHook = std::function<void(const QString &caption, const QString &text)>;
using PauseHook = std::function<void(uint32_t milliseconds)>;
void SetBeepHook(BeepHook hook);
void SetErrorBoxHook(ErrorBoxHook hook);
void SetPauseHook(PauseHook hook);

// The system's default beep (the message beep of type 0).
void Beep();
// Suspends the program for the given time without processing messages.
void Pause(uint32_t milliseconds);

// The family a form's font is drawn with, given the families installed on this system:
// `family` itself when it is installed (letter case aside); otherwise, for a family that
// comes with Windows, the first installed family with the same character widths, so that
// texts laid out for it keep their line breaks ("MS Sans Serif" is drawn with Liberation
// Sans, whose widths are Arial's); otherwise `family`, which Qt then draws with the
// system's sans-serif font.
QString FormFontFamily(const QString &family, const QStringList &installed);

// The application title for an executable path: the file name without its folder, cut
// before its first full stop, first character unchanged, every other letter in lower case.
QString TitleFromExeName(const QString &exePath);

} // namespace framework

class TForm;

// The application object: owns every form created through CreateForm and destroys them
// when it is destroyed. Needs a QApplication to exist first.
class TApplication : public QObject
{
    Q_OBJECT
public:
    TApplication();
    ~TApplication() override;

    void Initialize();
    // Creates a form owned by the application. The first form created becomes the main
    // window. Returns once the form's creation handler has run to its end, modal dialogs
    // included. An exception from the constructor leaves no instance and propagates.
    template <class T> T *CreateForm()
    {
        T *form = new T();
        Adopt(form);
        form->DoCreate();
        return form;
    }
    // Shows the main window and processes messages until the main window closes.
    void Run();
    // Handles every pending message, then returns.
    void ProcessMessages();
    // Ends the message loop.
    void Terminate();

    TForm *MainForm() const { return fMainForm; }
    QString ExeName() const;
    QString Title() const;
    // Forms the application still owns, for tests.
    QList<TForm *> Forms() const;

private:
    friend class TForm;
    void Adopt(TForm *form);
    void Release(TForm *form);

    QPointer<TForm> fMainForm;
    QList<TForm *> fForms;
    bool fTerminated = false;
};

// The one application object of the process (set by the TApplication constructor).
extern TApplication *Application;

// Base of every window. A window builds its controls in its constructor; its creation
// handler FormCreate runs afterwards, through TApplication::CreateForm or DoCreate().
// Every window is centred on the screen when it is first shown.
class TForm : public QWidget
{
    Q_OBJECT
public:
    explicit TForm(QWidget *owner = nullptr);
    ~TForm() override;

    // Runs FormCreate under the default exception handler.
    void DoCreate();

    void Show();
    // Shows the form modally and returns its modal result once set (mrCancel when the user
    // closes the window).
    int ShowModal();
    int ModalResult() const { return fModalResult; }
    void SetModalResult(int result);

    // Forces the creation of the native window.
    void HandleNeeded();
    // Client area in pixels at 96 dpi.
    void SetClientSize(int width, int height);
    // The form's font: family and character height in pixels at 96 dpi.
    void SetFormFont(const QString &family, int pixelHeight);
    // Height including the window frame.
    int OuterHeight() const;
    // Constraints on the outer height (frame included); 0 means none.
    void SetMaxOuterHeight(int height);
    void SetMinOuterHeight(int height);

    // Raised whenever the form's size changes (bound by the form itself).
    std::function<void()> OnResize;

protected:
    virtual void FormCreate() {}
    // Lets the form choose what closing does. Action starts as caHide (caFree for the main
    // window, whose closing ends the program).
    virtual void FormClose(TCloseAction &Action) { (void)Action; }

    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    int FrameExtraHeight() const;

    int fModalResult = mrNone;
    QEventLoop *fModalLoop = nullptr;
    bool fShownBefore = false;
};
