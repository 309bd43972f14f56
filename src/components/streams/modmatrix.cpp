/*
 * Sums stream inputs into stream outputs along routes given as text, and grows or trims its
 * connectors as links come and go. Input 0 carries the text; data input k is connector k + 1, and
 * the last input and last output are spares outside the route tables. ParseConnections fills both
 * tables, R2L_AllocateOffsets reserves a 16-byte slot for each output, and R2L_Compile emits the
 * code that moves data between slots. Several graph passes compare their id with a stored one, so
 * a pass arriving through more than one connector does its work once. The tables are sized from
 * the connector counts, so a changed count needs a new parse.
 */
#include "components/streams/modmatrix.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "catalogue/symbol.h"
#include "modules/routingcolour.h"
#include "components/streams/soundprocess.h"
#include "core/codesink.h"
#include "core/drawhelpers.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/sectionbuild.h"
#include "core/synth.h"
#include "core/textsplit.h"
#include "modules/inputsteps.h"
#include "modules/instcustom.h"
#include "modules/selector.h"
#include "platform/archive.h"
#include "platform/draw/brush.h"
#include "platform/draw/graphics.h"

QV_REGISTER_COMPONENT(CInstModMatrix, 541);

namespace {

// Plain and boolean streams are two separate families: R2L_SetInOutType takes a new type only from
// the family that output 0 already belongs to.
bool PlainStream(int t) {
  return t == ConnType::Poly || t == ConnType::Mono || t == ConnType::Mono4 || t == ConnType::Stream;
}
bool BoolStream(int t) {
  return t == ConnType::PolyBoolean || t == ConnType::MonoBoolean || t == ConnType::StreamBoolean;
}
bool Linked(const CInstInput* c) { return c && c->GetLinkCount() > 0; }
bool Linked(const CInstOutput* c) { return c && c->GetLinkCount() > 0; }

// 7-byte SSE form on [ebp + offset] through the section's sink.
void Emit(QvWord ctx, uint8_t* code, int* pos, uint8_t op, int32_t offset) {
  // The third byte selects xmm0 and [ebp + 32-bit offset], so op alone chooses the operation: 0x28
  // loads xmm0, 0x58 adds to it, 0x29 stores it. Offset 32 with op 0x28 gives 0F 28 85 20 00 00
  // 00. The aligned forms are used, so the slots must lie on 16-byte boundaries.
  uint8_t b[7] = {0x0F, op, 0x85, 0, 0, 0, 0};
  std::memcpy(b + 3, &offset, 4);
  EmitCode(ctx, code, pos, b, 7);
}

}  // namespace

CInstModMatrix::CInstModMatrix(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(synth, parent, symbol, x, y) {}

CInstModMatrix::~CInstModMatrix() {
  // Trimmed connectors have left m_inputs and m_outputs, so the pools are their owners and must
  // delete them here.
  for (CInstInput* in : m_inPool) delete in;
  for (CInstOutput* out : m_outPool) delete out;
}

std::string CInstModMatrix::GetHelpText() {
  return "Routes signals from one or more inputs to one or more outputs, ideal for creating a modulation "
         "matrix.\nConnections should be pairs of input and output indexes, comma separated eg. 1,1,2,0,0,1";
}

// Gate for the stream passes below: with a type outside both families they return at once and no
// slots or code are made.
bool CInstModMatrix::StreamMode() const {
  return PlainStream(m_outType) || BoolStream(m_outType);
}

// ------------------------------------------------------------------------------------------
// Routes

void CInstModMatrix::ResetRoutes() {
  // Two inputs have no row, the text at 0 and the spare at the end; of the outputs only the spare
  // has none. Four inputs and three outputs give two rows each. The clamp to 0 keeps a negative
  // count from turning into a huge size_t.
  m_inRoutes.assign(size_t(std::max(0, GetInputCount() - 2)), {});
  m_outSources.assign(size_t(std::max(0, GetOutputCount() - 1)), {});
  m_parsePending = true;
}

// Rebuilds both tables from nothing. With three data inputs and two real outputs, "1,1,2,0,0,1"
// gives m_inRoutes = {1}, {1}, {0} and m_outSources = {2}, {1, 0}. An empty text leaves the rows
// empty, which still counts as parsed.
void CInstModMatrix::ParseConnections(const std::string& text) {
  ResetRoutes();
  if (!text.empty()) {
    std::vector<std::string> items;
    SplitStringToArray(text, items, ",", false, true);
    const int ins = GetInputCount() - 2, outs = GetOutputCount() - 1;
    // The step takes whole pairs, so an odd item left at the end is ignored.
    for (size_t k = 0; k + 1 < items.size(); k += 2) {
      const long a = std::strtol(items[k].c_str(), nullptr, 10);
      const long b = std::strtol(items[k + 1].c_str(), nullptr, 10);
      // Indexes count from 0. A pair that names the spare or a connector that does not exist is
      // skipped and the remaining pairs still apply.
      if (a < 0 || b < 0 || a >= ins || b >= outs) continue;
      // Duplicates are kept: "0,0,0,0" lists input 0 twice as a source of output 0, and
      // R2L_Compile then adds it twice, doubling its level.
      m_inRoutes[size_t(a)].push_back(int32_t(b));
      m_outSources[size_t(b)].push_back(int32_t(a));
    }
  }
  m_parsePending = false;
}

void CInstModMatrix::RefreshConnections(int id) {
  const std::string text = Input(0) ? Input(0)->GetString(id) : std::string();
  // Parsed even when the text is unchanged, because the connector counts may have changed and with
  // them the pairs that are in range. Only the redraw depends on a new text.
  ParseConnections(text);
  if (text != m_text) {
    m_text = text;
    CSynth* s = GetSynth();
    if (s && GetParent() && GetParent() == s->m_pCurrentModule) s->InvalidateView(this);
  }
}

// True when data input k has at least one route. An index outside the table answers false, so
// callers need no range check of their own.
bool CInstModMatrix::Feeds(int k) const { return k >= 0 && k < int(m_inRoutes.size()) && !m_inRoutes[size_t(k)].empty(); }

void CInstModMatrix::L2R_TriggerId(int id, int in) {
  if (in != 0) return;
  // RefreshConnections overwrites m_text, so the old text is copied first; an equal text ends here
  // without a costly relink of the streams.
  const std::string before = m_text;
  RefreshConnections(id);
  if (m_text == before) return;
  CSynth* s = GetSynth();
  if (s && m_allocated && !s->m_loading && StreamMode()) {
    // The output's section plays on while the switch relinks the streams (the audio thread
    // does not wait for it).
    BuildStandbyScope standby(s);
    // The loop walks a copy of the list, so a relink that alters m_outputs cannot invalidate the
    // iteration.
    for (CInstOutput* o : std::vector<CInstOutput*>(m_outputs)) {
      o->StreamUpdateOffsets(reinterpret_cast<QvWord>(this));
      o->ReLink(id);
    }
  }
  if (s && GetParent() && GetParent() == s->m_pCurrentModule) s->InvalidateView(this);
}

// ------------------------------------------------------------------------------------------
// Growing connectors

CInstInput* CInstModMatrix::NewInput(int type) {
  // Connectors sit two units apart starting at 3, so a third input (count 2) lands at 7.
  // DrawOverlay uses the same spacing for its route lines.
  auto* in = new CInstInput(this, 0, 2 * GetInputCount() + 3);
  in->SetPin(GetInputPinTemplate(ConnType::Template));
  Append(in, type);
  return in;
}

CInstOutput* CInstModMatrix::NewOutput(int type) {
  auto* out = new CInstOutput(this, 6, 2 * GetOutputCount() + 3);
  out->SetPin(GetOutputPinTemplate(ConnType::Template));
  Append(out, type);
  return out;
}

void CInstModMatrix::Append(CInstInput* in, int type) {
  // Index and position are taken from the count before push_back, so they match the place the
  // connector is about to fill. They are set again for pooled connectors too, which may come back
  // at another place.
  in->SetIndex(GetInputCount());
  in->m_yOffset = static_cast<int16_t>(2 * GetInputCount() + 3);
  m_inputs.push_back(in);
  in->SetGenericType(type);
}

void CInstModMatrix::Append(CInstOutput* out, int type) {
  out->SetIndex(GetOutputCount());
  out->m_yOffset = static_cast<uint8_t>(2 * GetOutputCount() + 3);
  m_outputs.push_back(out);
  out->SetGenericType(type);
}

// Brings connectors back from the pools or makes new ones so that a spare follows the last linked
// one. With force the links are not consulted and both sides grow, inputs and outputs alike, up to
// kMaxGrowingConnectors.
void CInstModMatrix::AddSpareConnectors(bool force) {
  // Inputs.
  if (!m_inPool.empty()) {
    // p becomes the last pool entry that must return. With pool A, B, C and only B linked, p is 1:
    // A and B return, A because the order has to hold, and C follows below as the new spare.
    int p = -1;
    for (int k = int(m_inPool.size()) - 1; k >= 0; --k)
      if (force || Linked(m_inPool[size_t(k)])) {
        p = k;
        break;
      }
    for (int k = 0; k <= p && GetInputCount() < kMaxGrowingConnectors; ++k) {
      CInstInput* in = m_inPool.front();
      m_inPool.erase(m_inPool.begin());
      Append(in, m_inType);
    }
    if ((force || Linked(m_inputs.back())) && !m_inPool.empty() && GetInputCount() < kMaxGrowingConnectors) {
      CInstInput* in = m_inPool.front();
      m_inPool.erase(m_inPool.begin());
      Append(in, ConnType::Template);
    }
  } else if ((force || Linked(m_inputs.back())) && GetInputCount() < kMaxGrowingConnectors) {
    // The old spare takes the working type before the new one is put behind it, so the template
    // stays in last place.
    m_inputs.back()->SetGenericType(m_inType);
    NewInput(ConnType::Template);
  }
  // Outputs.
  if (m_outputs.empty()) return;
  // Same steps as for the inputs, with the output pool and output type.
  if (!m_outPool.empty()) {
    int p = -1;
    for (int k = int(m_outPool.size()) - 1; k >= 0; --k)
      if (force || Linked(m_outPool[size_t(k)])) {
        p = k;
        break;
      }
    for (int k = 0; k <= p && GetOutputCount() < kMaxGrowingConnectors; ++k) {
      CInstOutput* o = m_outPool.front();
      m_outPool.erase(m_outPool.begin());
      Append(o, m_outType);
    }
    if ((force || Linked(m_outputs.back())) && !m_outPool.empty() && GetOutputCount() < kMaxGrowingConnectors) {
      CInstOutput* o = m_outPool.front();
      m_outPool.erase(m_outPool.begin());
      Append(o, ConnType::Template);
    }
  } else if ((force || Linked(m_outputs.back())) && GetOutputCount() < kMaxGrowingConnectors) {
    m_outputs.back()->SetGenericType(m_outType);
    NewOutput(ConnType::Template);
  }
}

void CInstModMatrix::TrimSpareConnectors() {
  // Trims while the last two are both unlinked, which leaves one free input after the last linked
  // one. For text, linked, free, free the last goes to the pool and the third stays as the spare.
  // The text input and one data input remain in every case.
  while (GetInputCount() > 2 && !Linked(m_inputs.back()) && !Linked(m_inputs[m_inputs.size() - 2])) {
    // Inserting at the front keeps the pool in connector order, which AddSpareConnectors relies on
    // when it takes from the front.
    m_inPool.insert(m_inPool.begin(), m_inputs.back());
    m_inputs.pop_back();
  }
  if (GetInputCount() > 1) m_inputs.back()->SetGenericType(ConnType::Template);
  while (GetOutputCount() > 1 && !Linked(m_outputs.back()) && !Linked(m_outputs[m_outputs.size() - 2])) {
    m_outPool.insert(m_outPool.begin(), m_outputs.back());
    m_outputs.pop_back();
  }
  if (!m_outputs.empty()) m_outputs.back()->SetGenericType(ConnType::Template);
}

void CInstModMatrix::SetStreamConnectorTypes() {
  m_outType = m_inType = ConnType::Stream;
  // Starts at 1 so the text input keeps its own type. The spares are typed as streams here as
  // well, so callers turn the last ones back into templates afterwards.
  for (int i = 1; i < GetInputCount(); ++i) m_inputs[size_t(i)]->SetGenericType(ConnType::Stream);
  for (CInstOutput* o : m_outputs) o->SetGenericType(ConnType::Stream);
}

void CInstModMatrix::AdoptInputType(int) {
  // The order matters: growing first gives a newly linked spare a successor, typing comes before
  // trimming because trimming restores the template type at the end, and the parse comes last
  // because it sizes its tables from the final counts.
  AddSpareConnectors(false);
  if (Input(0) && Input(0)->GetLinkCount() == 0) ResetRoutes();
  SetStreamConnectorTypes();
  TrimSpareConnectors();
  RefreshConnections(NewChangeId());
}

void CInstModMatrix::AdoptOutputType(int out) { AdoptInputType(out); }

CInstInput* CInstModMatrix::GetInputToLink(int a) {
  if (a < 0 || a >= kMaxGrowingConnectors) return nullptr;
  // Grows until a lies before the spare. With three inputs and an empty pool, a = 2 is the spare
  // itself, so one more is added and 2 becomes a data input.
  while (a >= GetInputCount() - 1) {
    const int before = GetInputCount();
    AddSpareConnectors(true);
    // No growth means the connector limit is reached; without this the loop would not end.
    if (GetInputCount() == before) break;
  }
  return Input(a);
}

CInstOutput* CInstModMatrix::GetOutputToLink(int a) {
  if (a < 0 || a >= kMaxGrowingConnectors) return nullptr;
  while (a >= GetOutputCount() - 1) {
    const int before = GetOutputCount();
    AddSpareConnectors(true);
    if (GetOutputCount() == before) break;
  }
  return Output(a);
}

void CInstModMatrix::R2L_SetInOutType(int id, int type, int) {
  if (id == m_lastChangeId) return;
  m_lastChangeId = id;
  const int cur = Output(0) ? Output(0)->GetType() : 0;
  if (!((PlainStream(cur) && PlainStream(type)) || (BoolStream(cur) && BoolStream(type)))) return;
  // The bounds leave out the text input and the spare. SetInOutType carries the new type on to
  // whatever feeds each data input, under the same id, so a loop in the graph stops at the check
  // above.
  for (int i = 1; i < GetInputCount() - 1; ++i) {
    m_inputs[size_t(i)]->SetGenericType(type);
    m_inputs[size_t(i)]->SetInOutType(id, type);
  }
  for (int j = 0; j < GetOutputCount() - 1; ++j) m_outputs[size_t(j)]->SetGenericType(type);
  m_outType = m_inType = type;
}

// ------------------------------------------------------------------------------------------
// Stream passes

void CInstModMatrix::R2L_AllocateOffsets(int id, int* ctr, int) {
  if (!StreamMode() || id == m_allocGuard) return;
  m_allocGuard = id;
  // A reset may have left the tables empty, and the passes that follow this one read them.
  if (m_parsePending) RefreshConnections(id);
  m_outOffsets.clear();
  // The spare output gets a slot too. With *ctr at 64 and three outputs the slots are 64, 80 and
  // 96, and the inputs are allocated from 112 on.
  for (int j = 0; j < GetOutputCount(); ++j) {
    m_outOffsets.push_back(*ctr);
    *ctr += 16;
  }
  for (int i = 1; i < GetInputCount(); ++i) inputsteps::Allocate(m_inputs[size_t(i)], id, ctr);
  m_allocated = true;
}

int CInstModMatrix::R2L_GetOffset(int out) {
  return out >= 0 && out < int(m_outOffsets.size()) ? m_outOffsets[size_t(out)] : 0;
}

void CInstModMatrix::L2R_GetCompileInsts(int id, CInstList* l, int) {
  if (!StreamMode() || id == m_collectGuard) return;
  // Shared with R2L_GetCompileInsts, so a collection that comes back from the other side under the
  // same id stops here.
  m_collectGuard = id;
  for (CInstOutput* o : m_outputs) o->GetCompileInsts(id, l);
  for (int i = 1; i < GetInputCount(); ++i) m_inputs[size_t(i)]->PassCompileInsts(id, l);
}

void CInstModMatrix::R2L_GetCompileInsts(int id, CInstList* l, int) {
  if (!StreamMode() || id == m_collectGuard) return;
  m_collectGuard = id;
  for (int i = 1; i < GetInputCount(); ++i) m_inputs[size_t(i)]->PassCompileInsts(id, l);
  for (CInstOutput* o : m_outputs) o->GetCompileInsts(id, l);
}

bool CInstModMatrix::L2R_AmIRunning(QvWord a, int) {
  if (!StreamMode() || static_cast<int>(a) == m_runningGuard) return false;
  m_runningGuard = static_cast<int>(a);
  bool running = false;
  // The call stands before the || on purpose: each output is asked even after one has answered
  // true.
  for (CInstOutput* o : m_outputs) running = o->AmIRunning(a) || running;
  return running;
}

void CInstModMatrix::R2L_InitData(int id, void* rec, int out) {
  if (!StreamMode()) return;
  auto* record = static_cast<VoiceInitRecord*>(rec);
  for (int k = 0; k < int(m_inRoutes.size()); ++k) {
    // Row k of the table belongs to connector k + 1, since connector 0 is the text.
    CInstInput* in = Input(k + 1);
    const auto& r = m_inRoutes[size_t(k)];
    if (std::find(r.begin(), r.end(), out) != r.end()) {
      inputsteps::InitData(in, id, rec);
      continue;
    }
    // Envelopes behind inputs that do not feed this output join only the first list.
    const int32_t keep = record ? record->secondListEnabled : 0;
    if (record) record->secondListEnabled = 0;
    inputsteps::InitData(in, id, rec);
    if (record) record->secondListEnabled = keep;
  }
}

void CInstModMatrix::R2L_InitData2(int id, CSoundProcess* p, int lane, int) {
  // The lane is part of the guard because one id may cover several lanes, as when
  // CInstPolyToMono::ProcessInit goes through lanes 0 to 3 with a single pass id.
  if (!StreamMode() || (id == m_init2Guard && lane == m_init2Lane)) return;
  m_init2Guard = id;
  m_init2Lane = lane;
  for (int k = 0; k < int(m_inRoutes.size()); ++k) {
    const uint8_t keep = p ? p->m_acceptsRelease : 0;
    // Inputs with no route must not make the process accept a release, so the flag is cleared for
    // their call and put back right after it.
    if (p && !Feeds(k)) p->m_acceptsRelease = 0;
    inputsteps::InitData2(Input(k + 1), id, p, lane);
    if (p) p->m_acceptsRelease = keep;
  }
}

void CInstModMatrix::R2L_Compile(QvWord ctx, int id, int stage, uint8_t* code, int* pos, int) {
  // Each stage has its own guard, since the same id comes through once for each stage; the range
  // check also protects the array index.
  if (!StreamMode() || stage < 0 || stage > 3 || m_compileGuard[stage] == id) return;
  m_compileGuard[stage] = id;
  // What feeds the inputs is compiled first, so their slots are filled before the sums below read
  // them. Inputs without a route are not compiled from here.
  for (int k = 0; k < int(m_inRoutes.size()); ++k)
    if (Feeds(k)) inputsteps::Compile(Input(k + 1), ctx, id, stage, code, pos);
  for (size_t j = 0; j < m_outSources.size() && j < m_outOffsets.size(); ++j) {
    const auto& src = m_outSources[j];
    if (src.empty()) continue;
    // Output 1 with sources {1, 0} becomes three instructions: load connector 2, add connector 1,
    // store in the slot of output 1. A single source is a plain copy.
    Emit(ctx, code, pos, 0x28, inputsteps::Offset(Input(src[0] + 1)));
    for (size_t s = 1; s < src.size(); ++s) Emit(ctx, code, pos, 0x58, inputsteps::Offset(Input(src[s] + 1)));
    Emit(ctx, code, pos, 0x29, m_outOffsets[j]);
  }
  // Real outputs without a source still need a defined value. No route writes their slots, so
  // stage 1 alone sets them to zero.
  if (stage != 1) return;
  bool loaded = false;
  for (size_t j = 0; j + 1 < size_t(GetOutputCount()) && j < m_outOffsets.size(); ++j) {
    if (j < m_outSources.size() && !m_outSources[j].empty()) continue;
    // The zero is loaded once and stays in xmm0, because the stores do not change the register.
    if (!loaded) Emit(ctx, code, pos, 0x28, kSoundProcessZeroSlot);
    loaded = true;
    Emit(ctx, code, pos, 0x29, m_outOffsets[j]);
  }
}

void CInstModMatrix::L2R_StreamReLink(int id, int) {
  if (id == m_lastRelink) return;
  m_lastRelink = id;
  for (size_t j = 0; j + 1 < size_t(GetOutputCount()); ++j) {
    // Outputs without a source carry no changed stream, so they are left alone. The size test
    // covers tables that are shorter than the connector list.
    if (j >= m_outSources.size() || m_outSources[j].empty()) continue;
    m_outputs[j]->StreamUpdateOffsets(reinterpret_cast<QvWord>(this));
    m_outputs[j]->ReLink(id);
  }
}

// ------------------------------------------------------------------------------------------
// Record

void CInstModMatrix::SaveProperties(qv::CArchive& ar) {
  // The counts leave out the text input and the spares. LoadProperties adds that many connectors
  // to those the matrix already has and reads the fields back in this same order.
  ar << int32_t(m_inType) << int32_t(GetInputCount() - 2) << int32_t(GetOutputCount() - 1);
  ar << m_text;
}

void CInstModMatrix::LoadProperties(qv::CArchive& ar, int) {
  int32_t type = 0, ins = 0, outs = 0;
  ar >> type >> ins >> outs;
  // Connector indices are one byte in links. The room left is compared, never a sum that a
  // count near the top of int32 would wrap.
  if (ins < 0 || outs < 0 || ins > kMaxGrowingConnectors - GetInputCount() ||
      outs > kMaxGrowingConnectors - GetOutputCount())
    throw SchematicLoadError("Schematic Load: a Matrix's connector counts (" + std::to_string(ins) + ", " +
                             std::to_string(outs) + ") are damaged");
  // Both checks come before a connector is made, so a damaged record leaves the connector lists as
  // they were.
  if (type < 0 || type > kConnTypeMaxId) throw SchematicLoadError("Schematic Load: a Matrix's type is damaged");
  std::string text;
  ar >> text;
  m_inType = m_outType = m_storedType = type;
  for (int32_t i = 0; i < ins; ++i) NewInput(ConnType::Template);
  for (int32_t j = 0; j < outs; ++j) NewOutput(type);
  SetStreamConnectorTypes();
  // The record's type stays the current one, so that a loaded matrix saves what it read.
  m_inType = m_outType = type;
  if (GetInputCount() > 1) m_inputs.back()->SetGenericType(ConnType::Template);
  if (!m_outputs.empty()) m_outputs.back()->SetGenericType(ConnType::Template);
  // The routes come from the saved text and not from input 0, and setting m_text first means that
  // a later refresh with the same text does not count as a change.
  m_text = text;
  ParseConnections(text);
}

// ------------------------------------------------------------------------------------------
// Drawing

uint32_t CInstModMatrix::GetLinkColour() { return RoutingLineColour(this); }

void CInstModMatrix::DrawOverlay(qv::Graphics* g, float x, float y, float z) {
  if (!g || z <= 0) return;
  // x and y arrive in pixels and are turned into grid units, hence the refusal of a zoom of 0 or
  // less above.
  const float gx = x / z, gy = y / z;
  // One row more than the connectors of the longer side, and at least 3. Four inputs and three
  // outputs give 5 rows, a body 11 units high. GetRect repeats this formula and has to agree with
  // it.
  const int rows = std::max({GetInputCount() + 1, GetOutputCount() + 1, 3});
  qv::SolidBrush shadow(qv::Color(0x80808080u));
  qv::SolidBrush body(qv::Color(0xFF606060u));
  FillRoundRect(g, &shadow, gx * z + 0.4f * z, gy * z + 0.4f * z, 6 * z, float(2 * rows + 1) * z, z);
  FillRoundRect(g, &body, gx * z, gy * z, 6 * z, float(2 * rows + 1) * z, z);
  if (m_parsePending) RefreshConnections(NewChangeId());
  qv::Pen pen{qv::Color(GetLinkColour()), 0.4f * z};
  for (size_t k = 0; k < m_inRoutes.size(); ++k)
    for (int32_t j : m_inRoutes[k])
      g->DrawLine(&pen, gx * z, (gy + 2 * float(k) + 5) * z, (gx + 6) * z, (gy + 2 * float(j) + 3) * z);
  DrawPins(g, z, gx, gy);
  if (m_pSymbol) m_pSymbol->Draw(*g, z, static_cast<int>(gx), static_cast<int>(gy), m_caption);
}

void CInstModMatrix::Draw(qv::Graphics* g, float zoom, CInst*, const float*) {
  if (!g) return;
  DrawOverlay(g, m_x * zoom, m_y * zoom, zoom);
  DrawLabelTag(g, 0x80FFFFFFu, m_caption, m_x * zoom, (m_y - 1.5f) * zoom, 1.1f * zoom, 6 * zoom);
}

void CInstModMatrix::GetRect(int& left, int& top, int& width, int& height, float z) {
  const int rows = std::max({GetInputCount() + 1, GetOutputCount() + 1, 3});
  // One unit wider than the 6-unit body on each side: it starts at m_x - 1 and is 8 wide.
  left = static_cast<int>((m_x - 1) * z);
  top = static_cast<int>(m_y * z);
  width = static_cast<int>(8 * z);
  height = static_cast<int>((2 * rows + 1) * z);
}
