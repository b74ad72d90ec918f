#include "autocalwin/ChannelPlotView.h"

#include <QPainter>
#include <QPalette>

namespace autocalwin {

ChannelPlotView::ChannelPlotView(QWidget *parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
}

void ChannelPlotView::SetData(report::PlotData data)
{
    fData = std::move(data);
    update();
}

size_t ChannelPlotView::PointCount() const
{
    size_t n = 0;
    for (const report::PlotSeries &s : fData.series)
        n += s.points.size();
    return n;
}

QSize ChannelPlotView::sizeHint() const
{
    return {480, 280};
}

QSize ChannelPlotView::minimumSizeHint() const
{
    return {240, 160};
}

void ChannelPlotView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    report::DrawErrorPlot(painter, QRectF(rect()).adjusted(4, 4, -4, -4), fData);
}

} // namespace autocalwin
