// The tables of harlune-autocal's window (a run's channels, the earlier runs), made alike.
#pragma once

#include <QString>
#include <QStringList>

class QTableWidget;
class QTableWidgetItem;
class QWidget;

namespace autocalwin {

// A read-only table of whole rows, one selected at a time, named `name` for a screen reader;
// Tab leaves it.
QTableWidget *MakeTable(const QStringList &headers, const QString &name, QWidget *parent);
// A cell that can be selected but not edited.
QTableWidgetItem *Cell(const QString &text);
// The width `table` needs to show every column whole, each as wide as its header and as
// `widest[column]` (the longest text the column holds; missing or empty: the header alone),
// with room for the vertical scroll bar.
int WidthForColumns(const QTableWidget *table, const QStringList &widest);

} // namespace autocalwin
