// The error plot drawn into an image and read back pixel by pixel; the certificate written
// as a PDF and read back with pdftotext, pdfinfo and pdftoppm.
#include "autocal/Calibration.h"
#include "report/Certificate.h"
#include "report/ErrorPlot.h"
#include "tests/support/SampleRuns.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr double kTolerance = 1.0;
const std::string kSha = "3b7f0c9a51d2e8f46a0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f708192a3b4c5";
const QString kLapsedWarning = u"The meter's calibration was due on 2026-11-30, before this run."_s;

// An error shape over the sweep: offset + gain * count / 65536, and a ripple of alternating
// sign that a real sweep shows.
struct Shape
{
    double offset;
    double gain;
    double ripple = 0;
};

std::vector<uint16_t> SweepCounts()
{
    std::vector<uint16_t> counts;
    for (int i = 0; i < 16; ++i)
        counts.push_back(uint16_t(i * 4096));
    counts.push_back(0xFFFF);
    return counts;
}

double Worst(const records::ChannelRecord &c, const std::string &phase)
{
    double worst = 0;
    for (const records::PointRecord &p : c.points)
        if (p.phase == phase && std::abs(p.error) > std::abs(worst))
            worst = p.error;
    return worst;
}

// A channel read with a ±5 V range; `left` is empty for a channel that has no as-left sweep.
records::ChannelRecord Channel(uint32_t channel, Shape found, std::optional<Shape> left)
{
    const double step = 10.0 / 65536;
    records::ChannelRecord c;
    c.channel = channel;
    c.verdict = "pass";
    c.state = "new table, verified";
    c.tableSha256 = kSha;
    const auto Sweep = [&](const char *phase, Shape shape) {
        int i = 0;
        for (const uint16_t count : SweepCounts()) {
            records::PointRecord p;
            p.channel = channel;
            p.phase = phase;
            p.count = count;
            p.error = shape.offset + shape.gain * count / 65536 + (i++ % 2 ? -1 : 1) * shape.ripple;
            p.ideal = -5 + count * step;
            p.volts = p.ideal + p.error * step;
            c.points.push_back(p);
        }
    };
    Sweep("as-found", found);
    if (left)
        Sweep("as-left", *left);
    c.worstAsFound = Worst(c, "as-found");
    if (left)
        c.worstAsLeft = Worst(c, "as-left");
    return c;
}

// The sample run with four channels: an uncalibrated one with thousands of steps as found, one
// already close, one a few steps off, and one that failed and was left with the identity table.
records::RunRecord SampleRun()
{
    records::RunRecord run = testsupport::SampleRun();
    run.tolerance = kTolerance; // what the tests below draw and read the limits at

    run.channels.push_back(Channel(0, {-1850, 3700, 30}, Shape{0.12, -0.2}));
    run.channels.push_back(Channel(1, {0.8, -1.5, 0.3}, Shape{0.05, 0.1}));
    run.channels.push_back(Channel(2, {12, -25, 2}, Shape{-0.2, 0.3}));
    records::ChannelRecord failed = Channel(3, {1900, -3900, 40}, std::nullopt);
    failed.verdict = "fail";
    failed.state = "identity table";
    failed.tableSha256.clear();
    failed.failure = "the output reached only 4.912 V at FFFF, short of full scale";
    run.channels.push_back(failed);
    return run;
}

// A verification of the same board: the tables stay, so there is no as-left sweep.
records::RunRecord Verification(records::RunRecord run)
{
    run.mode = "verify";
    run.method.clear();
    for (records::ChannelRecord &c : run.channels) {
        std::erase_if(c.points, [](const records::PointRecord &p) { return p.phase == "as-left"; });
        c.worstAsLeft.reset();
        c.state = "table unchanged";
        c.tableSha256.clear();
    }
    return run;
}

// The run with its uncertainty evaluated as the engine records it, decided by `decision`:
// every sweep point's U is `u` steps at k = 2.05 (a point read once, Type A pooled), and each
// channel's TUR is the tolerance over it.
records::RunRecord WithUncertainty(records::RunRecord run, const std::string &decision,
                                   double u = 0.4)
{
    run.meterRange = 10;
    run.meterFigures = "±(0.0035 % of reading + 0.0005 % of range), 1-year";
    run.meterFiguresSource = "the table's keysight 34461A row";
    run.meterPeriod = "1y";
    run.meterCalibrated = "2026-09-30";
    run.decision = decision;
    run.decisionRule = autocal::DecisionRule(*metrology::ParseRule(decision), run.tolerance);
    run.guardBand = decision == "simple" ? "w = 0" : "w = U";
    for (records::ChannelRecord &c : run.channels) {
        for (records::PointRecord &p : c.points) {
            p.readings = 1;
            p.uSteps = u;
            p.u = u * 10.0 / 65536;
            p.k = 2.05;
            p.dof = 60;
            p.typeA = "pooled";
        }
        c.uAsFound = u;
        if (c.worstAsLeft)
            c.uAsLeft = u;
        c.tur = run.tolerance / u;
    }
    return run;
}

QString Tool(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

// The tool's standard output; fails the test when it does not run cleanly.
QByteArray Run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning().noquote() << program << arguments << "failed:" << process.readAllStandardError();
        return {};
    }
    return process.readAllStandardOutput();
}

QString Collapsed(const QString &text)
{
    return QString(text).replace(QRegularExpression(u"\\s+"_s), u" "_s);
}

bool Near(QRgb pixel, const QColor &color, int within)
{
    return std::abs(qRed(pixel) - color.red()) <= within &&
           std::abs(qGreen(pixel) - color.green()) <= within &&
           std::abs(qBlue(pixel) - color.blue()) <= within;
}

// A pixel within `radius` of `at` has the colour.
bool ColourNear(const QImage &image, QPointF at, const QColor &color, int radius = 2)
{
    const int cx = int(std::floor(at.x()));
    const int cy = int(std::floor(at.y()));
    for (int y = cy - radius; y <= cy + radius; ++y)
        for (int x = cx - radius; x <= cx + radius; ++x)
            if (image.rect().contains(x, y) && Near(image.pixel(x, y), color, 40))
                return true;
    return false;
}

// The dashed tolerance line's red, alone or blended with the white or pale ground.
bool ToleranceRed(QRgb pixel)
{
    return qRed(pixel) > 150 && qGreen(pixel) < 200 && qRed(pixel) - qGreen(pixel) > 50 &&
           std::abs(qGreen(pixel) - qBlue(pixel)) < 30;
}

QImage Render(const records::ChannelRecord &channel, QSize size, int dpi, QRectF area)
{
    QImage image(size, QImage::Format_RGB32);
    image.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
    image.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    image.fill(Qt::white);
    QPainter painter(&image);
    report::DrawErrorPlot(painter, area, report::ChannelPlot(channel, kTolerance));
    painter.end();
    return image;
}

// A certificate's run: its status, the meter's due date, what it was, what it gives.
struct CertificateCase
{
    QString status = u"complete"_s;
    QString meterDue = u"2027-03-01"_s;
    bool verify = false;
    bool temperature = true; // the ambient temperature was given
    bool lapsed = false;     // the meter's calibration had lapsed at the run
    // What the meter's profile warned of, as the records keep it.
    std::vector<std::string> meterNotes = {};
};

} // namespace

Q_DECLARE_METATYPE(CertificateCase)

class ReportTest : public QObject
{
    Q_OBJECT

    QTemporaryDir fFolder;

    QString PdfFile(const QString &name) const { return fFolder.filePath(name); }

    // The certificate of `run`, written and read back as text laid out as on the page.
    QString CertificateText(const records::RunRecord &run, const QString &name)
    {
        QString error;
        if (!report::WriteCertificate(run, PdfFile(name), error)) {
            qWarning().noquote() << error;
            return {};
        }
        return QString::fromUtf8(Run(Tool(u"pdftotext"_s), {u"-layout"_s, PdfFile(name), u"-"_s}));
    }

private slots:
    void initTestCase() { QVERIFY(fFolder.isValid()); }

    void fitErrorLine_data()
    {
        QTest::addColumn<QList<QPointF>>("asLeft"); // (count, error)
        QTest::addColumn<bool>("fitted");
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("gainError");

        QList<QPointF> line, ripple;
        int i = 0;
        for (const uint16_t c : SweepCounts()) {
            line << QPointF(c, 0.5 - 1.25 * c / 65536);
            // A ripple that is symmetric about the line's middle leaves the fit alone.
            ripple << QPointF(c, 0.5 - 1.25 * c / 65536 + (c == 0 || c == 0xFFFF ? 0.3 : 0) +
                                     (i++ == 8 ? -0.6 : 0));
        }
        QTest::newRow("exact line") << line << true << 0.5 << -1.25;
        QTest::newRow("balanced ripple") << ripple << true << 0.5 << -1.25;
        QTest::newRow("two points") << QList<QPointF>{{0, -2}, {0x8000, 0}} << true << -2.0 << 4.0;
        QTest::newRow("one point") << QList<QPointF>{{0x8000, 0.3}} << false << 0.0 << 0.0;
        QTest::newRow("one count twice")
            << QList<QPointF>{{0x4000, 0.3}, {0x4000, 0.1}} << false << 0.0 << 0.0;
        QTest::newRow("no as-left") << QList<QPointF>{} << false << 0.0 << 0.0;
    }

    // The offset and gain error shown for a channel come from its own sweep alone: the
    // as-found points, far off, must not pull the line.
    void fitErrorLine()
    {
        QFETCH(QList<QPointF>, asLeft);
        QFETCH(bool, fitted);
        records::ChannelRecord channel = Channel(5, {900, -1800, 25}, std::nullopt);
        for (const QPointF &p : asLeft) {
            records::PointRecord point;
            point.phase = "as-left";
            point.count = uint16_t(p.x());
            point.error = p.y();
            channel.points.push_back(point);
        }
        const std::optional<report::ErrorLine> line = report::FitErrorLine(channel, "as-left");
        QCOMPARE(line.has_value(), fitted);
        if (fitted) {
            QFETCH(double, offset);
            QFETCH(double, gainError);
            // The ends of the sweep sit 4096 and 4095 counts from its middle: near enough.
            QVERIFY2(std::abs(line->offset - offset) < 1e-4,
                     qPrintable(QString::number(line->offset)));
            QVERIFY2(std::abs(line->gainError - gainError) < 1e-4,
                     qPrintable(QString::number(line->gainError)));
        }
    }

    void plotScale_data()
    {
        QTest::addColumn<double>("tolerance");
        QTest::addColumn<QList<double>>("errors");
        QTest::addColumn<bool>("clamped");

        QTest::newRow("small errors") << 1.0 << QList<double>{0.3, -0.4} << false;
        QTest::newRow("no points") << 1.0 << QList<double>{} << false;
        QTest::newRow("at the tolerance") << 1.0 << QList<double>{1.0, -1.0} << false;
        QTest::newRow("just inside the cap") << 1.0 << QList<double>{-9.5, 4} << false;
        QTest::newRow("uncalibrated") << 1.0 << QList<double>{-2000, 1800, 0.2} << true;
        QTest::newRow("fine tolerance") << 0.25 << QList<double>{0.1, 3} << true;
        QTest::newRow("coarse tolerance") << 3.0 << QList<double>{25, -12} << false;
    }

    // The scale shows ±tolerance with room to spare and every point it can; it never grows so
    // far that the tolerance band is lost, and then says it clamped.
    void plotScale()
    {
        QFETCH(double, tolerance);
        QFETCH(QList<double>, errors);
        QFETCH(bool, clamped);
        report::PlotData data{tolerance, {{u"as-found"_s, report::AsFoundColor, {}, true}}, {}};
        for (int i = 0; i < errors.size(); ++i)
            data.series[0].points.emplace_back(i * 4096, errors[i]);
        const QRectF area(10, 20, 800, 400);
        const report::PlotGeometry g = report::PlotLayout(area, data);

        QCOMPARE(g.clamped, clamped);
        QVERIFY(area.contains(g.frame));
        QVERIFY2(g.limit >= 1.1 * tolerance, qPrintable(QString::number(g.limit)));
        QVERIFY2(g.limit <= 10 * tolerance, qPrintable(QString::number(g.limit)));
        for (const double e : errors) {
            const QPointF at = report::PlotPosition(area, data, {4096, e});
            if (std::abs(e) > g.limit) {
                QVERIFY(clamped);
                QCOMPARE(at.y(), e > 0 ? g.frame.top() : g.frame.bottom());
            } else {
                QVERIFY(at.y() >= g.frame.top() && at.y() <= g.frame.bottom());
            }
        }
        // Counts run left to right across the frame, errors upwards from its middle.
        QCOMPARE(report::PlotPosition(area, data, {0, 0}),
                 QPointF(g.frame.left(), g.frame.center().y()));
        QCOMPARE(report::PlotPosition(area, data, {65535, g.limit}).x(), g.frame.right());
        QVERIFY(report::PlotPosition(area, data, {0, tolerance}).y() < g.frame.center().y());
    }

    // The certificate shows each sweep in its own panel: as found on a scale that holds its
    // farthest point, so the shape of an uncalibrated channel is seen; as left on the
    // tolerance's scale. A sweep that was not read has no panel.
    void sweepPanels()
    {
        records::ChannelRecord channel;
        channel.channel = 3;
        for (const auto &[phase, count, error] :
             {std::tuple{"as-found", 0, -1628.0}, std::tuple{"as-found", 65535, 1540.0},
              std::tuple{"as-left", 0, 0.3}, std::tuple{"as-left", 65535, -0.4}})
            channel.points.push_back(
                {.channel = 3, .phase = phase, .count = uint16_t(count), .error = error});
        const QRectF area(0, 0, 400, 300);

        const std::vector<report::PlotData> panels = report::SweepPlots(channel, 1.0);
        QCOMPARE(panels.size(), size_t(2));
        QCOMPARE(panels[0].series.front().name, u"as-found"_s);
        const report::PlotGeometry found = report::PlotLayout(area, panels[0]);
        QVERIFY(!found.clamped);
        QVERIFY2(found.limit >= 1628, qPrintable(QString::number(found.limit)));
        QCOMPARE(panels[1].series.front().name, u"as-left"_s);
        QVERIFY(report::PlotLayout(area, panels[1]).limit <= 10);

        std::erase_if(channel.points,
                      [](const records::PointRecord &p) { return p.phase == "as-left"; });
        QCOMPARE(report::SweepPlots(channel, 1.0).size(), size_t(1));
    }

    void plotPixels_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QRectF>("area");
        QTest::addColumn<bool>("clamped");

        const struct
        {
            const char *name;
            int dpi;
            QSize image;
            QRectF area;
        } devices[] = {{"96 dpi", 96, {820, 420}, {10, 10, 800, 400}},
                       {"192 dpi, offset", 192, {1700, 900}, {60, 45, 1600, 800}}};
        const struct
        {
            const char *name;
            int channel;
            bool clamped;
        } channels[] = {{"uncalibrated", 0, true},
                        {"close", 1, false},
                        {"a few steps off", 2, true},
                        {"failed", 3, true}};
        for (const auto &d : devices)
            for (const auto &c : channels)
                QTest::addRow("%s, %s", c.name, d.name)
                    << c.channel << d.dpi << d.image << d.area << c.clamped;
    }

    // Every as-left point is drawn where PlotPosition says, in the as-left colour and on top;
    // as-found points beyond the scale sit on the frame's edge; the tolerance lines are at ±1.
    void plotPixels()
    {
        QFETCH(int, channel);
        QFETCH(int, dpi);
        QFETCH(QSize, image);
        QFETCH(QRectF, area);
        QFETCH(bool, clamped);
        const records::RunRecord run = SampleRun();
        const records::ChannelRecord &c = run.channels[size_t(channel)];
        const report::PlotData data = report::ChannelPlot(c, kTolerance);
        const report::PlotGeometry g = report::PlotLayout(area, data);
        QCOMPARE(g.clamped, clamped);
        const QImage picture = Render(c, image, dpi, area);

        int asLeft = 0, beyond = 0;
        for (const records::PointRecord &p : c.points) {
            const QPointF at = report::PlotPosition(area, data, {double(p.count), p.error});
            const QString where = u"%1 at %2 (%3, %4)"_s.arg(QString::fromStdString(p.phase))
                                      .arg(int(p.count), 4, 16, QChar(u'0'))
                                      .arg(at.x())
                                      .arg(at.y());
            if (p.phase == "as-left") {
                ++asLeft;
                QVERIFY2(ColourNear(picture, at, report::AsLeftColor), qPrintable(where));
            } else if (std::abs(p.error) > g.limit) {
                ++beyond;
                QCOMPARE(at.y(), p.error > 0 ? g.frame.top() : g.frame.bottom());
                QVERIFY2(ColourNear(picture, at, report::AsFoundColor), qPrintable(where));
            } else {
                QVERIFY2(ColourNear(picture, at, report::AsFoundColor) ||
                             ColourNear(picture, at, report::AsLeftColor),
                         qPrintable(where));
            }
        }
        QCOMPARE(asLeft, channel == 3 ? 0 : 17);
        QCOMPARE(beyond > 0, clamped);

        // Each tolerance line: a row within a pixel of its place is mostly dashes of red, and
        // rows a few pixels off have none.
        const auto RedShare = [&](int y) {
            int red = 0;
            for (int x = int(g.frame.left()) + 1; x < int(g.frame.right()); ++x)
                red += ToleranceRed(picture.pixel(x, y));
            return double(red) / g.frame.width();
        };
        const int off = dpi / 12;
        for (const double t : {kTolerance, -kTolerance}) {
            const int y = int(std::floor(report::PlotPosition(area, data, {0, t}).y()));
            const double best = std::max({RedShare(y - 1), RedShare(y), RedShare(y + 1)});
            QVERIFY2(best > 0.35, qPrintable(u"%1 step at row %2: %3"_s.arg(t).arg(y).arg(best)));
            QVERIFY(RedShare(y - off) < 0.05 && RedShare(y + off) < 0.05);
        }
    }

    void plotUncertainty_data()
    {
        QTest::addColumn<bool>("guardBand");
        QTest::addColumn<int>("dpi");
        QTest::newRow("simple, 96 dpi") << false << 96;
        QTest::newRow("guarded, 96 dpi") << true << 96;
        QTest::newRow("guarded, 192 dpi") << true << 192;
    }

    // Each point with an uncertainty has its bar of ±U, ends marked, in its sweep's colour;
    // a guard-banded run draws the as-left acceptance limits ±(T - U) dotted in the
    // tolerance's colour, and the legend names them; simple acceptance draws none.
    void plotUncertainty()
    {
        QFETCH(bool, guardBand);
        QFETCH(int, dpi);
        const double u = 0.4;
        const records::RunRecord run =
            WithUncertainty(SampleRun(), guardBand ? "guarded" : "simple", u);
        const records::ChannelRecord &c = run.channels[1]; // close: every point on the scale
        const QSize size(820 * dpi / 96, 420 * dpi / 96);
        const QRectF area(10, 10, size.width() - 20, size.height() - 20);
        const report::PlotData data = report::ChannelPlot(c, kTolerance, guardBand);
        QImage picture(size, QImage::Format_RGB32);
        picture.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
        picture.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
        picture.fill(Qt::white);
        QPainter painter(&picture);
        report::DrawErrorPlot(painter, area, data);
        painter.end();

        const report::PlotGeometry g = report::PlotLayout(area, data);
        QVERIFY2(g.limit >= 0.8 + u, qPrintable(QString::number(g.limit))); // the bars fit
        for (const records::PointRecord &p : c.points) {
            if (p.phase != "as-left")
                continue;
            // The as-left blue, alone or blended with the ground (a thin line's edge pixels).
            const auto Bluish = [&](QPointF at) {
                for (int y = int(at.y()) - 2; y <= int(at.y()) + 2; ++y)
                    for (int x = int(at.x()) - 2; x <= int(at.x()) + 2; ++x)
                        if (qBlue(picture.pixel(x, y)) - qRed(picture.pixel(x, y)) > 40)
                            return true;
                return false;
            };
            for (const double end : {p.error + u, p.error - u}) {
                const QPointF at = report::PlotPosition(area, data, {double(p.count), end});
                QVERIFY2(Bluish(at), qPrintable(u"bar end %1 at %2"_s.arg(end).arg(p.count)));
            }
        }
        // The limits at ±(T - U): dotted red along their rows, and nothing there without them.
        const auto RedShare = [&](int y) {
            int red = 0;
            for (int x = int(g.frame.left()) + 1; x < int(g.frame.right()); ++x)
                red += ToleranceRed(picture.pixel(x, y));
            return double(red) / g.frame.width();
        };
        for (const double t : {kTolerance - u, -(kTolerance - u)}) {
            const int y = int(std::floor(report::PlotPosition(area, data, {0, t}).y()));
            const double best = std::max({RedShare(y - 1), RedShare(y), RedShare(y + 1)});
            if (guardBand)
                QVERIFY2(best > 0.2, qPrintable(u"%1 at row %2: %3"_s.arg(t).arg(y).arg(best)));
            else
                QVERIFY2(best < 0.02, qPrintable(u"%1 at row %2: %3"_s.arg(t).arg(y).arg(best)));
        }
    }

    void certificate_data()
    {
        QTest::addColumn<CertificateCase>("c");
        const QString lapsed = u"2026-11-30"_s;
        QTest::newRow("complete") << CertificateCase{};
        QTest::newRow("due on the day of the run") << CertificateCase{.meterDue = u"2026-12-16"_s};
        QTest::newRow("meter lapsed") << CertificateCase{.meterDue = lapsed, .lapsed = true};
        QTest::newRow("aborted") << CertificateCase{.status = u"aborted"_s};
        QTest::newRow("failed, meter lapsed") << CertificateCase{
            .status = u"failed"_s, .meterDue = lapsed, .temperature = false, .lapsed = true};
        QTest::newRow("interrupted") << CertificateCase{.status = u"interrupted"_s};
        QTest::newRow("verification") << CertificateCase{.verify = true, .temperature = false};
        const std::string unknown =
            "no profile for the Orrin Instruments OM-880: it is driven with the generic SCPI "
            "commands";
        QTest::newRow("meter of no profile") << CertificateCase{.meterNotes = {unknown}};
        QTest::newRow("two notes on the meter") << CertificateCase{
            .meterNotes = {unknown, "the Rigol DM3058 has no integration time of 10 power line "
                                    "cycles: 2.5 (its rate M) is used"}};
    }

    // Every field of the run is on the certificate, every channel's verdict in its row, and
    // the warnings appear exactly when they apply.
    void certificate()
    {
        if (Tool(u"pdftotext"_s).isEmpty())
            QSKIP(
                "pdftotext (poppler-utils) is not installed: the certificate cannot be read back");
        QFETCH(CertificateCase, c);
        records::RunRecord run = c.verify ? Verification(SampleRun()) : SampleRun();
        run.status = c.status.toStdString();
        run.meterDue = c.meterDue.toStdString();
        if (!c.temperature)
            run.temperature.reset();
        if (c.status == u"interrupted"_s)
            run.end.clear();
        if (c.status == u"aborted"_s)
            run.failure = "stopped by the operator";
        run.meterNotes = c.meterNotes;

        const QDate before = QDate::currentDate();
        const QString layout = CertificateText(run, u"certificate.pdf"_s);
        QVERIFY(!layout.isEmpty());
        const QString text = Collapsed(layout);
        const QString today = QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate);
        QVERIFY2(text.contains(u"Certificate date "_s + today) ||
                     text.contains(u"Certificate date "_s + before.toString(Qt::ISODate)),
                 qPrintable(text));

        QStringList fields = {
            u"Calibration certificate"_s,
            u"Certificate number 5f0c2d1e-8a4b-4c3d-9e2f-1a2b3c4d5e6f"_s,
            u"Run started 2026-12-16 08:04:22 UTC"_s,
            u"Run status "_s + c.status,
            u"Software harlune-cal 0.1.0"_s,
            u"Board index 2"_s,
            u"Product ID 0x00B7"_s,
            u"Board name HL-DA16"_s,
            u"Channels asked 0–3"_s,
            u"Range ±5V (-5 V to 5 V)"_s,
            u"Maker Orrin Instruments"_s,
            u"Model OM-880"_s,
            u"Serial number SN40417"_s,
            u"Firmware 2.14.3"_s,
            u"Resource tcp:192.0.2.15:5025"_s,
            u"Calibration due "_s + c.meterDue,
            u"Operator R. Tamsin"_s,
            u"Station bench-07"_s,
            u"Ambient temperature "_s + (c.temperature ? u"23.4 °C"_s : u"not given"_s),
            u"Method "_s + (c.verify ? u"verification only"_s : u"multipoint"_s),
            u"Routing scanner"_s,
            u"NPLC 10"_s,
            u"Decision rule pass when every |error| <= 1 step, simple acceptance (no guard band)"_s,
            u"Channel 3: the output reached only 4.912 V at FFFF, short of full scale"_s,
            u"harlune-cal 0.1.0"_s};
        fields << (c.status == u"interrupted"_s ? u"Run ended no end recorded"_s
                                                : u"Run ended 2026-12-16 08:31:05 UTC"_s);
        for (const QString &field : fields)
            QVERIFY2(text.contains(field), qPrintable(u"missing: "_s + field + u"\n"_s + layout));

        // One row a channel: its verdict, and the offset and gain error of the deciding sweep
        // (the as-left line of channel 0 is 0.12 - 0.2 * count / 65536).
        const QStringList verdicts = {u"PASS"_s, u"PASS"_s, u"PASS"_s, u"FAIL"_s};
        for (int ch = 0; ch < 4; ++ch) {
            const QRegularExpression row(u"^\\s*%1\\s+%2\\s"_s.arg(ch).arg(verdicts[ch]),
                                         QRegularExpression::MultilineOption);
            QVERIFY2(layout.contains(row), qPrintable(u"channel %1 row\n"_s.arg(ch) + layout));
        }
        const QRegularExpression channelZero(u"^\\s*0\\s+PASS\\s.*$"_s,
                                             QRegularExpression::MultilineOption);
        const QString rowZero = channelZero.match(layout).captured(0);
        if (c.verify) {
            QVERIFY2(!rowZero.contains(u"+0.12 -0.20"_s), qPrintable(rowZero));
        } else {
            QVERIFY2(Collapsed(rowZero).contains(u" +0.12 -0.20 "_s), qPrintable(rowZero));
            QVERIFY2(rowZero.contains(QString::fromStdString(kSha.substr(0, 16)) + u"…"_s),
                     qPrintable(rowZero));
        }
        QVERIFY(!text.contains(QString::fromStdString(kSha.substr(0, 17))));

        // The meter's notes under the meter, each whole, and no heading without one.
        const QString heading = c.meterNotes.size() == 1 ? u"Note "_s : u"Notes "_s;
        for (size_t i = 0; i < c.meterNotes.size(); ++i) {
            const QString note = QString::fromStdString(c.meterNotes[i]);
            QVERIFY2(text.contains((i == 0 ? heading : QString()) + note),
                     qPrintable(u"missing: "_s + note + u"\n"_s + layout));
        }
        if (c.meterNotes.empty())
            QVERIFY2(!text.contains(u"no profile for"_s) && !text.contains(u"Notes "_s),
                     qPrintable(layout));

        QCOMPARE(text.count(u"calibration was due on"_s), c.lapsed ? 1 : 0);
        if (c.lapsed)
            QVERIFY(text.contains(kLapsedWarning));
        QCOMPARE(text.contains(u"This run did not finish"_s), c.status != u"complete"_s);
        if (c.status == u"aborted"_s)
            QVERIFY(text.contains(u"Reason: stopped by the operator."_s));

        if (!Tool(u"pdfinfo"_s).isEmpty()) {
            const QString info =
                QString::fromUtf8(Run(Tool(u"pdfinfo"_s), {PdfFile(u"certificate.pdf"_s)}));
            QVERIFY2(info.contains(QRegularExpression(u"Creator:\\s+harlune-cal 0.1.0"_s)),
                     qPrintable(info));
            QVERIFY2(info.contains(QRegularExpression(u"Title:\\s+Calibration certificate"_s)),
                     qPrintable(info));
            QVERIFY(info.contains(QRegularExpression(u"Page size:\\s+595(\\.\\d+)? x 842"_s)));
        }
    }

    void benchOnTheCertificate_data()
    {
        // 1: the simulated bench, 0: the maker's library, -1: not recorded.
        QTest::addColumn<int>("bench");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("libraryRow"); // empty: no such row

        QTest::newRow("simulated bench") << 1 << u"Rehearsal on a simulated bench"_s
                                         << u"Device library the simulated bench: a rehearsal"_s;
        QTest::newRow("maker's library")
            << 0 << u"Calibration certificate"_s << u"Device library the board maker's"_s;
        QTest::newRow("not recorded") << -1 << u"Calibration certificate"_s << QString();
    }

    // A run on the simulated bench is a rehearsal in its title, under it, on every page and in
    // the PDF's title, and nowhere called a calibration certificate; a run through the maker's
    // library names it, and one recorded before the records kept the bench reads as it did.
    void benchOnTheCertificate()
    {
        if (Tool(u"pdftotext"_s).isEmpty())
            QSKIP(
                "pdftotext (poppler-utils) is not installed: the certificate cannot be read back");
        QFETCH(int, bench);
        QFETCH(QString, title);
        QFETCH(QString, libraryRow);
        records::RunRecord run = SampleRun();
        if (bench >= 0)
            run.simulatedBench = bench == 1;
        const QString layout = CertificateText(run, u"bench.pdf"_s);
        QVERIFY(!layout.isEmpty());
        QVERIFY2(Collapsed(layout).trimmed().startsWith(title), qPrintable(layout));

        const bool rehearsal = bench == 1;
        const QString text = Collapsed(layout);
        QCOMPARE(text.contains(u"Not a calibration certificate. This run was made on the "
                               u"simulated bench"_s),
                 rehearsal);
        QCOMPARE(text.contains(u"Calibration certificate"_s), !rehearsal);
        QCOMPARE(text.contains(u"Certificate number"_s), !rehearsal);
        QCOMPARE(text.contains(u"Device library"_s), !libraryRow.isEmpty());
        if (!libraryRow.isEmpty())
            QVERIFY2(text.contains(libraryRow), qPrintable(layout));
        QStringList pages = layout.split(u'\f');
        if (pages.last().trimmed().isEmpty())
            pages.removeLast();
        QVERIFY(pages.size() >= 2);
        for (const QString &page : pages) {
            const QString footer = Collapsed(page);
            QCOMPARE(footer.contains(u"Rehearsal 5f0c2d1e-8a4b-4c3d-9e2f-1a2b3c4d5e6f on a "
                                     u"simulated bench"_s),
                     rehearsal);
            QCOMPARE(footer.contains(u"Certificate 5f0c2d1e-8a4b-4c3d-9e2f-1a2b3c4d5e6f"_s),
                     !rehearsal);
        }

        if (!Tool(u"pdfinfo"_s).isEmpty()) {
            const QString info =
                QString::fromUtf8(Run(Tool(u"pdfinfo"_s), {PdfFile(u"bench.pdf"_s)}));
            QVERIFY2(info.contains(QRegularExpression(u"Title:\\s+"_s + title)), qPrintable(info));
        }
    }

    void certificateUncertainty_data()
    {
        QTest::addColumn<QString>("decision"); // empty: a run recorded before the records kept it
        QTest::addColumn<bool>("figures");     // the meter's figures were known
        QTest::addColumn<QString>("guardBand");
        QTest::addColumn<QStringList>("verdicts");

        const QStringList plain = {u"PASS"_s, u"PASS"_s, u"PASS"_s, u"FAIL"_s};
        QTest::newRow("recorded before") << QString() << false << QString() << plain;
        QTest::newRow("no figures")
            << u"simple"_s << false << u"Guard band w = 0, none: a point passes within ±T"_s
            << plain;
        QTest::newRow("simple") << u"simple"_s << true
                                << u"Guard band w = 0, none: a point passes within ±T"_s << plain;
        QTest::newRow("non-binary")
            << u"non-binary"_s << true
            << u"Guard band w = U, each point's expanded uncertainty: as left, a point passes "
               u"within ±(T − U)"_s
            << QStringList{u"PASS"_s, u"CONDITIONAL PASS"_s, u"CONDITIONAL FAIL"_s, u"FAIL"_s};
    }

    // The certificate gives what the run's uncertainty was worked out from, the guard band,
    // and in each channel's row the worst errors with their U and k, the TUR and the outcome;
    // a run without it says the uncertainty was not evaluated, and why when it knows.
    void certificateUncertainty()
    {
        if (Tool(u"pdftotext"_s).isEmpty())
            QSKIP(
                "pdftotext (poppler-utils) is not installed: the certificate cannot be read back");
        QFETCH(QString, decision);
        QFETCH(bool, figures);
        QFETCH(QString, guardBand);
        QFETCH(QStringList, verdicts);
        records::RunRecord run = SampleRun();
        if (!decision.isEmpty())
            run = WithUncertainty(run, decision.toStdString());
        if (!figures && !decision.isEmpty()) {
            run.meterFigures.clear();
            run.meterFiguresSource = "the table has no figures for this meter";
            for (records::ChannelRecord &c : run.channels) {
                c.uAsFound = c.uAsLeft = c.tur = std::nullopt;
                for (records::PointRecord &p : c.points)
                    p.u = p.uSteps = p.k = p.dof = std::nullopt;
            }
        }
        for (int ch = 0; ch < 4; ++ch)
            run.channels[size_t(ch)].verdict = verdicts[ch].toLower().toStdString();
        const QString layout = CertificateText(run, u"uncertainty.pdf"_s);
        QVERIFY(!layout.isEmpty());
        const QString text = Collapsed(layout);

        QString accuracyLine;
        if (figures)
            accuracyLine = u"Accuracy used ±(0.0035 % of reading + 0.0005 % of range), 1-year, the "
                           u"table's keysight 34461A row"_s;
        else if (decision.isEmpty())
            accuracyLine = u"Accuracy used uncertainty not evaluated"_s;
        else
            accuracyLine = u"Accuracy used uncertainty not evaluated: the table has no figures for "
                           u"this meter"_s;
        QVERIFY2(text.contains(accuracyLine), qPrintable(layout));
        QCOMPARE(text.contains(u"uncertainty not evaluated"_s), !figures);
        QCOMPARE(text.contains(u"Calibrated on 2026-09-30"_s), !decision.isEmpty());
        QCOMPARE(text.contains(u"Range used 10 V DC, fixed"_s), !decision.isEmpty());
        QCOMPARE(text.contains(u"Guard band"_s), !guardBand.isEmpty());
        if (!guardBand.isEmpty())
            QVERIFY2(text.contains(guardBand), qPrintable(layout));
        QCOMPARE(text.contains(u"± U: the expanded uncertainty of the worst point, in steps, with "
                               u"its coverage factor k (about 95 % coverage). TUR: the tolerance "
                               u"over the largest U of the as-left sweep."_s),
                 figures);

        // Each channel's row: its outcome, then (with figures) each worst error's U and k under
        // it and the TUR, 1 / 0.4.
        for (int ch = 0; ch < 4; ++ch) {
            // A conditional outcome takes two lines of its column.
            const QString first = verdicts[ch].section(u' ', 0, 0);
            QCOMPARE(
                text.count(u"Figure %1. Channel %2, %3."_s.arg(ch + 1).arg(ch).arg(verdicts[ch])),
                1);
            const QRegularExpression row(u"^\\s*%1\\s+%2\\s.*$"_s.arg(ch).arg(first),
                                         QRegularExpression::MultilineOption);
            const QRegularExpressionMatch match = row.match(layout);
            QVERIFY2(match.hasMatch(), qPrintable(u"channel %1\n"_s.arg(ch) + layout));
            QCOMPARE(Collapsed(match.captured(0)).contains(u" 2.5 "_s), figures);
        }
        // Under 4 worst errors as found and 3 as left.
        QCOMPARE(int(layout.count(QRegularExpression(u"± 0.40\\s"_s))), figures ? 7 : 0);
        QCOMPARE(int(layout.count(u"(k = 2.05)"_s)), figures ? 7 : 0);
        QCOMPARE(text.contains(u"Bars: ±U, each point's expanded uncertainty."_s), figures);
        QCOMPARE(text.contains(u"Dotted lines: the acceptance limits ±(T − U) of the as-left "
                               u"points."_s),
                 figures && decision == u"non-binary"_s);
    }

    // Sixteen channels: the plots continue over pages, four to a page, and every page says
    // which of how many it is.
    void certificatePages()
    {
        if (Tool(u"pdftotext"_s).isEmpty())
            QSKIP(
                "pdftotext (poppler-utils) is not installed: the certificate cannot be read back");
        records::RunRecord run = SampleRun();
        const records::RunRecord four = run;
        run.channels.clear();
        run.channelsAsked.clear();
        for (uint32_t ch = 0; ch < 16; ++ch) {
            records::ChannelRecord c = four.channels[ch % 4];
            c.channel = ch;
            for (records::PointRecord &p : c.points)
                p.channel = ch;
            run.channels.push_back(c);
            run.channelsAsked.push_back(ch);
        }
        const QString layout = CertificateText(run, u"sixteen.pdf"_s);
        QStringList pages = layout.split(u'\f');
        if (pages.last().trimmed().isEmpty())
            pages.removeLast();
        const int count = int(pages.size());
        QVERIFY2(count >= 5, qPrintable(layout));
        int plotPages = 0;
        for (int i = 0; i < count; ++i) {
            const QString page = Collapsed(pages[i]);
            QVERIFY2(page.contains(u"Page %1 of %2"_s.arg(i + 1).arg(count)), qPrintable(page));
            QVERIFY(page.contains(u"harlune-cal 0.1.0"_s));
            const int figures = int(page.count(QRegularExpression(u"Figure \\d+\\. Channel"_s)));
            if (figures > 0) {
                ++plotPages;
                QCOMPARE(figures, 4);
            }
        }
        QCOMPARE(plotPages, 4);
        // Each row, reason and figure once.
        const QString text = Collapsed(layout);
        for (int ch = 0; ch < 16; ++ch) {
            const bool failed = ch % 4 == 3;
            const QString verdict = failed ? u"FAIL"_s : u"PASS"_s;
            QCOMPARE(text.count(u"Figure %1. Channel %2, %3."_s.arg(ch + 1).arg(ch).arg(verdict)),
                     1);
            const QRegularExpression row(u"^\\s*%1\\s+%2\\s"_s.arg(ch).arg(verdict),
                                         QRegularExpression::MultilineOption);
            QCOMPARE(layout.count(row), 1);
            if (failed)
                QCOMPARE(text.count(u"Channel %1: the output reached only"_s.arg(ch)), 1);
        }
        QVERIFY(text.contains(u"Channels asked 0–15"_s));
    }

    void pageBreakAnywhere_data()
    {
        QTest::addColumn<int>("words");        // added to the routing, pushing what follows down
        QTest::addColumn<bool>("uncertainty"); // each row three lines: the error, its U, its k

        // About a line more each row: the page break falls on the table, its notes and the
        // reasons in turn.
        for (const bool uncertainty : {false, true})
            for (int words = 0; words <= 240; words += 6)
                QTest::addRow("%d words%s", words, uncertainty ? ", U" : "")
                    << words << uncertainty;
    }

    // Wherever the first page ends, each line of text is on one page alone: a line drawn on
    // two pages is clipped from the eye on one but is still in the PDF's text (found twice by
    // a search, copied twice).
    void pageBreakAnywhere()
    {
        if (Tool(u"pdftotext"_s).isEmpty())
            QSKIP(
                "pdftotext (poppler-utils) is not installed: the certificate cannot be read back");
        QFETCH(int, words);
        QFETCH(bool, uncertainty);
        records::RunRecord run = SampleRun();
        for (int i = 0; i < words; ++i)
            run.routing += " w" + std::to_string(i);
        if (uncertainty)
            run = WithUncertainty(run, "non-binary");
        const QString layout = CertificateText(run, u"break.pdf"_s);
        const QString text = Collapsed(layout);
        for (const QString &once :
             {u"Results"_s, u"Errors in steps of the range"_s, u"Why channels did not pass"_s,
              u"Channel 3: the output reached only"_s, u"identity table"_s, u"Decision rule"_s})
            QVERIFY2(text.count(once) == 1, qPrintable(once + u"\n"_s + layout));
        for (int ch = 0; ch < 4; ++ch) {
            const QRegularExpression row(u"^\\s*%1\\s+(PASS|FAIL)\\s"_s.arg(ch),
                                         QRegularExpression::MultilineOption);
            QCOMPARE(layout.count(row), 1);
        }
        if (!uncertainty)
            return;
        // A row is whole on its page, and a page it reaches starts with the table's header.
        for (const QString &page : layout.split(u'\f')) {
            const int rows = int(page.count(QRegularExpression(
                u"^\\s*\\d+\\s+(PASS|FAIL)\\s"_s, QRegularExpression::MultilineOption)));
            QCOMPARE(int(page.count(QRegularExpression(u"^.*\\(k = 2\\.05\\).*$"_s,
                                                       QRegularExpression::MultilineOption))),
                     rows);
            if (rows > 0)
                QVERIFY2(page.contains(QRegularExpression(u"^\\s*Channel\\s+Verdict"_s,
                                                          QRegularExpression::MultilineOption)),
                         qPrintable(page));
        }
    }

    // The first page of plots, rendered by another program, shows the plots: ink in the first
    // plot's place and the as-left blue among it.
    void certificatePlotPage()
    {
        if (Tool(u"pdftotext"_s).isEmpty() || Tool(u"pdftoppm"_s).isEmpty())
            QSKIP("pdftoppm or pdftotext (poppler-utils) is not installed: the page cannot be "
                  "rendered");
        const QString layout = CertificateText(SampleRun(), u"plots.pdf"_s);
        const QStringList pages = layout.split(u'\f');
        int plotPage = 0;
        while (plotPage < pages.size() && !pages[plotPage].contains(u"Figure 1."_s))
            ++plotPage;
        QVERIFY(plotPage < pages.size());
        const QString prefix = fFolder.filePath(u"plots-page"_s);
        Run(Tool(u"pdftoppm"_s),
            {u"-r"_s, u"100"_s, u"-png"_s, u"-singlefile"_s, u"-f"_s, QString::number(plotPage + 1),
             u"-l"_s, QString::number(plotPage + 1), fFolder.filePath(u"plots.pdf"_s), prefix});
        const QImage page(prefix + u".png"_s);
        QVERIFY(!page.isNull());
        QVERIFY(std::abs(page.width() - 827) <= 2); // A4 at 100 dpi

        // The first of four plots lies in the upper quarter below the margin and heading.
        const QRect first(page.width() / 8, page.height() / 10, page.width() * 3 / 4,
                          page.height() * 3 / 20);
        int ink = 0, blue = 0;
        for (int y = first.top(); y <= first.bottom(); ++y) {
            for (int x = first.left(); x <= first.right(); ++x) {
                const QRgb pixel = page.pixel(x, y);
                ink += qGray(pixel) < 200;
                blue += Near(pixel, report::AsLeftColor, 50);
            }
        }
        QVERIFY2(ink > first.width() * first.height() / 100, qPrintable(QString::number(ink)));
        QVERIFY2(blue > 20, qPrintable(QString::number(blue)));
    }

    void unwritableFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("folder"); // the name is a folder that exists

        QTest::newRow("folder missing") << u"no such folder/certificate.pdf"_s << false;
        QTest::newRow("a folder by that name") << u"taken.pdf"_s << true;
    }

    void unwritableFile()
    {
        QFETCH(QString, name);
        QFETCH(bool, folder);
        const QString fileName = PdfFile(name);
        if (folder)
            QVERIFY(QDir(fFolder.path()).mkpath(name));
        QString error;
        QVERIFY(!report::WriteCertificate(SampleRun(), fileName, error));
        QVERIFY2(error.contains(QDir::toNativeSeparators(fileName)), qPrintable(error));
        QCOMPARE(QFileInfo(fileName).isFile(), false);
    }
};

QTEST_MAIN(ReportTest)
#include "ReportTest.moc"
