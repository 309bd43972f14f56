#include "components/code/codeeditwnd.h"

#include <algorithm>
#include <cmath>

#include "compiler/userasm.h"
#include "components/code/codeedit.h"
#include "platform/draw/draw.h"
#include "platform/editml.h"

namespace {

// Lines of a text: a CR and the character after it end a line (CR LF); a text has at least
// one line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      lines.emplace_back();
      ++i;
      continue;
    }
    if (text[i] == '\n') {
      lines.emplace_back();
      continue;
    }
    lines.back() += text[i];
  }
  return lines;
}

// The text with every LF that no CR precedes written as CR LF: the line ends the colouring
// cuts lines at (a text typed or stored with LF line ends colours line by line as well).
std::string CrLfText(const std::string& text) {
  if (text.find('\n') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace

CCodeEditWnd::CCodeEditWnd(CInstCodeEdit* owner) : m_pOwner(owner) {}

CCodeEditWnd::~CCodeEditWnd() { Drop(); }

int CCodeEditWnd::FontHeight(float zoom) {
  const double h = std::trunc(static_cast<double>(zoom) * 2 + 0.5);
  if (!std::isfinite(h) || h < 1) return 1;
  return static_cast<int>(std::min(h, 4096.0));
}

void CCodeEditWnd::SetText(const std::string& text, bool recolour) {
  m_text = text;
  if (m_pWindow) m_pWindow->SetText(text);
  if (recolour) Recolour();
}

std::string CCodeEditWnd::GetText() const { return (m_pWindow && m_pWindow->IsOpen()) ? m_pWindow->Text() : m_text; }

void CCodeEditWnd::Recolour() {
  if (!m_colour) return;
  m_lineSpans.clear();
  const std::string text = CrLfText(GetText());
  std::vector<CFormat> spans;
  switch (m_pOwner ? m_pOwner->Mode() : 1) {
    case 0: {
      int32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
      LabelNames labels;
      LabelOffsets offsets;
      MeasureCode(text, &s0, &s1, &s2, &s3, &labels, &offsets);
      ColourAsmCode(text, &spans, &labels, &offsets);
      break;
    }
    case 2: ColourDspCode(text, &spans); break;
    case 3: ColourEventCode(text, &spans); break;
    default: break;
  }
  m_lineSpans = qv::colour::BuildTextLineSpans(text, spans);
  ApplyRunsToWindow();
}

void CCodeEditWnd::ApplyRunsToWindow() {
  if (!m_pWindow) return;
  std::vector<std::vector<qv::MultiLineEditWindow::ColourRun>> lines;
  lines.reserve(m_lineSpans.size());
  for (const auto& runs : m_lineSpans) {
    lines.emplace_back();
    for (const auto& r : runs) lines.back().push_back({r.first, r.last, r.colour});
  }
  m_pWindow->SetLineColours(lines);
}

int CCodeEditWnd::FirstLine() const {
  return (m_pWindow && m_pWindow->IsOpen()) ? m_pWindow->FirstVisibleLine() : m_firstLine;
}

int CCodeEditWnd::LineCount() const { return static_cast<int>(Lines(GetText()).size()); }

void CCodeEditWnd::ScrollTo(int line) {
  m_firstLine = std::max(0, std::min(line, LineCount() - 1));
  if (m_pWindow) m_pWindow->ScrollToLine(m_firstLine);
}

void CCodeEditWnd::Wheel(int delta) { ScrollTo(FirstLine() + (delta <= 0 ? 3 : -3)); }

bool CCodeEditWnd::IsOpen() const { return m_pWindow && m_pWindow->IsOpen(); }

bool CCodeEditWnd::Open(int left, int top, int right, int bottom, float zoom) {
  m_openRect[0] = left;
  m_openRect[1] = top;
  m_openRect[2] = right;
  m_openRect[3] = bottom;
  if (!m_pWindow) {
    qv::MultiLineEditWindow::Callbacks cb;
    cb.changed = [this] {
      m_text = m_pWindow->Text();
      if (m_pOwner) m_pOwner->OnEditorChange();
    };
    cb.endKey = [this](int key) { EndEdit(key == qv::MultiLineEditWindow::kTab, false); };
    cb.focusLost = [this] { EndEdit(false, false); };
    cb.pressedOutside = [this] { EndEdit(false, true); };
    // Copy is a command after which the owner hears of the text, as after any edit.
    cb.copied = [this] {
      m_text = m_pWindow->Text();
      if (m_pOwner) m_pOwner->OnEditorChange();
    };
    cb.wheel = [this](int delta) { Wheel(delta); };
    m_pWindow = std::make_unique<qv::MultiLineEditWindow>(std::move(cb), true);
    m_pWindow->SetKind("code");
    // While open the editor holds the pointer: a press anywhere else ends the edit.
    m_pWindow->SetHoldsCapture(true);
    m_pWindow->m_owner = static_cast<void*>(static_cast<CInst*>(m_pOwner));
  }
  m_pWindow->SetFont("Courier New", FontHeight(zoom));
  m_pWindow->SetText(m_text);
  m_pWindow->ScrollToLine(m_firstLine);
  m_textAtOpen = m_text;
  m_ending = false;
  const bool ok = m_pWindow->Open(left, top, std::max(1, right - left), std::max(1, bottom - top));
  ApplyRunsToWindow();
  return ok;
}

void CCodeEditWnd::EndEdit(bool accepted, bool clickedOutside) {
  if (!IsOpen()) return;
  const std::string text = m_pWindow->Text();
  if (m_ending) return;
  m_ending = true;
  m_text = text;
  m_firstLine = m_pWindow->FirstVisibleLine();
  if (m_pOwner) m_pOwner->SetTextFromEditor(m_textAtOpen, text, accepted, clickedOutside);
  // Closed, not destroyed here: this runs inside the window's own handlers (the platform
  // window deletes its widget later).
  if (m_pWindow) m_pWindow->Close();
  m_ending = false;
  // The face under the closed window shows again.
  if (m_pOwner) m_pOwner->RedrawFace();
}

void CCodeEditWnd::Drop() {
  if (m_pWindow) m_pWindow->Close();
}

void CCodeEditWnd::DrawInto(qv::Graphics* g, float left, float top, float right, float bottom, float zoom) {
  if (IsOpen() || !g) return;
  const int h = FontHeight(zoom);
  const std::vector<std::string> lines = Lines(m_text);
  // The lines that fit are counted over the whole text area; the text itself stands where the
  // open editor's view does, inset from the area (left and top by 1.5, right and bottom by 0.5).
  const int fit = std::max(0, static_cast<int>((bottom - top) / static_cast<float>(h)));
  const int count = static_cast<int>(lines.size());
  m_moreBelow = (m_firstLine + fit) < count;
  left = std::trunc(left + 1.5f);
  top = std::trunc(top + 1.5f);
  right = std::trunc(right - 0.5f);
  bottom = std::trunc(bottom - 0.5f);
  if (!(right > left) || !(bottom > top)) return;
  qv::Region saved;
  g->GetClip(&saved);
  g->IntersectClip(qv::RectF(left, top, right - left, bottom - top));
  qv::Font font = qv::Font::FromCellHeight("Courier New", static_cast<float>(h));
  // One advance of the fixed-pitch font, from the difference of two measured widths.
  qv::RectF a, b;
  g->MeasureString(std::string(10, 'M'), &font, qv::PointF(0, 0), nullptr, &a);
  g->MeasureString(std::string(20, 'M'), &font, qv::PointF(0, 0), nullptr, &b);
  const float advance = (b.Width - a.Width) / 10.0f;
  for (int i = m_firstLine, row = 0; i < count && row <= fit; ++i, ++row) {
    const std::string& line = lines[size_t(i)];
    if (line.empty()) continue;
    const float y = top + static_cast<float>(row * h);
    if (i >= int(m_lineSpans.size())) {
      qv::SolidBrush ink(qv::Color(0xFF000000u));
      g->DrawString(line, &font, qv::PointF(left, y), &ink);
      continue;
    }
    for (const auto& r : m_lineSpans[size_t(i)]) {
      if (r.first >= int(line.size())) break;
      const int last = std::min(r.last, int(line.size()) - 1);
      const uint32_t c = r.colour;
      qv::SolidBrush ink(qv::Color(0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF)));
      g->DrawString(line.substr(size_t(r.first), size_t(last - r.first + 1)), &font,
                    qv::PointF(left + advance * float(r.first), y), &ink);
    }
  }
  g->SetClip(&saved);
}
