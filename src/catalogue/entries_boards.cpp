#include "catalogue/entries_boards.h"

#include <string>

namespace catalogue {

std::vector<PinSpec> PhidgetsCommonPins() {
  return {In(T::Trigger, "Start", "Starts communications with the board"),
          In(T::String, "Conn", "Connection string, blank or unique id of the board or server/IP settings"),
          Out(T::Boolean, "On", "Connected")};
}

std::vector<PinSpec> PhidgetsIfKitPins(int digitalOutputs, int sensors, int digitalInputs) {
  std::vector<PinSpec> p = PhidgetsCommonPins();
  for (int i = 0; i < digitalOutputs; ++i)
    p.push_back(In(T::Boolean, std::to_string(i), "Digital output " + std::to_string(i)));
  for (int i = 0; i < sensors; ++i)
    p.push_back(Out(T::Int, std::to_string(i), i == 0 ? "Analog Input 0" : "Analog input " + std::to_string(i)));
  for (int i = 0; i < digitalInputs; ++i)
    p.push_back(Out(T::Boolean, std::to_string(i), "Digital input " + std::to_string(i)));
  return p;
}

std::vector<PinSpec> PhidgetsTouchPins() {
  std::vector<PinSpec> p = PhidgetsCommonPins();
  p.push_back(Out(T::Boolean, "Nearby", "Proximity indicator"));
  p.push_back(Out(T::Boolean, "Touch", "Touch indicator"));
  p.push_back(Out(T::Int, "Value", "The input value corresponding to the touch point"));
  return p;
}

}  // namespace catalogue
