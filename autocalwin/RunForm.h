// The set-up form's values and the run they ask for. The form gathers what its controls hold
// into FormValues; RequestFromForm checks them and makes the run's request, or says in one
// line why there is none. No widget here: the checks are tested as a table without a window.
#pragma once

#include "platform/Result.h"
#include "autocalwin/RunWorker.h"

#include <QDate>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace autocalwin {

// The routing kinds, in the order of the routing box.
enum Routing
{
    ScannerRouting,
    CommandRouting,
    AskRouting,
};

// The table methods, in the order of the method box.
enum MethodChoice
{
    MultipointMethod,
    TwoPointMethod,
};

// What the set-up form holds, as typed and chosen.
struct FormValues
{
    uint32_t board = 0;    // the chosen board's device index
    int boardChannels = 0; // its channel count; 0 when none is chosen or it is not of the family
    int range = 0;         // the output range index
    std::vector<uint32_t> channels; // the channels checked, ascending
    QString meter;                  // the meter's resource
    QString gpibAdapter;            // a GPIB meter's Prologix adapter; empty: none
    int routing = ScannerRouting;
    QString routingText; // the scanner map or the switch command
    int method = MultipointMethod;
    double tolerance = 1.0; // in steps
    QString operatorName;
    // Degrees Celsius; none: not given. The records keep it, and the meter's temperature term
    // is worked out from it.
    std::optional<double> temperature;
    std::optional<QDate> meterDue; // none: not recorded
    QString database;              // the records; empty: the default SQLite file

    // How the points are judged, as the command line's options take them.
    QString period = QStringLiteral("1y");   // metrology::PeriodText: the meter's figures' period
    QString meterFigures;                    // PCT_RDG+PCT_RNG; empty: the table's
    std::optional<QDate> meterCalibrated;    // none: not given
    QString rule = QStringLiteral("simple"); // metrology::RuleText
    QString minimumTur;                      // the least TUR; empty: none
};

// Empty when `resource` (without blanks around it) names a meter the program can reach, through
// `gpibAdapter` (meter::ParseGpibAdapter; empty: none) for a GPIB meter; otherwise why not.
QString MeterResourceProblem(const QString &resource, const QString &gpibAdapter = {});

// The route as the engine and the records take it: "scanner", "scanner:MAP",
// "command:TEMPLATE" or "ask".
QString RouteText(int routing, const QString &routingText);

// The run `form` asks for, over `base`: its engine settings (the settle pauses, the sweep's
// points, the meter's timeout) and its record's station and software version, which the form
// leaves as they are. Otherwise the first reason there is none, one line as the window's
// status line shows it.
platform::Result<RunRequest, QString> RequestFromForm(const FormValues &form, RunRequest base);

} // namespace autocalwin
