// Stand-in of the LabJack UD driver: every call logged with its arguments; readings answer
// the values the test set (qvs_set_value on handle 1 with "type:channel" names), timer and
// counter values the same ("t0", "t1", "c0", "c1"); OpenLabJack fails while "fail" is set,
// GetResult while "failresult" is set.
#include <cmath>

#include "standin_common.h"

using standin::Log;

namespace {
standin::Handle* Board() {
  std::lock_guard<std::recursive_mutex> g(standin::S().lock);
  if (standin::S().handles.empty()) standin::NewHandle("U3");
  return standin::S().handles[0];
}
double Value(const std::string& name, double def) {
  std::lock_guard<std::recursive_mutex> g(standin::S().lock);
  auto& v = Board()->values;
  auto it = v.find(name);
  return it == v.end() ? def : it->second;
}
std::string Pair(const int* a) { return std::to_string(a[0]) + "/" + std::to_string(a[1]); }
std::string Num(double d) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", d);
  return b;
}
}  // namespace

QVS_EXPORT int OpenLabJack(int deviceType, int connectionType, const char* address, int firstFound, int* handle) {
  Board();
  Log("OpenLabJack(%d,%d,%s,%d)", deviceType, connectionType, address ? address : "(null)", firstFound);
  if (Value("fail", 0) != 0) return 1001;
  if (handle) *handle = 7;
  return 0;
}
QVS_EXPORT int ePut(int h, int ioType, int channel, double value, int x1) {
  Log("ePut(%d,%d,%d,%s,%d)", h, ioType, channel, Num(value).c_str(), x1);
  return 0;
}
QVS_EXPORT int AddRequest(int h, int ioType, int channel, double value, int x1, double user) {
  Log("AddRequest(%d,%d,%d,%s,%d,%s)", h, ioType, channel, Num(value).c_str(), x1, Num(user).c_str());
  return 0;
}
QVS_EXPORT int GoOne(int h) {
  Log("GoOne(%d)", h);
  return 0;
}
QVS_EXPORT int GetResult(int h, int ioType, int channel, double* value) {
  (void)h;
  // While "failresult" is set every reading fails, leaving a value that must not be taken.
  if (Value("failresult", 0) != 0) {
    if (value) *value = 1.0;
    return 1002;
  }
  if (value) *value = Value(std::to_string(ioType) + ":" + std::to_string(channel), 0);
  return 0;
}
QVS_EXPORT int eTCConfig(int h, int* enT, int* enC, int pin, int base, int divisor, int* modes, double* values, int r1,
                         int r2) {
  Log("eTCConfig(%d,%s,%s,%d,%d,%d,%s,%s/%s,%d,%d)", h, Pair(enT).c_str(), Pair(enC).c_str(), pin, base, divisor,
      Pair(modes).c_str(), Num(values[0]).c_str(), Num(values[1]).c_str(), r1, r2);
  return 0;
}
QVS_EXPORT int eTCValues(int h, int* readT, int* resetT, int* readC, int* resetC, double* tv, double* cv, int, int) {
  Log("eTCValues(%d,%s,%s,%s,%s)", h, Pair(readT).c_str(), Pair(resetT).c_str(), Pair(readC).c_str(),
      Pair(resetC).c_str());
  tv[0] = Value("t0", 0);
  tv[1] = Value("t1", 0);
  cv[0] = Value("c0", 0);
  cv[1] = Value("c1", 0);
  return 0;
}
QVS_EXPORT int eDAC(int h, int channel, double volts, int, int, int) {
  Log("eDAC(%d,%d,%s)", h, channel, Num(volts).c_str());
  return 0;
}
QVS_EXPORT int eDO(int h, int channel, int state) {
  Log("eDO(%d,%d,%d)", h, channel, state);
  return 0;
}
