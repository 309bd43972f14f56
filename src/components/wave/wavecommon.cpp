/*
 * Gives wave components null-tolerant access to their pins, owned wave memory and checked reads of
 * saved counts. Memory goes through AllocWaveData, is wrapped with a MemBuffer by NewOwnedMem and
 * must come back through ReleaseOwned, which ties freeing the data to the release of the mem.
 * ConvertSlots builds on that pair and undoes its own work on failure.
 */
#include "components/wave/wavecommon.h"

#include <cstdio>
#include <string>

#include "core/inst_input.h"
#include "core/inst_output.h"
#include "modules/instcustom.h"
#include "platform/archive.h"
#include "platform/exec/exec.h"

namespace wave {

// Like the other pin readers below, answers a neutral value (0, false, empty or null) when the
// component has no such input, so callers need no test of their own.
float PinFloat(CInst* c, int in, int id) {
  CInstInput* p = c->Input(in);
  return p ? p->GetFloat(id) : 0.0f;
}
int32_t PinInt(CInst* c, int in, int id) {
  CInstInput* p = c->Input(in);
  return p ? p->GetInt(id) : 0;
}
bool PinBool(CInst* c, int in, int id) {
  CInstInput* p = c->Input(in);
  return p ? p->GetBoolean(id) : false;
}
std::string PinString(CInst* c, int in, int id) {
  CInstInput* p = c->Input(in);
  return p ? p->GetString(id) : std::string();
}
MemBuffer* PinMem(CInst* c, int in, int id) {
  CInstInput* p = c->Input(in);
  return p ? p->GetMem(id) : nullptr;
}
CMemArray* PinMemArray(CInst* c, int in, int id) {
  CInstInput* p = c->Input(in);
  return p ? p->GetMemArray(id) : nullptr;
}
CFloatArray* PinFloatArray(CInst* c, int in, int id) {
  CInstInput* p = c->Input(in);
  return p ? p->GetFloatArray(id) : nullptr;
}
CIntArray* PinIntArray(CInst* c, int in, int id) {
  CInstInput* p = c->Input(in);
  return p ? p->GetIntArray(id) : nullptr;
}
void SendOut(CInst* c, int out, int id) {
  if (CInstOutput* o = c->Output(out)) o->Send(id);
}

void WaveMessage(const char* who, const std::string& what) { std::fprintf(stderr, "%s: %s\n", who, what.c_str()); }

void* AllocWaveData(size_t bytes, const char* who) {
  if (bytes == 0) return nullptr;
  // 16 bytes of slack: stream code reads whole words, also at the last byte of a mem.
  void* p = qv::exec::AllocData(bytes + 16);
  if (!p) std::fprintf(stderr, "%s: no room for %zu bytes of wave memory\n", who, bytes);
  return p;
}

void FreeWaveData(void* p) { qv::exec::FreeData(p); }

OwnedMem NewOwnedMem(size_t bytes, int32_t channels, const char* who) {
  // A mem's size is an int32_t, so a larger block is refused before allocation. Zero bytes give an
  // empty result without a message.
  if (bytes == 0 || bytes > size_t(INT32_MAX)) {
    if (bytes) std::fprintf(stderr, "%s: %zu bytes is too large for a mem\n", who, bytes);
    return {};
  }
  void* data = AllocWaveData(bytes, who);
  if (!data) return {};
  return {new MemBuffer(data, int32_t(bytes), channels), data};
}

void ReleaseOwned(const OwnedMem& old) {
  if (!old.mem && !old.data) return;
  void* data = old.data;
  // The data pointer is copied into the callback, so the callback does not depend on `old`, which
  // is only a reference.
  ReleaseMemBuffer(old.mem, [data] { qv::exec::FreeData(data); });
}

bool ConvertSlots(const CMemArray& waves, int32_t to, std::vector<OwnedMem>* out, const char* who) {
  out->assign(waves.size(), OwnedMem{});
  for (size_t k = 0; k < waves.size(); ++k) {
    const MemBuffer* m = waves[k];
    if (!m) continue;
    const float* s = MemFloats(m);
    const size_t n = size_t(MemFloatCount(m));
    // Three floats converted to mono give one frame and the odd one is dropped; three converted to
    // stereo give six.
    const size_t count = to == 1 ? n / 2 : n * 2;
    OwnedMem fresh = NewOwnedMem(count * 4, to, who);
    // A wave with no output samples also yields a null mem, which is no failure. With a nonzero
    // count null means a refusal, and the copies made so far are released.
    if (count && !fresh.mem) {
      for (const OwnedMem& o : *out) ReleaseOwned(o);
      out->clear();
      return false;
    }
    float* d = static_cast<float*>(fresh.data);
    if (to == 1)
      for (size_t j = 0; j < count; ++j) d[j] = (s[2 * j] + s[2 * j + 1]) * 0.5f;
    else
      for (size_t j = 0; j < n; ++j) d[2 * j] = d[2 * j + 1] = s[j];
    (*out)[k] = fresh;
  }
  return true;
}

void CheckBytesLeft(qv::CArchive& ar, uint64_t bytes, const char* what) {
  if (bytes > ar.Remaining())
    throw SchematicLoadError(std::string("Schematic Load: ") + what + " announces " + std::to_string(bytes) +
                             " bytes but the record holds " + std::to_string(ar.Remaining()));
}

int32_t ReadCount(qv::CArchive& ar, uint64_t elementSize, const char* what) {
  int32_t n = 0;
  ar >> n;
  // Tested before the cast to uint64_t, which would turn a negative count into a huge one. The
  // multiplication is then done in 64 bits: 1000 elements of 4 bytes need 4000 bytes left.
  if (n < 0) throw SchematicLoadError(std::string("Schematic Load: ") + what + " has a negative count " + std::to_string(n));
  CheckBytesLeft(ar, uint64_t(n) * elementSize, what);
  return n;
}

}  // namespace wave
