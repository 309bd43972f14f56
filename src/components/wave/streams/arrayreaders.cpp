/*
 * Writes the code text that looks up four lanes at once in an array of waves, and keeps the tables
 * that text reads in step with the array on input 0. TakeMemArray copies the array, registers as a
 * reader of its waves, fills two new tables and lets SetTables publish their addresses in the
 * block. Detach and ForgetMem zero single entries, which the text skips. Replaced tables go to a
 * list shared by the readers here and are freed in R2L_AllocateOffsets, since running code may
 * still hold them.
 */
#include "components/wave/streams/arrayreaders.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "platform/exec/exec.h"

namespace {

// Retired blocks and tables: freed at the next build, when no routine holds them.
std::vector<void*>& Retired() {
  static std::vector<void*> v;
  return v;
}
void Retire(void* p) {
  if (p) Retired().push_back(p);
}

// Locks only when the component has a synth. The answer is kept in held, so the destructor unlocks
// exactly when the constructor locked.
struct MaybeEngineLock {
  explicit MaybeEngineLock(CInst* c) : held(c->GetSynth() != nullptr) {
    if (held) LockEngine();
  }
  ~MaybeEngineLock() {
    if (held) UnlockEngine();
  }
  bool held;
};

// Passes the lane number eight times, so a format may hold up to eight %d; arguments left over are
// ignored.
std::string Lane(const char* fmt, int k) {
  char b[512];
  std::snprintf(b, sizeof b, fmt, k, k, k, k, k, k, k, k);
  return b;
}

// The code text: `mask` silences lanes outside the array (452); `frames` reads stereo frames.
std::string ArrayReaderText(uint32_t lastWave, uint32_t dataTable, uint32_t lastTable, bool mask, bool frames,
                            bool bothOutputs) {
  const std::string dt = std::to_string(dataTable), lt = std::to_string(lastTable);
  std::string t =
      "float waveindex=0;\r\nfloat base=0;\r\nfloat offset=0;\r\nfloat max=0;\r\nfloat protected=0;\r\n"
      "float zero=0;\r\n";
  if (mask) t += "float malc=0;\r\n";
  t += "push eax;\r\npush ebx;\r\nmov eax," + dt + ";\r\nmov eax,[eax];\r\ncmp eax,0;\r\njz end;\r\n";
  // Clamps in1 to 0..last wave so that the lookups stay inside the tables. With last wave 3, an
  // in1 of 5 becomes 3: the mono reader then reads wave 3, while the masked text outputs 0.
  t += "mov eax," + std::to_string(lastWave) +
       ";\r\nmovaps xmm3,[eax];\r\nmovaps xmm0,in1;\r\nminps xmm0,xmm3;\r\nmaxps xmm0,zero;\r\n"
       "movaps waveindex,xmm0;\r\n";
  // In range: 0 <= in1 <= last wave (a lane that is not a number is out).
  if (mask)
    t += "movaps malc,xmm3;\r\nmovaps xmm1,in1;\r\ncmpps xmm1,malc,2;\r\nmovaps xmm2,in1;\r\n"
         "cmpps xmm2,zero,5;\r\nandps xmm1,xmm2;\r\n";
  // fistp writes the rounded integer over the float in the same slot; with the FPU's default
  // rounding, 1.6 selects wave 2.
  for (int k = 0; k < 4; ++k) t += Lane("fld waveindex[%d];\r\nfistp waveindex[%d];\r\n", k);
  for (int k = 0; k < 4; ++k)
    t += Lane("mov eax,waveindex[%d];\r\nshl eax,2;\r\nmov ebx,eax;\r\n", k) + "mov eax," + dt +
         ";\r\nmov eax,[eax];\r\nadd eax,ebx;\r\nmov eax,[eax];\r\n" + Lane("mov base[%d],eax;\r\n", k) +
         "mov eax," + lt + ";\r\nmov eax,[eax];\r\nadd eax,ebx;\r\nmov eax,[eax];\r\n" +
         Lane("mov max[%d],eax;\r\n", k);
  t += "movaps xmm0,in2;\r\nminps xmm0,max;\r\nmaxps xmm0,zero;\r\nmovaps protected,xmm0;\r\n";
  for (int k = 0; k < 4; ++k) t += Lane("fld protected[%d];\r\nfistp offset[%d];\r\n", k);
  // A lane with base 0 jumps over its read. A stereo frame takes 8 bytes, a mono sample 4; for two
  // outputs fst leaves the sample on the FPU stack so that fstp can store it again.
  for (int k = 0; k < 4; ++k) {
    t += Lane("mov eax,base[%d];\r\ncmp eax,0;\r\njz skip%d;\r\nmov ebx,eax;\r\nmov eax,offset[%d];\r\n", k);
    if (frames)
      t += Lane("shl eax,3;\r\nadd eax,ebx;\r\nfld [eax];\r\nfstp out0[%d];\r\nadd eax,4;\r\nfld [eax];\r\n"
                "fstp out1[%d];\r\n",
                k);
    else if (bothOutputs)
      t += Lane("shl eax,2;\r\nadd eax,ebx;\r\nfld [eax];\r\nfst out0[%d];\r\nfstp out1[%d];\r\n", k);
    else
      t += Lane("shl eax,2;\r\nadd eax,ebx;\r\nfld [eax];\r\nfstp out0[%d];\r\n", k);
    t += Lane("skip%d:\r\n", k);
  }
  // xmm1 still holds the range mask from the top: the code in between uses only eax, ebx, xmm0 and
  // the FPU, and must stay that way.
  if (mask)
    t += "movaps xmm4,out0;\r\nandps xmm4,xmm1;\r\nmovaps out0,xmm4;\r\nmovaps xmm5,out1;\r\nandps xmm5,xmm1;\r\n"
         "movaps out1,xmm5;\r\n";
  t += "end:\r\npop ebx;\r\npop eax;\r\n";
  return t;
}

}  // namespace

CInstMemArrayToStream2::CInstMemArrayToStream2(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y)
    : CInstDynBase2(c, p, s, x, y) {
  m_block = static_cast<ArrayReaderBlock*>(qv::exec::AllocData(sizeof(ArrayReaderBlock)));
  if (!m_block) {
    std::fprintf(stderr, "Wave Array Read: no room for the reader's block\n");
    return;
  }
  if (IsMonoReader()) {
    for (int i = 0; i < 256; ++i) {
      m_block->builtIn[i] = float(i) / 256.0f;
      m_block->builtIn[256 + i] = float(std::sin(i * 3.1415 / 256));
    }
    auto* data = static_cast<uint32_t*>(qv::exec::AllocData(8));
    auto* last = static_cast<float*>(qv::exec::AllocData(8));
    if (data && last) {
      data[0] = qv::exec::Addr32(&m_block->builtIn[0]);
      data[1] = qv::exec::Addr32(&m_block->builtIn[256]);
      last[0] = 256.0f;
      last[1] = 128.0f;
      for (float& l : m_block->lastWave) l = 1.0f;
      SetTables(data, last, 2);
    }
  }
  BuildCodeText();
}

CInstMemArrayToStream2::~CInstMemArrayToStream2() {
  for (MemBuffer* m : m_waves)
    if (m) m->RemoveReader(this);
  if (!m_block) return;
  EngineLockGuard lock;
  // A zero table address sends the text straight to its end label. The block is retired, not
  // freed, because a routine may still hold its address.
  m_block->dataTable = 0;
  Retire(m_block);
  Retire(m_dataTable);
  Retire(m_lastTable);
}

bool CInstMemArrayToStream2::IsMonoReader() const { return GetTypeId() == 363; }

std::string CInstMemArrayToStream2::GetTypeName() {
  return IsMonoReader() ? "Wave Array Mono Read" : "Wave Array Read";
}

std::string CInstMemArrayToStream2::GetHelpText() {
  return IsMonoReader() ? "Reads samples from an array of mono waves."
                        : "Reads samples from a wave array. You can specify the index of the wave as well as the "
                          "sample index within that wave.";
}

// The text contains the addresses of the block's fields as literal numbers, so the block must not
// move while a routine uses them. For 452, two channels read frames; any other count reads one
// float for both outputs.
void CInstMemArrayToStream2::BuildCodeText() {
  if (!m_block) return;
  const uint32_t lw = qv::exec::Addr32(m_block->lastWave), dt = qv::exec::Addr32(&m_block->dataTable),
                 lt = qv::exec::Addr32(&m_block->lastTable);
  m_codeText = IsMonoReader() ? ArrayReaderText(lw, dt, lt, false, false, false)
                              : ArrayReaderText(lw, dt, lt, true, m_channels == 2, true);
  Recompile();
}

// Takes ownership of both tables and retires the old pair; null tables store address 0, which
// turns reading off.
void CInstMemArrayToStream2::SetTables(uint32_t* data, float* last, size_t) {
  Retire(m_dataTable);
  Retire(m_lastTable);
  m_dataTable = data;
  m_lastTable = last;
  if (!m_block) return;
  m_block->dataTable = data ? qv::exec::Addr32(data) : 0;
  m_block->lastTable = last ? qv::exec::Addr32(last) : 0;
}

void CInstMemArrayToStream2::R2L_AllocateOffsets(int passId, int* next, int out) {
  // A build runs under the engine lock and replaces the routines that held retired memory.
  for (void* p : Retired()) qv::exec::FreeData(p);
  Retired().clear();
  CInstDynBase2::R2L_AllocateOffsets(passId, next, out);
}

void CInstMemArrayToStream2::TakeMemArray() {
  if (m_detached) return;
  CInstInput* in = Input(0);
  CMemArray* a = in ? in->GetMemArray(NewChangeId()) : nullptr;
  for (MemBuffer* m : m_waves)
    if (m) m->RemoveReader(this);
  MaybeEngineLock lock(this);
  m_waves = a ? *a : CMemArray{};
  if (!m_block) return;
  if (m_waves.empty()) {
    std::memset(m_block->lastWave, 0, sizeof m_block->lastWave);
    SetTables(nullptr, nullptr, 0);
    return;
  }
  bool rebuild = false;
  if (!IsMonoReader()) {
    // The last non-null wave decides the channel count: with counts 1, 2 and then a null, 2 wins.
    // A count of 0 or less becomes -1, which ends the search and leaves m_channels alone.
    int32_t ch = 0;
    for (auto it = m_waves.rbegin(); it != m_waves.rend() && !ch; ++it)
      if (*it) ch = (*it)->m_channels > 0 ? (*it)->m_channels : -1;
    if (ch > 0 && ch != m_channels) {
      m_channels = ch;
      rebuild = true;
    }
  }
  const size_t n = m_waves.size();
  auto* data = static_cast<uint32_t*>(qv::exec::AllocData(n * 4));
  auto* last = static_cast<float*>(qv::exec::AllocData(n * 4));
  // No wave of the new array is registered yet, so a failed allocation can simply clear m_waves
  // and end like an empty array.
  if (!data || !last) {
    std::fprintf(stderr, "%s: no room for the tables of %zu waves\n", GetTypeName().c_str(), n);
    qv::exec::FreeData(data);
    qv::exec::FreeData(last);
    m_waves.clear();
    std::memset(m_block->lastWave, 0, sizeof m_block->lastWave);
    SetTables(nullptr, nullptr, 0);
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    MemBuffer* m = m_waves[i];
    if (!m || !m->m_pData) continue;
    m->AddReader(this);
    // The last index counts frames for a stereo wave in 452 and floats otherwise: 4096 bytes give
    // 511 or 1023. In frame mode a mono wave is held to 511 as well, since each index then reads 8
    // bytes.
    int32_t l = (!IsMonoReader() && m->m_channels == 2) ? m->m_size / 8 - 1 : m->m_size / 4 - 1;
    if (!IsMonoReader() && m_channels == 2) l = std::min(l, m->m_size / 8 - 1);  // frames never pass the data
    if (l < 0) continue;  // below one element: read from nowhere
    data[i] = qv::exec::Addr32(m->m_pData);
    last[i] = float(l);
  }
  for (float& lw : m_block->lastWave) lw = float(n - 1);
  SetTables(data, last, n);
  if (rebuild) {
    BuildCodeText();
    if (CSynth* s = GetSynth()) {
      s->RebuildStreams(true);
      const int id = NewChangeId();
      for (int o = 0; o < GetOutputCount(); ++o)
        if (CInstOutput* out = Output(o)) out->ReLink(id);
    }
  }
}

// The flag is set first, so a trigger arriving while the base class detaches is ignored by
// TakeMemArray. Entries are nulled so that RemoveReader is not called for them again.
void CInstMemArrayToStream2::Detach() {
  m_detached = true;
  CInstDynBase2::Detach();
  MaybeEngineLock lock(this);
  for (size_t i = 0; i < m_waves.size(); ++i) {
    if (!m_waves[i]) continue;
    m_waves[i]->RemoveReader(this);
    if (m_dataTable) m_dataTable[i] = 0;
    if (m_lastTable) m_lastTable[i] = 0;
    m_waves[i] = nullptr;
  }
}

// The flag must be cleared before TakeMemArray, which returns at once while it is set.
void CInstMemArrayToStream2::Reattach() {
  m_detached = false;
  CInstDynBase2::Reattach();
  TakeMemArray();
}

void CInstMemArrayToStream2::ForgetMem(MemBuffer* mem) {
  // Every entry of the dying mem (an array may list it twice) reads nothing from now on.
  for (size_t i = 0; i < m_waves.size(); ++i) {
    if (m_waves[i] != mem) continue;
    if (m_dataTable) m_dataTable[i] = 0;
    if (m_lastTable) m_lastTable[i] = 0;
    m_waves[i] = nullptr;
  }
}

QV_REGISTER_COMPONENT(CInstMemArrayToStream, 363);
QV_REGISTER_COMPONENT(CInstMemArrayToStream2, 452);
