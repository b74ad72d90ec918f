// The error plot of a channel: the error of each count in steps against the tolerance. One
// drawing for every paint device, so the certificate (a PDF at 1200 dpi) and a window (a
// widget at the screen's dpi) show the same picture.
#pragma once

#include "records/RunRecord.h"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <vector>

class QPainter;

namespace report {

// One sweep: its points are (count, error in steps). A later series is drawn on top of the
// earlier ones.
struct PlotSeries
{
    QString name;
    QColor color;
    std::vector<QPointF> points;
    bool line = true; // join the markers, in the order of their counts
    // Each point's expanded uncertainty U in steps, in the order of `points`, drawn as a bar
    // of ±U; empty, or not a number for a point, where there is none.
    std::vector<double> expanded = {};
    // The points pass within ±(T - U): the acceptance limits are drawn beside the tolerance's.
    bool guardBand = false;
};

struct PlotData
{
    double tolerance = 1.0; // steps; the dashed lines at ±tolerance
    std::vector<PlotSeries> series;
    QString title;
    // The scale follows the points however far they go, instead of stopping at ten times the
    // tolerance: for a sweep whose shape matters more than the tolerance band (as found).
    bool ownScale = false;
};

// Where the plot's parts go inside an area. It depends on the area and the data alone (never
// on the paint device), so a point's place can be found without a painter.
struct PlotGeometry
{
    QRectF frame;         // the axes' box; the counts span its width
    double limit = 1.0;   // the error scale runs from -limit to +limit steps
    bool clamped = false; // some points lie beyond ±limit; they are drawn at the edge
};

// The colours of the sweeps, as the plots and their captions name them.
inline const QColor AsFoundColor{0xd0, 0x7a, 0x12};
inline const QColor AsLeftColor{0x1f, 0x5f, 0xbf};
inline const QColor ToleranceColor{0xc6, 0x28, 0x28};

// The legend's name of the acceptance limits ±(T - U).
inline constexpr char16_t GuardBandLegend[] = u"T − U guard band";

// The as-found and the as-left sweeps of the channel (as-left on top); a sweep without points
// is left out. Points with an uncertainty carry their ±U; with `guardBand` (guarded and
// non-binary acceptance, records::GuardBanded) the as-left sweep, the one judged against
// T - U, shows its acceptance limits.
PlotData ChannelPlot(const records::ChannelRecord &channel, double tolerance,
                     bool guardBand = false);

// Each sweep of the channel in a plot of its own, as found then as left; a sweep without
// points is left out. The as-found plot is on its own scale, so that an error of thousands of
// steps shows its shape (a gain error is a slope, an offset a shift) rather than a clamped
// edge; the as-left plot keeps the scale of the tolerance.
std::vector<PlotData> SweepPlots(const records::ChannelRecord &channel, double tolerance,
                                 bool guardBand = false);

// The scale always shows ±tolerance with some room and, when it can, every point. It never
// grows beyond ten times the tolerance (so the tolerance band stays readable next to the
// thousands of steps of an uncalibrated channel), unless the plot has its own scale; points
// beyond it are clamped to the edge.
PlotGeometry PlotLayout(const QRectF &area, const PlotData &data);

// Where the value (count, error in steps) is drawn in the area: clamped to the frame's edge
// when the error lies beyond the scale.
QPointF PlotPosition(const QRectF &area, const PlotData &data, QPointF value);

// Axes with ticks and labels, the tolerance and zero lines, each series with its error bars,
// the acceptance limits ±(T - U) of a guard-banded series as a dotted line in the tolerance's
// colour, and a legend. Pen widths and text sizes follow the paint device's dpi; text never
// outgrows its band.
void DrawErrorPlot(QPainter &painter, const QRectF &area, const PlotData &data);

} // namespace report
