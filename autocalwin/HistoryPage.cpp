#include "autocalwin/HistoryPage.h"

#include "autocalwin/Tables.h"
#include "records/Database.h"
#include "records/Store.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace autocalwin {

HistoryPage::HistoryPage(QWidget *parent) : QWidget(parent)
{
    HistoryTable = MakeTable({u"Start (UTC)"_s, u"Run"_s, u"Board"_s, u"Range"_s, u"Operator"_s,
                              u"Status"_s, u"Bench"_s, u"Rule"_s},
                             u"Earlier runs"_s, this);
    // Each column as wide as its contents (Refresh sizes them), the last one too: the start
    // time shows whole, and no column takes the rest of the width.
    HistoryTable->horizontalHeader()->setStretchLastSection(false);
    RefreshButton = new QPushButton(u"R&efresh"_s, this);
    RefreshButton->setAccessibleDescription(u"Reads the runs from the records again"_s);
    HistoryCertificateButton = new QPushButton(u"&Certificate..."_s, this);
    HistoryCertificateButton->setAccessibleDescription(
        u"Writes the selected run's certificate as PDF"_s);
    connect(RefreshButton, &QPushButton::clicked, this, &HistoryPage::RefreshWanted);
    connect(HistoryCertificateButton, &QPushButton::clicked, this, &HistoryPage::CertificateClick);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(RefreshButton);
    buttons->addStretch();
    buttons->addWidget(HistoryCertificateButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(HistoryTable, 1);
    layout->addLayout(buttons);
}

bool HistoryPage::Refresh(const QString &database, QString &error)
{
    records::DatabaseTarget target;
    records::Store store;
    std::vector<records::RunRecord> runs;
    HistoryTable->setRowCount(0);
    if (!records::ParseDatabase(database, target, error) || !store.Open(target, error) ||
        !store.ListRuns({}, runs, error))
        return false;
    HistoryTable->setRowCount(int(runs.size()));
    for (size_t i = 0; i < runs.size(); ++i) {
        const records::RunRecord &r = runs[i];
        const int row = int(i);
        const QString id = QString::fromStdString(r.id);
        HistoryTable->setItem(row, StartColumn, Cell(QString::fromStdString(r.start)));
        QTableWidgetItem *idItem = Cell(id.left(8));
        idItem->setData(Qt::UserRole, id);
        idItem->setToolTip(id);
        HistoryTable->setItem(row, RunColumn, idItem);
        HistoryTable->setItem(row, BoardColumn, Cell(QString::number(r.boardIndex)));
        HistoryTable->setItem(row, RangeColumn, Cell(QString::fromStdString(r.range)));
        HistoryTable->setItem(row, OperatorColumn, Cell(QString::fromStdString(r.operatorName)));
        HistoryTable->setItem(row, StatusColumn, Cell(QString::fromStdString(r.status)));
        HistoryTable->setItem(row, BenchColumn, Cell(QString::fromUtf8(records::BenchText(r))));
        HistoryTable->setItem(row, RuleColumn,
                              Cell(QString::fromStdString(records::DecisionText(r))));
    }
    HistoryTable->resizeColumnsToContents();
    if (!runs.empty())
        HistoryTable->setCurrentCell(0, StartColumn);
    return true;
}

QString HistoryPage::SelectedRunId() const
{
    const int row = HistoryTable->currentRow();
    return row >= 0 ? HistoryTable->item(row, RunColumn)->data(Qt::UserRole).toString() : QString();
}

void HistoryPage::CertificateClick()
{
    if (const QString runId = SelectedRunId(); !runId.isEmpty())
        emit CertificateWanted(runId);
}

} // namespace autocalwin
