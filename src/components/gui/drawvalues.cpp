/*
 * Turns numbers, text and areas from a component's inputs into drawing values: pens, fonts, string
 * formats and areas held as x, y, width and height. Values are worked out on demand: a change
 * trigger mainly passes a change id to the outputs, while the R2L getters read the inputs at the
 * moment they are called. Getters that return a pointer hand out the component's own storage,
 * which the next call replaces. The Parse functions accept a number or keywords and fall back to a
 * default for text they do not recognise.
 */
#include "components/gui/drawvalues.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "platform/draw/draw.h"
#include "platform/text.h"

QV_REGISTER_COMPONENT(CInstPen, 214);
QV_REGISTER_COMPONENT(CInstFont, 215);
QV_REGISTER_COMPONENT(CInstStringFormat, 216);
QV_REGISTER_COMPONENT(CInstFloatToArea, 54);
QV_REGISTER_COMPONENT(CInstAreaToFloat, 130);
QV_REGISTER_COMPONENT(CInstTSwitchArea, 129);
QV_REGISTER_COMPONENT(CInstAreaAdd, 133);
QV_REGISTER_COMPONENT(CInstPixelToGrid, 424);
QV_REGISTER_COMPONENT(CInstPixelToGridArea, 425);
QV_REGISTER_COMPONENT(CInstGridToPixel, 422);
QV_REGISTER_COMPONENT(CInstGridToPixelArea, 423);
QV_REGISTER_COMPONENT(CInstViewSize, 421);
QV_REGISTER_COMPONENT(CInstViewArea, 420);
QV_REGISTER_COMPONENT(CInstSystemFonts, 443);

namespace {

// Pixels per grid square at zoom 100 %.
constexpr float kPixelsPerSquare = 8.0f;

std::string Upper(std::string s) {
  return qv::ToUpper(s);  // ASCII only: keywords match under any locale
}

bool Has(const std::string& s, const char* word) { return s.find(word) != std::string::npos; }

// The text's leading integer (0 when there is none, as atoi reads it).
int LeadingInt(const std::string& s) { return std::atoi(s.c_str()); }

void Forward(CInst* c, int changeId) {
  if (CInstOutput* o = c->Output(0)) o->Send(changeId);
}

// The casts to unsigned char matter: std::isspace is undefined for negative values, which bytes
// above 127 can be as plain char.
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

}  // namespace

// Compares the whole text, unlike the keyword searches below, since "DASHDOT" also contains "DASH"
// and "DOT". Case is ignored, and anything unknown gives a solid line.
int ParsePenDashStyle(const std::string& text) {
  if (text.empty()) return qv::DashStyleSolid;
  const std::string u = Upper(text);
  if (u == "1" || u == "DASH") return qv::DashStyleDash;
  if (u == "2" || u == "DOT") return qv::DashStyleDot;
  if (u == "3" || u == "DASHDOT") return qv::DashStyleDashDot;
  if (u == "4" || u == "DASHDOTDOT") return qv::DashStyleDashDotDot;
  return qv::DashStyleSolid;
}

// A leading non-zero integer is taken as the style bits themselves; otherwise the keywords found
// are added up, so "bold italic" gives 1 + 2 = 3. A text of "0" falls through to the keywords and
// ends as 0 too.
int ParseFontStyle(const std::string& text) {
  if (text.empty()) return 0;
  if (int n = LeadingInt(text)) return n;
  const std::string u = Upper(text);
  int style = 0;
  if (Has(u, "BOLD")) style += 1;
  if (Has(u, "ITALIC")) style += 2;
  if (Has(u, "UNDERLINE")) style += 4;
  if (Has(u, "STRIKE")) style += 8;
  return style;
}

int ParseStringFormatFlags(const std::string& text) {
  if (text.empty()) return 0;
  if (int n = LeadingInt(text)) return n;
  const std::string u = Upper(text);
  // Keywords combine here as well: "righttoleft nowrap" gives 1 + 4096 = 4097.
  int flags = Has(u, "RIGHTTO") ? 1 : 0;
  if (Has(u, "VERT")) flags += 2;
  if (Has(u, "NOWRAP")) flags += 4096;
  return flags;
}

int ParseHorizontalAlignment(const std::string& text) {
  if (text.empty()) return 0;
  if (int n = LeadingInt(text)) return n;
  const std::string u = Upper(text);
  // The short stem matches both "center" and "centre"; text with no known keyword, "left"
  // included, gives 0.
  if (Has(u, "CENT")) return 1;
  if (Has(u, "RIGHT") || Has(u, "FAR")) return 2;
  return 0;
}

int ParseVerticalAlignment(const std::string& text) {
  if (text.empty()) return 0;
  if (int n = LeadingInt(text)) return n;
  const std::string u = Upper(text);
  if (Has(u, "CENT")) return 1;
  // "FAR" means the far edge on either axis: right in the horizontal parser, bottom here.
  if (Has(u, "BOTT") || Has(u, "DOWN") || Has(u, "FAR")) return 2;
  return 0;
}

// Returns the requested family if installed, else the first installed one of `alternatives`, else
// "Arial" without checking for it. Names must match exactly, including case; alternatives are
// trimmed first, the request is not.
std::string ResolveFontRequest(const std::string& request, const std::string& alternatives) {
  const std::vector<std::string> installed = qv::InstalledFontCollection().FamilyNames();
  auto isInstalled = [&](const std::string& n) {
    return std::find(installed.begin(), installed.end(), n) != installed.end();
  };
  if (isInstalled(request)) return request;
  std::string item;
  auto tryItem = [&](const std::string& raw) {
    const std::string t = Trim(raw);
    return !t.empty() && isInstalled(t) ? t : std::string();
  };
  for (char c : alternatives) {
    // Commas and line breaks both separate names. The empty item between a carriage return and its
    // line feed is rejected by tryItem.
    if (c == ',' || c == '\n' || c == '\r') {
      std::string r = tryItem(item);
      if (!r.empty()) return r;
      item.clear();
    } else {
      item += c;
    }
  }
  // The last name has no separator after it, so the loop has not tried it yet.
  std::string r = tryItem(item);
  return r.empty() ? std::string("Arial") : r;
}

// ------------------------------------------------------------------------------------------
// Pen, Font, String format

CInstPen::~CInstPen() { delete m_pPen; }

std::string CInstPen::GetHelpText() {
  return "Creates a Pen for drawing lines from a colour, a thickness in grid squares and a style: solid, dash, dot, "
         "dashdot or dashdotdot";
}

qv::Pen* CInstPen::R2L_GetPen(int changeId, float zoom, int) {
  CInstInput* in0 = Input(0);
  const uint32_t* c = in0 ? in0->GetColour(changeId) : nullptr;
  // Opaque black stands in when there is no colour.
  const uint32_t argb = c ? *c : 0xFF000000u;
  const float t = Input(1) ? Input(1)->GetFloat(changeId) : 0.0f;
  float width = t * zoom;
  // Zero, negative and NaN thicknesses all fail the test and become a fifth of a grid square: at
  // zoom 8 a thickness of 0.5 gives 4 pixels and 0 gives 1.6.
  if (!(width > 0)) width = 0.2f * zoom;
  const int dash = ParsePenDashStyle(Input(2) ? Input(2)->GetString(changeId) : std::string());
  // The pen from the previous call dies here, so a caller must not keep the pointer across calls.
  delete m_pPen;
  m_pPen = new qv::Pen(qv::Color(argb), width);
  m_pPen->SetDashStyle(qv::DashStyle(dash));
  return m_pPen;
}

void CInstPen::L2R_TriggerId(int changeId, int) { Forward(this, changeId); }

CInstFont::~CInstFont() { delete m_pFont; }

std::string CInstFont::GetHelpText() {
  return "Creates a Font from a typeface (eg. Arial), a size in grid squares and a style: bold, italic, underline, "
         "strike. Alternative typefaces are used when the first is not installed";
}

qv::Font* CInstFont::R2L_GetFont(int changeId, float zoom, int) {
  std::string request = Input(0) ? Input(0)->GetString(changeId) : std::string();
  // An empty request keeps the family in use.
  if (request.empty()) request = m_family;
  // Listing the installed fonts is skipped while the request equals the current family. A request
  // that was replaced by an alternative differs from it and is resolved again on each call.
  if (request != m_family)
    m_family = ResolveFontRequest(request, Input(3) ? Input(3)->GetString(changeId) : std::string());
  const float s = Input(1) ? Input(1)->GetFloat(changeId) : 0.0f;
  float size = s * zoom;
  // A size that is not positive becomes one grid square.
  if (!(size > 0)) size = zoom;
  const int style = ParseFontStyle(Input(2) ? Input(2)->GetString(changeId) : std::string());
  delete m_pFont;
  // The size already includes the zoom, so the unit must be pixels.
  m_pFont = new qv::Font(m_family, size, style, qv::UnitPixel);
  return m_pFont;
}

void CInstFont::L2R_TriggerId(int changeId, int) { Forward(this, changeId); }

CInstStringFormat::~CInstStringFormat() { delete m_pFormat; }

std::string CInstStringFormat::GetHelpText() {
  return "Creates a StringFormat: style flags (righttoleft, nowrap, vertical), horizontal alignment (left, centre, "
         "right) and vertical alignment (top, centre, bottom)";
}

qv::StringFormat* CInstStringFormat::R2L_GetStringFormat(int changeId, int) {
  auto text = [&](int i) { return Input(i) ? Input(i)->GetString(changeId) : std::string(); };
  const int flags = ParseStringFormatFlags(text(0));
  const int h = ParseHorizontalAlignment(text(1));
  const int v = ParseVerticalAlignment(text(2));
  // As with pens and fonts, the earlier object ends here and the component owns the new one.
  delete m_pFormat;
  m_pFormat = new qv::StringFormat(flags);
  m_pFormat->SetAlignment(qv::StringAlignment(h));
  m_pFormat->SetLineAlignment(qv::StringAlignment(v));
  return m_pFormat;
}

void CInstStringFormat::L2R_TriggerId(int changeId, int) { Forward(this, changeId); }

// ------------------------------------------------------------------------------------------
// Areas

float* CInstFloatToArea::R2L_GetArea(int changeId, int) {
  // Inputs that do not exist count as 0. The returned array is the member itself and changes with
  // the next call.
  for (int i = 0; i < 4; ++i) m_area[i] = Input(i) ? Input(i)->GetFloat(changeId) : 0.0f;
  return m_area;
}

void CInstFloatToArea::L2R_TriggerId(int changeId, int) { Forward(this, changeId); }

// Without an area at the input, the last values stay and continue to be reported.
void CInstAreaToFloat::Sample(int changeId) {
  if (const float* a = Input(0) ? Input(0)->GetArea(changeId) : nullptr) std::copy(a, a + 4, m_area);
}

float CInstAreaToFloat::R2L_GetFloat(int changeId, int out) {
  Sample(changeId);
  return out >= 0 && out < 4 ? m_area[out] : 0.0f;
}

int32_t CInstAreaToFloat::R2L_GetInt(int changeId, int out) {
  const float v = R2L_GetFloat(changeId, out);
  // Converting a float outside the int range is undefined, so such values, NaN and infinities give
  // 0. Others lose their fraction: 3.9 becomes 3 and -3.9 becomes -3.
  return std::isfinite(v) && std::fabs(v) < 2.1e9f ? static_cast<int32_t>(v) : 0;
}

void CInstAreaToFloat::L2R_TriggerId(int changeId, int) {
  Sample(changeId);
  for (int i = 0; i < 4; ++i)
    if (CInstOutput* o = Output(i)) o->Send(changeId);
}

void CInstTSwitchArea::L2R_TriggerId(int changeId, int in) {
  // Only input 1 samples the area; a change arriving at input 0 is neither stored nor passed on.
  if (in != 1) return;
  if (const float* a = Input(0) ? Input(0)->GetArea(changeId) : nullptr) std::copy(a, a + 4, m_area);
  // Renewing works on a copy, and the outputs are sent that id instead of the one that came in.
  int id = changeId;
  RenewChangeId(id);
  Forward(this, id);
}

// Gives the smallest area that holds both inputs. One missing input yields the other unchanged;
// with both missing the result is null, so callers must check.
float* CInstAreaAdd::R2L_GetArea(int changeId, int) {
  const float* a = Input(0) ? Input(0)->GetArea(changeId) : nullptr;
  const float* b = Input(1) ? Input(1)->GetArea(changeId) : nullptr;
  if (!a && !b) return nullptr;
  if (!a || !b) {
    std::copy(a ? a : b, (a ? a : b) + 4, m_area);
    return m_area;
  }
  // Sizes cannot be compared directly, so the far edges are built first: 0,0,4,2 and 3,1,5,4 have
  // edges 8 and 5 and give 0,0,8,5.
  const float x = std::min(a[0], b[0]), y = std::min(a[1], b[1]);
  const float r = std::max(a[0] + a[2], b[0] + b[2]), bo = std::max(a[1] + a[3], b[1] + b[3]);
  m_area[0] = x;
  m_area[1] = y;
  m_area[2] = r - x;
  m_area[3] = bo - y;
  return m_area;
}

void CInstAreaAdd::L2R_TriggerId(int changeId, int) {
  // One change can arrive through both inputs; the remembered id lets it pass on once.
  if (IsNewChangeId(changeId, m_lastId)) Forward(this, changeId);
}

CInstUnitConvert::CInstUnitConvert(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y, bool toGrid, bool area)
    : CInst(s, p, sym, x, y), m_toGrid(toGrid), m_isArea(area) {}

std::string CInstUnitConvert::GetHelpText() {
  if (m_toGrid)
    return m_isArea ? "Converts from an Area in pixels to an Area in grid squares"
                    : "Converts from a Float in pixels to a Float in grid squares";
  return m_isArea ? "Converts from an Area in grid squares to an Area in pixels"
                  : "Converts from a Float in grid squares to a Float in pixels";
}

float CInstUnitConvert::R2L_GetFloat(int changeId, int) {
  const float v = Input(0) ? Input(0)->GetFloat(changeId) : 0.0f;
  // The factor is that of 100 % zoom, whatever the current zoom: 20 pixels are 2.5 squares.
  return m_toGrid ? v / kPixelsPerSquare : v * kPixelsPerSquare;
}

float* CInstUnitConvert::R2L_GetArea(int changeId, int) {
  const float* a = Input(0) ? Input(0)->GetArea(changeId) : nullptr;
  // A missing area gives four zeros here, not null as in CInstAreaAdd.
  for (int i = 0; i < 4; ++i)
    m_area[i] = a ? (m_toGrid ? a[i] / kPixelsPerSquare : a[i] * kPixelsPerSquare) : 0.0f;
  return m_area;
}

void CInstUnitConvert::L2R_TriggerId(int changeId, int) {
  if (IsNewChangeId(changeId, m_lastId)) Forward(this, changeId);
}

float CInstViewSize::R2L_GetFloat(int changeId, int out) {
  const float* a = Input(0) ? Input(0)->GetViewArea(changeId) : nullptr;
  if (!a) return 0.0f;
  // Output 0 is the width and output 1 the height of the view area.
  return out == 0 ? a[2] : out == 1 ? a[3] : 0.0f;
}

void CInstViewSize::L2R_ViewAreaChanged(QvWord, int) {
  // Each output is sent under a fresh id of its own, as this notification brings none.
  if (CInstOutput* o = Output(0)) o->Send(NewChangeId());
  if (CInstOutput* o = Output(1)) o->Send(NewChangeId());
}

float* CInstViewArea::R2L_GetArea(int changeId, int) {
  const float* a = Input(0) ? Input(0)->GetViewArea(changeId) : nullptr;
  // Null is passed on when there is no view area; otherwise the caller gets a copy held in this
  // component.
  if (!a) return nullptr;
  std::copy(a, a + 4, m_area);
  return m_area;
}

void CInstViewArea::L2R_ViewAreaChanged(QvWord, int) { Forward(this, NewChangeId()); }

// ------------------------------------------------------------------------------------------
// System fonts

CInstSystemFonts::CInstSystemFonts(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y) : CInst(s, p, sym, x, y) {
  Refresh();
}

void CInstSystemFonts::Refresh() { m_fonts = qv::InstalledFontCollection().FamilyNames(); }

std::string CInstSystemFonts::R2L_GetString(int, int out, void*) {
  // Only output 1 carries text: one family per line, with a line break after the last as well.
  if (out != 1) return {};
  if (m_fonts.empty()) Refresh();
  std::string s;
  for (const std::string& f : m_fonts) s += f + "\r\n";
  return s;
}

void CInstSystemFonts::L2R_TriggerId(int changeId, int) {
  // The list is read anew before the outputs are sent, so a receiver that asks at once sees the
  // current fonts.
  Refresh();
  for (int i = 0; i < 3; ++i)
    if (CInstOutput* o = Output(i)) o->Send(changeId);
}
