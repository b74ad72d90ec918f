// A run as the records keep it, for the tests that store, read or show one.
#pragma once

#include "records/RunRecord.h"

namespace testsupport {

// A complete calibration of a ±5 V board through a scanner: every start and end field set to a
// value of its own (the settle time left at its default), no channel yet. A test changes what
// it checks and adds the channels it needs.
inline records::RunRecord SampleRun()
{
    return {
        .id = "5f0c2d1e-8a4b-4c3d-9e2f-1a2b3c4d5e6f",
        .mode = "calibrate",
        .start = "2026-12-16T08:04:22.123Z",
        .end = "2026-12-16T08:31:05.456Z",
        .status = "complete",
        .failure = "",
        .operatorName = "R. Tamsin",
        .station = "bench-07",
        .softwareVersion = "harlune-cal 0.1.0",
        .temperature = 23.4,
        .boardIndex = 2,
        .productId = 0xB7,
        .boardName = "HL-DA16",
        .range = "±5V",
        .rangeMinimum = -5,
        .rangeFullScale = 5,
        .meterResource = "tcp:192.0.2.15:5025",
        .meterMaker = "Orrin Instruments",
        .meterModel = "OM-880",
        .meterSerial = "SN40417",
        .meterFirmware = "2.14.3",
        .meterDue = "2027-03-01",
        .routing = "scanner",
        .method = "multipoint",
        .tolerance = 1.0,
        .decisionRule = "pass when every |error| <= 1 step, simple acceptance (no guard band)",
        .nplc = 10,
        .channelsAsked = {0, 1, 2, 3},
        .simulatedBench = std::nullopt, // as a run recorded before the records kept it
        .channels = {},
    };
}

} // namespace testsupport
