#include "report/ErrorPlot.h"

#include "autocal/RunText.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace report {

namespace {

// The bands around the frame, as parts of the area: the title and the legend above, the tick
// labels and the axis name below and to the left.
constexpr double kTopBand = 0.17;
constexpr double kBottomBand = 0.15;
constexpr double kLeftBand = 0.10;
constexpr double kRightBand = 0.02;

constexpr double kLastCount = 65535;
// Room above the largest error (or the tolerance), and the most the scale may show.
constexpr double kHeadroom = 1.15;
constexpr double kClampFactor = 10;

// Sizes in points (1/72 inch), turned into the paint device's units when drawing.
constexpr double kTextPoints = 8;
constexpr double kFramePoints = 0.75;
constexpr double kGridPoints = 0.5;
constexpr double kLinePoints = 0.9;
constexpr double kTolerancePoints = 1.2;
constexpr double kMarkerPoints = 1.8; // radius
constexpr double kArrowPoints = 3.2;  // half the width of the edge triangles
constexpr double kTickPoints = 18;    // the least room between labelled ticks

const QColor kGridColor{0xdd, 0xdd, 0xdd};
const QColor kBandColor{0xee, 0xf6, 0xee};
const QColor kZeroColor{0x60, 0x60, 0x60};
const QColor kTextColor{0x20, 0x20, 0x20};

const std::pair<int, const char *> kCountTicks[] = {
    {0x0000, "0000"}, {0x4000, "4000"}, {0x8000, "8000"}, {0xC000, "C000"}, {0xFFFF, "FFFF"}};

// The smallest of 1, 2, 2.5 and 5 times a power of ten that is at least `value` (> 0).
double NiceCeil(double value)
{
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (m * power >= value * (1 - 1e-12))
            return m * power;
    }
    return 10 * power;
}

// Point i's U in steps, or 0 where it has none.
double ExpandedAt(const PlotSeries &s, size_t i)
{
    const double u = i < s.expanded.size() ? s.expanded[i] : 0;
    return std::isfinite(u) && u > 0 ? u : 0;
}

// The largest |error| of the points, or with `bars` of their error bars' ends.
double LargestError(const PlotData &data, bool bars = false)
{
    double largest = 0;
    for (const PlotSeries &s : data.series) {
        for (size_t i = 0; i < s.points.size(); ++i) {
            const double y = s.points[i].y();
            if (std::isfinite(y))
                largest = std::max(largest, std::abs(y) + (bars ? ExpandedAt(s, i) : 0));
        }
    }
    return largest;
}

// The series draws its acceptance limits: it is guard-banded and some point has U.
bool DrawsGuardBand(const PlotSeries &s)
{
    if (!s.guardBand)
        return false;
    for (size_t i = 0; i < s.points.size(); ++i)
        if (ExpandedAt(s, i) > 0)
            return true;
    return false;
}

QString StepsText(double value)
{
    // + 0.0: a negative zero reads as "0".
    return QString::fromStdString(autocal::StepsNumberText(value + 0.0, 6));
}

// A font of the given size in points on this device, no taller than `height` device units.
QFont TextFont(const QPainter &painter, double points, double height, bool bold = false)
{
    const double dpi = painter.device()->logicalDpiY();
    QFont font = painter.font();
    font.setStyleStrategy(QFont::PreferNoShaping);
    font.setBold(bold);
    font.setPixelSize(std::max(1, int(std::lround(std::min(points * dpi / 72, height)))));
    return font;
}

// The pen of a width in points on this device.
QPen DevicePen(const QPainter &painter, const QColor &color, double points,
               Qt::PenStyle style = Qt::SolidLine)
{
    QPen pen(color, points * painter.device()->logicalDpiY() / 72, style, Qt::FlatCap,
             Qt::RoundJoin);
    if (style == Qt::DashLine)
        pen.setDashPattern({5, 3}); // in pen widths
    return pen;
}

// A triangle pointing out of the frame, centred on its edge.
QPolygonF EdgeArrow(QPointF at, double half, bool up)
{
    const double tip = up ? -half : half;
    return QPolygonF({QPointF(at.x() - half, at.y() - tip * 0.6),
                      QPointF(at.x() + half, at.y() - tip * 0.6), QPointF(at.x(), at.y() + tip)});
}

} // namespace

PlotData ChannelPlot(const records::ChannelRecord &channel, double tolerance, bool guardBand)
{
    PlotData data;
    data.tolerance = tolerance;
    data.title = u"Channel %1"_s.arg(channel.channel);
    const struct
    {
        const char *phase;
        QColor color;
    } sweeps[] = {{"as-found", AsFoundColor}, {"as-left", AsLeftColor}};
    for (const auto &sweep : sweeps) {
        std::vector<const records::PointRecord *> points;
        for (const records::PointRecord &p : channel.points) {
            if (p.phase == sweep.phase && std::isfinite(p.error))
                points.push_back(&p);
        }
        std::stable_sort(points.begin(), points.end(),
                         [](const auto *a, const auto *b) { return a->count < b->count; });
        if (points.empty())
            continue;
        // The as-left points are the ones judged against T - U.
        PlotSeries series{QString::fromLatin1(sweep.phase), sweep.color, {}, true, {},
                          guardBand && sweep.color == AsLeftColor};
        for (const records::PointRecord *p : points) {
            series.points.emplace_back(p->count, p->error);
            series.expanded.push_back(p->uSteps.value_or(std::nan("")));
        }
        data.series.push_back(std::move(series));
    }
    return data;
}

std::vector<PlotData> SweepPlots(const records::ChannelRecord &channel, double tolerance,
                                 bool guardBand)
{
    const PlotData both = ChannelPlot(channel, tolerance, guardBand);
    std::vector<PlotData> plots;
    for (const PlotSeries &series : both.series) {
        PlotData data;
        data.tolerance = tolerance;
        data.ownScale = series.name == u"as-found"_s;
        // The first panel names the channel; each legend names its sweep, and the second
        // panel's legend (with the guard band's) needs the room.
        if (plots.empty())
            data.title = u"Channel %1"_s.arg(channel.channel);
        data.series.push_back(series);
        plots.push_back(std::move(data));
    }
    return plots;
}

PlotGeometry PlotLayout(const QRectF &area, const PlotData &data)
{
    PlotGeometry g;
    const double w = area.width();
    const double h = area.height();
    g.frame = QRectF(area.left() + kLeftBand * w, area.top() + kTopBand * h,
                     w * (1 - kLeftBand - kRightBand), h * (1 - kTopBand - kBottomBand));

    const double tolerance = std::isfinite(data.tolerance) ? std::max(0.0, data.tolerance) : 0;
    const double largest = LargestError(data);
    const double needed = std::max(tolerance, LargestError(data, true)) * kHeadroom;
    g.limit = needed > 0 ? NiceCeil(needed) : 1;
    if (tolerance > 0 && !data.ownScale)
        g.limit = std::min(g.limit, tolerance * kClampFactor);
    g.clamped = largest > g.limit;
    return g;
}

QPointF PlotPosition(const QRectF &area, const PlotData &data, QPointF value)
{
    const PlotGeometry g = PlotLayout(area, data);
    const double error = std::clamp(value.y(), -g.limit, g.limit);
    return {g.frame.left() + std::clamp(value.x(), 0.0, kLastCount) / kLastCount * g.frame.width(),
            g.frame.center().y() - error / g.limit * g.frame.height() / 2};
}

void DrawErrorPlot(QPainter &painter, const QRectF &area, const PlotData &data)
{
    if (!painter.isActive() || area.isEmpty())
        return;
    const PlotGeometry g = PlotLayout(area, data);
    const QRectF &frame = g.frame;
    const double unit = painter.device()->logicalDpiY() / 72.0; // device units per point
    const auto Y = [&](double error) { return PlotPosition(area, data, {0, error}).y(); };
    const auto At = [&](QPointF value) { return PlotPosition(area, data, value); };

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // The frame's ground and the band the tolerance allows.
    painter.fillRect(frame, Qt::white);
    const double tolerance = std::isfinite(data.tolerance) ? std::max(0.0, data.tolerance) : 0;
    if (tolerance > 0)
        painter.fillRect(
            QRectF(QPointF(frame.left(), Y(tolerance)), QPointF(frame.right(), Y(-tolerance))),
            kBandColor);

    // Grid and tick labels.
    const double rowHeight = kTopBand * area.height() / 2;
    const QFont axisFont = TextFont(painter, kTextPoints, rowHeight * 0.8);
    // The error labels alone shrink to fit their band; the counts and names keep the size.
    QFont labelFont = axisFont;
    // A labelled tick at least every kTickPoints, at most four each side of zero.
    const double halfHeightPoints = frame.height() / 2 / unit;
    const double ticksEachSide = std::clamp(std::floor(halfHeightPoints / kTickPoints), 1.0, 4.0);
    const double tickStep = NiceCeil(g.limit / ticksEachSide);
    const int tickCount = int(std::floor(g.limit / tickStep + 1e-9));
    // The widest label must fit the left band beside the axis name (a line of the axis
    // font, turned upright) and the gaps on each side of the labels.
    const double labelRoom =
        std::max(kLeftBand * area.width() - QFontMetricsF(axisFont, painter.device()).height() -
                     2 * 2 * unit,
                 kLeftBand * area.width() * 0.3);
    {
        QFontMetricsF metrics(labelFont, painter.device());
        double widest = 0;
        for (int i = -tickCount; i <= tickCount; ++i)
            widest = std::max(widest, metrics.horizontalAdvance(StepsText(i * tickStep)));
        if (widest > labelRoom)
            labelFont.setPixelSize(std::max(1, int(labelFont.pixelSize() * labelRoom / widest)));
    }
    painter.setFont(labelFont);
    const QFontMetricsF metrics(labelFont, painter.device());
    const double gap = 2 * unit;

    painter.setPen(DevicePen(painter, kGridColor, kGridPoints));
    for (int i = -tickCount; i <= tickCount; ++i) {
        const double y = Y(i * tickStep);
        if (i != 0 && i != -tickCount && i != tickCount)
            painter.drawLine(QPointF(frame.left(), y), QPointF(frame.right(), y));
    }
    for (const auto &[count, text] : kCountTicks) {
        const double x = At({double(count), 0}).x();
        if (count != 0 && count != 0xFFFF)
            painter.drawLine(QPointF(x, frame.top()), QPointF(x, frame.bottom()));
    }

    painter.setPen(kTextColor);
    for (int i = -tickCount; i <= tickCount; ++i) {
        const double y = Y(i * tickStep);
        painter.drawText(QRectF(frame.left() - gap - labelRoom, y - metrics.height() / 2, labelRoom,
                                metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, StepsText(i * tickStep));
    }
    painter.setFont(axisFont);
    const QFontMetricsF axisMetrics(axisFont, painter.device());
    for (const auto &[count, text] : kCountTicks) {
        const double x = At({double(count), 0}).x();
        const QString label = QString::fromLatin1(text);
        const double width = axisMetrics.horizontalAdvance(label);
        // The last label ends at the frame's right edge, inside the area.
        const double left = count == 0xFFFF ? x - width : x - width / 2;
        painter.drawText(QPointF(left, frame.bottom() + gap + axisMetrics.ascent()), label);
    }

    // The axes' names.
    painter.drawText(QRectF(frame.left(), frame.bottom() + gap + axisMetrics.height(), frame.width(),
                            area.bottom() - frame.bottom() - gap - axisMetrics.height()),
                     Qt::AlignHCenter | Qt::AlignTop, u"count (hexadecimal)"_s);
    painter.save();
    painter.translate(area.left() + axisMetrics.ascent() * 0.2, frame.center().y());
    painter.rotate(-90);
    painter.drawText(QRectF(-frame.height() / 2, 0, frame.height(), axisMetrics.height()),
                     Qt::AlignHCenter | Qt::AlignTop, u"error (steps)"_s);
    painter.restore();

    // Zero and tolerance lines.
    painter.setPen(DevicePen(painter, kZeroColor, kGridPoints * 1.5));
    painter.drawLine(QPointF(frame.left(), Y(0)), QPointF(frame.right(), Y(0)));
    if (tolerance > 0) {
        painter.setPen(DevicePen(painter, ToleranceColor, kTolerancePoints, Qt::DashLine));
        for (const double t : {tolerance, -tolerance})
            painter.drawLine(QPointF(frame.left(), Y(t)), QPointF(frame.right(), Y(t)));
    }

    painter.setBrush(Qt::NoBrush);
    painter.setPen(DevicePen(painter, Qt::black, kFramePoints));
    painter.drawRect(frame);

    // The acceptance limits ±(T - U) of a guard-banded series, point by point and on to the
    // frame's edges.
    bool guarded = false;
    for (const PlotSeries &s : data.series) {
        if (tolerance <= 0 || !DrawsGuardBand(s))
            continue;
        guarded = true;
        painter.setPen(DevicePen(painter, ToleranceColor, kTolerancePoints, Qt::DotLine));
        for (const double sign : {1.0, -1.0}) {
            QPolygonF limit;
            for (size_t i = 0; i < s.points.size(); ++i) {
                if (ExpandedAt(s, i) > 0)
                    limit << At({s.points[i].x(), sign * (tolerance - ExpandedAt(s, i))});
            }
            limit.prepend(QPointF(frame.left(), limit.front().y()));
            limit.append(QPointF(frame.right(), limit.back().y()));
            painter.drawPolyline(limit);
        }
    }

    // The series, the last on top, each point with its bar of ±U. Points beyond the scale
    // become triangles at the edge.
    const double radius = kMarkerPoints * unit;
    const double half = kArrowPoints * unit;
    int beyond = 0;
    for (const PlotSeries &s : data.series) {
        painter.setPen(DevicePen(painter, s.color, kGridPoints * 1.5));
        painter.setBrush(Qt::NoBrush);
        for (size_t i = 0; i < s.points.size(); ++i) {
            const double u = ExpandedAt(s, i);
            const QPointF &p = s.points[i];
            if (u <= 0 || !std::isfinite(p.y()))
                continue;
            const QPointF top = At({p.x(), p.y() + u});
            const QPointF bottom = At({p.x(), p.y() - u});
            painter.drawLine(top, bottom);
            for (const QPointF &end : {top, bottom})
                painter.drawLine(QPointF(end.x() - radius, end.y()),
                                 QPointF(end.x() + radius, end.y()));
        }
        if (s.line && s.points.size() > 1) {
            painter.setPen(DevicePen(painter, s.color, kLinePoints));
            painter.setBrush(Qt::NoBrush);
            QPolygonF line;
            for (const QPointF &p : s.points) {
                if (std::isfinite(p.y()))
                    line << At(p);
            }
            painter.drawPolyline(line);
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(s.color);
        for (const QPointF &p : s.points) {
            if (!std::isfinite(p.y()))
                continue;
            const QPointF at = At(p);
            if (std::abs(p.y()) > g.limit) {
                ++beyond;
                painter.drawPolygon(EdgeArrow(at, half, p.y() > 0));
            } else {
                painter.drawEllipse(at, radius, radius);
            }
        }
    }

    // Title at the left of the first row, the legend at its right; the note on the clamped
    // points in the second row.
    const QFont titleFont = TextFont(painter, kTextPoints + 1, rowHeight * 0.8, true);
    const QFont legendFont = TextFont(painter, kTextPoints, rowHeight * 0.8);
    const QRectF firstRow(frame.left(), area.top(), frame.width(), rowHeight);
    const QRectF secondRow(frame.left(), area.top() + rowHeight, frame.width(), rowHeight);
    painter.setPen(kTextColor);
    painter.setFont(titleFont);
    painter.drawText(firstRow, Qt::AlignLeft | Qt::AlignVCenter, data.title);

    painter.setFont(legendFont);
    const QFontMetricsF legend(legendFont, painter.device());
    const double sample = 14 * unit;
    const double spacing = 8 * unit;
    double right = firstRow.right();
    const double cy = firstRow.center().y();
    // Entries from the right: the tolerance, then the series in reverse.
    const auto Entry = [&](const QString &text, auto drawSample) {
        const double width = legend.horizontalAdvance(text);
        painter.setPen(kTextColor);
        painter.drawText(QRectF(right - width, firstRow.top(), width, firstRow.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text);
        right -= width + gap;
        drawSample(QRectF(right - sample, cy - radius, sample, 2 * radius));
        right -= sample + spacing;
    };
    if (tolerance > 0) {
        Entry(u"±%1 step tolerance"_s.arg(StepsText(tolerance)), [&](const QRectF &r) {
            painter.setPen(DevicePen(painter, ToleranceColor, kTolerancePoints, Qt::DashLine));
            painter.drawLine(QPointF(r.left(), cy), QPointF(r.right(), cy));
        });
    }
    if (guarded) {
        Entry(QString::fromUtf16(GuardBandLegend), [&](const QRectF &r) {
            painter.setPen(DevicePen(painter, ToleranceColor, kTolerancePoints, Qt::DotLine));
            painter.drawLine(QPointF(r.left(), cy), QPointF(r.right(), cy));
        });
    }
    for (auto s = data.series.rbegin(); s != data.series.rend(); ++s) {
        Entry(s->name, [&](const QRectF &r) {
            painter.setPen(DevicePen(painter, s->color, kLinePoints));
            if (s->line)
                painter.drawLine(QPointF(r.left(), cy), QPointF(r.right(), cy));
            painter.setPen(Qt::NoPen);
            painter.setBrush(s->color);
            painter.drawEllipse(r.center(), radius, radius);
            painter.setBrush(Qt::NoBrush);
        });
    }
    if (beyond > 0) {
        const QString note =
            u"%1 point%2 beyond ±%3 steps, drawn at the edge as triangles"_s.arg(beyond)
                .arg(beyond == 1 ? u""_s : u"s"_s)
                .arg(StepsText(g.limit));
        const double width = legend.horizontalAdvance(note);
        painter.setPen(kTextColor);
        painter.drawText(
            QRectF(secondRow.right() - width, secondRow.top(), width, secondRow.height()),
            Qt::AlignLeft | Qt::AlignVCenter, note);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kTextColor);
        painter.drawPolygon(
            EdgeArrow(QPointF(secondRow.right() - width - gap - half, secondRow.center().y()),
                      half * 0.8, true));
    }
    if (data.series.empty()) {
        painter.setPen(kTextColor);
        painter.drawText(frame, Qt::AlignCenter, u"no readings"_s);
    }
    painter.restore();
}

} // namespace report
