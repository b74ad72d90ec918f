// The verdict cells' colours, without a window: on a grey screen or a grey print (each colour
// taken to grey as qGray does) every outcome is a shade of its own, and the cell's text reads
// on every one of them.
#include "autocalwin/Colours.h"

#include <QTest>

#include <cmath>

using namespace Qt::Literals::StringLiterals;
using namespace autocalwin;

Q_DECLARE_METATYPE(autocal::Verdict)

namespace {

// Two outcomes' greys at least this far apart (of 255) are told apart at a glance.
constexpr int kLeastGreyStep = 20;
// The least contrast ratio of normal text against its background (WCAG 2, level AA).
constexpr double kLeastContrast = 4.5;

constexpr autocal::Verdict kVerdicts[] = {
    autocal::Verdict::None, autocal::Verdict::Pass, autocal::Verdict::ConditionalPass,
    autocal::Verdict::ConditionalFail, autocal::Verdict::Fail};

// The relative luminance of a grey level (WCAG 2).
double Luminance(int grey)
{
    const double c = grey / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Contrast(int a, int b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

int Grey(const QColor &colour)
{
    return qGray(colour.rgb());
}

} // namespace

class ColoursTest : public QObject
{
    Q_OBJECT

private slots:
    void verdictsReadInGrey_data();
    void verdictsReadInGrey();
};

void ColoursTest::verdictsReadInGrey_data()
{
    QTest::addColumn<autocal::Verdict>("verdict");
    for (autocal::Verdict v : kVerdicts)
        QTest::newRow(autocal::VerdictText(v)) << v;
}

void ColoursTest::verdictsReadInGrey()
{
    QFETCH(autocal::Verdict, verdict);
    const int grey = Grey(VerdictColour(verdict));
    // The text in grey on the background in grey.
    const double contrast = Contrast(grey, Grey(VerdictTextColour));
    QVERIFY2(contrast >= kLeastContrast,
             qPrintable(u"grey %1: contrast %2"_s.arg(grey).arg(contrast, 0, 'f', 1)));
    for (autocal::Verdict other : kVerdicts) {
        if (other == verdict)
            continue;
        const int otherGrey = Grey(VerdictColour(other));
        QVERIFY2(std::abs(grey - otherGrey) >= kLeastGreyStep,
                 qPrintable(u"grey %1, %2's %3"_s.arg(grey).arg(
                     QString::fromUtf8(autocal::VerdictText(other)), QString::number(otherGrey))));
    }
}

QTEST_GUILESS_MAIN(ColoursTest)
#include "ColoursTest.moc"
