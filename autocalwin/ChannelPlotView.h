// A channel's error plot in the window: the certificate's drawing (report::DrawErrorPlot) over
// the points a run has measured so far.
#pragma once

#include "report/ErrorPlot.h"

#include <QWidget>

namespace autocalwin {

class ChannelPlotView : public QWidget
{
    Q_OBJECT

public:
    explicit ChannelPlotView(QWidget *parent = nullptr);

    // Shows `data` (repaints).
    void SetData(report::PlotData data);
    const report::PlotData &Data() const { return fData; }
    // The points of every series shown.
    size_t PointCount() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    report::PlotData fData;
};

} // namespace autocalwin
