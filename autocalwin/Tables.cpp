#include "autocalwin/Tables.h"

#include <QHeaderView>
#include <QStyle>
#include <QTableWidget>

#include <algorithm>

namespace autocalwin {

QTableWidgetItem *Cell(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

int WidthForColumns(const QTableWidget *table, const QStringList &widest)
{
    // A cell's text has the focus frame's margin on each side, and the grid line beside it.
    const int cellMargin =
        2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1) + 1;
    const QHeaderView *header = table->horizontalHeader();
    int width = 2 * table->frameWidth() +
                table->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, table);
    for (int column = 0; column < table->columnCount(); ++column)
        width += std::max(header->sectionSizeHint(column),
                          table->fontMetrics().horizontalAdvance(widest.value(column)) +
                              cellMargin);
    return width;
}

QTableWidget *MakeTable(const QStringList &headers, const QString &name, QWidget *parent)
{
    auto *table = new QTableWidget(0, int(headers.size()), parent);
    table->setHorizontalHeaderLabels(headers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setStretchLastSection(true);
    // Tab leaves the table: the arrow keys move within it.
    table->setTabKeyNavigation(false);
    table->setAccessibleName(name);
    return table;
}

} // namespace autocalwin
