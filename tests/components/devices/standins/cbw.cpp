// Stand-in of the Measurement Computing Universal Library: every call logged with its
// arguments; inputs answer the values the test set (qvs_set_value on handle 1: "port10",
// "port11", "ain<ch>", "ctr"), and "status" is the result of every input call.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "standin_common.h"

using standin::Log;

namespace {
// A program that loaded the stand-in sets its first answers with QVS_CBW_VALUES="NAME=VALUE;...".
void ValuesFromEnvironment() {
  const char* answers = std::getenv("QVS_CBW_VALUES");
  std::string item;
  for (const char* p = answers; p; ++p) {
    if (*p && *p != ';') {
      item += *p;
      continue;
    }
    const size_t eq = item.find('=');
    if (eq != std::string::npos) standin::S().handles[0]->values[item.substr(0, eq)] = std::atof(item.c_str() + eq + 1);
    item.clear();
    if (!*p) break;
  }
}
double Value(const std::string& name, double def) {
  std::lock_guard<std::recursive_mutex> g(standin::S().lock);
  if (standin::S().handles.empty()) {
    standin::NewHandle("board");
    ValuesFromEnvironment();
  }
  auto& v = standin::S().handles[0]->values;
  auto it = v.find(name);
  return it == v.end() ? def : it->second;
}
int Status() { return int(Value("status", 0)); }
}  // namespace

QVS_EXPORT int cbDIn(int board, int port, uint16_t* value) {
  Log("cbDIn(%d,%d)", board, port);
  *value = uint16_t(Value("port" + std::to_string(port), 0));
  return Status();
}
QVS_EXPORT int cbAIn(int board, int channel, int range, uint16_t* value) {
  Log("cbAIn(%d,%d,%d)", board, channel, range);
  *value = uint16_t(Value("ain" + std::to_string(channel), 0));
  return Status();
}
QVS_EXPORT int cbToEngUnits(int, int range, uint16_t raw, float* value) {
  *value = float(raw) / 100.0f + float(range) * 1000.0f;  // the range shows in the value
  return 0;
}
QVS_EXPORT int cbCIn(int board, int counter, uint16_t* value) {
  Log("cbCIn(%d,%d)", board, counter);
  *value = uint16_t(Value("ctr", 0));
  return 0;
}
QVS_EXPORT int cbCLoad(int board, int reg, uint32_t value) {
  Log("cbCLoad(%d,%d,%u)", board, reg, value);
  return 0;
}
QVS_EXPORT int cbDConfigPort(int board, int port, int direction) {
  Log("cbDConfigPort(%d,%d,%d)", board, port, direction);
  return 0;
}
QVS_EXPORT int cbSetConfig(int info, int board, int device, int item, int value) {
  Log("cbSetConfig(%d,%d,%d,%d,%d)", info, board, device, item, value);
  return 0;
}
QVS_EXPORT int cbAOut(int board, int channel, int range, uint16_t value) {
  Log("cbAOut(%d,%d,%d,%u)", board, channel, range, unsigned(value));
  return 0;
}
QVS_EXPORT int cbDBitOut(int board, int port, int bit, uint16_t state) {
  Log("cbDBitOut(%d,%d,%d,%u)", board, port, bit, unsigned(state));
  return 0;
}
