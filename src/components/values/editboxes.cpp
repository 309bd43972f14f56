// Edit boxes: the string, integer and float value components that the user edits in place.
// The string box also offers its text, read as a small comma-separated notation, as an area,
// a colour, a pen, a font, a string format, a graph and float, int and string arrays, and
// shows incoming MIDI messages. The number boxes can also be dragged with the mouse in a
// zone at the right end of their edit area.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/symbol.h"
#include "compiler/code.h"
#include "compiler/var.h"
#include "components/values/editboxes.h"
#include "components/values/pinops.h"
#include "components/values/valuecommon.h"
#include "core/drawbase.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/midievent.h"
#include "core/mousemsg.h"
#include "core/synth.h"
#include "core/textsplit.h"
#include "modules/instcustom.h"
#include "modules/propbinding.h"
#include "platform/archive.h"
#include "platform/draw/draw.h"
#include "platform/keyboard.h"
#include "platform/text.h"

namespace values {

namespace {
// Parses the string box's text into drawing objects and gives the Int and Float boxes one shared
// template. A new value comes from an input trigger, typing, a bound panel, a mouse drag or, for
// the string box, MIDI. The box stores it, renews its shown text and passes the change on, though
// an open edit window is often refreshed instead. Triggers, panel messages and drags note their
// change id in m_lastSentId before sending, so that pulls and panel messages coming back with that
// id are not taken for new changes. Pulls answer from the stored value, renewed from the input
// only during a multi-send.
std::string Upper(std::string s) {
  return qv::ToUpper(s);  // ASCII only: keywords match under any locale
}
// A substring test, so a keyword is found inside a longer word or among several words in one
// field.
bool Has(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }
std::vector<std::string> SplitValue(const std::string& text) {
  std::vector<std::string> parts;
  SplitStringToArray(text, parts, ",", true, true);
  return parts;
}
}  // namespace

// The result is packed with the first part in the top byte: "(255:255:0:0)" gives 0xFFFF0000,
// opaque red. Colons separate the parts, which lets a colour stand as one field in the
// comma-separated pen text.
uint32_t ParseColourText(const std::string& text) {
  const std::string u = Upper(text);
  if (!u.empty() && u[0] == '(') {
    size_t b = u.find_first_not_of('(');
    size_t e = u.find_last_not_of(')');
    // Runs of brackets are stripped at both ends. For "()" the first character that is not '('
    // lies after the last that is not ')', so e < b and inner becomes empty instead of taking a
    // wrapped length.
    std::string inner = b == std::string::npos || e == std::string::npos || e < b ? "" : u.substr(b, e - b + 1);
    std::vector<std::string> parts;
    size_t p = 0;
    // Empty fields are kept and count as parts: "(255::0:0)" still has four. An empty inner text
    // yields one empty part, which the size test below rejects.
    for (;;) {
      size_t c = inner.find(':', p);
      parts.push_back(inner.substr(p, c == std::string::npos ? std::string::npos : c - p));
      if (c == std::string::npos) break;
      p = c + 1;
    }
    if (parts.size() != 4) return 0xFFFFFFFFu;
    uint32_t v = 0;
    for (const std::string& part : parts) {
      int32_t n = AtoiC(part);
      // Clamping keeps a part within its 8 bits, so 300 becomes 255 and cannot spill into the
      // neighbouring channel when shifted.
      n = n < 0 ? 0 : n > 255 ? 255 : n;
      v = (v << 8) | uint32_t(n);
    }
    return v;
  }
  static const struct {
    const char* name;
    uint32_t argb;
  } kNames[] = {{"BLACK", 0xFF000000u}, {"TBLACK", 0x80000000u}, {"WHITE", 0xFFFFFFFFu}, {"TWHITE", 0x80FFFFFFu},
                {"RED", 0xFFFF0000u},   {"TRED", 0x80FF0000u},   {"GREEN", 0xFF00FF00u}, {"TGREEN", 0x8000FF00u},
                {"BLUE", 0xFF0000FFu},  {"TBLUE", 0x800000FFu},  {"YELLOW", 0xFFFFFF00u},
                {"TYELLOW", 0x80FFFF00u}, {"GREY", 0xFF808080u}, {"TGREY", 0x80808080u}};
  // Names must match in full after upper-casing: "red" is found, but "RED " with a trailing space
  // falls through to white. The names with a leading T have the same colour at alpha 0x80.
  for (const auto& n : kNames)
    if (u == n.name) return n.argb;
  return 0xFFFFFFFFu;
}

void ParseAreaText(const std::string& text, float area[4]) {
  const std::string t = TrimWhiteC(text);
  area[0] = area[1] = area[2] = area[3] = 0;
  size_t p = 0;
  // A missing comma ends the loop early and sends the remaining text to the height: "1,2" gives x
  // 1 and height 2, with y and width left at 0.
  for (int k = 0; k < 3; ++k) {
    size_t c = t.find(',', p);
    if (c == std::string::npos) {
      area[3] = float(AtofC(t.substr(p)));
      return;
    }
    area[k] = float(AtofC(t.substr(p, c - p)));
    p = c + 1;
  }
  area[3] = float(AtofC(t.substr(p)));
}

// Outputs are cleared first, so fields that are absent read as 0. In the fields, a number wins,
// and words are looked for just when the number reads as 0.
void ParseFormatText(const std::string& text, int32_t& flags, int32_t& align, int32_t& lineAlign) {
  flags = align = lineAlign = 0;
  if (text.empty()) return;
  const std::vector<std::string> parts = SplitValue(text);
  if (parts.size() > 0) {
    flags = AtoiC(parts[0]);
    if (flags == 0) {
      const std::string u = Upper(parts[0]);
      // Words add up: "VERT NOWRAP" gives 2 + 4096 = 4098.
      flags = (Has(u, "RIGHTTO") ? 1 : 0) + (Has(u, "VERT") ? 2 : 0) + (Has(u, "NOWRAP") ? 4096 : 0);
    }
  }
  if (parts.size() > 1) {
    align = AtoiC(parts[1]);
    if (align == 0) {
      const std::string u = Upper(parts[1]);
      // "CENT" covers both CENTER and CENTRE and is tested first; text with none of the words
      // stays at 0, the near side.
      align = Has(u, "CENT") ? 1 : (Has(u, "RIGHT") || Has(u, "FAR")) ? 2 : 0;
    }
  }
  if (parts.size() > 2) {
    lineAlign = AtoiC(parts[2]);
    if (lineAlign == 0) {
      const std::string u = Upper(parts[2]);
      lineAlign = Has(u, "CENT") ? 1 : (Has(u, "BOTT") || Has(u, "DOWN") || Has(u, "FAR")) ? 2 : 0;
    }
  }
}

// The defaults are set before the text is looked at, so a caller gets a usable font description
// even from empty text. Face and size are taken together, which needs at least two parts.
void ParseFontText(const std::string& text, std::string& face, float& size, int32_t& style) {
  face = "Arial";
  size = 1;
  style = 0;
  if (text.empty()) return;
  const std::vector<std::string> parts = SplitValue(text);
  if (parts.size() >= 2) {
    face = parts[0];
    size = float(AtofC(parts[1]));
  }
  if (parts.size() >= 3) {
    style = AtoiC(parts[2]);
    if (style == 0) {
      const std::string u = Upper(parts[2]);
      // Style bits combine in the same way as the format flags: "bold italic" gives 1 + 2 = 3.
      style = (Has(u, "BOLD") ? 1 : 0) + (Has(u, "ITALIC") ? 2 : 0) + (Has(u, "UNDERLINE") ? 4 : 0) +
              (Has(u, "STRIKE") ? 8 : 0);
    }
  }
}

// Matches the whole part, unlike the substring tests above, because DASH is contained in DASHDOT.
// Unknown text gives 0, a solid line.
int ParseDashText(const std::string& part) {
  const std::string u = Upper(part);
  if (u == "1" || u == "DASH") return 1;
  if (u == "2" || u == "DOT") return 2;
  if (u == "3" || u == "DASHDOT") return 3;
  if (u == "4" || u == "DASHDOTDOT") return 4;
  return 0;
}

std::string MidiText(const MidiEvent& ev) {
  char b[96];
  // The status is compared without channel bits, since the channel comes in its own field. Other
  // statuses return an empty string, which the string box takes as a sign to keep its text.
  switch (ev.status) {
    case 128: std::snprintf(b, sizeof b, "NOTEOFF note=%d vel=%d ch=%d", ev.data1, ev.data2, ev.channel); break;
    case 144: std::snprintf(b, sizeof b, "NOTEON note=%d vel=%d ch=%d", ev.data1, ev.data2, ev.channel); break;
    case 176: std::snprintf(b, sizeof b, "CC data1=%d data2=%d ch=%d", ev.data1, ev.data2, ev.channel); break;
    case 192: std::snprintf(b, sizeof b, "PROGCHG data1=%d data2=%d ch=%d", ev.data1, ev.data2, ev.channel); break;
    case 208: std::snprintf(b, sizeof b, "ATOUCH data1=%d data2=%d ch=%d", ev.data1, ev.data2, ev.channel); break;
    case 224: std::snprintf(b, sizeof b, "PBEND bend=%d ch=%d", ev.data2, ev.channel); break;
    default: return {};
  }
  return b;
}

// Turns sideways mouse travel into the amount one vertical unit is worth. With ctrl the steps are
// whole powers of ten, one more for every 4 units.
double DragStep(bool isFloat, bool ctrl, double dx) {
  if (!isFloat) {
    if (dx <= 0) return 1;
    // For dx 9, trunc(9 / 4) = 2 gives a step of 100, where the line below gives 10^2.25, about
    // 178. The cap is reached at dx 20.
    if (ctrl) return std::min(std::pow(10.0, std::trunc(std::trunc(dx) / 4)), 100000.0);
    return std::min(std::pow(10.0, dx * 0.25), 100000.0);
  }
  if (ctrl) {
    const double n = std::trunc(std::trunc(dx) / 4);
    if (dx > 0) return std::min(std::pow(10.0, n), 100000.0);
    if (dx == 0) return 1;
    // Negative travel makes fine steps: dx -9 gives n = -2 and a step of 1 / 100 = 0.01. The cap
    // on the divisor stops the step from going below 0.000001.
    return 1.0 / std::min(std::pow(10.0, -n), 1000000.0);
  }
  if (dx > 0) return dx;
  if (dx == 0) return 0;
  // Without ctrl, leftward travel shrinks the step smoothly: dx -10 gives 0.1 and dx -20 gives
  // 0.01.
  return std::pow(10.0, -std::fabs(dx) / 10.0);
}

}  // namespace values

using values::PullFloat;
using values::PullInt;
using values::PullString;
using values::SendOn;

namespace {

// The edit base's binding, when it is bound to a panel.
CPropertyBinding* Bound(CInstEditBase* e) {
  // A link without a panel counts as unbound, so callers need just one null test before sending a
  // trigger.
  CPropertyBinding* b = e->GetPropertyLink();
  return b && b->m_pPanel ? b : nullptr;
}

// Whether the box lies in the module shown in the window.
bool InShownModule(CInst* c) {
  // True also guarantees that the synth is not null, which callers rely on when they use
  // GetSynth() without a test of their own.
  CSynth* s = c->GetSynth();
  return s && s->m_pCurrentModule && c->GetParent() == s->m_pCurrentModule;
}

// The boxes are registered under two type ids at the end of the file; 117 to 119 are the variable
// forms. For the string box, type 88 gives flag 0 and type 117 gives flag 1.
void SetVariableFlag(CInst* c, int typeId) {
  if (auto* e = dynamic_cast<CInstEditBase*>(c)) e->m_variableFlag = (typeId >= 117 && typeId <= 119) ? 1 : 0;
}

}  // namespace

// ---- Number boxes

template <class V>
class CInstEditNumber : public CInstEditBase {
 public:
  using CInstEditBase::CInstEditBase;
  // Selects the float or integer path inside code shared by both instantiations. The tests on it
  // are plain ifs, so both branches have to compile for either type.
  static constexpr bool kFloat = std::is_same_v<V, float>;

  void L2R_TriggerId(int id, int) override {
    // Set before the pull and the send, so that a pull of this box with the same id during the
    // send returns the value just stored.
    m_lastSentId = id;
    m_value = Pull(id);
    Format();
    AfterChange(id, true);
  }
  void SendValue() override {
    m_value = kFloat ? V(values::AtofC(m_text)) : V(values::AtoiC(m_text));
    Format();  // the box shows the number it read, not the letters typed
    // The bound panel is told before the base class does its own sending, and not at all while
    // sending is suppressed.
    if (!m_suppressSend)
      if (CPropertyBinding* b = Bound(this)) b->SendTrigger(NewChangeId(), 0);
    CInstEditBase::SendValue();
  }
  void OnPropertyTrigger(int id, int) override {
    CPropertyBinding* b = GetPropertyLink();
    // A message carrying the id this box last noted is its own change coming back through the
    // panel; dropping it ends the loop between box and panel.
    if (!b || id == m_lastSentId) return;
    m_lastSentId = id;
    m_value = kFloat ? V(b->PanelFloat(id)) : V(b->PanelInt(id));
    Format();
    // While the user has the edit window open, the new value goes to that window and the output
    // trigger is left out.
    if (m_pEditWindow) RefreshEditWindow();
    else SendOn(this, 0, id);
    if (InShownModule(this)) GetSynth()->InvalidateView(this);
  }
  // A float's display text may round it ("%g"): nine digits read back as the same float.
  std::string ValueText() override { return kFloat ? values::FormatFloatC(double(m_value), "%.9g") : m_text; }
  // The input is looked at once for a given id: a second pull with the same id returns the stored
  // value, so several readers in one pass agree and the chain upstream is not walked again.
  V Value(int id) {
    if (id != m_lastPullId) {
      m_lastPullId = id;
      // The engine's multi-send test comes before the input's link count: it is false on
      // most pulls and spares the walk the input's memory (both tests are plain reads).
      if (id != m_lastSentId && IsInsideMultiSend() && values::HasLinks(this, 0)) {
        m_value = Pull(id);
        Format();
      }
    }
    return m_value;
  }
  void SaveProperties(qv::CArchive& ar) override {
    CInstEditBase::SaveProperties(ar);
    ar << m_value;
  }
  void LoadProperties(qv::CArchive& ar, int v) override {
    CInstEditBase::LoadProperties(ar, v);
    ar >> m_value;
    // The text is made anew from the loaded number, replacing what the base class loaded.
    Format();
  }
  // The point comes in pixels of the parent's view, the drag zone is in grid squares.
  int GetPanelItemAt(float px, float py) override {
    // Pixels divided by the zoom give grid squares: 80 pixels at zoom 8 is square 10. Without a
    // parent, zoom 8 is assumed.
    const float z = GetParent() ? GetParent()->GetZoom() : 8.0f;
    return z > 0 && InDragZone(px / z, py / z) ? 0 : 1;
  }
  // The base drawing, then the drag zone: a raised square pair with an up and a down arrow.
  void DrawOverlay(qv::Graphics* g, float x, float y, float zoom) override {
    CInstEditBase::DrawOverlay(g, x, y, zoom);
    const CNamedArea* a = m_pSymbol ? m_pSymbol->FindNamedArea("editArea") : nullptr;
    if (!g || !a || zoom <= 0.0f) return;
    // The zone starts one grid square left of the text's right edge, the same place InDragZone
    // tests. Change both together, or the arrows and the clickable area drift apart.
    const float left = x + (float(a->m_x) + m_textWidth - 1.0f) * zoom, top = y + float(a->m_y) * zoom;
    const qv::RectF zone(left, top, zoom, 2.0f * zoom);
    qv::LinearGradientBrush fill(zone, qv::Color(0xFF808080u), qv::Color(0xFFE7E7E7u), 270.0f);
    g->FillRectangle(&fill, zone.X, zone.Y, zone.Width, zone.Height);
    qv::Pen outline(qv::Color(0xFF808080u), zoom / 8.0f);
    g->DrawRectangle(&outline, zone.X, zone.Y, zone.Width, zone.Height);
    const float cx = left + 0.5f * zoom, mid = top + zoom;
    // Draws two lines from just above and just below the middle towards the top and bottom, with
    // the arrowhead on the far end. The offsets dx and dy are in pixels and do not grow with the
    // zoom.
    auto arrow = [&](uint32_t colour, float dx, float dy) {
      qv::Pen pen(qv::Color(colour), 0.3f * zoom);
      pen.SetEndCap(qv::LineCapArrowAnchor);
      g->DrawLine(&pen, cx + dx, mid - 0.15f * zoom + dy, cx + dx, top + 0.35f * zoom + dy);
      g->DrawLine(&pen, cx + dx, mid + 0.15f * zoom + dy, cx + dx, top + 1.65f * zoom + dy);
    };
    // At small zooms a one-pixel relief would blur the arrows, so just the main pair is drawn.
    if (zoom > 5.0f) {
      arrow(0xFFFFFFFFu, -1.0f, -1.0f);  // highlight and shade for a raised look
      arrow(0xFFE1E1E1u, 1.0f, 1.0f);
    }
    arrow(m_dragging ? 0xFF008400u : 0xFF404040u, 0.0f, 0.0f);
  }
  // Stream data: one 16-byte slot (four lanes) per allocation pass, the value written into a
  // lane (the Int form on the first call of an initialisation pass only).
  void R2L_AllocateOffsets(int passId, int* pNextOffset, int) override {
    // Repeated calls in one pass keep the first offset, so readers share a single slot instead of
    // taking a new one at each call.
    if (passId == m_allocPass || !pNextOffset) return;
    m_allocPass = passId;
    m_offset = *pNextOffset;
    *pNextOffset += 16;
  }
  void R2L_InitData2(int passId, CSoundProcess* process, int lane, int) override {
    if (!kFloat) {
      if (passId == m_initPass) return;
      m_initPass = passId;
    }
    uint8_t* block = process && StreamHooks().GetProcessData ? StreamHooks().GetProcessData(process) : nullptr;
    if (!block || lane < 0 || lane > 3) return;
    const float v = float(m_value);
    // Lanes are 4 bytes apart, so lane 2 lands at m_offset + 8. The integer box stores its value
    // as a float too.
    std::memcpy(block + m_offset + 4 * lane, &v, 4);
  }
  int R2L_GetOffset(int) override { return m_offset; }
  void OnPanelEvent(CMouseMsg* ev) override {
    if (!ev) return;
    CSynth* s = GetSynth();
    switch (ev->m_kind) {
      case CMouseMsg::LeftDown:
        // A press is ignored during a drag or while something else holds the mouse capture, so two
        // drags cannot overlap.
        if (m_dragging || (s && s->m_pCaptureHolder)) return;
        if (InDragZone(ev->m_x, ev->m_y)) {
          if (s) s->CaptureMouse();
          m_dragging = true;
          m_step = 0;
          // The start value and position are kept because DragUpdate works out the value from them
          // afresh on each move; adding up small moves would gather rounding errors.
          m_startValue = m_value;
          m_startX = ev->m_x;
          m_startY = ev->m_y;
          ev->SetHandled();
        } else {
          CInstEditBase::OnPanelEvent(ev);
        }
        break;
      case CMouseMsg::MoveCaptured:
        if (m_dragging) DragUpdate(ev);
        break;
      case CMouseMsg::LeftUpCaptured:
        if (m_dragging) {
          // Cleared before the last update, so that the repaint it asks for draws the arrows in
          // their idle colour. The release position still counts towards the value.
          m_dragging = false;
          DragUpdate(ev);
        }
        break;
      default: break;
    }
  }

  V m_value = 0;
  int32_t m_lastPullId = -1;  // beside the value: a pull reads both
  bool m_dragging = false;
  // The step used by the latest drag update, kept so that shift can hold it.
  float m_step = 0;
  V m_startValue = 0;
  float m_startY = 0, m_startX = 0;

 protected:
  void Format() {
    char b[64];
    // "%g" shows six significant digits, so 1234567 appears as 1.23457e+06; the exact setting
    // shows eight.
    if (kFloat) std::snprintf(b, sizeof b, CoreSettings().displayExactFloats ? "%.8g" : "%g", double(m_value));
    else std::snprintf(b, sizeof b, "%d", int(m_value));
    m_text = b;
  }

 private:
  V Pull(int id) { return kFloat ? V(PullFloat(this, 0, id)) : V(PullInt(this, 0, id)); }
  void AfterChange(int id, bool repaint) {
    // With the edit window open neither the output nor the bound panel is triggered.
    if (m_pEditWindow) {
      RefreshEditWindow();
    } else {
      SendOn(this, 0, id);
      if (CPropertyBinding* b = Bound(this)) b->SendTrigger(id, 0);
    }
    if (repaint && InShownModule(this) && m_textWidth > 1.0f) RequestRepaint();
  }
  // (x, y): a point of the schematic or panel that holds the box, in grid squares, as the
  // mouse messages and the cursor query carry it.
  bool InDragZone(float x, float y) const {
    const CNamedArea* a = m_pSymbol ? m_pSymbol->FindNamedArea("editArea") : nullptr;
    if (!a) return false;
    // Moves the point from the holder's coordinates to the box's own. With an edit area at x 1 and
    // a text width of 6, the right edge is 7 and the zone covers 6 to 7.
    x -= float(m_x);
    y -= float(m_y);
    const float right = float(a->m_x) + m_textWidth;
    return x >= right - 1.0f && x <= right && y >= float(a->m_y) && y <= float(a->m_y + a->m_height);
  }
  void DragUpdate(CMouseMsg* ev) {
    // Scales the distance to what it would be at zoom 8, so the same hand movement has the same
    // effect at other zooms: 2 squares at zoom 16 count as 4.
    const double dx = double(ev->m_x - m_startX) * ev->m_zoom * 0.125;
    const double dy = double(ev->m_y - m_startY) * ev->m_zoom * 0.125;
    double step = 0;
    // Vertical travel of up to one unit is a dead zone: the step stays 0 and the value is the
    // start value again.
    if (std::fabs(dy) > 1) {
      // Shift reuses the step of the previous update, so sideways movement no longer changes it.
      // Otherwise the horizontal distance sets the step anew.
      step = qv::IsKeyDown(qv::VK_SHIFT) ? double(m_step) : values::DragStep(kFloat, qv::IsKeyDown(qv::VK_CONTROL), dx);
    }
    if (kFloat) {
      // Screen y grows downwards, so moving up raises the value: from 10, with dy -3.4 and step 2,
      // it becomes 10 + 3 * 2 = 16.
      m_value = V(double(m_startValue) - std::trunc(dy) * step);
    } else {
      const double delta = std::trunc(std::trunc(dy) * step - 0.5);
      // The subtraction is done unsigned because signed overflow is undefined in C++; near the
      // limits of int32 it wraps around instead.
      m_value = V(int32_t(uint32_t(int32_t(m_startValue)) - uint32_t(values::FloatToInt32(delta))));
    }
    m_step = float(step);
    Format();
    if (CSynth* s = GetSynth()) s->InvalidateView(this);
    const int id = NewChangeId();
    // Noted before the sends below, as in L2R_TriggerId, so that this box recognises its own id
    // when it returns.
    m_lastSentId = id;
    SendOn(this, 0, id);
    if (CPropertyBinding* b = Bound(this)) b->SendTrigger(id, 0);
    ev->SetHandled();
  }
  int32_t m_allocPass = -1, m_initPass = -1, m_offset = 0;
};

class CInstEditInt : public CInstEditNumber<int32_t> {
 public:
  using CInstEditNumber::CInstEditNumber;
  int32_t R2L_GetInt(int id, int) override { return Value(id); }
  std::string GetTypeName() override { return "Int"; }
  std::string GetHelpText() override { return "Integer data component"; }
};

class CInstEditFloat : public CInstEditNumber<float> {
 public:
  using CInstEditNumber::CInstEditNumber;
  float R2L_GetFloat(int id, int) override { return Value(id); }
  std::string GetTypeName() override { return "Float"; }
  std::string GetHelpText() override { return "Floating point data component"; }
};
// Its float answer (Value) also runs inside the flat plans of chains (core/hopplan.h).
[[maybe_unused]] static const bool editFloatBoxRole =
    RegisterFloatBoxRole(typeid(CInstEditFloat), [](CInst* c) {
      // The cast relies on the registration under the exact type CInstEditFloat. The pointers lead
      // into the box itself and are valid just as long as it lives.
      auto* box = static_cast<CInstEditFloat*>(c);
      return FloatBoxFields{&box->m_value, &box->m_lastPullId, &box->m_lastSentId};
    });

// ---- String box

class CInstEditString : public CInstEditBase {
 public:
  using CInstEditBase::CInstEditBase;

  void L2R_TriggerId(int id, int) override {
    m_lastSentId = id;
    // The value goes through SetValue, which marks the cached arrays as stale; the shown text is
    // then copied from it.
    SetValue(PullString(this, 0, id));
    m_text = m_value;
    if (m_pEditWindow) {
      RefreshEditWindow();
    } else {
      SendOn(this, 0, id);
      if (CPropertyBinding* b = Bound(this)) b->SendTrigger(id, 0);
    }
    if (InShownModule(this) && m_textWidth > 1.0f) RequestRepaint();
  }
  void SendValue() override {
    SetValue(m_text);
    if (!m_suppressSend)
      if (CPropertyBinding* b = Bound(this)) b->SendTrigger(NewChangeId(), 0);
    CInstEditBase::SendValue();
  }
  void OnPropertyTrigger(int id, int) override {
    CPropertyBinding* b = GetPropertyLink();
    if (!b || id == m_lastSentId) return;
    m_lastSentId = id;
    SetValue(b->PanelString(id));
    m_text = m_value;
    if (m_pEditWindow) RefreshEditWindow();
    else SendOn(this, 0, id);
    if (InShownModule(this)) GetSynth()->InvalidateView(this);
  }
  void L2R_Midi(int id, const MidiEvent& ev, int) override {
    const std::string t = values::MidiText(ev);
    // A message with no text form leaves the value as it is, yet the trigger below still goes out.
    if (!t.empty()) {
      m_text = t;
      SetValue(t);
    }
    if (m_pEditWindow) RefreshEditWindow();
    else SendOn(this, 0, id);
    if (InShownModule(this)) GetSynth()->InvalidateView(this);
  }
  std::string R2L_GetString(int id, int, void* code) override {
    // A pull on behalf of a code object asks for the text of the code variable this box
    // stands for: at the box's variable index (the edit boxes before it in its module) plus
    // the object's first position.
    if (code) {
      const auto* c = static_cast<const CCode*>(code);
      // Added in 64 bits, so that the sum cannot overflow before the range test. A position
      // outside the variables gives the text "null".
      const int64_t at = int64_t(m_secondFlag) + c->m_firstVarPosition;
      return at >= 0 && at < int64_t(c->Vars().size()) ? c->Vars()[size_t(at)]->GetString() : "null";
    }
    if (id != m_lastPullId) {
      m_lastPullId = id;
      // The same once-per-id rule as Value in the number boxes: the input is read when the id is
      // new, is not the box's own, and a multi-send is running.
      if (id != m_lastSentId && IsInsideMultiSend() && values::HasLinks(this, 0)) {
        SetValue(PullString(this, 0, id));
        m_text = m_value;
      }
    }
    return m_value;
  }
  float* R2L_GetArea(int id, int out) override {
    // Parsed anew at each pull into a member array, so the returned pointer shows the latest pull
    // and not a private copy.
    values::ParseAreaText(R2L_GetString(id, out, nullptr), m_area);
    return m_area;
  }
  uint32_t* R2L_GetColor(int id, int out) override {
    m_colour = values::ParseColourText(R2L_GetString(id, out, nullptr));
    return &m_colour;
  }
  qv::Pen* R2L_GetPen(int id, float zoom, int out) override {
    const std::string t = R2L_GetString(id, out, nullptr);
    float width = 0.2f * zoom;
    int dash = 0;
    if (!t.empty()) {
      const std::vector<std::string> parts = Split(t);
      // "RED,0.5,DOT" at zoom 8 gives a red dotted pen 4 pixels wide. With empty text the pen
      // keeps the last colour parsed, since m_colour is shared with R2L_GetColor.
      if (parts.size() > 0) m_colour = values::ParseColourText(parts[0]);
      if (parts.size() > 1) width = float(values::AtofC(parts[1])) * zoom;
      if (parts.size() > 2) dash = values::ParseDashText(parts[2]);
    }
    // Replacing the pen destroys the one handed out before, so callers must not keep the pointer
    // past the next pull. The font and the string format work the same way.
    m_pen = std::make_unique<qv::Pen>(qv::Color(m_colour), width);
    m_pen->SetDashStyle(static_cast<qv::DashStyle>(dash));
    return m_pen.get();
  }
  qv::Font* R2L_GetFont(int id, float scale, int out) override {
    std::string face;
    float size = 1;
    int32_t style = 0;
    values::ParseFontText(R2L_GetString(id, out, nullptr), face, size, style);
    m_font = std::make_unique<qv::Font>(face, size * scale, style, qv::UnitPixel);
    return m_font.get();
  }
  qv::StringFormat* R2L_GetStringFormat(int id, int out) override {
    int32_t flags = 0, align = 0, lineAlign = 0;
    values::ParseFormatText(R2L_GetString(id, out, nullptr), flags, align, lineAlign);
    m_format = std::make_unique<qv::StringFormat>(flags);
    m_format->SetAlignment(static_cast<qv::StringAlignment>(align));
    m_format->SetLineAlignment(static_cast<qv::StringAlignment>(lineAlign));
    return m_format.get();
  }
  CFloatBuffer* R2L_GetGraph(int id, int out) override {
    // The old buffer goes first, so an earlier pointer is dead even when the text is empty and
    // null is returned.
    m_graph.reset();
    const std::string text = R2L_GetString(id, out, nullptr);  // the text as the string pull has it
    if (text.empty()) return nullptr;
    const std::vector<std::string> parts = Split(text);
    m_graph = std::make_unique<CFloatBuffer>();
    m_graph->Allocate(int(parts.size()));
    for (size_t k = 0; k < parts.size(); ++k) m_graph->m_pData[k] = float(values::AtofC(parts[k]));
    return m_graph.get();
  }
  CFloatArray* R2L_GetFloatArray(int, int) override {
    // Built on demand from the stored value and kept until SetValue or a load marks it stale, so
    // repeated pulls cost no parsing. Empty text gives null instead of an empty array.
    if (m_floatDirty) {
      m_floatDirty = false;
      m_floats.reset();
      if (!m_value.empty()) {
        m_floats = std::make_unique<CFloatArray>();
        for (const std::string& p : Split(m_value)) m_floats->push_back(float(values::AtofC(p)));
      }
    }
    return m_floats.get();
  }
  CIntArray* R2L_GetIntArray(int, int) override {
    if (m_intDirty) {
      m_intDirty = false;
      m_ints.reset();
      if (!m_value.empty()) {
        m_ints = std::make_unique<CIntArray>();
        for (const std::string& p : Split(m_value)) m_ints->push_back(values::AtoiC(p));
      }
    }
    return m_ints.get();
  }
  CStringArray* R2L_GetStringArray(int, int) override {
    // The array kinds have separate flags because they are pulled separately: rebuilding one must
    // not make another look fresh.
    if (m_stringDirty) {
      m_stringDirty = false;
      m_strings.reset();
      if (!m_value.empty()) m_strings = std::make_unique<CStringArray>(Split(m_value));
    }
    return m_strings.get();
  }
  void SaveProperties(qv::CArchive& ar) override {
    CInstEditBase::SaveProperties(ar);
    ar.WriteString(m_value);
  }
  void LoadProperties(qv::CArchive& ar, int v) override {
    CInstEditBase::LoadProperties(ar, v);
    m_value = ar.ReadString();
    m_text = m_value;
    // The value was assigned directly, bypassing SetValue, so the flags must be raised here or
    // arrays from before the load would still be handed out.
    m_floatDirty = m_intDirty = m_stringDirty = true;
  }
  // Asked by its module for string variables: list is a std::vector<CRefVarBase*>*, to which
  // a box with the variable flag appends a new variable holding its value (owned by the list).
  void TreeVisitB(QvWord list) override {
    if (!m_variableFlag || !list) return;
    reinterpret_cast<std::vector<CRefVarBase*>*>(list)->push_back(new CRefVarString(m_value));
  }
  std::string GetTypeName() override { return "String"; }
  std::string GetHelpText() override { return "Text string data component"; }

  std::string m_value;

 private:
  static std::vector<std::string> Split(const std::string& t) {
    std::vector<std::string> parts;
    SplitStringToArray(t, parts, ",", true, true);
    return parts;
  }
  void SetValue(const std::string& t) {
    // An unchanged text keeps the arrays already built, along with the pointers callers got to
    // them.
    if (t == m_value) return;
    m_value = t;
    m_floatDirty = m_intDirty = m_stringDirty = true;
  }
  float m_area[4] = {0, 0, 0, 0};
  uint32_t m_colour = 0xFF000000u;
  std::unique_ptr<qv::Pen> m_pen;
  std::unique_ptr<qv::Font> m_font;
  std::unique_ptr<qv::StringFormat> m_format;
  std::unique_ptr<CFloatBuffer> m_graph;
  std::unique_ptr<CFloatArray> m_floats;
  std::unique_ptr<CIntArray> m_ints;
  std::unique_ptr<CStringArray> m_strings;
  // True from the start, so that the first pull builds its array.
  bool m_floatDirty = true, m_intDirty = true, m_stringDirty = true;
  int32_t m_lastPullId = -1;
};

static const ComponentRegistrar regEditString("CInstEditString", {88, 117}, &ConstructComponent<CInstEditString>,
                                              &SetVariableFlag);
static const ComponentRegistrar regEditFloat("CInstEditFloat", {11, 118}, &ConstructComponent<CInstEditFloat>,
                                             &SetVariableFlag);
static const ComponentRegistrar regEditInt("CInstEditInt", {29, 119}, &ConstructComponent<CInstEditInt>,
                                           &SetVariableFlag);
