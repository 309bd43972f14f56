/*
 * Gathers named channels into one bus link and takes them out again by name. Both components split
 * a comma separated text from input 0 into a name list and then fit their connectors to it in the
 * order parse, grow, trim, relabel. A pull enters at an output of the Bus Extract, takes on that
 * output's name, crosses the bus at input 1 and ends at the Bus Create channels with that name.
 * Triggers and offset changes run the other way by name, while a relink reaches all stream
 * outputs. Change ids stop the same change from being handled twice.
 */
#include "modules/bus.h"

#include <algorithm>
#include <cmath>

#include "catalogue/conntype.h"
#include "catalogue/symbol.h"
#include "core/drawhelpers.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/synth.h"
#include "modules/codeemit.h"
#include "modules/inputsteps.h"
#include "modules/instcustom.h"
#include "core/textsplit.h"
#include "platform/archive.h"
#include "platform/draw/brush.h"
#include "platform/draw/font.h"
#include "platform/draw/graphics.h"
#include "platform/draw/path.h"

QV_REGISTER_COMPONENT(CInstBusGroup, 134);
QV_REGISTER_COMPONENT(CInstBusEnd, 200);

namespace {

// The boolean stream types are left out here; IsAnyStreamType adds them where a type has to be
// passed along the bus.
bool IsStreamOutType(int t) {
  return t == ConnType::Stream || t == ConnType::Mono || t == ConnType::Mono4 || t == ConnType::Poly;
}
bool IsAnyStreamType(int t) {
  return IsStreamOutType(t) || t == ConnType::StreamBoolean || t == ConnType::MonoBoolean ||
         t == ConnType::PolyBoolean;
}

// Empty text gives an empty list without reaching the splitter, so an empty name input means no
// channels at all.
void SplitNames(const std::string& text, CStringArray& names) {
  names.clear();
  if (!text.empty()) SplitStringToArray(text, names, ",", false, true);
}

// Does nothing without a synth or during a load. The allocators are reset between LockEngine and
// UnlockEngine, so an early return must not be put between the two.
void ResetVoices(CSynth* s) {
  if (!s || s->m_loading) return;
  LockEngine();
  s->ResetVoiceAllocators();
  UnlockEngine();
}

// One channel row: a grey plate with one rounded end and the label, shortened with "...".
void DrawRow(qv::Graphics* g, const std::string& label, float px, float py, float w, float z, bool roundRight,
             float textX) {
  if (label.empty() || w <= 0) return;
  const float h = 1.6f * z;
  qv::GraphicsPath path;
  // The arcs run clockwise in quarter turns, and CloseFigure adds the straight edge that is still
  // open. With the round end on the right the outline starts at the top left; otherwise it starts
  // at the bottom of the left arc.
  if (roundRight) {
    path.AddLine(px, py, px + w - h / 2, py);
    path.AddArc(px + w - h, py, h, h, 270, 90);
    path.AddArc(px + w - h, py, h, h, 0, 90);
    path.AddLine(px + w - h / 2, py + h, px, py + h);
  } else {
    path.AddArc(px, py, h, h, 90, 90);
    path.AddArc(px, py, h, h, 180, 90);
    path.AddLine(px + h / 2, py, px + w, py);
    path.AddLine(px + w, py + h, px + h / 2, py + h);
  }
  path.CloseFigure();
  qv::SolidBrush grey(qv::Color(0xFF808080u));
  g->FillPath(&grey, &path);
  qv::Font font("Arial", 0.8f * z);
  qv::StringFormat fmt;
  fmt.SetAlignment(qv::StringAlignmentNear);
  fmt.SetLineAlignment(qv::StringAlignmentCenter);
  std::string text = label;
  const float room = w - 0.65f * z;
  qv::RectF box;
  g->MeasureString(text, &font, qv::RectF(0, 0, 1024, h), &fmt, &box);
  // The text is measured in a box 1024 wide so that the row width does not wrap it. Characters are
  // then dropped from the end until the text with its dots fits: "Cutoff" is tried as "Cutof...",
  // then "Cuto...". If nothing fits, the bare "..." left by n = 0 is drawn.
  if (box.Width >= room) {
    std::string cut;
    for (size_t n = label.size(); n-- > 0;) {
      cut = label.substr(0, n) + "...";
      g->MeasureString(cut, &font, qv::RectF(0, 0, 1024, h), &fmt, &box);
      if (box.Width < room) break;
    }
    text = cut;
  }
  qv::SolidBrush white(qv::Color(0xFFFFFFFFu));
  g->DrawString(text, &font, qv::RectF(textX, py + 0.06f * z, w, h), &fmt, &white);
}

// Body, rows (by the callback), connectors and title strip shared by both bus components.
template <class Rows>
void DrawBusBody(CInst* c, qv::Graphics* g, float x, float y, float z, float width, int bodyRows, Rows rows) {
  // Two units per row and three more for title and margin: three rows at zoom 1 give 2 * 3 + 3 =
  // 9. GetRect of each component computes its height separately and has to agree with this.
  const float w = width * z, h = (2 * bodyRows + 3) * z;
  qv::SolidBrush shadow(qv::Color(0x80808080u));
  qv::SolidBrush body(qv::Color(0xFF606060u));
  FillRoundRect(g, &shadow, x + 0.4f * z, y + 0.4f * z, w, h, z);
  FillRoundRect(g, &body, x, y, w, h, z);
  // The drawing order matters: rows go over the body, pins over the rows, and the title strip
  // comes last so that it covers the top edge of the body.
  rows();
  // DrawPins gets the position in unzoomed units, hence the division. Both DrawOverlay methods
  // return early for a zoom of 0 or less, which keeps the divisor positive.
  c->DrawPins(g, z, x / z, y / z);
  qv::SolidBrush white(qv::Color(0xFFFFFFFFu));
  FillRoundRect(g, &white, x, y, w, 1.5f * z, z);
  std::string name = TypeNameOf(c->GetTypeId());
  // The longer title needs a body wider than 8 units; at the default width of 6 the type name
  // stands alone.
  std::string title = width > 8.0f ? "Bus " + name : name;
  qv::Font font("Arial", 1.1f * z, qv::FontStyleRegular, qv::UnitPixel);
  qv::StringFormat fmt;
  fmt.SetAlignment(qv::StringAlignmentCenter);
  fmt.SetLineAlignment(qv::StringAlignmentCenter);
  qv::SolidBrush black(qv::Color(0xFF000000u));
  g->DrawString(title, &font, qv::RectF(x, y + z / 8, w, 1.5f * z), &fmt, &black);
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Bus Create

CInstBusGroup::CInstBusGroup(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(synth, parent, symbol, x, y) {}

// Spares have left m_inputs, so the ones still waiting have to be freed here.
CInstBusGroup::~CInstBusGroup() {
  for (CInstInput* in : m_spareInputs) delete in;
}

std::string CInstBusGroup::GetHelpText() {
  return "Allows you to combine several channels of data into just one. This can greatly simplify a schematic as "
         "data can be passed in just a single bus link.\nThe channels are defined by a comma separated string "
         "which provides a name for each channel. You can extract data from a bus using the Bus Extract component";
}

void CInstBusGroup::ParseNames() {
  std::string text = Input(0) ? Input(0)->GetString(NewChangeId()) : std::string();
  // Set even when the text is empty, so that EnsureParsed does not pull the string on each call. A
  // later change of text arrives through L2R_TriggerId on input 0, which parses again.
  m_namesParsed = true;
  SplitNames(text, m_names);
}

CInstInput* CInstBusGroup::NewChannel() {
  int i = GetInputCount();
  // Input 0 is the name text, so the first channel has i = 1 and sits at height 5, the second at
  // 7. DrawOverlay centres its rows on the same heights.
  auto* in = new CInstInput(this, 0, 2 * i + 3);
  in->SetGenericType(ConnType::Template);
  in->SetIndex(i);
  m_inputs.push_back(in);
  return in;
}

// Brings the channel count up to the number of names in three steps: linked spares first, then
// other spares, then new connectors. New ones stop at 256 inputs, which is the name input and 255
// channels; names beyond that get no connector.
void CInstBusGroup::GrowInputs() {
  const size_t n = m_names.size();
  int last = -1;
  // GetInputAt also hands out spares, so a spare can carry a link. Everything up to the last
  // linked spare comes back, even past the number of names: with a link on spare 2, spares 0, 1
  // and 2 return in order.
  for (size_t i = 0; i < m_spareInputs.size(); ++i)
    if (m_spareInputs[i]->GetLinkCount() > 0) last = static_cast<int>(i);
  for (int q = 0; q <= last; ++q) {
    CInstInput* in = m_spareInputs.front();
    m_spareInputs.erase(m_spareInputs.begin());
    int t = in->GetLinkedType();
    in->SetGenericType(t ? t : ConnType::Template);
    in->SetIndex(GetInputCount());
    // Index and height are taken from the count before push_back, so they describe the place the
    // connector is about to get.
    in->m_yOffset = static_cast<int16_t>(2 * GetInputCount() + 3);
    m_inputs.push_back(in);
  }
  while (static_cast<size_t>(GetInputCount() - 1) < n && !m_spareInputs.empty()) {
    CInstInput* in = m_spareInputs.front();
    m_spareInputs.erase(m_spareInputs.begin());
    in->SetGenericType(ConnType::Template);
    in->SetIndex(GetInputCount());
    in->m_yOffset = static_cast<int16_t>(2 * GetInputCount() + 3);
    m_inputs.push_back(in);
  }
  while (static_cast<size_t>(GetInputCount() - 1) < n && GetInputCount() < 256) NewChannel();
}

// Works from the end and stops at the first linked input, so an unlinked surplus input in front of
// a linked one stays. Input 0 is kept in any case.
void CInstBusGroup::TrimInputs() {
  while (static_cast<size_t>(GetInputCount() - 1) > m_names.size() && GetInputCount() > 1 &&
         m_inputs.back()->GetLinkCount() == 0) {
    CInstInput* in = m_inputs.back();
    m_inputs.pop_back();
    // Inserting at the front keeps the order. When four names shrink to two, input 4 is moved
    // first and then input 3, giving the spares 3, 4; GrowInputs takes 3 back first.
    m_spareInputs.insert(m_spareInputs.begin(), in);
  }
}

// Channel i takes name i - 1. Inputs past the names stay usable as connectors but fall back to the
// template type and a label that marks them as having no channel.
void CInstBusGroup::RelabelInputs() {
  for (int i = 1; i < GetInputCount(); ++i) {
    CInstInput* in = m_inputs[i];
    if (static_cast<size_t>(i - 1) < m_names.size()) {
      in->m_label = m_names[i - 1];
      // An input whose m_prevType is not 0 keeps its present type; the others take the type of
      // what they are linked to, or the template type when that is 0.
      if (in->m_prevType == 0) {
        int t = in->GetLinkedType();
        in->SetGenericType(t ? t : ConnType::Template);
      }
    } else {
      in->SetGenericType(ConnType::Template);
      in->m_label = kNotApplicable;
    }
  }
}

// Searches the names as they stand and does not parse them. With "a,b,a" the name a leads to input
// 1, and input 3 is not reached by this way.
CInstInput* CInstBusGroup::FirstMatch(const std::string& name) {
  for (size_t i = 0; i < m_names.size(); ++i)
    if (m_names[i] == name) return Input(static_cast<int>(i) + 1);
  return nullptr;
}

// Duplicates are all returned, in name order. Names that have no connector of their own are
// skipped, so the result can be shorter than the number of matching names.
std::vector<CInstInput*> CInstBusGroup::AllMatches(const std::string& name) {
  std::vector<CInstInput*> v;
  for (size_t i = 0; i < m_names.size(); ++i)
    if (m_names[i] == name)
      if (CInstInput* in = Input(static_cast<int>(i) + 1)) v.push_back(in);
  return v;
}

// Indices past the active inputs run on into the spares: with 3 inputs and 2 spares, index 3 is
// spare 0 and index 4 is spare 1. The unsigned s wraps for a smaller i, but it is used only after
// the check that i is not below the count.
CInstInput* CInstBusGroup::GetInputAt(int i) {
  if (i >= 0 && i < GetInputCount()) return m_inputs[i];
  size_t s = static_cast<size_t>(i - GetInputCount());
  if (i >= GetInputCount() && s < m_spareInputs.size()) return m_spareInputs[s];
  return nullptr;
}

// Nothing is trimmed here. Inputs made by LoadProperties beyond the names stay, marked as not
// applicable, until a change of link or text trims them.
void CInstBusGroup::Init() {
  ParseNames();
  GrowInputs();
  RelabelInputs();
}

// Runs for a changed link on a channel; input 0 has a fixed role and is ignored. Removing a link
// can free a surplus input at the end, so the inputs are grown, trimmed and labelled again after
// the type is set.
void CInstBusGroup::AdoptInputType(int i) {
  EnsureParsed();
  if (i <= 0 || i >= GetInputCount()) return;
  CInstInput* in = m_inputs[i];
  int t = in->GetLinkCount() ? in->GetLinkedType() : ConnType::Template;
  in->SetGenericType(t ? t : ConnType::Template);
  GrowInputs();
  TrimInputs();
  RelabelInputs();
}

void CInstBusGroup::AdoptOutputType(int out) {
  CInst::AdoptOutputType(out);
  RelabelInputs();
}

void CInstBusGroup::L2R_TriggerId(int id, int i) {
  EnsureParsed();
  // New name text rebuilds the channels before the voices are reset, and nothing is sent along the
  // bus from here. A trigger on any other input goes out under that input's label, which
  // RelabelInputs keeps equal to its name.
  if (i == 0) {
    ParseNames();
    GrowInputs();
    TrimInputs();
    RelabelInputs();
    ResetVoices(GetSynth());
    return;
  }
  if (i < GetInputCount() && Output(0)) Output(0)->BusTriggerId(m_inputs[i]->GetLabel(), id);
}

void CInstBusGroup::L2R_GetCompileInsts(int id, CInstList* l, int i) {
  EnsureParsed();
  // The empty name asks a Bus Extract for the instances behind all its named outputs, not just
  // those of this channel.
  if (i >= 1 && static_cast<size_t>(i) <= m_names.size() && Output(0)) Output(0)->BusGetCompileInsts("", id, l);
}

void CInstBusGroup::L2R_StreamReLink(int id, int i) {
  EnsureParsed();
  // One id serves all channels. The Bus Extract ignores the name of a relink and relinks all its
  // stream outputs, so the first channel to arrive does the work for the others.
  if (id == m_lastRelinkId) return;
  m_lastRelinkId = id;
  if (i >= 1 && static_cast<size_t>(i) <= m_names.size() && Output(0))
    Output(0)->BusReLink(m_inputs[i]->GetLabel(), id);
}

void CInstBusGroup::L2R_StreamUpdateOffsets(QvWord a, int i) {
  EnsureParsed();
  if (i >= 1 && static_cast<size_t>(i) <= m_names.size() && Output(0))
    Output(0)->BusOffsetChange(a, m_inputs[i]->GetLabel());
}

// The input number plays no part: a channel counts as running when anything behind the bus output
// is.
bool CInstBusGroup::L2R_AmIRunning(QvWord a, int) { return Output(0) && Output(0)->AmIRunning(a); }

// Body of the value pulls: parse if needed, take the first channel with the name, or return the
// neutral value when there is none. The expression may use c and fresh, and the method's parameter
// has to be called name. The caller's change id is not used; the channel is asked with a new one.
#define QV_BUS_FIRST(expr, neutral)         \
  do {                                      \
    EnsureParsed();                         \
    CInstInput* c = FirstMatch(name);       \
    int fresh = NewChangeId();              \
    (void)fresh;                            \
    return c ? (expr) : (neutral);          \
  } while (0)

float CInstBusGroup::R2L_BusGetFloat(std::string name, int, int) { QV_BUS_FIRST(c->GetFloat(fresh), 0.0f); }
int32_t CInstBusGroup::R2L_BusGetInt(std::string name, int, int) { QV_BUS_FIRST(c->GetInt(fresh), 0); }
std::string CInstBusGroup::R2L_BusGetString(std::string name, int, int) {
  QV_BUS_FIRST(c->GetString(fresh), std::string());
}
float* CInstBusGroup::R2L_BusGetArea(std::string name, int, int) { QV_BUS_FIRST(c->GetArea(fresh), nullptr); }
// The numbered area pulls carry a colour, a graph and a colour matrix as untyped pointers. The Bus
// Extract casts the colour back to uint32_t* and the matrix to CColourMatrix*, so the types must
// be changed on both sides together.
void* CInstBusGroup::R2L_BusGetArea2(std::string name, int, int) {
  QV_BUS_FIRST(static_cast<void*>(c->GetColour(fresh)), nullptr);
}
void* CInstBusGroup::R2L_BusGetArea3(std::string name, int, int) {
  QV_BUS_FIRST(static_cast<void*>(c->GetGraph(fresh)), nullptr);
}
void* CInstBusGroup::R2L_BusGetArea4(std::string name, int, int) {
  QV_BUS_FIRST(static_cast<void*>(c->GetColourMatrix(fresh)), nullptr);
}
qv::Pen* CInstBusGroup::R2L_BusGetPen(std::string name, int, float z, int) { QV_BUS_FIRST(c->GetPen(fresh, z), nullptr); }
CFloatArray* CInstBusGroup::R2L_BusGetFloatArray(std::string name, int, int) {
  QV_BUS_FIRST(c->GetFloatArray(fresh), nullptr);
}
CIntArray* CInstBusGroup::R2L_BusGetIntArray(std::string name, int, int) { QV_BUS_FIRST(c->GetIntArray(fresh), nullptr); }
CStringArray* CInstBusGroup::R2L_BusGetStringArray(std::string name, int, int) {
  QV_BUS_FIRST(c->GetStringArray(fresh), nullptr);
}

#undef QV_BUS_FIRST

// Reports the first channel with the name, and 0 when there is none, which cannot be told from a
// real offset of 0. The names are not parsed here.
int CInstBusGroup::R2L_BusGetOffset(std::string name, int) {
  CInstInput* c = FirstMatch(name);
  return c ? inputsteps::Offset(c) : 0;
}

void CInstBusGroup::R2L_BusAllocateOffsets(std::string name, int id, int* ctr, int) {
  EnsureParsed();
  // The Bus Extract asks with the empty name, so all channels get their offsets in one pass, in
  // name order, with ctr moving on through them.
  if (name.empty()) {
    for (size_t i = 0; i < m_names.size(); ++i)
      if (CInstInput* in = Input(static_cast<int>(i) + 1)) inputsteps::Allocate(in, id, ctr);
    return;
  }
  for (CInstInput* in : AllMatches(name)) inputsteps::Allocate(in, id, ctr);
}

// All channels with the name are compiled, though R2L_BusGetOffset reports the first one. With
// "a,b,a" inputs 1 and 3 both produce code, and the Bus Extract copies the value of input 1.
void CInstBusGroup::R2L_BusCompile(std::string name, QvWord ctx, int id, int stage, uint8_t* code, int* pos, int) {
  EnsureParsed();
  for (CInstInput* in : AllMatches(name)) inputsteps::Compile(in, ctx, id, stage, code, pos);
}

void CInstBusGroup::R2L_BusInitData(std::string name, int id, CSoundProcess* p, int lane, int) {
  EnsureParsed();
  for (CInstInput* in : AllMatches(name)) inputsteps::InitData2(in, id, p, lane);
}

void CInstBusGroup::R2L_InitSound(std::string name, int id, void* rec, int) {
  EnsureParsed();
  // The marks remember the channels a Bus Extract asked for by name in this full
  // initialisation: the others do not enter their envelopes in the second envelope list.
  if (id != m_lastFullInitId && inputsteps::FullInit(rec)) {
    m_lastFullInitId = id;
    // Marks are indexed by input number, so entry 0 stays unused. For "a,b,c" there are four
    // entries, and a request for b sets entry 2.
    m_initMarks.assign(size_t(GetInputCount()), false);
  }
  if (!name.empty()) {
    for (size_t i = 0; i < m_names.size(); ++i)
      if (m_names[i] == name)
        if (CInstInput* in = Input(static_cast<int>(i) + 1)) {
          inputsteps::InitData(in, id, rec);
          if (i + 1 < m_initMarks.size()) m_initMarks[i + 1] = true;
        }
    return;
  }
  // Marks left from another full initialisation than the record's last one are stale and would
  // pick the wrong channels, so they are dropped before the pass over all channels.
  if (m_lastFullInitId != inputsteps::LastFullInitId(rec)) m_initMarks.clear();
  for (size_t i = 0; i < m_names.size(); ++i)
    if (CInstInput* in = Input(static_cast<int>(i) + 1)) {
      const bool marked = i + 1 < m_initMarks.size() && m_initMarks[i + 1];
      // The scope is made anew for each channel and covers just its InitData call. The marks serve
      // one such pass and are cleared after it.
      inputsteps::EnvelopeRegistrationScope scope(rec, marked);
      inputsteps::InitData(in, id, rec);
    }
  m_initMarks.clear();
}

void CInstBusGroup::R2L_BusSetInOutType(std::string name, int id, int type, int) {
  EnsureParsed();
  for (CInstInput* in : AllMatches(name)) {
    // The channel's own type is set before the request travels on to whatever feeds it.
    in->SetGenericType(type);
    in->SetInOutType(id, type);
  }
}

void CInstBusGroup::R2L_BusGetNames(int, CStringArray* names, int) {
  EnsureParsed();
  // Names are appended, so the caller's list keeps what it already held.
  if (names) names->insert(names->end(), m_names.begin(), m_names.end());
}

void CInstBusGroup::R2L_BusGetCompileInsts(std::string name, int id, CInstList* l, int) {
  EnsureParsed();
  if (name.empty()) {
    for (size_t i = 0; i < m_names.size(); ++i)
      if (CInstInput* in = Input(static_cast<int>(i) + 1)) in->PassCompileInsts(id, l);
    return;
  }
  for (CInstInput* in : AllMatches(name)) in->PassCompileInsts(id, l);
}

void CInstBusGroup::LoadProperties(qv::CArchive& ar, int v) {
  AddToSynthList();  // Init after the load: parse the names, label the channels
  uint8_t n = 0;
  // The stored count leaves out the name input. The connectors are made from it at once, before
  // the names are known.
  ar >> n;
  while (GetInputCount() - 1 < n) NewChannel();
  if (v >= 91) {
    float w = 6.0f;
    ar >> w;
    // A stored width that is not finite becomes 6, and others are forced into 6 to 255, so 300
    // loads as 255. Records before version 91 have no width and keep the present one.
    m_width = std::isfinite(w) ? std::clamp(w, 6.0f, 255.0f) : 6.0f;
  }
  // SetPanelSize takes the 2 off again, so a width of 10 goes in as 12 and stays 10. The call is
  // made for its other effect, moving the outputs to the right edge.
  SetPanelSize(m_width + 2, 0);
}

void CInstBusGroup::SaveProperties(qv::CArchive& ar) {
  // The record's count is one byte; the growth stops at 255 channel inputs.
  ar << uint8_t(std::min(GetInputCount() - 1, 255)) << m_width;
}

void CInstBusGroup::SetPanelSize(float width, float) {
  // The panel is one unit wider than the body on either side, as in GetRect. A panel of 12 gives a
  // body of 10 and outputs at x offset 10; the offset is stored in a byte, hence the limit of 255.
  m_width = std::max(6.0f, width - 2);
  for (int k = 0; k < GetOutputCount(); ++k) {
    m_outputs[k]->SetIndex(k);
    m_outputs[k]->m_xOffset = static_cast<uint8_t>(std::min(m_width, 255.0f));
  }
}

void CInstBusGroup::GetRect(int& left, int& top, int& width, int& height, float z) {
  // With three inputs and one output m is 4 and the height 9 units, the same as DrawBusBody draws
  // for three rows.
  const int m = std::max({GetInputCount() + 1, GetOutputCount() + 1, 2});
  left = static_cast<int>((m_x - 1) * z);
  top = static_cast<int>(m_y * z);
  width = static_cast<int>((m_width + 2) * z);
  height = static_cast<int>((2 * m + 1) * z);
}

void CInstBusGroup::DrawOverlay(qv::Graphics* g, float x, float y, float z) {
  if (!g || z <= 0) return;
  DrawBusBody(this, g, x, y, z, m_width, GetInputCount(), [&] {
    if (m_width <= 2) return;
    for (int i = 1; i < GetInputCount(); ++i) {
      std::string t = static_cast<size_t>(i - 1) < m_names.size() ? m_inputs[i]->GetLabel() : "*n/a";
      // A row starts at 2 * i + 2.2 and is 1.6 high, so its centre falls at 2 * i + 3, level with
      // the connector.
      DrawRow(g, t, x + 0.7f * z, y + (2 * i + 2.2f) * z, m_width * z - 1.7f * z, z, true, x + 1.1f * z);
    }
  });
}

void CInstBusGroup::Draw(qv::Graphics* g, float z, CInst*, const float*) {
  if (!g) return;
  DrawOverlay(g, m_x * z, m_y * z, z);
  DrawLabelTag(g, 0x80FFFFFFu, m_caption, m_x * z, (m_y - 1.5f) * z, 1.1f * z, m_width * z);
}

// ------------------------------------------------------------------------------------------
// Bus Extract

CInstBusEnd::CInstBusEnd(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(synth, parent, symbol, x, y) {}

CInstBusEnd::~CInstBusEnd() {
  for (CInstOutput* o : m_spareOutputs) delete o;
}

std::string CInstBusEnd::GetHelpText() {
  return "Allows you to extract data from a bus. A comma separated input string determines which channels you "
         "extract from the bus and in what order";
}

void CInstBusEnd::ParseNames() {
  std::string text = Input(0) ? Input(0)->GetString(NewChangeId()) : std::string();
  m_namesParsed = true;
  SplitNames(text, m_names);
  // The ids start again at -1 for the new names, so the first trigger of an element is not taken
  // for a repeat.
  m_lastTriggerIds.assign(m_names.size(), -1);
}

// The pointer leads into m_names and is good until the next ParseNames, which refills the list.
// Null covers a negative number as well as an output past the names.
const std::string* CInstBusEnd::NameOf(int k) {
  EnsureParsed();
  return k >= 0 && static_cast<size_t>(k) < m_names.size() ? &m_names[static_cast<size_t>(k)] : nullptr;
}

CInstOutput* CInstBusEnd::NewOutput() {
  int k = GetOutputCount();
  auto* o = new CInstOutput(this, static_cast<int>(std::min(m_width, 255.0f)), 2 * k + 3);
  o->SetGenericType(ConnType::Template);
  o->SetIndex(k);
  m_outputs.push_back(o);
  return o;
}

void CInstBusEnd::GrowOutputs() {
  const size_t n = m_names.size();
  auto take = [&](int type) {
    CInstOutput* o = m_spareOutputs.front();
    m_spareOutputs.erase(m_spareOutputs.begin());
    o->SetGenericType(type);
    o->SetIndex(GetOutputCount());
    // The height is stored in a byte. Output 126 gets 2 * 126 + 3 = 255, and later ones taken from
    // the spares share that height.
    o->m_yOffset = static_cast<uint8_t>(std::min(2 * GetOutputCount() + 3, 255));
    m_outputs.push_back(o);
  };
  int last = -1;
  for (size_t i = 0; i < m_spareOutputs.size(); ++i)
    if (m_spareOutputs[i]->GetLinkCount() > 0) last = static_cast<int>(i);
  for (int q = 0; q <= last; ++q) {
    // A linked spare takes its type from what it feeds; the type is read before take removes the
    // spare from the front of the list.
    int t = m_spareOutputs.front()->GetTemplateType(NewChangeId());
    take(t ? t : ConnType::Template);
  }
  // The record's count is one byte: the growth stops at 255 outputs, and names past them get
  // none (a link to a 256th output would not survive the save).
  while (static_cast<size_t>(GetOutputCount()) < n && GetOutputCount() < 255 && !m_spareOutputs.empty())
    take(ConnType::Template);
  while (static_cast<size_t>(GetOutputCount()) < n && GetOutputCount() < 255) NewOutput();
}

// Like TrimInputs it stops at the first linked connector from the end, but there is no name
// connector to keep, so the outputs can go down to none.
void CInstBusEnd::TrimOutputs() {
  while (static_cast<size_t>(GetOutputCount()) > m_names.size() && GetOutputCount() > 0 &&
         m_outputs.back()->GetLinkCount() == 0) {
    CInstOutput* o = m_outputs.back();
    m_outputs.pop_back();
    m_spareOutputs.insert(m_spareOutputs.begin(), o);
  }
}

// Labels the outputs and settles their types. A stream type found to the right is also sent along
// the bus so that the channel at the other end follows; other types stay local to the output.
void CInstBusEnd::UpdateOutputs() {
  for (int k = 0; k < GetOutputCount(); ++k) {
    CInstOutput* o = m_outputs[k];
    if (static_cast<size_t>(k) >= m_names.size()) {
      o->SetGenericType(ConnType::Template);
      o->m_label = kNotApplicable;
      continue;
    }
    const std::string& name = m_names[k];
    o->m_label = name;
    int t = o->GetTemplateType(NewChangeId());
    if (t == 0) {
      // Read the old type before it is overwritten below. If a Poly output has lost its last link,
      // its channel is told to go back to Stream while the output itself becomes a template again.
      if (o->GetLinkCount() == 0 && IsStreamOutType(o->GetType()) && Input(1))
        Input(1)->BusSetInOutType(name, NewChangeId(), ConnType::Stream);
      o->SetGenericType(ConnType::Template);
    } else if (IsAnyStreamType(t)) {
      if (Input(1)) Input(1)->BusSetInOutType(name, NewChangeId(), t);
      o->SetGenericType(t);
    } else {
      o->SetGenericType(t);
    }
  }
}

void CInstBusEnd::Init() {
  ParseNames();
  GrowOutputs();
  UpdateOutputs();
}

void CInstBusEnd::AdoptOutputType(int k) {
  EnsureParsed();
  if (k >= 0 && k < GetOutputCount()) {
    // The changed output is settled first, while k still points to it; the trim below may move it
    // to the spares.
    CInstOutput* o = m_outputs[k];
    int t = o->GetTemplateType(NewChangeId());
    if (t == 0) {
      if (o->GetLinkCount() == 0 && IsStreamOutType(o->GetType()) && static_cast<size_t>(k) < m_names.size() &&
          Input(1))
        Input(1)->BusSetInOutType(m_names[k], NewChangeId(), ConnType::Stream);
      t = ConnType::Template;
    }
    o->SetGenericType(t);
  }
  GrowOutputs();
  TrimOutputs();
  UpdateOutputs();
}

void CInstBusEnd::L2R_TriggerId(int id, int i) {
  EnsureParsed();
  if (i == 0) {
    ParseNames();
    GrowOutputs();
    TrimOutputs();
    UpdateOutputs();
    // The same output may now stand for another element, so all outputs that have a name are
    // triggered after the rebuild.
    for (size_t k = 0; k < m_names.size() && k < m_outputs.size(); ++k) m_outputs[k]->Send(id);
    CSynth* s = GetSynth();
    if (s && !s->m_loading)
      for (CInstOutput* o : std::vector<CInstOutput*>(m_outputs))
        if (IsStreamOutType(o->GetType()) || o->GetType() == ConnType::Template) ResetVoices(s);
    return;
  }
  // A trigger on the bus input without a name concerns all elements.
  if (i == 1)
    for (size_t k = 0; k < m_names.size() && k < m_outputs.size(); ++k) m_outputs[k]->Send(id);
}

void CInstBusEnd::L2R_BusTriggerId(std::string name, int id, int) {
  EnsureParsed();
  for (size_t k = 0; k < m_names.size(); ++k) {
    if (m_names[k] != name || k >= m_lastTriggerIds.size() || k >= m_outputs.size()) continue;
    // The guard is kept per output. With "a,b,a", a trigger for a with id 12 sends outputs 0 and
    // 2; a second one with id 12 sends nothing, while b with id 12 still passes. The id is stored
    // before Send, so a trigger that comes back during the call stops here.
    if (m_lastTriggerIds[k] == id) continue;
    m_lastTriggerIds[k] = id;
    m_outputs[k]->Send(id);
  }
}

void CInstBusEnd::L2R_BusGetCompileInsts(std::string name, int id, CInstList* l, int) {
  EnsureParsed();
  for (size_t k = 0; k < m_names.size() && k < m_outputs.size(); ++k)
    if (name.empty() || m_names[k] == name) m_outputs[k]->GetCompileInsts(id, l);
}

void CInstBusEnd::L2R_BusReLink(std::string, int id, int) {
  EnsureParsed();
  // The loop runs over a copy, so a call that changes m_outputs does not upset it. Trimmed outputs
  // go to the spares and are not deleted, which keeps the copied pointers valid.
  for (CInstOutput* o : std::vector<CInstOutput*>(m_outputs))
    if (IsStreamOutType(o->GetType())) o->ReLink(id);
}

void CInstBusEnd::L2R_BusOffsetChange(QvWord a, std::string name, int) {
  EnsureParsed();
  for (size_t k = 0; k < m_names.size() && k < m_outputs.size(); ++k)
    if (m_names[k] == name) m_outputs[k]->StreamUpdateOffsets(a);
}

bool CInstBusEnd::L2R_AmIRunning(QvWord a, int) {
  // Template outputs are asked as well, since their type is not settled yet. The first one that
  // reports running ends the search.
  for (CInstOutput* o : std::vector<CInstOutput*>(m_outputs))
    if ((IsStreamOutType(o->GetType()) || o->GetType() == ConnType::Template) && o->AmIRunning(a)) return true;
  return false;
}

void* CInstBusEnd::R2L_BusGetElement(std::string name, int id, int) {
  EnsureParsed();
  // The returned pointer is a type number in disguise and must not be followed; convert it back
  // through intptr_t. Null means type 0 or an unknown name.
  for (size_t k = 0; k < m_names.size() && k < m_outputs.size(); ++k)
    if (m_names[k] == name) return reinterpret_cast<void*>(static_cast<intptr_t>(m_outputs[k]->GetTemplateType(id)));
  return nullptr;
}

// Body of the value pulls: the output number becomes a name, and the pull goes on through the bus
// input with the caller's change id. An output without a name, or a missing bus input, gives the
// neutral value.
#define QV_EXTRACT(expr, neutral)                     \
  do {                                                \
    const std::string* n = NameOf(out);               \
    CInstInput* bus = Input(1);                       \
    return n && bus ? (expr) : (neutral);             \
  } while (0)

float CInstBusEnd::R2L_GetFloat(int id, int out) { QV_EXTRACT(bus->BusGetFloat(*n, id), 0.0f); }
int32_t CInstBusEnd::R2L_GetInt(int id, int out) { QV_EXTRACT(bus->BusGetInt(*n, id), 0); }
// A boolean crosses the bus as an integer; any value other than 0 is true.
bool CInstBusEnd::R2L_GetBoolean(int id, int out) { return R2L_GetInt(id, out) != 0; }
std::string CInstBusEnd::R2L_GetString(int id, int out, void*) { QV_EXTRACT(bus->BusGetString(*n, id), std::string()); }
float* CInstBusEnd::R2L_GetArea(int id, int out) { QV_EXTRACT(bus->BusGetArea(*n, id), nullptr); }
uint32_t* CInstBusEnd::R2L_GetColor(int id, int out) {
  QV_EXTRACT(static_cast<uint32_t*>(bus->BusGetArea2(*n, id)), nullptr);
}
qv::Pen* CInstBusEnd::R2L_GetPen(int id, float z, int out) { QV_EXTRACT(bus->BusGetPen(*n, id, z), nullptr); }
CFloatArray* CInstBusEnd::R2L_GetFloatArray(int id, int out) { QV_EXTRACT(bus->BusGetFloatArray(*n, id), nullptr); }
CIntArray* CInstBusEnd::R2L_GetIntArray(int id, int out) { QV_EXTRACT(bus->BusGetIntArray(*n, id), nullptr); }
CStringArray* CInstBusEnd::R2L_GetStringArray(int id, int out) { QV_EXTRACT(bus->BusGetStringArray(*n, id), nullptr); }
CColourMatrix* CInstBusEnd::R2L_GetColourMatrix(int id, int out) {
  QV_EXTRACT(static_cast<CColourMatrix*>(bus->BusGetArea4(*n, id)), nullptr);
}

#undef QV_EXTRACT

void CInstBusEnd::R2L_GetCompileInsts(int id, CInstList* l, int out) {
  const std::string* n = NameOf(out);
  if (n && Input(1)) Input(1)->BusGetCompileInsts(*n, id, l);
}

void CInstBusEnd::R2L_AllocateOffsets(int id, int* ctr, int out) {
  // The first named output asked under an id allocates for the whole component, and the others
  // return. An output without a name leaves before the id is stored, so it does not use up the
  // turn.
  if (!NameOf(out) || id == m_lastAllocId) return;
  m_lastAllocId = id;
  // The outputs' own slots come before those of the channels. With *ctr at 32 and three outputs
  // the base is 32, output 2 lies at 64, and the bus channels start from 80.
  m_baseOffset = *ctr;
  *ctr += 16 * GetOutputCount();
  if (CInstInput* bus = Input(1)) inputsteps::BusAllocate(bus, "", id, ctr);
}

void CInstBusEnd::R2L_Compile(QvWord ctx, int id, int stage, uint8_t* code, int* pos, int out) {
  const std::string* n = NameOf(out);
  CInstInput* bus = Input(1);
  if (!n || !bus) return;
  // The element's code has to come before the copy that reads its result, so the bus is compiled
  // first, and for all stages.
  inputsteps::BusCompile(bus, *n, ctx, id, stage, code, pos);
  if (stage != 1) return;
  // Stage 1 copies the element from the channel's slot to this output's own slot, the place
  // R2L_GetOffset reports.
  codeemit::EmitEbp(code, pos, codeemit::kLoad, inputsteps::BusOffset(bus, *n));
  codeemit::EmitEbp(code, pos, codeemit::kStore, m_baseOffset + 16 * out);
}

void CInstBusEnd::R2L_InitData(int id, void* rec, int out) {
  const std::string* n = NameOf(out);
  CInstInput* bus = Input(1);
  if (!n || !bus) return;
  // A full initialisation asks for this element only; otherwise every element (empty name).
  const std::string element = inputsteps::FullInit(rec) ? *n : std::string();
  // The empty name leads the Bus Create into its pass over all channels, where the marks set by
  // the named requests are used.
  for (CLink* l : std::vector<CLink*>(bus->Links())) l->R2L_InitSound(element, id, rec);
}

void CInstBusEnd::R2L_InitData2(int id, CSoundProcess* p, int lane, int out) {
  const std::string* n = NameOf(out);
  if (n && Input(1)) inputsteps::BusInitData(Input(1), *n, id, p, lane);
}

void CInstBusEnd::R2L_SetInOutType(int id, int type, int out) {
  // One id is handled once for the whole component, which ends a type change that comes round
  // again.
  if (id == m_lastTypeId) return;
  m_lastTypeId = id;
  if (out >= 0 && out < GetOutputCount()) m_outputs[out]->SetGenericType(type);
  // A type can arrive while the name list is still empty although a text is linked. The names are
  // then read at once, so that NameOf below can find the element.
  if (m_names.empty() && Input(0) && Input(0)->GetLinkCount() > 0) {
    ParseNames();
    GrowOutputs();
    UpdateOutputs();
  }
  const std::string* n = NameOf(out);
  if (n && Input(1)) Input(1)->BusSetInOutType(*n, id, type);
}

void CInstBusEnd::LoadProperties(qv::CArchive& ar, int v) {
  AddToSynthList();  // Init after the load: parse the names, name the outputs
  uint8_t n = 0;
  ar >> n;
  // The width is read before the outputs are made, because NewOutput places them at the right
  // edge.
  if (v >= 91) {
    float w = 6.0f;
    ar >> w;
    m_width = std::isfinite(w) ? std::clamp(w, 6.0f, 255.0f) : 6.0f;
  }
  while (GetOutputCount() < n) NewOutput();
  SetPanelSize(m_width + 2, 0);
}

void CInstBusEnd::SaveProperties(qv::CArchive& ar) {
  ar << uint8_t(std::min(GetOutputCount(), 255)) << m_width;
}

void CInstBusEnd::SetPanelSize(float width, float) {
  m_width = std::max(6.0f, width - 2);
  for (int k = 0; k < GetOutputCount(); ++k) {
    m_outputs[k]->SetIndex(k);
    m_outputs[k]->m_xOffset = static_cast<uint8_t>(std::min(m_width, 255.0f));
  }
}

void CInstBusEnd::GetRect(int& left, int& top, int& width, int& height, float z) {
  // The minimum of 3 gives a height of 7 units, matching the two rows DrawOverlay draws at least,
  // so a component without outputs still has room for its two inputs.
  const int m = std::max({GetInputCount() + 1, GetOutputCount() + 1, 3});
  left = static_cast<int>((m_x - 1) * z);
  top = static_cast<int>(m_y * z);
  width = static_cast<int>((m_width + 2) * z);
  height = static_cast<int>((2 * m + 1) * z);
}

void CInstBusEnd::DrawOverlay(qv::Graphics* g, float x, float y, float z) {
  if (!g || z <= 0) return;
  DrawBusBody(this, g, x, y, z, m_width, std::max(GetOutputCount(), 2), [&] {
    if (m_width <= 2) return;
    for (int k = 0; k < GetOutputCount(); ++k) {
      std::string t = static_cast<size_t>(k) < m_names.size() ? m_outputs[k]->GetLabel() : "*n/a";
      DrawRow(g, t, x + 1.2f * z, y + (2 * k + 2.2f) * z, m_width * z - 1.9f * z, z, false, x + 1.6f * z);
    }
  });
}

void CInstBusEnd::Draw(qv::Graphics* g, float z, CInst*, const float*) {
  if (!g) return;
  DrawOverlay(g, m_x * z, m_y * z, z);
  DrawLabelTag(g, 0x80FFFFFFu, m_caption, m_x * z, (m_y - 1.5f) * z, 1.1f * z, m_width * z);
}
