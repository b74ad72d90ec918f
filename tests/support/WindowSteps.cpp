#include "tests/support/WindowSteps.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QStringList>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

QStringList ItemTexts(const QComboBox *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->itemText(i);
    return texts;
}

bool ConfirmRange(QComboBox *list, QPushButton *confirm, int range)
{
    list->setCurrentIndex(range);
    if (range < 0 || list->currentIndex() != range)
        return false; // no such range: nothing to confirm
    QTest::mouseClick(confirm, Qt::LeftButton);
    return confirm->text() == u"Confirmed"_s && !confirm->isEnabled();
}

void ExpectNoWindowLeft()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList left;
    for (const QWidget *w : QApplication::topLevelWidgets())
        left << u"%1 \"%2\""_s.arg(QString::fromLatin1(w->metaObject()->className()),
                                   w->windowTitle());
    QVERIFY2(left.isEmpty(), qPrintable(u"a window outlived its test: "_s + left.join(u", ")));
}
