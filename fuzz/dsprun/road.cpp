#include "fuzz/dsprun/road.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compiler/lang/dspcode.h"
#include "compiler/lang/dspemit.h"
#include "compiler/lang/dsprun.h"

namespace {

// Builds `source` with the chosen index form; the settings are restored afterwards.
bool Build(DspRunner& runner, const std::string& source, bool sse2) {
  DspCodeSettings& s = GetDspCodeSettings();
  const DspCodeSettings old = s;
  s.sse2 = sse2;
  std::string error;
  const bool ok = runner.BuildDsp(source, &error);
  s = old;
  return ok;
}

// The compiler's own variables (index limits, the lower bound, temporaries) are set by the
// program itself; a start written into them would not be the user's program.
bool IsHelper(const DspRunner& runner, const std::string& name) {
  if (name.rfind(dsplang::kHelperPrefix, 0) == 0) return true;
  const size_t suffix = sizeof dsplang::kLimitSuffix - 1;
  if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, dsplang::kLimitSuffix) != 0) return false;
  float lanes[4];
  return runner.GetLanes(name.substr(0, name.size() - suffix), lanes, 1);  // an array of that stem
}

bool Same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, 4) == 0; }

}  // namespace

void DspRunFuzzOne(const uint8_t* data, size_t size) {
  const std::string source(reinterpret_cast<const char*>(data), size);
  DspRunner sse2, x87;
  const bool built = Build(sse2, source, true);
  if (built != Build(x87, source, false)) {
    std::fprintf(stderr, "one index form builds and the other does not:\n%s\n", source.c_str());
    std::abort();
  }
  if (!built) return;
  // The same start in both: the first element of every variable set from the input, then
  // every element copied (random initial values differ between the two builds).
  // Starts far outside every array's range as well: each index is held within its array.
  const float starts[] = {0.25f, -0.0f, 7.0f, -3.5f, 1e6f, -2e9f, 3.75f, 65536.0f};
  int k = int(size % 8);
  for (const std::string& name : sse2.VarNames()) {
    float lanes[4];
    if (!IsHelper(sse2, name) && sse2.GetLanes(name, lanes)) {
      for (float& l : lanes) l = starts[k++ % 8];
      sse2.SetLanes(name, lanes);
    }
    for (int e = 0; sse2.GetLanes(name, lanes, e); ++e) x87.SetLanes(name, lanes, e);
  }
  for (uint32_t counter = 0; counter < 8; ++counter) {
    sse2.Run(counter);
    x87.Run(counter);
  }
  for (const std::string& name : sse2.VarNames()) {
    float a[4], b[4];
    for (int e = 0; sse2.GetLanes(name, a, e); ++e) {
      if (!x87.GetLanes(name, b, e)) std::abort();
      for (int l = 0; l < 4; ++l)
        if (!Same(a[l], b[l])) {
          std::fprintf(stderr, "%s[%d] lane %d: SSE2 form %.9g, x87 form %.9g\n%s\n", name.c_str(), e, l, double(a[l]),
                       double(b[l]), source.c_str());
          std::abort();
        }
    }
  }
}
