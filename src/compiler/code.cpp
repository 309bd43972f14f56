// The compiled-code object: buffers, variables, patching, event code, copy.
#include "compiler/code.h"

#include <cstdlib>
#include <cstring>

#include "compiler/wavetables.h"
#include "platform/clipboard.h"

// A function-local static is built on first use, so a hook can be installed during static
// initialisation whatever order the source files are initialised in.
CCode::Hooks& CCode::GetHooks() {
  static Hooks h;
  return h;
}

std::string CCodeEventHandler::GetText() const {
  return "\r\n***** " + m_connector + "." + m_kind + " *****\r\n" + m_body;
}

CCode::CCode() = default;

CCode::CCode(CInst* owner, int size0, int size1, int size2, int size3) : m_pOwner(owner) {
  int sizes[4] = {size0, size1, size2, size3};
  for (int i = 0; i < 4; ++i) AllocStage(i, sizes[i]);
}

CCode::~CCode() {
  for (int i = 0; i < 4; ++i) FreeStage(i);
}

// Does not check i; callers do. Only owned buffers are deleted, then DetachStage clears all four
// fields, which leaves the stage empty and its byte count at 0.
void CCode::FreeStage(int i) {
  if (m_stageOwned[i]) delete[] m_stage[i];
  DetachStage(i);
}

// A negative size counts as 0 and still yields a one-byte buffer, so the stage pointer is not
// null. The previous contents are lost.
void CCode::AllocStage(int i, int32_t size) {
  if (i < 0 || i > 3) return;
  FreeStage(i);
  if (size < 0) size = 0;
  m_stage[i] = new uint8_t[size_t(size) + 1]();
  m_stageCap[i] = size + 1;
  m_stageOwned[i] = true;
}

void CCode::AttachStage(int i, uint8_t* buffer, int32_t capacity) {
  if (i < 0 || i > 3) return;
  // Releases the old buffer and also resets the owned flag, which keeps the destructor from
  // deleting the caller's memory.
  FreeStage(i);
  m_stage[i] = buffer;
  m_stageCap[i] = buffer ? capacity : 0;
}

void CCode::DetachStage(int i) {
  if (i < 0 || i > 3) return;
  m_stage[i] = nullptr;
  m_stageSize[i] = 0;
  m_stageCap[i] = 0;
  m_stageOwned[i] = false;
}

// This count, not the capacity, limits patching and copying, so it must be set once the code is
// written and before either. After AllocStage(0, 10), asking for 20 gives 11.
void CCode::SetStageSize(int i, int32_t size) {
  if (i < 0 || i > 3) return;
  if (size < 0) size = 0;
  if (size > m_stageCap[i]) size = m_stageCap[i];
  m_stageSize[i] = size;
}

// With duplicate names the first one added is found. The pointer stays owned by m_vars.
CVar* CCode::FindVar(const std::string& name) const {
  for (auto& v : m_vars)
    if (v->GetName() == name) return v.get();
  return nullptr;
}

// An unknown name also answers 0, so 0 does not prove that the variable exists. The new address is
// kept in the variable even when some references are skipped.
int CCode::SetVarAddress(const std::string& name, int32_t address) {
  CVar* v = FindVar(name);
  if (!v) return 0;
  v->SetAddress(address);
  int skipped = 0;
  for (int i = 0; i < v->GetRefCount(); ++i) {
    int st = v->GetRefStage(i);
    // A reference with such a stage number is passed over without being counted.
    if (st < 0 || st > 3) continue;
    uint32_t off = v->GetRefOffset(i);
    // The field must lie wholly inside the bytes the stage holds.
    if (!m_stage[st] || uint64_t(off) + 4 > uint64_t(m_stageSize[st])) {
      ++skipped;
      continue;
    }
    // Addends count four-byte elements: address 0x1000 with addend 3 writes 0x100C.
    int32_t value = static_cast<int32_t>(uint32_t(address) + 4u * v->GetRefAddend(i));
    // memcpy is used because an operand field inside machine code can lie at an unaligned offset.
    std::memcpy(m_stage[st] + off, &value, 4);
  }
  return skipped;
}

// Packs stage and table into one number, which SplitTableId undoes. Offsets are kept in 16 bits
// and read back as signed, so only 0 to 32767 can be patched.
void CCode::AddTableReference(const std::string& tableName, int offset, int stage) {
  int id = WaveTableNumber(tableName);
  if (stage == 2) id += 50;
  if (stage == 3) id += 100;
  if (stage != 0) {
    m_tableRefIds.push_back(static_cast<uint16_t>(id));
    m_tableRefOffsets.push_back(static_cast<uint16_t>(offset));
  } else {
    m_initTableRefIds.push_back(static_cast<uint16_t>(id));
    m_initTableRefOffsets.push_back(static_cast<uint16_t>(offset));
  }
}

// Stage index and table number of a stage-1-3 reference id.
static void SplitTableId(int id, int* stage, int* table) {
  // Examples: 2 is stage 1, table 2; 51 is stage 2, table 1; 103 is stage 3, table 3. An unknown
  // table gives 0, 50 or 100, hence table 0, which the patcher skips.
  if (id < 50) {
    *stage = 1;
    *table = id;
  } else if (id < 100) {
    *stage = 2;
    *table = id - 50;
  } else {
    *stage = 3;
    *table = id - 100;
  }
}

// Needs the stage sizes to be set first, since a field beyond the written bytes is skipped. The
// references are kept, so it can run again when addresses change.
void CCode::PatchTableReferences() {
  auto patch = [&](int stage, int table, uint16_t off16) {
    int off = static_cast<int16_t>(off16);
    if (table < 1 || table > 3 || off < 0 || !m_stage[stage] || off + 4 > m_stageSize[stage]) return;
    uint32_t a = WaveTableAddress(table);
    std::memcpy(m_stage[stage] + off, &a, 4);
  };
  for (size_t i = 0; i < m_tableRefIds.size() && i < m_tableRefOffsets.size(); ++i) {
    int st, tb;
    SplitTableId(m_tableRefIds[i], &st, &tb);
    patch(st, tb, m_tableRefOffsets[i]);
  }
  for (size_t i = 0; i < m_initTableRefIds.size() && i < m_initTableRefOffsets.size(); ++i)
    patch(0, m_initTableRefIds[i], m_initTableRefOffsets[i]);
}

// --- event code ------------------------------------------------------------------------
void CCode::AddEventHandler(const std::string& kind, const std::string& connector, const std::string& body) {
  m_eventHandlers.push_back(std::make_unique<CCodeEventHandler>(kind, connector, body));
}

void CCode::RemoveEventHandlers() { m_eventHandlers.clear(); }

// Returns a copy, and an empty string both for a missing handler and for an empty body.
std::string CCode::FindEventHandlerText(const std::string& kind, const std::string& connector) const {
  for (auto& h : m_eventHandlers)
    if (h->m_kind == kind && h->m_connector == connector) return h->m_body;
  return std::string();
}

std::string CCode::GetEventCodeText() const {
  std::string s = m_eventGlobals;
  for (auto& h : m_eventHandlers) s += h->GetText();
  return s;
}

void CCode::FireEventTrigger(const std::string& connector) {
  // The local copy keeps the body alive even if the running code removes the handlers. With no
  // matching handler the hook still runs, with an empty body.
  std::string body = FindEventHandlerText("trigger", connector);
  if (GetHooks().runEventCode) GetHooks().runEventCode(body, this);
}

void CCode::FireEventMidi(const std::string& connector, uint8_t status, uint8_t channel, uint8_t data1,
                          uint8_t data2) {
  // Stored before the hook is called so that the event code can read them from this object; they
  // stay set afterwards.
  m_midiStatus = status;
  m_midiChannel = channel;
  m_midiData1 = data1;
  m_midiData2 = data2;
  std::string body = FindEventHandlerText("midievent", connector);
  if (GetHooks().runEventCode) GetHooks().runEventCode(body, this);
}

void CCode::SendEventTrigger(const std::string& name) {
  if (m_pEventOwner) m_pEventOwner->SendCodeTrigger(name);
}

void CCode::SendEventMidi(const std::string& name, uint8_t status) {
  if (m_pEventOwner) m_pEventOwner->SendCodeMidi(name, status);
}

CEventVarFloat* CCode::FindEventVar(const std::string& name) const {
  for (auto& v : m_eventVars)
    if (v->m_name == name) return v.get();
  return nullptr;
}

// The first write creates the variable. Pointers to existing ones survive the growth of the list,
// because each is allocated separately.
void CCode::SetEventVar(const std::string& name, float value) {
  if (CEventVarFloat* v = FindEventVar(name))
    v->SetValue(value);
  else
    m_eventVars.push_back(std::make_unique<CEventVarFloat>(name, value));
}

// Reading an unknown variable gives 0 and does not create it.
float CCode::GetEventVar(const std::string& name) const {
  CEventVarFloat* v = FindEventVar(name);
  return v ? v->GetValue() : 0.0f;
}

// --- copy ------------------------------------------------------------------------------
std::unique_ptr<CCode> CCode::Clone(CInst* owner) const {
  auto c = std::make_unique<CCode>();
  c->m_pOwner = owner;
  c->m_inputNames = m_inputNames;
  c->m_inputTypes = m_inputTypes;
  c->m_outputNames = m_outputNames;
  c->m_outputTypes = m_outputTypes;
  for (auto& v : m_vars) c->m_vars.push_back(v->Clone());
  for (int i = 0; i < 4; ++i) {
    if (!m_stage[i]) continue;
    // Exactly the written bytes (the spare byte keeps a zero-length stage addressable).
    c->m_stage[i] = new uint8_t[size_t(m_stageSize[i]) + 1]();
    if (m_stageSize[i]) std::memcpy(c->m_stage[i], m_stage[i], size_t(m_stageSize[i]));
    // The spare byte is left out of the capacity here, so SetStageSize cannot grow a copied stage.
    // The copy owns its buffer even where the source was attached.
    c->m_stageCap[i] = m_stageSize[i];
    c->m_stageSize[i] = m_stageSize[i];
    c->m_stageOwned[i] = true;
  }
  return c;
}

// --- static code -------------------------------------------------------------------------
void CCode::AddSCode(int stage, const std::string& hex) {
  // Two digits make one byte, and an odd last digit is dropped: "0F28C" gives 0F 28. strtoul
  // reports no error, so "GG" becomes 0.
  int32_t n = static_cast<int32_t>(hex.size() / 2);
  AllocStage(stage, n);
  for (int32_t i = 0; i < n; ++i) {
    char two[3] = {hex[2 * size_t(i)], hex[2 * size_t(i) + 1], 0};
    m_stage[stage][i] = static_cast<uint8_t>(std::strtoul(two, nullptr, 16));
  }
  m_stageSize[stage] = n;
}

// Parses "name,value,ref,ref,". For "gain,0.5,a,b," the commas at 4 and 8 delimit the value, and
// references start at 9. A missing value gives 0.
void CCode::AddSVar(const std::string& text) {
  size_t c1 = text.find(',');
  std::string name = text.substr(0, c1);
  float value = 0.0f;
  size_t pos = std::string::npos;
  if (c1 != std::string::npos) {
    size_t c2 = text.find(',', c1 + 1);
    value = static_cast<float>(std::atof(text.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1).c_str()));
    pos = c2 == std::string::npos ? std::string::npos : c2 + 1;
  }
  auto v = std::make_unique<CVarFloat>(name, value);
  for (int k = 0; k < 1000 && pos != std::string::npos && pos < text.size(); ++k) {
    size_t c = text.find(',', pos);
    // A reference counts only when a comma follows it, so the last one needs a trailing comma as
    // well.
    if (c == std::string::npos) break;
    v->AddReferenceFromText(text.substr(pos, c - pos));
    pos = c + 1;
  }
  m_vars.push_back(std::move(v));
}

void CCode::CopyTextToClipboard(const std::string& text) {
  if (!text.empty()) qv::SetClipboardText(text);
}
