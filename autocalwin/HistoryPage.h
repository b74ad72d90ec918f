// The History tab of harlune-autocal's window: the runs the records keep, newest first, and the
// certificate of the one selected. The window says where the records are and writes the
// certificate; the page lists and asks.
#pragma once

#include <QWidget>

class QPushButton;
class QTableWidget;

namespace autocalwin {

class HistoryPage : public QWidget
{
    Q_OBJECT

public:
    // The columns of HistoryTable.
    enum Column
    {
        StartColumn,
        RunColumn, // the id's first characters; the whole id is the cell's Qt::UserRole
        BoardColumn,
        RangeColumn,
        OperatorColumn,
        StatusColumn,
        BenchColumn,
        RuleColumn, // the decision rule: "simple" for runs recorded before the records kept it
    };

    explicit HistoryPage(QWidget *parent = nullptr);

    QTableWidget *HistoryTable;
    QPushButton *RefreshButton;
    QPushButton *HistoryCertificateButton;

    // Lists the runs of the records `database` names (as typed; empty: the default SQLite
    // file). False with the reason when they cannot be read; the table is then empty.
    bool Refresh(const QString &database, QString &error);
    // The id of the run on the current row; empty when there is none.
    QString SelectedRunId() const;

signals:
    void RefreshWanted();
    // The certificate of the run `runId` is asked for.
    void CertificateWanted(const QString &runId);

private:
    void CertificateClick();
};

} // namespace autocalwin
