// Pins of the device-board entries (Phidgets boards, LabJack, Measurement Computing), built
// from their layouts, for the rows of the entry tables.
#pragma once
#include <vector>

#include "catalogue/entrytable.h"

namespace catalogue {

// The common Phidgets pins (input 0 "Start", input 1 "Conn", output 0 "On").
std::vector<PinSpec> PhidgetsCommonPins();
// An interface kit: digital outputs on inputs, then sensor values and digital inputs on
// outputs, in that order.
std::vector<PinSpec> PhidgetsIfKitPins(int digitalOutputs, int sensors, int digitalInputs);
// The touch board.
std::vector<PinSpec> PhidgetsTouchPins();
// The other Phidgets boards, by type id (measurement, spatial, output and identification:
// 567, 569, 570, 571, 576, 579, 580, 1027, 1028, 1029, 1030).
std::vector<PinSpec> PhidgetsMeasurePins(int typeId);
// The LabJack U3 boards: hv for the U3-HV (channels 0-3 fixed analog inputs).
std::vector<PinSpec> LabJackPins(bool hv);
// The Measurement Computing USB-1208FS: the analog, digital and counter rows side by side.
std::vector<PinSpec> McDaqPins();

}  // namespace catalogue
