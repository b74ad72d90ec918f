#include "report/Certificate.h"

#include "autocal/Calibration.h"
#include "autocal/RunText.h"
#include "report/ErrorPlot.h"

#include <QAbstractTextDocumentLayout>
#include <QDateTime>
#include <QDir>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace report {

namespace {

constexpr int kResolution = 1200;
constexpr int kPlotsPerPage = 4;
constexpr double kCountsPerSpan = 65536;
constexpr int kShownHashDigits = 16;

// Sizes in points.
constexpr double kBodyPoints = 9;
constexpr double kFooterPoints = 7.5;
constexpr double kCaptionPoints = 8;
constexpr double kHeadingPoints = 11;
constexpr double kFooterBand = 18;
constexpr double kHeadingBand = 20;
constexpr double kCaptionBand = 30;
constexpr double kSlotGap = 8;
constexpr double kPanelGap = 12; // between the sweeps of a channel

const QMarginsF kPageMarginsMm(18, 15, 18, 12);

QString Text(const std::string &text)
{
    return QString::fromStdString(text);
}

QString Html(const QString &text)
{
    return text.toHtmlEscaped();
}

QString Html(const std::string &text)
{
    return Html(Text(text));
}

QString GivenOr(const std::string &text, const QString &otherwise = u"not given"_s)
{
    return text.empty() ? otherwise : Html(text);
}

// "2026-12-16T08:04:22.123Z" as "2026-12-16 08:04:22 UTC"; a text that is no such time as it is.
QString TimeText(const std::string &iso)
{
    const QDateTime time = QDateTime::fromString(Text(iso), Qt::ISODateWithMs);
    if (!time.isValid())
        return Text(iso);
    return time.toUTC().toString(u"yyyy-MM-dd HH:mm:ss 'UTC'"_s);
}

QString NumberText(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

// Steps with their sign: "+0.42", "-1873.20".
QString StepsText(std::optional<double> steps)
{
    if (!steps || !std::isfinite(*steps))
        return u"—"_s;
    // + 0.0: a negative zero reads as zero, "+0.00".
    return QString::fromStdString(autocal::SignedStepsText(*steps + 0.0));
}

// The verdict the records keep (autocal::VerdictText), as the certificate prints it.
QString VerdictText(const std::string &verdict)
{
    switch (autocal::VerdictFromText(verdict).value_or(autocal::Verdict::None)) {
    case autocal::Verdict::Pass:
        return u"PASS"_s;
    case autocal::Verdict::Fail:
        return u"FAIL"_s;
    case autocal::Verdict::ConditionalPass:
        return u"CONDITIONAL PASS"_s;
    case autocal::Verdict::ConditionalFail:
        return u"CONDITIONAL FAIL"_s;
    case autocal::Verdict::None:
        break;
    }
    return u"not decided"_s;
}

// 0, 1, 2, 3, 5 as "0–3, 5".
QString ChannelsText(std::vector<uint32_t> channels)
{
    std::sort(channels.begin(), channels.end());
    channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
    QStringList parts;
    for (size_t i = 0; i < channels.size();) {
        size_t j = i;
        while (j + 1 < channels.size() && channels[j + 1] == channels[j] + 1)
            ++j;
        parts << (j == i ? QString::number(channels[i])
                         : u"%1–%2"_s.arg(channels[i]).arg(channels[j]));
        i = j + 1;
    }
    return parts.isEmpty() ? u"none recorded"_s : parts.join(u", "_s);
}

QString HashText(const std::string &sha256)
{
    if (sha256.empty())
        return u"none"_s;
    if (sha256.size() <= size_t(kShownHashDigits))
        return Text(sha256);
    return Text(sha256.substr(0, kShownHashDigits)) + u"…"_s;
}

// The sweep the channel is judged by: as-left after a calibration, as-found in a
// verification (which leaves the table as it was).
std::string DecidingPhase(const records::RunRecord &run)
{
    return run.mode == "verify" ? "as-found" : "as-left";
}

// A run on the simulated bench is a rehearsal: its document says so in its title, under it,
// on every page and in the PDF's own title, so that no page of it passes for a certificate.
bool Rehearsal(const records::RunRecord &run)
{
    return run.simulatedBench.value_or(false);
}

QString DocumentTitle(const records::RunRecord &run)
{
    return Rehearsal(run) ? u"Rehearsal on a simulated bench"_s : u"Calibration certificate"_s;
}

QString UnfinishedNote(const records::RunRecord &run)
{
    // The status the records keep (autocal::RunStatusText, or StatusInterrupted).
    const std::optional<autocal::RunStatus> status = autocal::RunStatusFromText(run.status);
    if (status == autocal::RunStatus::Complete)
        return {};
    QString what;
    if (status == autocal::RunStatus::Aborted)
        what = u"it was aborted"_s;
    else if (status == autocal::RunStatus::Failed)
        what = u"it failed"_s;
    else if (run.status == records::StatusInterrupted)
        what = u"it was interrupted, and no end was recorded"_s;
    else
        what = u"its status is “%1”"_s.arg(Html(run.status));
    QString note = u"This run did not finish: %1. The results cover only the channels it "
                   u"finished."_s.arg(what);
    if (!run.failure.empty())
        note += u" Reason: %1."_s.arg(Html(run.failure));
    return note;
}

// The reference meter, and the published figures the run's uncertainty was worked out from. Runs
// recorded before the records kept it show no range or calibration date.
std::vector<std::pair<QString, QString>> MeterFields(const records::RunRecord &run)
{
    std::vector<std::pair<QString, QString>> fields = {
        {u"Maker"_s, GivenOr(run.meterMaker)},
        {u"Model"_s, GivenOr(run.meterModel)},
        {u"Serial number"_s, GivenOr(run.meterSerial)},
        {u"Firmware"_s, GivenOr(run.meterFirmware)},
        {u"Resource"_s, GivenOr(run.meterResource)},
        {u"Calibration due"_s, GivenOr(run.meterDue)}};
    if (!run.meterPeriod.empty())
        fields.emplace_back(u"Calibrated on"_s, GivenOr(run.meterCalibrated));
    if (run.meterRange && std::isfinite(*run.meterRange))
        fields.emplace_back(u"Range used"_s, u"%1 V DC, fixed"_s.arg(*run.meterRange, 0, 'g', 6));
    QString figures;
    if (records::UncertaintyEvaluated(run)) {
        figures = Html(run.meterFigures);
        if (!run.meterFiguresSource.empty())
            figures += u", "_s + Html(run.meterFiguresSource);
    } else {
        figures = u"uncertainty not evaluated"_s;
        if (!run.meterFiguresSource.empty())
            figures += u": "_s + Html(run.meterFiguresSource);
    }
    fields.emplace_back(u"Accuracy used"_s, figures);
    // What the choice of the commands it was driven in warned of (a model of no profile, an
    // integration time it does not have).
    if (!run.meterNotes.empty()) {
        QStringList notes;
        for (const std::string &note : run.meterNotes)
            notes.append(Html(note));
        fields.emplace_back(run.meterNotes.size() == 1 ? u"Note"_s : u"Notes"_s,
                            notes.join(u"<br>"_s));
    }
    return fields;
}

// The guard band the records keep ("w = U", "w = 0"), in words.
QString GuardBandText(const records::RunRecord &run)
{
    if (run.guardBand == "w = U")
        return u"w = U, each point's expanded uncertainty: as left, a point passes within "
               u"±(T − U)"_s;
    if (run.guardBand == "w = 0")
        return u"w = 0, none: a point passes within ±T"_s;
    return Html(run.guardBand);
}

// The worst error of a sweep (its largest |error|, as the records keep it) and, when its
// point's uncertainty is known, "± U" and "(k = 2.00)" under it.
QString WorstText(const records::ChannelRecord &channel, const std::string &phase,
                  std::optional<double> worst)
{
    QString text = StepsText(worst);
    const records::PointRecord *at = nullptr;
    for (const records::PointRecord &p : channel.points) {
        if (p.phase == phase && std::isfinite(p.error) &&
            (!at || std::abs(p.error) > std::abs(at->error)))
            at = &p;
    }
    if (worst && at && at->uSteps && at->k)
        text += u"<br>± %1<br>(k = %2)"_s.arg(NumberText(*at->uSteps, 2), NumberText(*at->k, 2));
    return text;
}

QString TurText(std::optional<double> tur)
{
    return tur && std::isfinite(*tur) ? NumberText(*tur, 1) : u"—"_s;
}

// What U and the TUR in the results are, when the run has them.
QString UncertaintyNote(const records::RunRecord &run, const std::string &phase)
{
    if (!records::UncertaintyEvaluated(run))
        return {};
    return u" ± U: the expanded uncertainty of the worst point, in steps, with its coverage "
           u"factor k (about 95 % coverage). TUR: the tolerance over the largest U of the %1 "
           u"sweep."_s.arg(Text(phase));
}

// Points in the painter's units, and in the pixels of the document's HTML (which its layout
// takes at 96 dpi and scales to the device itself).
struct Units
{
    double dpi;
    double operator()(double points) const { return points * dpi / 72; }
    QString Px(double points) const { return QString::number(std::lround(points * 96 / 72)); }
};

QString FieldRows(const std::vector<std::pair<QString, QString>> &fields)
{
    QString rows;
    for (const auto &[name, value] : fields)
        rows += u"<tr><td width=\"28%\">%1</td><td>%2</td></tr>"_s.arg(name, value);
    return rows;
}

QString Section(const Units &u, const QString &heading,
                const std::vector<std::pair<QString, QString>> &fields)
{
    return u"<h2 style=\"font-size:11pt; margin-top:%1px; margin-bottom:%2px\">%3</h2>"
           u"<table width=\"100%\" cellspacing=\"0\" cellpadding=\"%4\">%5</table>"_s.arg(
               u.Px(10), u.Px(3), heading, u.Px(1.2), FieldRows(fields));
}

QString NoteBox(const Units &u, const QString &text, const QString &ink, const QString &ground)
{
    return u"<table width=\"100%\" cellspacing=\"0\" cellpadding=\"%1\" border=\"1\" "
           u"style=\"border-color:%2; margin-top:%3px\" bgcolor=\"%4\"><tr><td>"
           u"<span style=\"color:%2; font-weight:bold\">%5</span></td></tr></table>"_s.arg(
               u.Px(5), ink, u.Px(6), ground, text);
}

QString Body(const records::RunRecord &run, const Units &u)
{
    const bool rehearsal = Rehearsal(run);
    QString html = u"<h1 style=\"font-size:18pt; margin-bottom:%1px\">%2</h1>"_s.arg(
        u.Px(4), DocumentTitle(run));
    if (rehearsal)
        html += NoteBox(u,
                        u"Not a calibration certificate. This run was made on the simulated "
                        u"bench, harlune-cal's stand-in for the board maker's device library: "
                        u"no real board was calibrated or verified."_s,
                        u"#a61b1b"_s, u"#fdecea"_s);
    const QString unfinished = UnfinishedNote(run);
    if (!unfinished.isEmpty())
        html += NoteBox(u, unfinished, u"#a61b1b"_s, u"#fdecea"_s);

    const QString status = run.status.empty() ? u"not recorded"_s : Html(run.status);
    html +=
        Section(u, rehearsal ? u"Rehearsal"_s : u"Certificate"_s,
                {{rehearsal ? u"Rehearsal number"_s : u"Certificate number"_s, Html(run.id)},
                 {rehearsal ? u"Written on"_s : u"Certificate date"_s,
                  QDateTime::currentDateTimeUtc().toString(u"yyyy-MM-dd"_s)},
                 {u"Run started"_s, Html(TimeText(run.start))},
                 {u"Run ended"_s, run.end.empty() ? u"no end recorded"_s : Html(TimeText(run.end))},
                 {u"Run status"_s, status},
                 {u"Software"_s, GivenOr(run.softwareVersion)}});

    const double span = run.rangeFullScale - run.rangeMinimum;
    std::vector<std::pair<QString, QString>> item = {
        {u"Board index"_s, QString::number(run.boardIndex)},
        {u"Product ID"_s, QString::asprintf("0x%04X", unsigned(run.productId))},
        {u"Board name"_s, GivenOr(run.boardName)},
        {u"Channels asked"_s, ChannelsText(run.channelsAsked)},
        {u"Range"_s, u"%1 (%2 V to %3 V)"_s.arg(GivenOr(run.range))
                         .arg(run.rangeMinimum, 0, 'g', 8)
                         .arg(run.rangeFullScale, 0, 'g', 8)},
        {u"One step"_s,
         u"%1 µV (the span / 65536)"_s.arg(NumberText(span / kCountsPerSpan * 1e6, 3))}};
    // Runs recorded before the records kept it show no row, as their certificates always did.
    if (run.simulatedBench)
        item.emplace_back(u"Device library"_s, *run.simulatedBench
                                                   ? u"the simulated bench: a rehearsal"_s
                                                   : u"the board maker's"_s);
    html += Section(u, rehearsal ? u"Simulated board"_s : u"Item calibrated"_s, item);

    html += Section(u, u"Reference meter"_s, MeterFields(run));
    if (records::MeterDueLapsed(run)) {
        html += NoteBox(
            u, u"The meter's calibration was due on %1, before this run."_s.arg(Html(run.meterDue)),
            u"#a61b1b"_s, u"#fdecea"_s);
    }

    const QString temperature = run.temperature && std::isfinite(*run.temperature)
                                    ? u"%1 °C"_s.arg(NumberText(*run.temperature, 1))
                                    : u"not given"_s;
    const QString method = run.mode == "verify" ? u"verification only"_s : GivenOr(run.method);
    const QString rule = run.decisionRule.empty()
                             ? u"pass when every |error| <= %1 step"_s.arg(run.tolerance)
                             : Html(run.decisionRule);
    std::vector<std::pair<QString, QString>> conditions = {
        {u"Operator"_s, GivenOr(run.operatorName)},
        {u"Station"_s, GivenOr(run.station)},
        {u"Ambient temperature"_s, temperature},
        {u"Method"_s, method},
        {u"Routing"_s, GivenOr(run.routing)},
        {u"NPLC"_s, QString::number(run.nplc, 'g', 6)},
        {u"Settling time"_s, u"%1 s"_s.arg(run.settleSeconds, 0, 'g', 6)},
        {u"Decision rule"_s, rule}};
    // Runs recorded before the records kept it show no row: simple acceptance, as their rule
    // says.
    if (!run.guardBand.empty())
        conditions.emplace_back(u"Guard band"_s, GuardBandText(run));
    html += Section(u, u"Conditions and method"_s, conditions);

    // The results, one row a channel.
    const std::string phase = DecidingPhase(run);
    html += u"<h2 style=\"font-size:11pt; margin-top:%1px; margin-bottom:%2px\">Results</h2>"_s.arg(
        u.Px(10), u.Px(3));
    html += u"<table width=\"100%\" cellspacing=\"0\" cellpadding=\"%1\" border=\"1\" "
            u"style=\"border-color:#888888; font-size:8pt\"><thead><tr bgcolor=\"#eeeeee\">"_s.arg(
                u.Px(2));
    const std::pair<QString, int> columns[] = {
        {u"Channel"_s, 9},         {u"Verdict"_s, 14},       {u"Flash"_s, 17},
        {u"Worst as-found"_s, 10}, {u"Worst as-left"_s, 10}, {u"TUR"_s, 5},
        {u"Offset"_s, 7},          {u"Gain error"_s, 8},     {u"Table SHA-256"_s, 20}};
    for (const auto &[head, percent] : columns)
        html +=
            u"<th align=\"left\" width=\"%1%\" style=\"font-size:8pt\">%2</th>"_s.arg(percent).arg(
                head);
    html += u"</tr></thead>"_s;
    QStringList failures;
    for (const records::ChannelRecord &c : run.channels) {
        const std::optional<ErrorLine> line = FitErrorLine(c, phase);
        const QString verdict = VerdictText(c.verdict);
        const QString ink = verdict.endsWith(u"FAIL"_s) ? u"#a61b1b"_s : u"#000000"_s;
        html +=
            u"<tr style=\"font-size:8pt\"><td>%1</td><td><span style=\"color:%2; "
            u"font-weight:bold\">%3</span></td>"
            u"<td>%4</td><td>%5</td><td>%6</td><td>%7</td><td>%8</td><td>%9</td>"_s.arg(
                QString::number(c.channel), ink, verdict, GivenOr(c.state, u"—"_s),
                WorstText(c, "as-found", c.worstAsFound), WorstText(c, "as-left", c.worstAsLeft),
                TurText(c.tur), StepsText(line ? std::optional(line->offset) : std::nullopt),
                StepsText(line ? std::optional(line->gainError) : std::nullopt));
        html += u"<td>%1</td></tr>"_s.arg(Html(HashText(c.tableSha256)));
        if (!c.failure.empty())
            failures << u"Channel %1: %2"_s.arg(c.channel).arg(Html(c.failure));
    }
    html += u"</table>"_s;
    if (run.channels.empty())
        html += u"<p>No channel was finished.</p>"_s;

    std::vector<uint32_t> missing;
    for (const uint32_t asked : run.channelsAsked) {
        if (std::none_of(run.channels.begin(), run.channels.end(),
                         [&](const records::ChannelRecord &c) { return c.channel == asked; }))
            missing.push_back(asked);
    }
    html +=
        u"<p style=\"font-size:8pt; margin-top:%1px\">Errors in steps of the range (one step is "
        u"the span / 65536). Offset and gain error: the least-squares line through the %2 "
        u"errors, the offset at count 0000 and the gain error over the whole span.%3</p>"_s.arg(
            u.Px(4), Text(phase), UncertaintyNote(run, phase));
    if (!failures.isEmpty()) {
        html += u"<p style=\"margin-top:%1px; margin-bottom:0px\"><b>Why channels did not "
                u"pass</b></p>"_s.arg(u.Px(4));
        for (const QString &failure : failures)
            html += u"<p style=\"margin-top:0px; margin-bottom:0px\">%1</p>"_s.arg(failure);
    }
    if (!missing.empty())
        html += u"<p style=\"margin-top:%1px\">Channels asked but not finished: %2</p>"_s.arg(
            u.Px(4), ChannelsText(missing));
    return html;
}

QString CaptionText(int figure, const records::ChannelRecord &channel, const PlotData &plot)
{
    QStringList sweeps;
    for (const PlotSeries &s : plot.series)
        sweeps << u"%1 (%2)"_s.arg(s.name, s.color == AsFoundColor ? u"orange"_s : u"blue"_s);
    QString text = u"Figure %1. Channel %2, %3. "_s.arg(figure)
                       .arg(channel.channel)
                       .arg(VerdictText(channel.verdict));
    // What is drawn beside the points, when it is.
    bool bars = false, guarded = false;
    for (const PlotSeries &s : plot.series) {
        const bool some = std::any_of(s.expanded.begin(), s.expanded.end(),
                                      [](double u) { return std::isfinite(u) && u > 0; });
        bars = bars || some;
        guarded = guarded || (s.guardBand && some);
    }
    QString more;
    if (bars)
        more += u" Bars: ±U, each point's expanded uncertainty."_s;
    if (guarded)
        more += u" Dotted lines: the acceptance limits ±(T − U) of the as-left points."_s;
    if (sweeps.isEmpty())
        text += u"No sweep was read."_s;
    else if (sweeps.size() == 1)
        text += u"Error of each count in steps, %1; dashed lines at the ±%2 step tolerance."_s.arg(
            sweeps.front(), QString::number(plot.tolerance, 'g', 6));
    else
        text += u"Error of each count in steps, %1 on the left on its own scale and %2 on the "
                u"right; dashed lines at the ±%3 step tolerance."_s.arg(
                    sweeps[0], sweeps[1], QString::number(plot.tolerance, 'g', 6));
    return text + more;
}

QFont DeviceFont(double points, const Units &u, bool bold = false)
{
    QFont font;
    font.setStyleStrategy(QFont::PreferNoShaping);
    font.setPixelSize(std::max(1, int(std::lround(u(points)))));
    font.setBold(bold);
    return font;
}

// A paragraph broken over a page boundary starts the next page instead: the layout draws, for
// each page, the last line of a paragraph that lies above it too, which the page's clip hides
// from the eye but leaves in the PDF's text (found twice by a search, copied twice).
void KeepParagraphsWhole(QTextDocument &document, double pageHeight)
{
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    // Each move changes the layout after it: look again from the start, a few times at most.
    for (int pass = 0; pass < 16; ++pass) {
        layout->documentSize(); // the whole layout, done now
        QTextBlock broken;
        for (QTextBlock block = document.begin(); block.isValid() && !broken.isValid();
             block = block.next()) {
            const QTextLayout *text = block.layout();
            if (!text || text->lineCount() < 2 || QTextCursor(block).currentTable() ||
                block.blockFormat().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore)
                continue;
            const double top = layout->blockBoundingRect(block).top();
            const auto PageOf = [&](int line) {
                return std::floor((top + text->lineAt(line).y()) / pageHeight);
            };
            if (PageOf(0) != PageOf(text->lineCount() - 1))
                broken = block;
        }
        if (!broken.isValid())
            return;
        QTextBlockFormat format = broken.blockFormat();
        format.setPageBreakPolicy(format.pageBreakPolicy() | QTextFormat::PageBreak_AlwaysBefore);
        QTextCursor(broken).setBlockFormat(format);
    }
}

// Where a table's row lies in the layout: the top of its highest cell block and the bottom of
// its lowest.
std::pair<double, double> RowExtent(const QAbstractTextDocumentLayout &layout,
                                    const QTextTable &table, int row)
{
    double top = std::numeric_limits<double>::max(), bottom = 0;
    for (int column = 0; column < table.columns(); ++column) {
        const QTextTableCell cell = table.cellAt(row, column);
        const QTextBlock end = cell.lastCursorPosition().block().next();
        for (QTextBlock b = cell.firstCursorPosition().block(); b.isValid() && b != end;
             b = b.next()) {
            const QRectF rect = layout.blockBoundingRect(b);
            top = std::min(top, rect.top());
            bottom = std::max(bottom, rect.bottom());
        }
    }
    return {top, bottom};
}

// Copies rows [0, count) of `table` into rows [at, at + count), cell by cell.
void CopyRows(QTextTable &table, int count, int at)
{
    table.insertRows(at, count);
    for (int row = 0; row < count; ++row)
        for (int column = 0; column < table.columns(); ++column) {
            const QTextTableCell from = table.cellAt(row, column);
            QTextCursor selection = from.firstCursorPosition();
            selection.setPosition(from.lastCursorPosition().position(), QTextCursor::KeepAnchor);
            QTextTableCell to = table.cellAt(at + row, column);
            to.setFormat(from.format());
            to.firstCursorPosition().insertFragment(selection.selection());
        }
}

// Each row of a table whole on one page, and each page a table reaches starting with its
// header. The layout would break a row line by line (a line at the break then drawn on both
// pages) and repeat the header only there; instead a row that crosses a page's end starts the
// next page, after a copy of the header rows.
void KeepRowsWhole(QTextDocument &document, double pageHeight)
{
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    const auto PageOf = [pageHeight](double y) { return std::floor(y / pageHeight); };
    for (int pass = 0; pass < 64; ++pass) {
        layout->documentSize(); // the whole layout, done now
        QTextTable *crossing = nullptr;
        int crossingRow = 0;
        for (QTextFrame *frame : document.rootFrame()->childFrames()) {
            auto *table = qobject_cast<QTextTable *>(frame);
            if (!table || crossing)
                continue;
            const int headers = table->format().property(QTextFormat::UserProperty).toInt() +
                                table->format().headerRowCount();
            for (int row = headers; row < table->rows() && !crossing; ++row) {
                const auto [top, bottom] = RowExtent(*layout, *table, row);
                if (PageOf(top) != PageOf(bottom - 0.5) &&
                    PageOf(top) == PageOf(RowExtent(*layout, *table, row - (row > 0)).first)) {
                    crossing = table;
                    crossingRow = row;
                }
            }
        }
        if (!crossing)
            return;
        // The header no longer repeats by itself: this copy of it does, where it is needed.
        QTextTableFormat format = crossing->format();
        const int headers =
            format.property(QTextFormat::UserProperty).toInt() + format.headerRowCount();
        if (format.headerRowCount() > 0) {
            format.setProperty(QTextFormat::UserProperty, headers);
            format.setHeaderRowCount(0);
            crossing->setFormat(format);
        }
        const bool firstRow = crossingRow == headers;
        if (headers > 0 && !firstRow)
            CopyRows(*crossing, headers, crossingRow);
        // The first data row takes its header along: the table starts the next page. Another
        // row starts it after the copy of the header: the row before ends its page.
        if (firstRow) {
            format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
            crossing->setFormat(format);
            continue;
        }
        for (int column = 0; column < crossing->columns(); ++column) {
            const QTextBlock block =
                crossing->cellAt(crossingRow - 1, column).lastCursorPosition().block();
            QTextBlockFormat blockFormat = block.blockFormat();
            blockFormat.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysAfter);
            QTextCursor(block).setBlockFormat(blockFormat);
        }
    }
}

void DrawFooter(QPainter &painter, const records::RunRecord &run, const Units &u,
                const QRectF &band, int page, int pages)
{
    painter.save();
    painter.setPen(QPen(QColor(0x88, 0x88, 0x88), u(0.5)));
    painter.drawLine(band.topLeft(), band.topRight());
    painter.setPen(Qt::black);
    painter.setFont(DeviceFont(kFooterPoints, u));
    const QRectF text = band.adjusted(0, u(3), 0, 0);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignTop, Text(run.softwareVersion));
    painter.drawText(text, Qt::AlignHCenter | Qt::AlignTop,
                     (Rehearsal(run) ? u"Rehearsal %1 on a simulated bench"_s : u"Certificate %1"_s)
                         .arg(Text(run.id)));
    painter.drawText(text, Qt::AlignRight | Qt::AlignTop, u"Page %1 of %2"_s.arg(page).arg(pages));
    painter.restore();
}

} // namespace

std::optional<ErrorLine> FitErrorLine(const records::ChannelRecord &channel,
                                      const std::string &phase)
{
    double n = 0, meanX = 0, meanY = 0;
    for (const records::PointRecord &p : channel.points) {
        if (p.phase == phase && std::isfinite(p.error)) {
            ++n;
            meanX += p.count;
            meanY += p.error;
        }
    }
    if (n < 2)
        return std::nullopt;
    meanX /= n;
    meanY /= n;
    double sxx = 0, sxy = 0;
    for (const records::PointRecord &p : channel.points) {
        if (p.phase == phase && std::isfinite(p.error)) {
            sxx += (p.count - meanX) * (p.count - meanX);
            sxy += (p.count - meanX) * (p.error - meanY);
        }
    }
    if (sxx == 0) // every reading at one count
        return std::nullopt;
    const double slope = sxy / sxx;
    return ErrorLine{meanY - slope * meanX, slope * kCountsPerSpan};
}

bool WriteCertificate(const records::RunRecord &run, const QString &fileName, QString &error)
{
    const QString shown = QDir::toNativeSeparators(fileName);
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        error = u"Cannot write the certificate %1: %2"_s.arg(shown, file.errorString());
        return false;
    }

    QPdfWriter writer(&file);
    writer.setResolution(kResolution);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     kPageMarginsMm, QPageLayout::Millimeter));
    writer.setTitle(DocumentTitle(run));
    writer.setCreator(Text(run.softwareVersion));

    QPainter painter;
    if (!painter.begin(&writer)) {
        file.cancelWriting();
        error = u"Cannot write the certificate %1: the PDF could not be started"_s.arg(shown);
        return false;
    }

    const Units u{double(writer.logicalDpiY())};
    const double width = writer.width();
    const double height = writer.height();
    const double contentHeight = height - u(kFooterBand);
    const QRectF footer(0, contentHeight + u(kFooterBand) * 0.3, width, u(kFooterBand) * 0.7);

    QTextDocument document;
    document.documentLayout()->setPaintDevice(&writer);
    document.setDocumentMargin(0);
    QFont body;
    body.setPointSizeF(kBodyPoints);
    // Plain glyphs, no ligatures: the text must read back as typed (search, copy, tests).
    body.setStyleStrategy(QFont::PreferNoShaping);
    document.setDefaultFont(body);
    document.setHtml(Body(run, u));
    document.setPageSize(QSizeF(width, contentHeight));
    KeepRowsWhole(document, contentHeight);
    KeepParagraphsWhole(document, contentHeight);

    const int textPages = std::max(1, document.pageCount());
    const int channelCount = int(run.channels.size());
    const int plotPages = (channelCount + kPlotsPerPage - 1) / kPlotsPerPage;
    const int pages = textPages + plotPages;
    bool ok = true;

    for (int page = 0; page < textPages && ok; ++page) {
        if (page > 0)
            ok = writer.newPage();
        painter.save();
        const QRectF clip(0, page * contentHeight, width, contentHeight);
        painter.translate(0, -page * contentHeight);
        painter.setClipRect(clip);
        // The layout draws every line that touches its clip, edges included, and a line moved
        // to the next page starts exactly on the boundary: drawn on both pages, it would be
        // hidden from the eye on one but still be in the PDF's text. Half a device unit in
        // from each edge, each line is drawn on its own page alone.
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = clip.adjusted(0, 0.5, 0, -0.5);
        context.palette.setColor(QPalette::Text, Qt::black);
        document.documentLayout()->draw(&painter, context);
        painter.restore();
        DrawFooter(painter, run, u, footer, page + 1, pages);
    }

    // The plots, kPlotsPerPage a page, each above its caption.
    const double slotHeight = (contentHeight - u(kHeadingBand)) / kPlotsPerPage;
    for (int i = 0; i < channelCount && ok; ++i) {
        const int slot = i % kPlotsPerPage;
        if (slot == 0) {
            ok = writer.newPage();
            painter.setPen(Qt::black);
            painter.setFont(DeviceFont(kHeadingPoints, u, true));
            painter.drawText(QRectF(0, 0, width, u(kHeadingBand)), Qt::AlignLeft | Qt::AlignTop,
                             Rehearsal(run) ? u"Error of each count, per channel (a rehearsal "
                                              u"on a simulated bench)"_s
                                            : u"Error of each count, per channel"_s);
            DrawFooter(painter, run, u, footer, textPages + i / kPlotsPerPage + 1, pages);
        }
        const records::ChannelRecord &channel = run.channels[size_t(i)];
        const bool guardBand = records::GuardBanded(run);
        const PlotData plot = ChannelPlot(channel, run.tolerance, guardBand);
        const double top = u(kHeadingBand) + slot * slotHeight;
        const QRectF area(0, top, width, slotHeight - u(kCaptionBand) - u(kSlotGap));
        // Each sweep in a panel of its own, side by side, as found on the left.
        const std::vector<PlotData> panels = SweepPlots(channel, run.tolerance, guardBand);
        const double panelWidth = (width - u(kPanelGap) * double(panels.size() - 1)) /
                                  double(std::max<size_t>(panels.size(), 1));
        for (size_t p = 0; p < panels.size(); ++p)
            DrawErrorPlot(
                painter,
                QRectF(double(p) * (panelWidth + u(kPanelGap)), top, panelWidth, area.height()),
                panels[p]);
        if (panels.empty())
            DrawErrorPlot(painter, area, plot);

        painter.save();
        painter.setPen(Qt::black);
        painter.setFont(DeviceFont(kCaptionPoints, u));
        painter.drawText(QRectF(area.left() + area.width() * 0.1, area.bottom() + u(2),
                                area.width() * 0.88, u(kCaptionBand)),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                         CaptionText(i + 1, channel, plot));
        painter.restore();
    }

    if (!painter.end())
        ok = false;
    if (!ok) {
        file.cancelWriting();
        error = u"Cannot write the certificate %1: a page could not be made"_s.arg(shown);
        return false;
    }
    if (!file.commit()) {
        error = u"Cannot write the certificate %1: %2"_s.arg(shown, file.errorString());
        return false;
    }
    return true;
}

} // namespace report
