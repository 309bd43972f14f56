// CInstInput's stream steps: offsets, code and data of the section upstream of an input, and
// the summing of several links into a merged slot by machine code the input emits itself.
#include <cstring>

#include "catalogue/conntype.h"
#include "core/codesink.h"
#include "core/inst_input.h"
#include "core/link.h"

namespace {

// movaps xmm0,[ebp+d] / addps xmm0,[ebp+d] / movaps [ebp+d],xmm0
constexpr uint8_t kLoad[3] = {0x0F, 0x28, 0x85};
constexpr uint8_t kAdd[3] = {0x0F, 0x58, 0x85};
constexpr uint8_t kStore[3] = {0x0F, 0x29, 0x85};

// Builds one 7-byte instruction: three opcode bytes, then the displacement as four bytes, lowest
// first. A disp of 288 (0x120) becomes 20 01 00 00. The full 32-bit form is used even for small
// offsets, so the length passed to EmitCode is constant.
void EmitEbpForm(QvWord context, uint8_t* code, int* pPos, const uint8_t (&op)[3], int32_t disp) {
  uint8_t b[7];
  std::memcpy(b, op, 3);
  uint32_t d = static_cast<uint32_t>(disp);
  for (int i = 0; i < 4; ++i) b[3 + i] = static_cast<uint8_t>(d >> (8 * i));
  EmitCode(context, code, pPos, b, 7);
}

// One load, an addition per further link, one store.
void EmitSum(QvWord context, uint8_t* code, int* pPos, const std::vector<int32_t>& sources, int32_t target) {
  // The sum is built in xmm0, so the emitted code overwrites that register. With sources {32, 48}
  // and target 16 it loads [ebp+32], adds [ebp+48] and stores to [ebp+16], 21 bytes in all. movaps
  // and addps fault on addresses that are not 16-byte aligned, so ebp plus each offset must be a
  // multiple of 16.
  if (sources.empty()) return;
  EmitEbpForm(context, code, pPos, kLoad, sources[0]);
  for (size_t i = 1; i < sources.size(); ++i) EmitEbpForm(context, code, pPos, kAdd, sources[i]);
  EmitEbpForm(context, code, pPos, kStore, target);
}

}  // namespace

bool CInstInput::IsStreamStepInput() const {
  // Tested before the type, because GetType gives 0 without a pin and 0 is accepted below.
  if (!m_pPin) return false;
  int t = GetType();
  // Frame inputs step too: they read the upstream frame output's lane pointers.
  return t == 0 || t == ConnType::Template || IsStreamConnType(t) || t == ConnType::Frame;
}

int CInstInput::GetOffset() {
  if (!IsStreamStepInput() || m_links.empty()) return 0;
  // A single link needs no slot of its own: the owner reads the producer's slot directly. With
  // several links the result is meaningful only once AllocateOffsets has run, and is 0 before
  // that.
  if (m_links.size() == 1) return m_links[0]->R2L_GetOffset();
  return GetMergeRecord()->mergedOffset;
}

void CInstInput::AllocateOffsets(int passId, int* pNextOffset) {
  if (!IsStreamStepInput() || m_links.empty() || !pNextOffset) return;
  if (m_links.size() == 1) {
    m_links[0]->R2L_AllocateOffsets(passId, pNextOffset);
    return;
  }
  InputMergeRecord* r = GetMergeRecord();
  if (r->allocChangeId == passId) return;
  // Marked before going upstream, so a repeated or re-entrant call in the same pass neither takes
  // a second slot nor moves the first.
  r->allocChangeId = passId;
  // The merged slot is taken ahead of the producers' slots. If *pNextOffset is 64, the sum lives
  // at 64 and the producers allocate from 80.
  r->mergedOffset = *pNextOffset;
  *pNextOffset += 16;
  for (size_t i = 0; i < m_links.size(); ++i) m_links[i]->R2L_AllocateOffsets(passId, pNextOffset);
}

void CInstInput::Compile(QvWord context, int passId, int stage, uint8_t* code, int* pPos) {
  if (!IsStreamStepInput() || m_links.empty()) return;
  m_links[0]->R2L_Compile(context, passId, stage, code, pPos);
  if (m_links.size() < 2) return;
  InputMergeRecord* r = GetMergeRecord();
  // Keeps the index within the four entries of compileChangeId.
  if (stage < 0 || stage > 3) return;
  if (r->compileChangeId[stage] == passId) return;
  r->compileChangeId[stage] = passId;
  for (size_t i = 0; i < m_links.size(); ++i) m_links[i]->R2L_Compile(context, passId, stage, code, pPos);
  // The sum is emitted after every producer's code for this stage, so at run time it adds values
  // the producers have already written.
  if (stage != 1) return;
  std::vector<int32_t> src;
  for (size_t i = 0; i < m_links.size(); ++i) src.push_back(m_links[i]->R2L_GetOffset());
  EmitSum(context, code, pPos, src, r->mergedOffset);
}

void CInstInput::InitData(int passId, void* sectionRecord) {
  if (!IsStreamStepInput() || m_links.empty()) return;
  if (m_links.size() == 1) {
    m_links[0]->R2L_InitData(passId, sectionRecord);
    return;
  }
  InputMergeRecord* r = GetMergeRecord();
  if (r->initChangeId == passId) return;
  r->initChangeId = passId;
  for (size_t i = 0; i < m_links.size(); ++i) m_links[i]->R2L_InitData(passId, sectionRecord);
}

void CInstInput::InitData2(int passId, CSoundProcess* process, int lane) {
  if (!IsStreamStepInput() || m_links.empty()) return;
  if (m_links.size() == 1) {
    m_links[0]->R2L_InitData2(passId, process, lane);
    return;
  }
  InputMergeRecord* r = GetMergeRecord();
  // The lane is part of the guard because lanes arrive separately under one pass id. After pass 7
  // lane 0, pass 7 lane 1 still goes upstream, while a second call for lane 1 returns here.
  if (r->initChangeId == passId && r->initLane == lane) return;
  r->initChangeId = passId;
  r->initLane = lane;
  for (size_t i = 0; i < m_links.size(); ++i) m_links[i]->R2L_InitData2(passId, process, lane);
}

// No merge record is involved: each call is forwarded to every link, whatever the pass id.
void CInstInput::InitSound(const std::string& name, int passId, void* record) {
  if (!IsStreamStepInput()) return;
  for (size_t i = 0; i < m_links.size(); ++i) m_links[i]->R2L_InitSound(name, passId, record);
}

void CInstInput::BusAllocateOffsets(const std::string& name, int passId, int* pNextOffset) {
  if (m_links.empty() || !pNextOffset) return;
  if (m_links.size() == 1) {
    m_links[0]->R2L_BusAllocateOffsets(name, passId, pNextOffset);
    return;
  }
  BusMergeRecord* r = GetBusMergeRecord();
  if (r->allocChangeId == passId) return;
  r->allocChangeId = passId;
  CStringArray names;
  for (size_t i = 0; i < m_links.size(); ++i) {
    m_links[i]->R2L_BusAllocateOffsets(name, passId, pNextOffset);
    m_links[i]->R2L_BusGetNames(passId, &names);
  }
  // Names and offsets are parallel lists, matched by index in BusGetOffset, so both are rebuilt
  // together and elements of an earlier pass disappear.
  r->names.clear();
  r->offsets.clear();
  for (const std::string& n : names) {
    r->names.push_back(n);
    // Here the merged slots follow whatever the producers took. With *pNextOffset at 96 and two
    // names, the slots are 96 and 112, and the next free offset is 128.
    r->offsets.push_back(*pNextOffset);
    *pNextOffset += 16;
  }
}

int CInstInput::BusGetOffset(const std::string& name) {
  if (m_links.empty()) return 0;
  if (m_links.size() == 1) return m_links[0]->R2L_BusGetOffset(name);
  BusMergeRecord* r = GetBusMergeRecord();
  for (size_t i = 0; i < r->names.size() && i < r->offsets.size(); ++i)
    if (r->names[i] == name) return r->offsets[i];
  // An unknown name also yields 0, so callers cannot detect it from the offset; BusCompile checks
  // the name list instead.
  return 0;
}

void CInstInput::BusCompile(const std::string& name, QvWord context, int passId, int stage, uint8_t* code,
                            int* pPos) {
  if (m_links.empty()) return;
  if (m_links.size() == 1) {
    m_links[0]->R2L_BusCompile(name, context, passId, stage, code, pPos);
    return;
  }
  BusMergeRecord* r = GetBusMergeRecord();
  for (size_t i = 0; i < m_links.size(); ++i) m_links[i]->R2L_BusCompile(name, context, passId, stage, code, pPos);
  if (stage != 1) return;
  // An element no producer reported has no merged slot: no summing code for it (storing
  // into offset 0 would overwrite the slot unlinked inputs read as zero).
  bool known = false;
  for (const std::string& n : r->names) known = known || n == name;
  if (!known) return;
  std::vector<int32_t> src;
  for (size_t i = 0; i < m_links.size(); ++i) src.push_back(m_links[i]->R2L_BusGetOffset(name));
  // The target is this input's own merged slot for the element, while the sources are the
  // producers' offsets, so BusAllocateOffsets must have filled the record first.
  EmitSum(context, code, pPos, src, BusGetOffset(name));
}

void CInstInput::BusInitData(const std::string& name, int passId, CSoundProcess* process, int lane) {
  if (m_links.empty()) return;
  if (m_links.size() == 1) {
    m_links[0]->R2L_BusInitData(name, passId, process, lane);
    return;
  }
  BusMergeRecord* r = GetBusMergeRecord();
  // Guarded by pass, element and lane: a build initialises lanes 0 to 3 under one pass id.
  if (r->initChangeId == passId && r->initElementName == name && r->initLane == lane) return;
  // Only the latest combination is remembered, so the guard stops immediate repeats; changing the
  // element, lane or pass goes upstream again.
  r->initChangeId = passId;
  r->initElementName = name;
  r->initLane = lane;
  for (size_t i = 0; i < m_links.size(); ++i) m_links[i]->R2L_BusInitData(name, passId, process, lane);
}
