#include "components/streams/selectorsmooth.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "catalogue/conntype.h"
#include "compiler/listing.h"
#include "modules/routingcolour.h"
#include "components/streams/soundprocess.h"
#include "core/codesink.h"
#include "core/drawhelpers.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "catalogue/symbol.h"
#include "platform/draw/brush.h"
#include "platform/draw/graphics.h"
#include "core/synth.h"
#include "modules/inputsteps.h"
#include "platform/exec/exec.h"

QV_REGISTER_COMPONENT(CInstNSelInSmooth, 444);

namespace {

constexpr uint8_t kRet = 0xC3;
// Pieces that outgrow this stop the piece build (the block then holds one ret).
constexpr size_t kMaxPieceBytes = size_t(64) << 20;

uint8_t* NewCode(const uint8_t* bytes, size_t n) {
  auto* p = static_cast<uint8_t*>(qv::exec::AllocCode(n));
  if (!p) return nullptr;
  std::memcpy(p, bytes, n);
  qv::exec::ProtectExecutable(p);
  return p;
}

void Le32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }

// A slot and the trampoline through it: mov eax,[slot]; call rax; ret. False (nothing made)
// when the arena has no room.
bool NewTrampoline(uint32_t** slot, uint8_t** trampoline, const uint8_t* target) {
  auto* sl = static_cast<uint32_t*>(qv::exec::AllocData(16));
  if (!sl) return false;
  *sl = qv::exec::Addr32(target);
  uint8_t t[10] = {0x8B, 0x04, 0x25, 0, 0, 0, 0, 0xFF, 0xD0, 0xC3};
  Le32(t + 3, qv::exec::Addr32(sl));
  uint8_t* tr = NewCode(t, sizeof t);
  if (!tr) {
    qv::exec::FreeData(sl);
    return false;
  }
  *slot = sl;
  *trampoline = tr;
  return true;
}

}  // namespace

CInstNSelInSmooth::CInstNSelInSmooth(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInstNSelIn(synth, parent, symbol, x, y) {
  for (Stage& s : m_stage) {
    s.block = NewCode(&kRet, 1);
    if (s.block) NewTrampoline(&s.slot, &s.trampoline, s.block);
  }
}

CInstNSelInSmooth::~CInstNSelInSmooth() {
  // A section routine may still call the trampoline until the next stream build replaces it:
  // the code and its slot are freed during a later build, under the engine lock.
  EngineLockGuard lock;
  for (Stage& s : m_stage) {
    if (m_calledFromSection) {
      Retired().push_back(s);
      continue;
    }
    // No routine ever called this one's trampoline.
    qv::exec::FreeCode(s.trampoline);
    qv::exec::FreeCode(s.block);
    qv::exec::FreeData(s.slot);
  }
}

std::vector<CInstNSelInSmooth::Stage>& CInstNSelInSmooth::Retired() {
  static std::vector<Stage> v;
  return v;
}

void CInstNSelInSmooth::FreeRetired() {
  for (Stage& s : Retired()) {
    qv::exec::FreeCode(s.trampoline);
    qv::exec::FreeCode(s.block);
    qv::exec::FreeData(s.slot);
  }
  Retired().clear();
}

bool CInstNSelInSmooth::SwitchedMode() const {
  const int t = m_selectorType;
  return t == ConnType::Poly || t == ConnType::Mono || t == ConnType::Mono4 || t == ConnType::Stream;
}

void CInstNSelInSmooth::PointAt(int index) {
  Stage& s = m_stage[0];
  if (!s.slot || !s.block) return;
  uint8_t* target = s.block;
  if (index >= 0 && index < int(s.pieces.size())) target = s.block + s.pieces[size_t(index)];
  // One aligned 32-bit store: the audio thread sees the old target or the new one.
  __atomic_store_n(s.slot, qv::exec::Addr32(target), __ATOMIC_RELEASE);
}

void CInstNSelInSmooth::UpdateGenericTypes() {
  for (int i = 1; i < GetInputCount(); ++i) m_inputs[size_t(i)]->SetGenericType(m_inputType);
  if (Output(0)) Output(0)->SetGenericType(m_selectorType);
}

// With only the index and the spare, and nothing linked to either side, the template again.
void CInstNSelInSmooth::ResetWhenBare() {
  if (GetInputCount() == 2 && Input(1)->GetLinkCount() == 0 && Output(0) && Output(0)->GetLinkCount() == 0) {
    m_selectorType = m_inputType = ConnType::Template;
    UpdateGenericTypes();
  }
}

void CInstNSelInSmooth::AdoptInputType(int i) {
  if (i == 0 && Input(0) && Input(0)->GetLinkCount() == 0) m_lastIndex = -2;
  // The index input (Int) never types the selector.
  if (i > 0) {
    const int t = i < GetInputCount() ? Input(i)->GetLinkedType() : ConnType::Template;
    if (m_selectorType == ConnType::Template && t != 0 && t != ConnType::Template) m_selectorType = m_inputType = t;
  }
  UpdateGenericTypes();
  AddSpareInput(false);
  // A change at the index says nothing of the data inputs: a copy whose index is linked
  // before its data inputs (Make Module) keeps its inputs and its type.
  if (i > 0) TrimSpareInputs();
  ResetWhenBare();
}

void CInstNSelInSmooth::AdoptOutputType(int) {
  CInstOutput* o = Output(0);
  if (!o) return;
  const int t = o->GetTemplateType(NewChangeId());
  if (m_selectorType == ConnType::Template && t != 0 && t != ConnType::Template) {
    m_selectorType = m_inputType = t;
    UpdateGenericTypes();
  }
  ResetWhenBare();
  if (!m_inputs.empty()) m_inputs.back()->SetGenericType(ConnType::Template);
}

void CInstNSelInSmooth::R2L_AllocateOffsets(int id, int* ctr, int) {
  FreeRetired();  // a build runs under the engine lock
  if (!SwitchedMode() || id == m_switchAllocGuard) return;
  m_switchAllocGuard = id;
  m_dataOffset = *ctr;
  *ctr += 16;
  for (int i = 1; i < GetInputCount(); ++i) inputsteps::Allocate(m_inputs[i], id, ctr);
  m_offsetsAllocated = true;
}

void CInstNSelInSmooth::L2R_GetCompileInsts(int id, CInstList* l, int) {
  if (!SwitchedMode() || id == m_switchCollectGuard) return;
  m_switchCollectGuard = id;
  if (Output(0)) Output(0)->GetCompileInsts(id, l);
}

void CInstNSelInSmooth::R2L_GetCompileInsts(int, CInstList*, int) {}

void CInstNSelInSmooth::R2L_InitData(int id, void* rec, int) {
  if (!SwitchedMode() || id == m_switchInitGuard) return;
  m_switchInitGuard = id;
  const int sel = GetIndex(id) + 1;
  if (sel < GetInputCount()) inputsteps::InitData(m_inputs[size_t(sel)], id, rec);
  auto* record = static_cast<VoiceInitRecord*>(rec);
  for (int i = 1; i < GetInputCount(); ++i) {
    if (i == sel) continue;
    // Envelopes behind unselected inputs join only the collector's first list.
    const int32_t keep = record ? record->secondListEnabled : 0;
    if (record) record->secondListEnabled = 0;
    inputsteps::InitData(m_inputs[size_t(i)], id, rec);
    if (record) record->secondListEnabled = keep;
  }
}

void CInstNSelInSmooth::R2L_InitData2(int id, CSoundProcess* p, int lane, int) {
  if (!SwitchedMode() || (id == m_switchInit2Guard && lane == m_switchInit2Lane)) return;
  m_switchInit2Guard = id;
  m_switchInit2Lane = lane;
  const int sel = GetIndex(id) + 1;
  for (int i = 1; i < GetInputCount(); ++i) {
    // Only envelopes behind the selected input register release addresses with the voice.
    const uint8_t keep = p ? p->m_acceptsRelease : 0;
    if (p && i != sel) p->m_acceptsRelease = 0;
    inputsteps::InitData2(m_inputs[size_t(i)], id, p, lane);
    if (p) p->m_acceptsRelease = keep;
  }
}

void CInstNSelInSmooth::R2L_Compile(QvWord ctx, int id, int stage, uint8_t* code, int* pos, int) {
  if (!SwitchedMode() || stage < 0 || stage > 3 || m_switchCompileGuard[stage] == id) return;
  m_switchCompileGuard[stage] = id;
  // Init, stage-1 and stage-3 code: nothing, and the inputs are not compiled.
  if (stage != 1) return;
  CodeSink* outer = CodeSink::From(ctx);
  Stage& s = m_stage[0];

  // 1. The pieces, in a scratch buffer that grows until they fit.
  std::vector<uint8_t> scratch(200000);
  std::vector<int32_t> pieces;
  int size = 1;
  for (;;) {
    CodeSink sink;
    sink.buffer = scratch.data();
    sink.capacity = int32_t(scratch.size());
    sink.dataBlock = outer ? outer->dataBlock : nullptr;
    pieces.clear();
    int p = 0;
    sink.Write(&p, &kRet, 1);
    // Offset 0 stays a ret: the target of an index without a piece.
    if (GetInputCount() - 1 > 1) {
      for (int i = 1; i <= GetInputCount() - 2; ++i) {
        CInstInput* in = m_inputs[size_t(i)];
        pieces.push_back(p);
        inputsteps::Compile(in, sink.AsContext(), NewChangeId(), 1, sink.buffer, &p);
        uint8_t mov[7] = {0x0F, 0x28, 0x85, 0, 0, 0, 0};
        Le32(mov + 3, uint32_t(inputsteps::Offset(in)));
        sink.Write(&p, mov, 7);
        mov[1] = 0x29;
        Le32(mov + 3, uint32_t(m_dataOffset));
        sink.Write(&p, mov, 7);
        sink.Write(&p, &kRet, 1);
      }
    }
    size = p;
    if (!sink.overflow) break;
    const size_t want = std::max(scratch.size() * 2, size_t(p) + 4096);
    if (want > kMaxPieceBytes) {
      // Too large to build: the block stays one ret and the output keeps its value.
      pieces.clear();
      scratch[0] = kRet;
      size = 1;
      break;
    }
    scratch.assign(want, 0);
  }

  // 2. Install the block and point the trampoline at the selected piece.
  {
    EngineLockGuard lock;
    uint8_t* block = NewCode(scratch.data(), size_t(size));
    // The new routine gets a trampoline and slot of its own: the routine it replaces may still
    // run while the build goes on (a standing-by output section), through the old ones to the
    // old pieces, which fit its data. Those are given back once it no longer runs.
    uint32_t* slot = nullptr;
    uint8_t* trampoline = nullptr;
    if (block && s.trampoline && !NewTrampoline(&slot, &trampoline, block)) {
      qv::exec::FreeCode(block);
      block = nullptr;
    }
    if (block) {
      if (trampoline) {
        qv::exec::FreeCode(s.trampoline);
        qv::exec::FreeData(s.slot);
        s.trampoline = trampoline;
        s.slot = slot;
      }
      qv::exec::FreeCode(s.block);
      s.block = block;
      s.size = size;
      s.pieces = pieces;
    }
    ++m_pieceBuilds;
    PointAt(GetIndex(NewChangeId()));
  }

  // 3. The section calls the trampoline: mov eax,trampoline; call rax.
  uint8_t call[7] = {0xB8, 0, 0, 0, 0, 0xFF, 0xD0};
  Le32(call + 1, qv::exec::Addr32(s.trampoline));
  m_calledFromSection = true;
  EmitCode(ctx, code, pos, call, 7);
}

void CInstNSelInSmooth::L2R_TriggerId(int id, int i) {
  if (i != 0) {
    if (i == GetIndex(id) + 1 && Output(0)) Output(0)->Send(id);
    return;
  }
  CSynth* synth = GetSynth();
  const int t = m_selectorType;
  const int index = GetIndex(id);
  if ((t == ConnType::Poly || t == ConnType::Mono || t == ConnType::Mono4) && synth && m_offsetsAllocated) {
    EngineLockGuard lock;
    PointAt(index);
  }
  if (synth && GetParent() && GetParent() == synth->m_pCurrentModule) synth->InvalidateView(this);
  if (synth && Output(0)) Output(0)->Send(NewChangeId());
}

std::string CInstNSelInSmooth::R2L_GetString(int id, int out, void* extra) {
  if (out == 0) return CInstNSelIn::R2L_GetString(id, out, extra);
  if (out != 1) return std::string();
  const int data = std::max(0, GetInputCount() - 2);
  std::string t;
  char b[64];
  for (int k = 2; k <= 3; ++k) {
    t += k == 2 ? "s2=" : "\r\ns3=";
    const Stage& s = m_stage[k - 1];
    for (int i = 0; i < data; ++i) {
      bool big = false;
      if (i < int(s.pieces.size())) {
        const int end = i + 1 < int(s.pieces.size()) ? s.pieces[size_t(i) + 1] : s.size;
        big = end - s.pieces[size_t(i)] > 1;
      }
      t += big ? "1" : "0";
    }
  }
  t += "\r\n";
  for (int k = 1; k <= 3; ++k) {
    std::snprintf(b, sizeof b, "o%d=", k);
    t += b;
    for (int32_t o : m_stage[k - 1].pieces) {
      std::snprintf(b, sizeof b, "%d,", o);
      t += b;
    }
    t += "\r\n";
  }
  for (int k = 1; k <= 3; ++k) {
    const Stage& s = m_stage[k - 1];
    std::snprintf(b, sizeof b, "----- stage %d -----\r\n", k);
    t += b;
    std::snprintf(b, sizeof b, "-- size=%d\r\n", s.size);
    t += b;
    if (s.block && s.size > 0) t += DisassembleCode(s.block, s.size);
  }
  return t;
}

uint32_t CInstNSelInSmooth::GetLinkColour() { return RoutingLineColour(this); }

void CInstNSelInSmooth::DrawOverlay(qv::Graphics* g, float x, float y, float z) {
  if (!g || z <= 0) return;
  const float gx = x / z, gy = y / z;
  const float h = float(2 * GetInputCount() + 3) * z;
  qv::SolidBrush shadow(qv::Color(0x80808080u));
  qv::SolidBrush body(qv::Color(0xFF606060u));
  FillRoundRect(g, &shadow, gx * z + 0.4f * z, gy * z + 0.4f * z, 6 * z, h, z);
  FillRoundRect(g, &body, gx * z, gy * z, 6 * z, h, z);
  const int k = m_lastIndex == -2 ? GetIndex(NewChangeId(), true) : m_lastIndex;  // shown by this picture
  qv::Pen pen{qv::Color(GetLinkColour()), 0.4f * z};
  g->DrawLine(&pen, gx * z, (gy + 2 * float(k) + 5) * z, (gx + 6) * z, (gy + 3) * z);
  DrawPins(g, z, gx, gy);
  if (m_pSymbol) m_pSymbol->Draw(*g, z, static_cast<int>(gx), static_cast<int>(gy), m_caption);
}
