// The launcher's window written straight in Qt, the floor of the start-up benchmark: the
// same widgets, geometry, fonts, welcome text and icon as the program's launcher, without
// the window framework and without binding the device library. What it shows must stay
// pixel for pixel what the launcher shows; startup_probe checks that on every run.
#include "app/WelcomeText.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>

using namespace Qt::Literals::StringLiterals;

namespace {

// "MS Sans Serif" when installed, else a family with its character widths, as the
// launcher chooses it.
QString FontFamily()
{
    const QStringList installed = QFontDatabase::families();
    for (const QString &family : {u"MS Sans Serif"_s, u"Liberation Sans"_s, u"Arimo"_s, u"Arial"_s})
        if (installed.contains(family, Qt::CaseInsensitive))
            return family;
    return u"MS Sans Serif"_s;
}

// The buttons keep their distance to the bottom-right corner, the text box to all four sides.
class Window : public QWidget
{
public:
    Window()
    {
        setObjectName(u"MainForm"_s);
        setWindowTitle(u"MainForm"_s);
        resize(1249, 633);
        QFont font(FontFamily());
        font.setPixelSize(11);
        setFont(font);

        const QString captions[3] = {u"&DAC Direct"_s, u"Cal&Maker"_s, u"&Calibrate board"_s};
        for (int i = 0; i < 3; ++i) {
            buttons[i] = new QPushButton(captions[i], this);
            buttons[i]->setGeometry(1128, 536 + 32 * i, 113, 25);
        }
        memo = new QPlainTextEdit(this);
        memo->setGeometry(8, 16, 1114, 609);
        memo->setAccessibleName(u"Welcome text"_s);
        memo->setTabChangesFocus(true);
        QFont memoFont = memo->font();
        memoFont.setPixelSize(20);
        memo->setFont(memoFont);
        memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        memo->setWordWrapMode(QTextOption::WordWrap);
        memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        memo->setPlainText(app::WelcomeLines().join(u'\n'));

        setTabOrder(buttons[0], buttons[1]);
        setTabOrder(buttons[1], buttons[2]);
        setTabOrder(buttons[2], memo);
        buttons[0]->setFocus();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        const QSize d = event->size() - QSize(1249, 633);
        for (int i = 0; i < 3; ++i)
            buttons[i]->move(1128 + d.width(), 536 + 32 * i + d.height());
        memo->resize(1114 + d.width(), 609 + d.height());
    }

private:
    QPushButton *buttons[3];
    QPlainTextEdit *memo;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The icon read as the program reads it, without asking the image plug-ins first.
    QImageReader icon(u":/harlune-cal-256.png"_s, "png");
    icon.setAutoDetectImageFormat(false);
    QApplication::setWindowIcon(QPixmap::fromImage(icon.read()));
    Window window;
    QRect frame = window.frameGeometry();
    frame.moveCenter(window.screen()->availableGeometry().center());
    window.move(frame.topLeft());
    window.show();
    window.raise();
    window.activateWindow();
    return app.exec();
}
