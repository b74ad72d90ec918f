// The launcher's window written straight in Qt, the floor of the start-up benchmark: the
// same widgets, geometry, fonts, welcome text and icon as the program's launcher, without
// the window framework and without binding the device library. What it shows must stay
// pixel for pixel what the launcher shows; startup_probe checks that on every run.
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

const QStringList kWelcomeLines = {
    u"Welcome to the Trimvale utility for the Harlune-Q Family of USB DAC boards.  "_s,
    u""_s,
    u"This program will allow you to modify the calibration data stored in the on-board Flash calibration memory for one or more DAC "_s,
    u"channels.  You can write a simple 1-to-1 calibration table (effectively uncalibrated) or upload a calibration table from a file on "_s,
    u"disk."_s,
    u"You can also produce these on-disk calibration table files using the CalMaker option."_s,
    u""_s,
    u"For a simple 1-to-1 calibration click the \"Calibrate board\" button at the bottom right and the Calibration utility will appear;"_s,
    u"follow the provided instructions."_s,
    u""_s,
    u"To perform a true calibration of the DAC output please first perform a 1-to-1 calibration, then click both the DAC Direct button"_s,
    u"and the CalMaker button, in addition to the Calibrate board button."_s,
    u""_s,
    u"Each of these buttons will launch a utility window."_s,
    u"The DAC Direct button will produce a utility that allows you to set the output counts for any DAC channel.  This is useful both to "_s,
    u"confirm your calibration, and when performing a true calibration."_s,
    u"To produce a true calibration table file please use the DAC Direct utility to determine the actual count values needed to achieve "_s,
    u"the min- and full-scale output voltages, then provide those values to the CalMaker utility to save a calibration table based on "_s,
    u"those count values.  More instructions are provided with the CalMaker utility."_s,
    u"Once you have produced a calibration table file using the DAC Direct and CalMaker utilities, the Calibrate board utility will allow "_s,
    u"you to upload the file into the on-board Flash calibration memory for one or more DAC channels..  More instructions are "_s,
    u"provided in that utility."_s,
    u""_s,
    u""_s,
};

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
        memo->setPlainText(kWelcomeLines.join(u'\n'));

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
