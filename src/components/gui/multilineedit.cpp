/*
 * Holds a block of text that can be edited in place and read by other components as many types.
 * CInstMultiLineEdit owns the text and two CMultiLineEditWnd objects, one that opens a native
 * window and one that draws into the symbol. Text arrives from typing, a trigger, MIDI, a property
 * edit or loading; SetText then passes it to the renderer and marks the three list caches stale,
 * while loading does the same by hand. Typed pulls parse the text on demand, and the pointers they
 * return belong to the component. The editor copy is not updated by SetText, so callers refresh it
 * themselves.
 */
#include "components/gui/multilineedit.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>

#include "core/drawhelpers.h"
#include "core/editnotify.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/midievent.h"
#include "core/mousemsg.h"
#include "core/synth.h"
#include "core/textsplit.h"
#include "modules/instcustom.h"
#include "platform/archive.h"
#include "platform/draw/draw.h"
#include "platform/editml.h"
#include "platform/text.h"

QV_REGISTER_COMPONENT(CInstMultiLineEdit, 236);

namespace {

std::string Upper(std::string s) {
  return qv::ToUpper(s);  // ASCII only: keywords match under any locale
}

bool Contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// Lines of a text (CR LF or LF ends a line); a text has at least one line.
std::vector<std::string> Lines(const std::string& text) {
  // Starting with one empty line gives even an empty text a line, which keeps LineCount at 1 or
  // more. "a\n" makes two lines, the second one empty.
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The CR of a CR LF pair is dropped and the LF then ends the line. A CR on its own stays in
    // the line as a character.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n') {
      lines.emplace_back();
      continue;
    }
    lines.back() += c;
  }
  return lines;
}

// A size from the text: finite, positive and bounded (a hostile text draws nothing huge).
float SaneSize(double v, float fallback, float most) {
  // Text that atof cannot read gives 0, so it ends up at the fallback along with negative,
  // infinite and NaN values.
  if (!std::isfinite(v) || v <= 0) return fallback;
  return static_cast<float>(std::min(v, static_cast<double>(most)));
}

// An integer read from the start of a text (as atoi), held to the 32-bit range.
int32_t ToInt(const std::string& s) {
  // strtoll saturates on overflow and the clamp then narrows the result, so a very long number
  // gives INT32_MAX instead of wrapping. Text without a leading number gives 0, which the parsers
  // below take as a cue to look for words.
  const long long n = std::strtoll(s.c_str(), nullptr, 10);
  return static_cast<int32_t>(std::min<long long>(std::max<long long>(n, INT32_MIN), INT32_MAX));
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Editor and renderer

CMultiLineEditWnd::CMultiLineEditWnd(CInstMultiLineEdit* owner) : m_pOwner(owner) {}

CMultiLineEditWnd::~CMultiLineEditWnd() {
  if (m_pWindow) m_pWindow->Close();
}

int CMultiLineEditWnd::FontHeight(float zoom) {
  // Zoom 8 gives trunc(16.5) = 16 pixels. The result stays between 1 and 4096, and DrawInto relies
  // on the lower bound because it divides by this height.
  const double h = std::trunc(static_cast<double>(zoom) * 2 + 0.5);
  if (!std::isfinite(h) || h < 1) return 1;
  return static_cast<int>(std::min(h, 4096.0));
}

void CMultiLineEditWnd::SetText(const std::string& text) {
  m_text = text;
  if (m_pWindow) m_pWindow->SetText(text);
}

std::string CMultiLineEditWnd::GetText() const {
  // While the window is open its contents win, as m_text may lag behind what it shows. Once it is
  // closed, the copy saved by EndEdit answers.
  return (m_pWindow && m_pWindow->IsOpen()) ? m_pWindow->Text() : m_text;
}

int CMultiLineEditWnd::FirstLine() const {
  return (m_pWindow && m_pWindow->IsOpen()) ? m_pWindow->FirstVisibleLine() : m_firstLine;
}

void CMultiLineEditWnd::ScrollTo(int line) {
  m_firstLine = std::max(0, std::min(line, LineCount() - 1));
  if (m_pWindow) m_pWindow->ScrollToLine(m_firstLine);
}

int CMultiLineEditWnd::LineCount() const { return static_cast<int>(Lines(GetText()).size()); }

bool CMultiLineEditWnd::IsOpen() const { return m_pWindow && m_pWindow->IsOpen(); }

bool CMultiLineEditWnd::Open(int left, int top, int right, int bottom, float zoom) {
  m_openRect[0] = left;
  m_openRect[1] = top;
  m_openRect[2] = right;
  m_openRect[3] = bottom;
  // The window object is made once and reused for later openings. Its callbacks capture this
  // object's address, which is why the class cannot be copied.
  if (!m_pWindow) {
    qv::MultiLineEditWindow::Callbacks cb;
    cb.changed = [this] {
      m_text = m_pWindow->Text();
      if (m_pOwner) m_pOwner->OnTextChanged();
    };
    // Only Tab counts as accepted, which the owner passes on as a move to the next edit. Another
    // end key still hands over the text, without that move.
    cb.endKey = [this](int key) { EndEdit(key == qv::MultiLineEditWindow::kTab, false); };
    cb.focusLost = [this] { EndEdit(false, false); };
    cb.pressedOutside = [this] { EndEdit(false, true); };
    // Copy is a command after which the owner hears of the text, as in the code editor.
    cb.copied = [this] {
      m_text = m_pWindow->Text();
      if (m_pOwner) m_pOwner->OnTextChanged();
    };
    m_pWindow = std::make_unique<qv::MultiLineEditWindow>(std::move(cb), true);
    // A void pointer forgets its type, so the cast goes through CInst first. Whoever reads m_owner
    // must cast it back to CInst and not to the derived class.
    m_pWindow->m_owner = static_cast<void*>(static_cast<CInst*>(m_pOwner));
  }
  m_pWindow->SetFont("Courier New", FontHeight(zoom));
  m_pWindow->SetText(m_text);
  m_pWindow->ScrollToLine(m_firstLine);
  // Kept as the old text for the change notice that EndEdit sends, so an edit is compared with the
  // state at opening and not with the last keystroke.
  m_textAtOpen = m_text;
  m_ending = false;
  return m_pWindow->Open(left, top, std::max(1, right - left), std::max(1, bottom - top));
}

void CMultiLineEditWnd::EndEdit(bool accepted, bool clickedOutside) {
  if (!IsOpen()) return;
  const std::string text = m_pWindow->Text();
  if (m_ending) return;
  // Notifying the owner or closing the window can bring a focus loss, which calls EndEdit again.
  // The flag makes that inner call return, so one edit is reported once.
  m_ending = true;
  m_text = text;
  // The scroll position is read while the window is still open; after the close, FirstLine answers
  // from this copy.
  m_firstLine = m_pWindow->FirstVisibleLine();
  if (m_pOwner) m_pOwner->NotifyTextChange(m_textAtOpen, text, accepted, clickedOutside);
  // Closed, not destroyed: this may run inside one of the window's own notifications.
  if (m_pWindow) m_pWindow->Close();
  m_ending = false;
}

void CMultiLineEditWnd::DrawInto(qv::Graphics* g, float left, float top, float right, float bottom, float zoom) {
  if (IsOpen() || !g) return;
  const int h = FontHeight(zoom);
  const std::vector<std::string> lines = Lines(m_text);
  // The lines that fit are counted over the whole text area; the text itself stands where the
  // open editor's view does, inset from the area (left and top by 1.5, right and bottom by 0.5).
  const int fit = std::max(0, static_cast<int>((bottom - top) / static_cast<float>(h)));
  const int count = static_cast<int>(lines.size());
  // Set before the early return for a tiny area, because DrawOverlay reads the flag right after
  // this call. An area 112 pixels high at zoom 8 fits 112 / 16 = 7 lines, so a 10-line text
  // scrolled to the top has 3 below.
  m_moreBelow = (m_firstLine + fit) < count;
  m_linesBelow = std::max(0, count - (m_firstLine + fit));
  left = std::trunc(left + 1.5f);
  top = std::trunc(top + 1.5f);
  right = std::trunc(right - 0.5f);
  bottom = std::trunc(bottom - 0.5f);
  if (!(right > left) || !(bottom > top)) return;
  qv::Region saved;
  g->GetClip(&saved);
  g->IntersectClip(qv::RectF(left, top, right - left, bottom - top));
  qv::Font font = qv::Font::FromCellHeight("Courier New", static_cast<float>(h));
  qv::SolidBrush ink(qv::Color(0xFF000000u));
  // Using "<=" draws one row more than fits, so a partly visible last line shows and the clip cuts
  // it off.
  for (int i = m_firstLine, row = 0; i < count && row <= fit; ++i, ++row)
    if (!lines[size_t(i)].empty())
      g->DrawString(lines[size_t(i)], &font, qv::PointF(left, top + static_cast<float>(row * h)), &ink);
  g->SetClip(&saved);
}

// ------------------------------------------------------------------------------------------
// The text component

CInstMultiLineEdit::CInstMultiLineEdit(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y)
    : CInst(c, p, s, x, y),
      m_pEditor(std::make_unique<CMultiLineEditWnd>(this)),
      m_pRenderer(std::make_unique<CMultiLineEditWnd>(this)) {
  PlaceOutputs();
}

CInstMultiLineEdit::~CInstMultiLineEdit() { Stop(); }

bool CInstMultiLineEdit::IsShown() {
  CSynth* s = GetSynth();
  return s && GetParent() && GetParent() == s->m_pCurrentModule;
}

void CInstMultiLineEdit::RequestRefresh() {
  CSynth* s = GetSynth();
  if (!s) return;
  // During MIDI delivery the view is not invalidated here. The component joins the edit clients
  // instead, and CommitEdit repaints and takes it off the list. m_registered prevents a second
  // entry when several changes come before that.
  if (CSynth::IsMidiDelivery()) {
    if (!m_registered && s->m_pClientLists) {
      s->m_pClientLists->AddEditClient(this);
      m_registered = 1;
    }
    return;
  }
  s->InvalidateView(this);
}

void CInstMultiLineEdit::SetText(const std::string& text) {
  // An equal text leaves the caches and the renderer as they are. Callers that send on the output
  // do so regardless of this early return.
  if (text == m_text) return;
  m_text = text;
  m_floatsDirty = m_intsDirty = m_stringsDirty = 1;
  m_pRenderer->SetText(text);
}

void CInstMultiLineEdit::PlaceOutputs() {
  // The outputs sit 2 squares past the text width, so a width of 10 gives 12. The offset is stored
  // in a byte, hence the limit of 255 before the cast.
  const float x = std::trunc(m_width + 2);
  for (int i = 0; i < GetOutputCount(); ++i) {
    m_outputs[i]->SetIndex(i);
    m_outputs[i]->m_xOffset = static_cast<uint8_t>(std::min(std::max(x, 0.0f), 255.0f));
  }
}

void CInstMultiLineEdit::SetPanelSize(float w, float h) {
  if (!std::isfinite(w) || !std::isfinite(h)) return;
  // The panel size includes a border of 4 across and 2 down, so a panel 14 wide gives a text width
  // of 10. Sizes that are not finite leave the old size in place.
  m_width = std::min(std::max(w - 4, 1.0f), 255.0f);
  m_height = std::min(std::max(h - 2, 2.0f), 255.0f);
  PlaceOutputs();
}

void CInstMultiLineEdit::GetRect(int& left, int& top, int& width, int& height, float z) {
  left = static_cast<int>(z * (m_x - 1));
  top = static_cast<int>(z * (m_y - 1));
  width = static_cast<int>(z * (m_width + 4));
  height = static_cast<int>(z * (m_height + 2));
}

bool CInstMultiLineEdit::PanelHitTest(float x, float y) {
  // Matches the white box, which Draw places one square right of m_x and level with m_y. The right
  // and bottom edges are outside: at width 10, x runs from 1 up to but not including 11.
  return x >= 1 && x < 1 + m_width && y >= 0 && y < m_height;
}

void CInstMultiLineEdit::Draw(qv::Graphics* g, float z, CInst*, const float*) {
  if (!g) return;
  DrawOverlay(g, z * m_x, z * (m_y - 1), z);
  DrawLabelTag(g, 0x80FFFFFFu, m_caption, z * m_x, z * (m_y - 1.5f), 1.1f * z, m_width * z);
}

void CInstMultiLineEdit::DrawOverlay(qv::Graphics* g, float x, float y, float z) {
  // Written as a negated test so that NaN is refused too; the zoom is a divisor below.
  if (!g || !(z > 0.0f)) return;
  const float W = m_width, H = m_height;
  const uint32_t shadow = 0x80808080u, body = 0xFF006000u, white = 0xFFFFFFFFu;
  qv::SolidBrush shadowBrush{qv::Color(shadow)};
  g->FillRectangle(&shadowBrush, x + 0.4f * z, y + z, (W + 2) * z, (H + 0.8f) * z);
  // The pin helpers take grid positions, so the pixel origin is divided back. Draw passes z * m_x
  // and z * (m_y - 1), which come out as m_x and m_y.
  DrawPinShadows(g, z, x / z, y / z + 1);
  qv::SolidBrush bodyBrush{qv::Color(body)};
  g->FillRectangle(&bodyBrush, x, y + 0.6f * z, (W + 2) * z, (H + 0.8f) * z);
  DrawPins(g, z, x / z, y / z + 1);
  qv::SolidBrush whiteBrush{qv::Color(white)};
  const float bx = x + z, by = y + z;
  g->FillRectangle(&whiteBrush, bx, by, W * z, H * z);
  m_pRenderer->DrawInto(g, bx, by, bx + W * z, by + H * z, z);
  if (!GetSynth() || !m_showArrows) return;
  qv::Pen outline(qv::Color(0xFF808080u), 0.2f * z);
  outline.SetStartCap(qv::LineCapRound);
  outline.SetEndCap(qv::LineCapRound);
  const float s = 0.625f * z, right = bx + W * z - 0.5f * z, left = right - s;
  auto triangle = [&](qv::PointF a, qv::PointF b, qv::PointF c) {
    qv::PointF pts[3] = {a, b, c};
    g->FillPolygon(&whiteBrush, pts, 3);
    g->DrawPolygon(&outline, pts, 3);
  };
  // MoreBelow is set by the DrawInto call above, so the arrows have to come after it. They would
  // otherwise show the state of the previous drawing.
  if (m_pRenderer->MoreBelow()) {
    const float tip = by + H * z - 0.5f * z;
    triangle(qv::PointF(left, tip - s), qv::PointF(right, tip - s), qv::PointF(left + s / 2, tip));
  }
  if (m_pRenderer->CanScrollUp()) {
    const float tip = by + 0.5f * z;
    triangle(qv::PointF(left, tip + s), qv::PointF(right, tip + s), qv::PointF(left + s / 2, tip));
  }
}

void CInstMultiLineEdit::EditorRect(int& l, int& t, int& r, int& b) {
  float z = 8.0f, ox = 0, oy = 0;
  if (CInstCustom* m = GetParent()) {
    z = m->GetZoom();
    ox = m->m_viewX;
    oy = m->m_viewY;
  }
  const float L = (m_x + 1) * z - ox, T = m_y * z - oy;
  // The same insets as in DrawInto, so the text does not shift when the editor opens. At zoom 8
  // with m_x = 5, width 10 and no view offset, L is 48, which gives l = 49 and r = 127.
  l = static_cast<int>(std::trunc(L + 1.5f));
  t = static_cast<int>(std::trunc(T + 1.5f));
  r = static_cast<int>(std::trunc(L + m_width * z - 0.5f));
  b = static_cast<int>(std::trunc(T + m_height * z - 0.5f));
}

void CInstMultiLineEdit::OpenEditor() {
  if (m_pEditor->IsOpen()) return;
  int l, t, r, b;
  EditorRect(l, t, r, b);
  float z = GetParent() ? GetParent()->GetZoom() : 8.0f;
  // The editor stands over the view window: its client pixels taken to the screen.
  CSynth* s = GetSynth();
  if (s && s->m_pView) {
    int x0 = l, y0 = t;
    if (s->m_pView->ClientToScreen(x0, y0)) {
      // The right and bottom edges move first, because the offset is the difference from the old l
      // and t. If the conversion fails, the client pixels are used as they are.
      r += x0 - l;
      b += y0 - t;
      l = x0;
      t = y0;
    }
  }
  // Text first, then scroll, since ScrollTo limits the line by the text the editor holds. Open
  // then passes both to the window.
  m_pEditor->SetText(m_text);
  m_pEditor->ScrollTo(m_savedFirstLine);
  m_pEditor->Open(l, t, r, b, z);
}

void CInstMultiLineEdit::OnPanelEvent(CMouseMsg* ev) {
  if (!ev || ev->m_kind != CMouseMsg::LeftDown) return;
  ev->SetHandled();
  OpenEditor();
}

void CInstMultiLineEdit::OnTextChanged() {
  // The editor is the source of this change, so the text is not written back to it. The output
  // fires under a new change id, even when the text is the same, as after a copy.
  SetText(m_pEditor->GetText());
  if (GetSynth())
    if (CInstOutput* o = Output(0)) o->Send(NewChangeId());
}

void CInstMultiLineEdit::NotifyTextChange(const std::string& oldText, const std::string& newText, bool tab,
                                          bool press) {
  // Saved before the checks below, so the next OpenEditor returns to this line even when there is
  // no view to notify.
  m_savedFirstLine = m_pEditor->FirstLine();
  CSynth* s = GetSynth();
  if (!s || !s->m_pView) return;
  CEditChangeNotify n;
  n.window = m_pEditor.get();
  n.id = CEditChangeNotify::kMultiLine;
  n.code = 1;
  n.component = this;
  n.oldText = oldText;
  n.newText = newText;
  n.nextEdit = tab ? 1 : 0;
  n.replayPress = press ? 1 : 0;
  s->m_pView->NotifyEditChange(n);
}

void CInstMultiLineEdit::L2R_TriggerId(int changeId, int in) {
  if (in != 0) return;
  CInstInput* input = Input(0);
  // A missing input empties the text. The incoming change id is passed on to the output, which
  // keeps the whole chain part of one change.
  SetText(input ? input->GetString(changeId) : std::string());
  m_pEditor->SetText(m_text);
  m_pEditor->ScrollTo(0);
  m_pRenderer->ScrollTo(0);
  if (CInstOutput* o = Output(0)) o->Send(changeId);
  if (IsShown()) RequestRefresh();
}

void CInstMultiLineEdit::L2R_Midi(int changeId, const MidiEvent& ev, int) {
  char text[128];
  const int d1 = ev.data1, d2 = ev.data2, ch = ev.channel;
  switch (ev.status) {
    case 128: std::snprintf(text, sizeof text, "NOTEOFF note=%d vel=%d ch=%d", d1, d2, ch); break;
    case 144: std::snprintf(text, sizeof text, "NOTEON note=%d vel=%d ch=%d", d1, d2, ch); break;
    case 176: std::snprintf(text, sizeof text, "CC data1=%d data2=%d ch=%d", d1, d2, ch); break;
    case 192: std::snprintf(text, sizeof text, "PROGCHG data1=%d data2=%d ch=%d", d1, d2, ch); break;
    case 208: std::snprintf(text, sizeof text, "ATOUCH data1=%d data2=%d ch=%d", d1, d2, ch); break;
    case 224: std::snprintf(text, sizeof text, "PBEND bend=%d ch=%d", d2, ch); break;
    // A status not listed, such as 160, returns before SetText, so the text stays and nothing is
    // sent.
    default: return;
  }
  SetText(text);
  if (m_pEditor->IsOpen()) m_pEditor->SetText(m_text);
  else if (CInstOutput* o = Output(0)) o->Send(changeId);
  if (IsShown())
    if (CSynth* s = GetSynth()) s->InvalidateView(this);
}

// A fresh array is allocated on each call and no pointer to it is kept here, so the caller has to
// delete it.
CStringArray* CInstMultiLineEdit::GetData() { return new CStringArray{m_text}; }

void CInstMultiLineEdit::ApplyPropertyValue(const std::vector<std::string>& args) {
  if (args.empty()) return;
  SetText(args[0]);
  m_pEditor->SetText(m_text);
  if (CInstOutput* o = Output(0)) o->Send(NewChangeId());
}

void CInstMultiLineEdit::CommitEdit() {
  CSynth* s = GetSynth();
  if (!s) return;
  if (IsShown()) s->InvalidateView(this);
  if (s->m_pClientLists) s->m_pClientLists->RemoveEditClient(this);
  m_registered = 0;
}

void CInstMultiLineEdit::Stop() {
  // Calling this twice does nothing the second time. The destructor relies on it to take the
  // component off the client list, which would otherwise keep a pointer to a destroyed object.
  if (!m_registered) return;
  if (CSynth* s = GetSynth(); s && s->m_pClientLists) s->m_pClientLists->RemoveEditClient(this);
  m_registered = 0;
}

void CInstMultiLineEdit::SaveProperties(qv::CArchive& ar) { ar << m_width << m_height << m_text; }

void CInstMultiLineEdit::LoadProperties(qv::CArchive& ar, int) {
  float w = 0, h = 0;
  std::string text;
  ar >> w >> h >> text;
  m_width = std::isfinite(w) ? w : 10.0f;
  m_height = std::isfinite(h) ? h : 14.0f;
  m_text = text;
  m_pEditor->SetText(text);
  m_pRenderer->SetText(text);
  // Adds the border that SetPanelSize takes off again, so a loaded width of 10 stays 10 while the
  // limits are applied and the outputs are placed.
  SetPanelSize(m_width + 4, m_height + 2);
  m_floatsDirty = m_intsDirty = m_stringsDirty = 1;
}

// ------------------------------------------------------------------------------------------
// Parsing

std::vector<std::string> CInstMultiLineEdit::Pieces(const std::string& text) {
  std::vector<std::string> pieces;
  SplitStringToArray(text, pieces, ",", false, true);
  return pieces;
}

uint32_t CInstMultiLineEdit::ParseColour(const std::string& text) {
  auto argb = [](int a, int r, int g, int b) {
    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
  };
  std::string t = Upper(TrimWhiteC(text));
  // Bracketed colours are alpha, red, green, blue: "(128:255:0:0)" gives 0x80FF0000. Each part is
  // held to 0..255, and a count other than four gives opaque white, as an unknown name does.
  if (!t.empty() && t[0] == '(') {
    size_t a = t.find_first_not_of('(');
    t = a == std::string::npos ? std::string() : t.substr(a);
    size_t b = t.find_last_not_of(')');
    t = b == std::string::npos ? std::string() : t.substr(0, b + 1);
    std::vector<std::string> parts;
    SplitStringToArray(t, parts, ":", false, false);
    if (parts.size() != 4) return 0xFFFFFFFFu;
    int v[4];
    for (int i = 0; i < 4; ++i) {
      long n = std::strtol(parts[size_t(i)].c_str(), nullptr, 10);
      v[i] = n < 1 ? 0 : n > 254 ? 255 : int(n);
    }
    return argb(v[0], v[1], v[2], v[3]);
  }
  struct Named {
    const char* name;
    int a, r, g, b;
  };
  static const Named kNames[] = {
      {"BLACK", 255, 0, 0, 0},      {"TBLACK", 128, 0, 0, 0},       {"WHITE", 255, 255, 255, 255},
      {"TWHITE", 128, 255, 255, 255}, {"RED", 255, 255, 0, 0},       {"TRED", 128, 255, 0, 0},
      {"GREEN", 255, 0, 255, 0},    {"TGREEN", 128, 0, 255, 0},     {"BLUE", 255, 0, 0, 255},
      {"TBLUE", 128, 0, 0, 255},    {"YELLOW", 255, 255, 255, 0},   {"TYELLOW", 128, 255, 255, 0},
      {"GREY", 255, 128, 128, 128}, {"TGREY", 128, 128, 128, 128},
  };
  for (const Named& n : kNames)
    if (t == n.name) return argb(n.a, n.r, n.g, n.b);
  return 0xFFFFFFFFu;
}

int CInstMultiLineEdit::ParseFontStyle(const std::string& piece) {
  const int n = ToInt(piece);
  // A number other than 0 is taken as the style bits directly. Otherwise the words are added up,
  // so "Bold Italic" gives 1 + 2 = 3.
  if (n != 0) return n;
  const std::string u = Upper(piece);
  return (Contains(u, "BOLD") ? 1 : 0) + (Contains(u, "ITALIC") ? 2 : 0) + (Contains(u, "UNDERLINE") ? 4 : 0) +
         (Contains(u, "STRIKE") ? 8 : 0);
}

bool CInstMultiLineEdit::R2L_GetBoolean(int, int) {
  const std::string u = Upper(m_text);
  // The whole text has to match, with case ignored but spaces kept. "on" is true, while "1" and "
  // yes" are false.
  return u == "TRUE" || u == "YES" || u == "T" || u == "Y" || u == "ON";
}

float* CInstMultiLineEdit::R2L_GetArea(int, int) {
  const std::string t = TrimWhiteC(m_text);
  std::string parts[4];
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    if (start > t.size()) break;
    // The fourth part takes the rest of the text, and atof stops at a further comma. Missing parts
    // read as 0, so "10,20" gives 10, 20, 0, 0.
    size_t comma = i < 3 ? t.find(',', start) : std::string::npos;
    parts[i] = t.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (comma == std::string::npos) {
      start = t.size() + 1;
      break;
    }
    start = comma + 1;
  }
  for (int i = 0; i < 4; ++i) m_area[i] = static_cast<float>(std::atof(parts[i].c_str()));
  return m_area;
}

uint32_t* CInstMultiLineEdit::R2L_GetColor(int, int) {
  m_colour = ParseColour(m_text);
  return &m_colour;
}

qv::Pen* CInstMultiLineEdit::R2L_GetPen(int, float zoom, int) {
  const std::vector<std::string> p = Pieces(m_text);
  const uint32_t colour = p.empty() ? 0xFF000000u : ParseColour(p[0]);
  const float z = SaneSize(zoom, 1.0f, 1e4f);
  // "RED,2,DASH" at zoom 8 gives a pen 16 pixels wide. With no width piece it is 0.2 squares, or
  // 1.6 pixels; a width that cannot be read gives 0.
  const float width = p.size() > 1 ? SaneSize(std::atof(p[1].c_str()), 0.0f, 1000.0f) * z : 0.2f * z;
  int dash = 0;
  if (p.size() > 2) {
    const std::string u = Upper(p[2]);
    if (u == "1" || u == "DASH") dash = 1;
    else if (u == "2" || u == "DOT") dash = 2;
    else if (u == "3" || u == "DASHDOT") dash = 3;
    else if (u == "4" || u == "DASHDOTDOT") dash = 4;
  }
  // Replaces the pen of the previous pull and destroys it, so a caller must not keep the pointer
  // across pulls. The font and string format below behave the same way.
  m_pPen = std::make_unique<qv::Pen>(qv::Color(colour), width);
  m_pPen->SetDashStyle(static_cast<qv::DashStyle>(dash));
  return m_pPen.get();
}

qv::Font* CInstMultiLineEdit::R2L_GetFont(int, float zoom, int) {
  const std::vector<std::string> p = Pieces(m_text);
  std::string family = "Arial";
  float size = 1.0f;
  // The family is used only together with a size. A lone family name falls back to Arial at size
  // 1.
  if (p.size() >= 2) {
    family = p[0];
    size = SaneSize(std::atof(p[1].c_str()), 1.0f, 1000.0f);
  }
  // The mask keeps the four style bits that ParseFontStyle can build from words, so a typed 17
  // becomes 1.
  const int style = p.size() > 2 ? ParseFontStyle(p[2]) & 15 : 0;
  const float z = SaneSize(zoom, 1.0f, 1e4f);
  m_pFont = std::make_unique<qv::Font>(family, std::min(size * z, 4096.0f), style, qv::UnitPixel);
  return m_pFont.get();
}

qv::StringFormat* CInstMultiLineEdit::R2L_GetStringFormat(int, int) {
  const std::vector<std::string> p = Pieces(m_text);
  auto piece = [&](size_t i) { return i < p.size() ? p[i] : std::string(); };
  // Each of the three pieces may be a number or words, and a number other than 0 wins.
  // "NOWRAP,CENTRE,BOTTOM" gives flags 4096, alignment 1 and line alignment 2.
  int flags = ToInt(piece(0));
  if (flags == 0) {
    const std::string u = Upper(piece(0));
    flags = (Contains(u, "RIGHTTO") ? 1 : 0) + (Contains(u, "VERT") ? 2 : 0) + (Contains(u, "NOWRAP") ? 4096 : 0);
  }
  int h = ToInt(piece(1));
  if (h == 0) {
    const std::string u = Upper(piece(1));
    h = Contains(u, "CENT") ? 1 : (Contains(u, "RIGHT") || Contains(u, "FAR")) ? 2 : 0;
  }
  int v = ToInt(piece(2));
  if (v == 0) {
    const std::string u = Upper(piece(2));
    v = Contains(u, "CENT") ? 1 : (Contains(u, "BOTT") || Contains(u, "DOWN") || Contains(u, "FAR")) ? 2 : 0;
  }
  m_pFormat = std::make_unique<qv::StringFormat>(flags);
  m_pFormat->SetAlignment(static_cast<qv::StringAlignment>(std::min(std::max(h, 0), 2)));
  m_pFormat->SetLineAlignment(static_cast<qv::StringAlignment>(std::min(std::max(v, 0), 2)));
  return m_pFormat.get();
}

CFloatBuffer* CInstMultiLineEdit::R2L_GetGraph(int, int) {
  const std::vector<std::string> p = Pieces(m_text);
  if (p.empty()) {
    m_pGraph.reset();
    return nullptr;
  }
  auto g = std::make_unique<CFloatBuffer>();
  g->Allocate(static_cast<int>(p.size()));
  g->m_count = static_cast<int>(p.size());
  for (size_t i = 0; i < p.size(); ++i) g->m_pData[i] = static_cast<float>(std::atof(p[i].c_str()));
  // The new buffer is filled before it takes the place of the old one, whose pointer is then
  // invalid.
  m_pGraph = std::move(g);
  return m_pGraph.get();
}

CFloatArray* CInstMultiLineEdit::R2L_GetFloatArray(int, int) {
  // Parsed again only after the text has changed. The address returned stays the same for the
  // component's life, but the contents are rebuilt on the next pull after an edit.
  if (m_floatsDirty) {
    m_floats.clear();
    for (const std::string& s : Pieces(m_text)) m_floats.push_back(static_cast<float>(std::atof(s.c_str())));
    m_floatsDirty = 0;
  }
  return &m_floats;
}

CIntArray* CInstMultiLineEdit::R2L_GetIntArray(int, int) {
  // Each list has its own flag because pulling one does not fill the others. A shared flag would
  // leave the other two stale.
  if (m_intsDirty) {
    m_ints.clear();
    for (const std::string& s : Pieces(m_text)) m_ints.push_back(ToInt(s));
    m_intsDirty = 0;
  }
  return &m_ints;
}

CStringArray* CInstMultiLineEdit::R2L_GetStringArray(int, int) {
  if (m_stringsDirty) {
    m_strings = Pieces(m_text);
    m_stringsDirty = 0;
  }
  return &m_strings;
}
