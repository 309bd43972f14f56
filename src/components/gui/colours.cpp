/*
 * Provides colour values and 5x5 colour matrices as components that answer pulls from their
 * outputs and announce changes by sending a change id. Colours are held as 0xAARRGGBB and are
 * turned round into 0x00BBGGRR for the colour dialog and for property text. Matrix text is parsed
 * into one process-wide buffer, from which the matrix component copies its 25 values. Matrices
 * travel by pointer, so an element setter downstream edits the very object it pulled.
 */
#include "components/gui/colours.h"

#include <boost/spirit/include/classic.hpp>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/drawhelpers.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/mousemsg.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "modules/primmodule.h"
#include "platform/archive.h"
#include "platform/colourdialog.h"

QV_REGISTER_COMPONENT(CInstColour, 403);
QV_REGISTER_COMPONENT(CInstLSwitchColour, 404);
QV_REGISTER_COMPONENT(CInstColourToInt, 223);
QV_REGISTER_COMPONENT(CInstIntToColour, 64);
QV_REGISTER_COMPONENT(CInstColourMatrix, 373);
QV_REGISTER_COMPONENT(CInstColourMatrixSet, 374);

// Swaps red and blue and drops alpha: 0x80112233 becomes 0x00332211.
uint32_t ArgbToBgr(uint32_t argb) {
  return ((argb >> 16) & 0xFFu) | (argb & 0xFF00u) | ((argb & 0xFFu) << 16);
}
// The other form has no alpha, so the result is made opaque: 0x00332211 becomes 0xFF112233. A
// round trip therefore loses any transparency.
uint32_t BgrToArgb(uint32_t bgr) {
  return 0xFF000000u | ((bgr & 0xFFu) << 16) | (bgr & 0xFF00u) | ((bgr >> 16) & 0xFFu);
}

// ------------------------------------------------------------------------------------------
// Colour

void CInstColour::Draw(qv::Graphics* g, float zoom, CInst* carrier, const float* clip) {
  CInstProperty::Draw(g, zoom, carrier, clip);
  if (!g) return;
  // The swatch covers x 1.25 to 3.75 and y 2 to 4 in unzoomed units from the component's corner.
  // PanelHitTest uses the same rectangle, so the two must change together.
  FillRoundRectColour(g, &m_colour, (m_x + 1.25f) * zoom, (m_y + 2.0f) * zoom, 2.5f * zoom, 2.0f * zoom, zoom);
}

void CInstColour::DrawOverlay(qv::Graphics* g, float x, float y, float zoom) {
  CInstProperty::DrawOverlay(g, x, y, zoom);
}

bool CInstColour::PanelHitTest(float x, float y) { return x >= 1.25f && x < 3.75f && y >= 2 && y < 4; }

// Asks for a redraw only while the module that holds this component is the one being viewed.
void CInstColour::RepaintIfShown() {
  CSynth* s = GetSynth();
  if (s && GetParent() && GetParent() == s->m_pCurrentModule) s->InvalidateView(this);
}

void CInstColour::OnPanelEvent(CMouseMsg* ev) {
  if (!ev || ev->m_kind != CMouseMsg::LeftDown) return;
  ev->SetHandled();
  // Taken before m_colour is overwritten, because the view is given both the old and the new
  // colour.
  const uint32_t oldBgr = ArgbToBgr(m_colour);
  CSynth* s = GetSynth();
  const std::optional<uint32_t> chosen = qv::ChooseColour(oldBgr, s && s->m_pView ? s->m_pView->ChildWindowParent() : 0);
  // A cancelled dialog leaves the colour alone and triggers nothing.
  if (!chosen) return;
  m_colour = BgrToArgb(*chosen);
  if (CInstOutput* o = Output(0)) o->Send(NewChangeId());
  if (s && s->m_pView) s->m_pView->SetColourFromDialog(this, oldBgr, *chosen);
  RepaintIfShown();
}

// The base data comes first, then alpha, red, green and blue as one byte each. LoadProperties must
// read in the same order.
void CInstColour::SaveProperties(qv::CArchive& ar) {
  CInstProperty::SaveProperties(ar);
  ar << uint8_t(m_colour >> 24) << uint8_t(m_colour >> 16) << uint8_t(m_colour >> 8) << uint8_t(m_colour);
}

// Reads three layouts. From 59 on it is the base data and then the colour. From 54 to 58 it is a
// shown flag, the colour, a presence byte and perhaps a binding. Below 54 it is just the flag and
// the colour.
void CInstColour::LoadProperties(qv::CArchive& ar, int v) {
  auto readColour = [&] {
    uint8_t a, r, g, b;
    ar >> a >> r >> g >> b;
    m_colour = (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
  };
  if (v >= 59) {
    CInstProperty::LoadProperties(ar, v);
    readColour();
    return;
  }
  uint8_t flag = 0;
  ar >> flag;
  m_shown = flag ? 1 : 0;
  readColour();
  if (v >= 54) {
    uint8_t has = 0;
    ar >> has;
    if (has) {
      // Load needs an existing binding to read into, so one is created first if there is none.
      if (!m_pBinding) CreateBinding();
      m_pBinding->Load(ar, v);
      AddToModuleList();
    }
  } else if (flag && !m_pBinding) {
    // These layouts carry no binding data, so the shown flag alone decides whether a new binding
    // is made.
    CreateBinding();
  }
}

void CInstColour::ApplyPropertyValue(const std::vector<std::string>& args) {
  // Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0. The number is in 0x00BBGGRR
  // form, so "255" gives opaque red, 0xFFFF0000.
  if (!args.empty()) m_colour = BgrToArgb(static_cast<uint32_t>(std::strtoul(args[0].c_str(), nullptr, 0)));
  CInstProperty::ApplyPropertyValue(args);
}

void CInstColour::OnPropertyTrigger(int changeId, int) {
  // A change id that was already handled stops here, so one change arriving by two routes is sent
  // on once.
  if (!m_pBinding || !IsNewChangeId(changeId, m_lastChangeId)) return;
  if (const uint32_t* c = m_pBinding->PanelColour(changeId)) m_colour = *c;
  if (CInstOutput* o = Output(0)) o->Send(changeId);
  RepaintIfShown();
}

void CInstColour::CreatePropertyLink() {
  if (m_pBinding && !m_pBinding->GetPanel())
    if (CInstCustom* panel = CreateModuleFromResource(185, GetSynth())) m_pBinding->SetTarget(panel);
}

// ------------------------------------------------------------------------------------------
// Colour Switch, Colour To Int, Int to Colour

void CInstLSwitchColour::L2R_TriggerId(int changeId, int in) {
  // Drops a trigger that loops back while Send below is still running in fresh-id mode, where the
  // id cannot be relied on to show the repeat.
  if (m_reentry > 0) return;
  const bool repeated = !IsNewChangeId(changeId, m_lastChangeId);
  // A repeated id still counts when it comes from the other input: id 7 on input 0 and then on
  // input 1 switches to input 1, but a second 7 on input 1 is dropped.
  if (repeated && in == m_selected) return;
  CInstInput* src = Input(in == 1 ? 1 : 0);
  const uint32_t* c = src ? src->GetColour(changeId) : nullptr;
  // An input without a colour changes neither the selection nor the stored colour.
  if (!c) return;
  m_colour = *c;
  m_selected = static_cast<uint8_t>(in);
  int id = changeId;
  RenewChangeId(id);
  const bool fresh = UsesFreshChangeIds();
  if (fresh) ++m_reentry;
  if (CInstOutput* o = Output(0)) o->Send(id);
  if (fresh) --m_reentry;
}

uint32_t* CInstLSwitchColour::R2L_GetColor(int changeId, int) {
  // Only a first pull, while the id is still -1, reads the input. Later pulls get the stored
  // colour, which triggers keep current. The id is set before the input is asked, so a pull that
  // loops back here ends.
  if (m_lastChangeId != -1) return &m_colour;
  m_lastChangeId = changeId;
  if (const uint32_t* c = Input(m_selected) ? Input(m_selected)->GetColour(changeId) : nullptr) m_colour = *c;
  return &m_colour;
}

void CInstLSwitchColour::Init() {
  if (const uint32_t* c = Input(m_selected) ? Input(m_selected)->GetColour(NewChangeId()) : nullptr) m_colour = *c;
}

void CInstLSwitchColour::SaveProperties(qv::CArchive& ar) { ar << m_selected; }
void CInstLSwitchColour::LoadProperties(qv::CArchive& ar, int) {
  ar >> m_selected;
  if (m_selected > 1) m_selected = 0;
}

// Outputs 0 to 3 give alpha, red, green and blue: 0x80112233 yields 128, 17, 34 and 51. Without a
// colour each gives 0.
int32_t CInstColourToInt::R2L_GetInt(int changeId, int out) {
  const uint32_t* c = Input(0) ? Input(0)->GetColour(changeId) : nullptr;
  const uint32_t v = c ? *c : 0;
  switch (out) {
    case 0: return int32_t(v >> 24);
    case 1: return int32_t((v >> 16) & 0xFF);
    case 2: return int32_t((v >> 8) & 0xFF);
    case 3: return int32_t(v & 0xFF);
    default: return 0;
  }
}

uint32_t* CInstIntToColour::R2L_GetColor(int changeId, int) {
  auto pull = [&](int i) { return Input(i) ? static_cast<uint32_t>(Input(i)->GetInt(changeId)) : 0u; };
  // Components wrap and are not clamped: 256 becomes 0 and -1 becomes 255. Alpha needs no mask
  // because the shift pushes its higher bits out.
  m_colour = (pull(0) << 24) | ((pull(1) & 255u) << 16) | ((pull(2) & 255u) << 8) | (pull(3) & 255u);
  return &m_colour;
}

// ------------------------------------------------------------------------------------------
// Colour matrices

float* ColourMatrixParseBuffer() {
  static float values[25] = {};
  return values;
}

int& ColourMatrixParseCount() {
  static int count = 0;
  return count;
}

namespace {
namespace sp = BOOST_SPIRIT_CLASSIC_NS;

// Stores each matched number in the process-wide buffer as the parse goes.
struct StoreNumber {
  void operator()(double v) const {
    // The action runs as soon as a number matches, before its comma is checked, so "1,2;3" stores
    // 1 and 2 although the parse fails.
    int& count = ColourMatrixParseCount();
    if (count < 25) ColourMatrixParseBuffer()[count++] = static_cast<float>(v);
  }
};
}  // namespace

bool ParseColourMatrixText(const std::string& input) {
  ColourMatrixParseCount() = 0;
  std::string text = input;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  // The grammar wants a comma after each number, so the last one is given its own unless the text
  // already ends in one.
  if (!text.empty() && text.back() != ',') text += ',';
  // matrix := 25 x (number ","), white space skipped before every token; a full match only.
  const sp::parse_info<const char*> info =
      sp::parse(text.c_str(), text.c_str() + text.size(), sp::repeat_p(25)[sp::real_p[StoreNumber()] >> sp::ch_p(',')],
                sp::space_p);
  // Exactly 25 numbers succeed: 24 do not match, and 26 leave text unread.
  return info.full;
}

CInstColourMatrix::CInstColourMatrix(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y) : CInst(s, p, sym, x, y) {
  for (int i = 0; i < 5; ++i) m_matrix.m[i][i] = 1.0f;
  m_output = m_matrix;
  AddToSynthList();  // the matrix is made from its text once a load has linked it
}

void CInstColourMatrix::Parse(int changeId) {
  const std::string text = Input(0) ? Input(0)->GetString(changeId) : std::string();
  m_success = ParseColourMatrixText(text);
  if (CInstOutput* o = Output(1)) o->Send(NewChangeId());
  // Values fill the matrix row by row, so the seventh number lands in m[1][1].
  std::memcpy(&m_matrix.m[0][0], ColourMatrixParseBuffer(), 25 * sizeof(float));
  m_output = m_matrix;
}

void CInstColourMatrix::L2R_TriggerId(int changeId, int in) {
  // New text on input 0 has no effect until input 1 is triggered.
  if (in == 1) Parse(changeId);
}

void CInstColourMatrix::Init() { Parse(NewChangeId()); }

CColourMatrix* CInstColourMatrix::R2L_GetColourMatrix(int, int) {
  // Copied afresh on each pull, because a receiver such as CInstColourMatrixSet writes into the
  // matrix it is given. m_matrix stays as parsed.
  m_output = m_matrix;
  return &m_output;
}

CColourMatrix* CInstColourMatrixSet::R2L_GetColourMatrix(int changeId, int) {
  CColourMatrix* m = Input(0) ? Input(0)->GetColourMatrix(changeId) : nullptr;
  if (!m) return nullptr;
  const int row = Input(1) ? Input(1)->GetInt(changeId) : 0;
  const int col = Input(2) ? Input(2)->GetInt(changeId) : 0;
  const float value = Input(3) ? Input(3)->GetFloat(changeId) : 0.0f;
  // Writes into the pulled matrix itself and passes the same pointer on. A row or column outside 0
  // to 4 leaves it unchanged.
  if (row >= 0 && row <= 4 && col >= 0 && col <= 4) m->m[row][col] = value;
  return m;
}
