// The fixture of every window test: a fresh simulated bench for each test, the device
// library bound through the program's own boundary, and the seams that let a test see
// beeps, error boxes and pauses instead of hearing, clicking or waiting for them.
#pragma once

#include "framework/Forms.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

class Bench
{
public:
    // Binds the simulator (once per process), points it at a new state folder and call
    // log, attaches `boards` (PELLUX_SIM_BOARDS syntax; nullptr: the default single board),
    // creates the application object and installs the seams.
    explicit Bench(const char *boards = nullptr);
    // The same from a test's data: `boards` null is the default single board, empty is none;
    // `faults` (PELLUX_SIM_FAIL) are in place from the start, empty for none.
    Bench(const QByteArray &boards, const QByteArray &faults);
    // Destroys every window the application owns, restores the seams and the environment.
    ~Bench();
    Bench(const Bench &) = delete;
    Bench &operator=(const Bench &) = delete;

    void SetBoards(const char *boards);   // nullptr: unset (the default single board); "": none
    void SetFaults(const char *rules);    // PELLUX_SIM_FAIL; nullptr: none
    // The call log since the last ClearLog, one entry per call.
    QStringList Log() const;
    void ClearLog();

    // Runs pellux-sim over this bench; returns its standard output, trimmed.
    QString Tool(const QStringList &arguments, int *exitCode = nullptr) const;
    // What the voltmeter reads on a board's channel, in volts.
    double Measure(int index, int channel) const;

    QString StateFolder() const { return fState.path(); }
    // A scratch folder for the test's files.
    QString WorkFolder() const { return fWork.path(); }

    int beeps = 0;
    QStringList errorBoxes;      // the text of every error box
    QList<uint32_t> pauses;      // every pause asked for, in milliseconds
    // Called for every pause instead of sleeping (e.g. to act while a write runs).
    std::function<void()> onPause;

    TApplication app;

private:
    QTemporaryDir fState;
    QTemporaryDir fWork;
    QString fLogPath;
    QString fStartDirectory;
};

// A table file whose entry i is 65535 - i, unlike the identity table a new board holds.
QByteArray FallingTable();

// Runs `action` on the active modal window from the event loop as soon as one is shown:
// queue it before the call that opens a dialog modally.
void WhenModal(std::function<void(QWidget *modal)> action);
