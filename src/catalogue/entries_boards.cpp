/*
 * Builds the pin lists for components that talk to external measuring and control boards. Each
 * function returns a new vector by value and keeps no state between calls, so the lists depend on
 * the arguments alone. The Phidgets lists start from one shared set of connection pins and append
 * what the board needs, with the larger family chosen by type id. The LabJack and MCC lists stand
 * alone and also control rows, so that the input and the output of one digital channel face each
 * other. The order of the appends is the order of the pins, so a pin inserted in the middle shifts
 * those behind it.
 */
#include "catalogue/entries_boards.h"

#include <string>

namespace catalogue {

// Supplies two inputs and one output that open every Phidgets list here. Callers append their own
// inputs after the output, so the combined vector mixes directions. Counted by direction from 0, a
// board's own inputs start at 2 and its own outputs at 1.
std::vector<PinSpec> PhidgetsCommonPins() {
  return {In(T::Trigger, "Start", "Starts communications with the board"),
          In(T::String, "Conn", "Connection string, blank or unique id of the board or server/IP settings"),
          Out(T::Boolean, "On", "Connected")};
}

// Builds the list for an interface board from its channel counts. Directions are seen from the
// component: a digital output of the board is an input pin, while sensors and digital inputs are
// output pins. Counts of 8, 8 and 8 give 3 + 24 = 27 pins. A count of zero or less simply adds
// none.
std::vector<PinSpec> PhidgetsIfKitPins(int digitalOutputs, int sensors, int digitalInputs) {
  std::vector<PinSpec> p = PhidgetsCommonPins();
  // Labels are bare channel numbers, so "0" can occur once in each of the three groups. Only the
  // direction, the type and the help text tell those pins apart.
  for (int i = 0; i < digitalOutputs; ++i)
    p.push_back(In(T::Boolean, std::to_string(i), "Digital output " + std::to_string(i)));
  for (int i = 0; i < sensors; ++i)
    p.push_back(Out(T::Int, std::to_string(i), i == 0 ? "Analog Input 0" : "Analog input " + std::to_string(i)));
  for (int i = 0; i < digitalInputs; ++i)
    p.push_back(Out(T::Boolean, std::to_string(i), "Digital input " + std::to_string(i)));
  return p;
}

// Adds outputs only, which makes two inputs and four outputs with the shared pins.
std::vector<PinSpec> PhidgetsTouchPins() {
  std::vector<PinSpec> p = PhidgetsCommonPins();
  p.push_back(Out(T::Boolean, "Nearby", "Proximity indicator"));
  p.push_back(Out(T::Boolean, "Touch", "Touch indicator"));
  p.push_back(Out(T::Int, "Value", "The input value corresponding to the touch point"));
  return p;
}

// Appends the pins of one board type to the shared ones. Within a case, the inputs are pushed
// before the outputs, and boards with several channels repeat a block of pins for each channel.
std::vector<PinSpec> PhidgetsMeasurePins(int typeId) {
  std::vector<PinSpec> p = PhidgetsCommonPins();
  // The number has to become a std::string before it is joined to a literal. Adding a plain int to
  // a literal such as "Type" would move the pointer instead of appending digits.
  auto n = [](int i) { return std::to_string(i); };
  switch (typeId) {
    case 569:
      // The four type pins come first and the four sensitivity pins after them, grouped by kind
      // and not by channel. Channels count from 1 here, while most other loops in this function
      // start at 0.
      for (int i = 1; i <= 4; ++i)
        p.push_back(In(T::String, "Type" + n(i), "Type of thermocouple on input" + n(i) + " (K,J,E,T) (def K)"));
      for (int i = 1; i <= 4; ++i) p.push_back(In(T::Float, "Snsy" + n(i), "Sensitivity of input" + n(i) + " (def 0.5)"));
      p.push_back(Out(T::Float, "Amb", "Ambient temperature of board (deg celcius)"));
      for (int i = 1; i <= 4; ++i) p.push_back(Out(T::Float, n(i), "Temperature at input " + n(i) + " (deg celcius)"));
      break;
    case 570:
      // Two C strings cannot be joined with +, so the left one is wrapped in std::string first.
      // The label in the next line is passed as it is because nothing is joined to it.
      for (const char* a : {"X", "Y", "Z"}) p.push_back(In(T::Float, std::string("Sns") + a, std::string("Sensitivity of ") + a + "-axis (0-1)"));
      for (const char* a : {"X", "Y", "Z"}) p.push_back(Out(T::Float, a, std::string(a) + "-axis acceleration (-1 to 1)"));
      break;
    case 1030:
      p.push_back(In(T::Int, "Rate", "Sets the data rate in milliseconds for ALL inputs (8-1000, will be rounded to multiple of 8)"));
      // Enable and Gain alternate per channel under labels without a number. Counting inputs from
      // 0, with Start, Conn and Rate in front, the gain of input 2 is number 3 + 2 * 2 + 1 = 8.
      for (int i = 0; i < 4; ++i) {
        p.push_back(In(T::Boolean, "Enable", i == 0 ? "Enable input 0" : "Enable output " + n(i)));
        p.push_back(In(T::Int, "Gain", "Set the gain for input " + n(i) + " (1,8,16,32,64 or 128 - will be rounded to nearest)"));
      }
      for (int i = 0; i < 4; ++i) p.push_back(Out(T::Float, n(i), "Bridge value at input " + n(i)));
      break;
    case 1028:
      // All four inputs of channel 0 come before those of channel 1, and the labels are the same
      // for both. Counting inputs from 0, Timeout of channel 1 is number 2 + 4 + 2 = 8.
      for (int c = 0; c < 2; ++c) {
        p.push_back(In(T::Boolean, "Enable", "Whether to enable the channel"));
        p.push_back(In(T::Int, "Filter", "0=zero crossing, 1=logic level"));
        p.push_back(In(T::Int, "Timeout", "Timeout value for the input in microseconds (default=1000)"));
        p.push_back(In(T::Trigger, "Reset", "Reset the counter"));
      }
      // The outputs get a loop of their own so that both channels' inputs stay together. Behind
      // the shared "On" output, Count of channel 1 is output 1 + 3 + 1 = 5, counting from 0.
      for (int c = 0; c < 2; ++c) {
        p.push_back(Out(T::Float, "Freq", "The measured frequency in Hz"));
        p.push_back(Out(T::Int, "Count", "Total number of counted events"));
        p.push_back(Out(T::Int, "Time", "Total time that has passed since the last reset in microseconds"));
      }
      break;
    case 579:
      p.push_back(In(T::Int, "Rate", "Data rate (ms)"));
      p.push_back(In(T::Trigger, "Zero", "Zero the gyro"));
      p.push_back(Out(T::Int, "nAcc", "Num accel axes"));
      p.push_back(Out(T::Int, "nGyr", "Num gyro axes"));
      p.push_back(Out(T::Int, "nCom", "Num compass axes"));
      for (const char* a : {"X", "Y", "Z"}) p.push_back(Out(T::Float, std::string("Acc") + a, std::string("Accel ") + a + " (+/-5G)"));
      for (const char* a : {"X", "Y", "Z"}) p.push_back(Out(T::Float, std::string("Gyro") + a, std::string("Gyro ") + a + " (degrees)"));
      for (const char* a : {"X", "Y", "Z"}) p.push_back(Out(T::Float, std::string("Comp") + a, std::string("Compass ") + a + " (gauss)"));
      p.push_back(Out(T::Float, "Pitch", "Pitch (degrees)"));
      p.push_back(Out(T::Float, "Roll", "Roll (degrees)"));
      p.push_back(Out(T::Float, "Yaw", "Bearing (degrees)"));
      break;
    case 577:
      // One index pin selects the motor, and the pins that speak of the selected motor refer to
      // that choice. Labels such as "Vel" and "EMF" occur as input and as output: the first sets a
      // value, the second reports one.
      p.push_back(In(T::Int, "Motor", "Index of the motor you want to control"));
      p.push_back(In(T::Float, "Vel", "Sets the velocity for the selected motor"));
      p.push_back(In(T::Float, "Accel", "Sets the acceleration for the selected motor"));
      p.push_back(In(T::Float, "Brake", "Braking value (0-100%)"));
      p.push_back(In(T::Int, "Encoder", "Sets the encoder to a particular value"));
      p.push_back(In(T::Boolean, "EMF", "Enable back EMF sensing"));
      p.push_back(Out(T::Int, "nMotr", "Number of motors"));
      p.push_back(Out(T::Float, "Vel", "Velocity of the selected motor"));
      p.push_back(Out(T::Float, "MinA", "Minimum acceleration of the selected motor"));
      p.push_back(Out(T::Float, "MaxA", "Maximum acceleration of the selected motor"));
      for (int i = 0; i < 4; ++i) p.push_back(Out(T::Boolean, n(i), "Digital input " + n(i)));
      p.push_back(Out(T::Int, "A0", "Analog sensor 0"));
      p.push_back(Out(T::Int, "A1", "Analog sensor 1"));
      p.push_back(Out(T::Int, "Encoder", "Encoder position"));
      p.push_back(Out(T::Float, "EMF", "Back EMF value"));
      break;
    case 575:
      p.push_back(In(T::Int, "Motor", "Index of the motor you want to control"));
      p.push_back(In(T::Boolean, "On", "Engage the selected motor"));
      p.push_back(In(T::Int, "Pos", "Target position of the selected motor"));
      p.push_back(In(T::Float, "Vel", "Velocity limit of the selected motor"));
      p.push_back(In(T::Float, "Acc", "Acceleration of the selected motor"));
      p.push_back(In(T::Float, "Curr", "Current limit of the selected motor"));
      p.push_back(Out(T::Int, "nMtrs", "Number of motors"));
      p.push_back(Out(T::Boolean, "Move", "Whether the selected motor is stopped"));
      p.push_back(Out(T::Int, "Pos", "Current position of the selected motor"));
      p.push_back(Out(T::Float, "Vel", "Velocity of the selected motor"));
      // These labels serve as their own help texts, so each is passed twice.
      for (const char* l : {"MinVel", "MaxVel", "MinAcc", "MaxAcc", "MinCur", "MaxCur"}) p.push_back(Out(T::Float, l, l));
      p.push_back(Out(T::Int, "MinPos", "Minimum position"));
      p.push_back(Out(T::Int, "MaxPos", "Maximum position"));
      for (int i = 0; i < 4; ++i) p.push_back(Out(T::Boolean, n(i), "Digital input " + n(i)));
      break;
    case 574:
      p.push_back(In(T::Int, "Servo", "Index of the servo you want to control"));
      p.push_back(In(T::Int, "Type", "Type of the selected servo"));
      p.push_back(In(T::Boolean, "On", "Engage the selected servo"));
      p.push_back(In(T::Boolean, "Ramp", "Speed ramping on or off"));
      for (const char* l : {"Pos", "Vel", "Acc", "MinPos", "MaxPos"}) p.push_back(In(T::Float, l, l));
      p.push_back(Out(T::Int, "nServ", "Number of servos"));
      p.push_back(Out(T::Boolean, "Move", "Whether the selected servo is stopped"));
      p.push_back(Out(T::Float, "Pos", "Position of the selected servo"));
      p.push_back(Out(T::Float, "Vel", "Velocity of the selected servo"));
      p.push_back(Out(T::Float, "MinVel", "Min velocity"));
      p.push_back(Out(T::Float, "MaxVel", "Max velocity"));
      p.push_back(Out(T::Float, "MinAcc", "Min acceleration"));
      p.push_back(Out(T::Float, "MaxAcc", "Max acceleration"));
      p.push_back(Out(T::Float, "MinPos", "Min position"));
      p.push_back(Out(T::Float, "MinPos", "Max position"));
      break;
    case 578:
      p.push_back(In(T::Int, "Enc", "Index of the encoder you want to use"));
      p.push_back(In(T::Boolean, "On", "Enable the selected encoder"));
      p.push_back(In(T::Int, "Pos", "Set the position of the selected encoder"));
      p.push_back(Out(T::Int, "nEnc", "Number of encoders"));
      p.push_back(Out(T::Int, "nIns", "Number of digital inputs"));
      p.push_back(Out(T::Int, "Pos", "Position of the selected encoder"));
      p.push_back(Out(T::Int, "Diff", "Position change of the last movement"));
      p.push_back(Out(T::Int, "Time", "Time since the movement before it (milliseconds)"));
      p.push_back(Out(T::Int, "IPos", "Index position of the selected encoder"));
      for (int i = 0; i < 4; ++i) p.push_back(Out(T::Boolean, n(i), "Digital input " + n(i)));
      break;
    case 1029:
      // Each output channel gets an enable and a voltage pin, eight inputs in all. The board
      // reports nothing beyond the shared "On" pin.
      for (int k = 0; k < 4; ++k) {
        p.push_back(In(T::Boolean, "Enable", "Enable output " + n(k)));
        p.push_back(In(T::Float, "Volts", "set the voltage for output " + n(k) + " (+/-10V)"));
      }
      break;
    case 576:
      p.push_back(In(T::Int, "LED", "Index of the LED you want to control (0-63)"));
      p.push_back(In(T::Int, "Lum", "The luminance level for the selected LED (0-100)"));
      p.push_back(In(T::Int, "Voltage", "Operating voltage of all LEDs 0=1.7V,1=2.75V,2=3.9V,3=5V"));
      p.push_back(In(T::Int, "Current", "Operating current of all LEDs 0=20mA,1=40mA,2=60mA,3=80mA"));
      p.push_back(Out(T::Int, "nLED", "Number of LEDs supported by this board"));
      p.push_back(Out(T::Int, "Lum", "Luminance level of the selected LED"));
      break;
    case 567:
      p.push_back(In(T::String, "Text", "Text or character to display - this will wrap if no line break"));
      p.push_back(In(T::Int, "Pos", "If replacing a character, position to replace at (0-39)"));
      p.push_back(In(T::Int, "Cursor", "Cursor state: 0=off, 1=on, 2=blink"));
      p.push_back(In(T::Boolean, "Light", "Backlight on or off"));
      p.push_back(In(T::Int, "Cont", "Contrast level (0-255) with 110=normal, 0=off"));
      p.push_back(In(T::Int, "Bright", "Brightness level (0-255) with 110=normal, 0=off"));
      break;
    case 580:
      p.push_back(In(T::Boolean, "Ant", "Enable the antenna"));
      p.push_back(In(T::Boolean, "LED", "Switch the LED on or off"));
      p.push_back(In(T::Boolean, "0", "Digital output 0"));
      p.push_back(In(T::Boolean, "1", "Digital output 1"));
      p.push_back(Out(T::Boolean, "Ant", "Antena enabled"));
      p.push_back(Out(T::Boolean, "Found", "True if an RFID tag is found"));
      p.push_back(Out(T::String, "TagId", "Current RFID tag (hex)"));
      break;
    case 571:
      p.push_back(In(T::String, "Code", "IR code to transmit (full NEC encoding)"));
      p.push_back(In(T::Trigger, "Send", "Transmit the supplied code"));
      p.push_back(Out(T::String, "Hex", "Received IR hex code"));
      p.push_back(Out(T::String, "Code", "Received IR full NEC encoding"));
      p.push_back(Out(T::Int, "Rept", "Repeat count"));
      break;
    case 1027:
      p.push_back(Out(T::Boolean, "Fix", "Whether a satellite fix has been acquired"));
      p.push_back(Out(T::Float, "Lat", "Latitude of fix position in degrees North"));
      p.push_back(Out(T::Float, "Long", "Longitude of fix position in degrees East"));
      p.push_back(Out(T::Float, "Alt", "Altitude in metres above sea level"));
      p.push_back(Out(T::Float, "Vel", "Velocity in kilometres per hour"));
      p.push_back(Out(T::Float, "Head", "The heading in degrees"));
      break;
    // A type id without a case is not treated as an error: the caller gets just the three shared
    // pins.
    default: break;
  }
  return p;
}

namespace {
// The index is the channel number: 0-7 are FIO, 8-15 EIO and 16-19 CIO. ChannelHelp splits at the
// same limits, 8 and 16, so the two must be changed together.
const char* const kChannelLabels[20] = {"FIO0", "FIO1", "FIO2", "FIO3", "FIO4", "FIO5", "FIO6", "FIO7", "EIO0", "EIO1",
                                        "EIO2", "EIO3", "EIO4", "EIO5", "EIO6", "EIO7", "CIO0", "CIO1", "CIO2", "CIO3"};
// Label width of the LabJack channel rows (grid squares).
constexpr float kChannelLabelWidth = 3.5f;
// Gives the number within the group and then the overall channel number. Channel 10 becomes
// "2/10", matching its label EIO2, and channel 17 becomes "1/17", matching CIO1. There is no range
// check; the callers stay within 0 to 19.
std::string ChannelHelp(int c) {
  if (c < 8) return "Flexible I/O " + std::to_string(c);
  if (c < 16) return "Extended flexible I/O " + std::to_string(c - 8) + "/" + std::to_string(c) + " on the DB15 connector";
  return "Control (digital) I/O " + std::to_string(c - 16) + "/" + std::to_string(c) + " on the DB15 connector";
}
}  // namespace

// Builds the list for both variants of the board. The flag turns the first four channels from
// digital pairs into analog outputs without an input, so there are 27 inputs with it and 31
// without it, and 22 outputs either way.
std::vector<PinSpec> LabJackPins(bool hv) {
  // Pin inputs are declared as the second Boolean type (50), pin outputs as Boolean; each
  // channel's output stands in the row of its input (U3-HV: AIN0-3 in the four rows above).
  // The labels of the rows that carry a channel are 3.5 squares wide, so that the middle of the
  // 10-square box stays clear for the channel numbers the component draws there.
  const int first = hv ? 4 : 0;
  // Channel rows begin at 11 - first. With hv that is row 7, so the settings in rows 7 to 10 share
  // their rows with AIN0-3 and need the short label. Without it channels begin at row 11, and
  // those four settings keep their normal width.
  auto narrow = [&](int row, PinSpec pin) { return row >= 11 - first ? Wide(kChannelLabelWidth, pin) : pin; };
  // These eleven inputs fill rows 0 to 10. The row numbers given to narrow are typed by hand and
  // must match each pin's place in the list, and the 11 used in this function is the list's
  // length. Adding or removing a setting means correcting all of them.
  std::vector<PinSpec> p = {
      In(T::Trigger, "Start", "Starts communications with the board"),
      In(T::String, "Address", "Address or local ID of the LabJack you want to use or leave blank to use any"),
      In(T::String, "I/O",
         hv ? "Specifies the type of I/O for the 4xFIO, 8xEIO & 4xCIO" : "Specifies the type of I/O for the 8xFIO, 8xEIO & 4xCIO"),
      In(T::Trigger, "Set", "Applies the I/O configuration"),
      In(T::Int, "StartPin",
         hv ? "I/O Pin at which the timers and counters will start (4-8)"
            : "I/O Pin at which the timers and counters will start (0-8)"),
      In(T::String, "Timers", "Timer options as comma-separated items: timer count, clock (base[/divisor]), then a mode name and "
         "value per timer"),
      In(T::Int, "Counters", "Number of counters (2 maximum)"),
      narrow(7, In(T::Trigger, "Set", "Applies the timer and counter configuration")),
      narrow(8, In(T::Int, "Reset", "Reset timers or counters (1=timer1, 2=timer2, 3=counter1, 4=counter2)")),
      narrow(9, In(T::Float, "DAC0", "Digital to analog output 0 (0-5V)")),
      narrow(10, In(T::Float, "DAC1", "Digital to analog output 1 (0-5V)")),
  };
  // Starts at first because the analog channels have no input. The inputs follow on from row 11,
  // so with hv FIO4 takes row 11 and CIO3 row 26.
  for (int c = first; c < 20; ++c) p.push_back(Wide(kChannelLabelWidth, In(50, kChannelLabels[c], ChannelHelp(c))));
  p.push_back(Out(T::Boolean, "On", "Connected"));
  p.push_back(Out(T::Float, "Temp", "The ambient temperature of the device in degrees"));
  for (int c = 0; c < 20; ++c) {
    // The row is set explicitly because only two outputs stand in front, far above the channel
    // rows. For FIO4 with hv this gives 11 + 4 - 4 = 11, the row of its input; AIN0 gets row 7.
    const int row = 11 + c - first;
    if (c < first)
      p.push_back(AtRow(row, Wide(kChannelLabelWidth, Out(T::Float, "AIN" + std::to_string(c),
                                                          "Analog input " + std::to_string(c)))));
    else
      p.push_back(AtRow(row, Wide(kChannelLabelWidth, Out(T::Boolean, kChannelLabels[c], ChannelHelp(c)))));
  }
  return p;
}

// Builds the list for an MCC board with sixteen digital bits, each present as an input and as an
// output in the same row. Here it is the inputs that need explicit rows, as the outputs reach
// theirs by plain order.
std::vector<PinSpec> McDaqPins() {
  // Bits 0-7 become A0-A7 and bits 8-15 become B0-B7, so bit 10 is labelled "B2".
  auto bitLabel = [](int b) { return std::string(b < 8 ? "A" : "B") + std::to_string(b % 8); };
  auto bitHelp = [](int b) {
    // The two groups sit on separate runs of pins: bits 0-7 on 21-28 and bits 8-15 on 32-39. Bit
    // 10 gives 32 + 10 - 8 = 34.
    return "Digital I/O " + std::to_string(b) + " (Pin " + std::to_string(b < 8 ? 21 + b : 32 + b - 8) + ")";
  };
  std::vector<PinSpec> p = {
      In(T::Int, "Board", "The number of the board you want to use (as assigned by InstaCal)"),
      In(T::String, "I/O", "Specifies the types, ranges and directions for the analog and digital I/O"),
      In(T::Trigger, "Set", "Applies the I/O configuration"),
      In(T::Int, "DA0", "Digital to analog output 0 (0-4095mV)"),
      In(T::Int, "DA1", "Digital to analog output 1 (0-4095mV)"),
  };
  // Rows: AIN0-7 from row 1, the digital bits from row 9, the counter in row 25.
  for (int b = 0; b < 16; ++b) p.push_back(AtRow(9 + b, In(50, bitLabel(b), bitHelp(b))));
  // The five settings end at row 4 and the bits take rows 9 to 24, so the reset goes to row 25,
  // opposite the counter value it clears.
  p.push_back(AtRow(25, In(T::Trigger, "Reset", "Reset the counter to zero")));
  p.push_back(Out(T::String, "State",
                  "Describes the status of the board. Error codes can be looked up in the MCC universal library "
                  "documentation"));
  // These outputs carry no row numbers: State takes row 0, the analog inputs rows 1 to 8, the bits
  // rows 9 to 24 and the counter row 25. An extra output among them would shift the rest out of
  // line with the fixed input rows.
  for (int c = 0; c < 8; ++c) p.push_back(Out(T::Float, "AIN" + std::to_string(c), "Analog input " + std::to_string(c)));
  for (int b = 0; b < 16; ++b) p.push_back(Out(T::Boolean, bitLabel(b), bitHelp(b)));
  p.push_back(Out(T::Int, "Ctr", "The current value of the counter"));
  return p;
}

}  // namespace catalogue
