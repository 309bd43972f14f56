// Feeds arbitrary text to the State Machine's map reader and to the string edit box's
// readers of colours, areas, formats and fonts, and arbitrary records to every registered
// component type (record_road.h); the first byte picks the road (modulo 6: 5 the records).
// The corpus (corpus/record_<id>: one saved record per type) is replayed by
// components_values.ValuesRecordFuzz in the normal build.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/values/editboxes.h"
#include "components/values/statemachine.h"
#include "record_road.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 6 == 5) {
    RecordFuzzOneInput(data + 1, size - 1);
    return 0;
  }
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: {
      std::vector<std::unique_ptr<values::CSMachState>> states;
      int first = -1;
      values::ReadStateMap(text, states, first);
      if (first >= int(states.size())) __builtin_trap();
      break;
    }
    case 1: (void)values::ParseColourText(text); break;
    case 2: {
      float a[4];
      values::ParseAreaText(text, a);
      break;
    }
    case 3: {
      int32_t f, al, la;
      values::ParseFormatText(text, f, al, la);
      break;
    }
    default: {
      std::string face;
      float sz;
      int32_t st;
      values::ParseFontText(text, face, sz, st);
      break;
    }
  }
  return 0;
}
