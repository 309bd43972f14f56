// Clippings: a framed picture of the selection as the window shows it, put on the clipboard
// and, with Shift+D or Shift+F, saved as a PNG file in the user's clippings folder.
#include <algorithm>
#include <cmath>

#include "core/synth.h"
#include "editor/schematicwnd.h"
#include "platform/draw/image.h"
#include "platform/keyboard.h"
#include "platform/pathparse.h"
#include "platform/paths.h"

using namespace qv;

namespace {

// The selected items with their labels (and their links when asked), level pixels.
bool SelectionBox(CSchematicModifier& m, bool links, float* l, float* t, float* r, float* b) {
  if (m.Selection().empty()) return false;
  const RectF q = m.GetSelectionItemsBounds(links, true, links);
  *l = q.X;
  *t = q.Y;
  *r = q.X + q.Width;
  *b = q.Y + q.Height;
  return true;
}

}  // namespace

void CSchematicWnd::SaveClipping() {
  const bool links = !IsKeyDown(VK_CONTROL);
  const bool shown = IsKeyDown('X') || IsKeyDown('D');
  const bool file = IsKeyDown('D') || IsKeyDown('F');
  const float z = m_modifier.GetZoom();
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  float l = 0, t = 0, r = 0, b = 0;
  if (shown) {
    // The selection as shown: its marks, labels and action bar.
    if (!m_modifier.Selection().empty()) {
      const Rect q = GetSelectionRect(links);
      l = float(q.X);
      t = float(q.Y);
      r = float(q.X + q.Width);
      b = float(q.Y + q.Height);
    }
  } else if (SelectionBox(m_modifier, links, &l, &t, &r, &b)) {
    l -= ox;
    r -= ox;
    t -= oy;
    b -= oy;
  }
  if (!shown) {
    // The items without their selection marks.
    m_modifier.ClearSelection();
    UpdateNow();
  }
  const int c = std::max(1, int(z));
  auto edge = [&](float v) { return c * int(std::floor(v / z + 0.5f)); };
  int L = edge(l), T = edge(t), R = edge(r), B = edge(b);
  const int margin = m_whiteBackground ? c : 4 * c;
  L -= margin;
  T -= margin;
  R += margin;
  B += margin;
  const int w = std::max(1, R - L), h = std::max(1, B - T);
  Bitmap bmp(w, h, PixelFormat32bppARGB);
  {
    Graphics g(&bmp);
    if (!m_whiteBackground) {
      g.Clear(Color(0xFFFFFFFFu));
      Pen frame(Color(0xFFBEBEBEu), 1.0f);
      g.DrawRectangle(&frame, 0, 0, w - 1, h - 1);
    }
    if (!m_screenBuffer.GetBitmap()) RepaintAll();  // no picture yet: render what the window shows
    g.TranslateTransform(float(-L), float(-T));
    Rect area(L, T, w, h);
    if (!m_whiteBackground) area = Rect(L + c, T + c, w - 2 * c, h - 2 * c);
    GuiLockGuard lock(Synth());
    if (m_screenBuffer.GetBitmap() && area.Width > 0 && area.Height > 0) m_screenBuffer.CopyRect(&g, &area);
  }
  if (file) {
    std::string folder = m_clippingFolder.empty() ? DocumentsFolder() + "/Quorvane/Clippings" : m_clippingFolder;
    CreateFolderPath(folder);
    std::string name = m_documentName;
    if (name.empty()) {
      std::string doc = GetDocumentPath();
      if (doc.empty()) doc = ProgramPath();
      name = GetFileNameOfPath(doc);
      SplitFileExtension(name);
    }
    name += " clip";
    MakeUniqueClippingPath(folder, name, ".png");
    const std::string path = folder + "/" + name + ".png";
    CLSID png{};
    if (FindImageEncoder("image/png", &png) >= 0 && bmp.Save(path, &png) == Ok) m_lastClippingFile = path;
  }
  // The clipboard's picture lies on white (the white-background picture has no fill).
  Bitmap onWhite(w, h, PixelFormat32bppARGB);
  {
    Graphics g(&onWhite);
    g.Clear(Color(0xFFFFFFFFu));
    g.DrawImage(&bmp, 0, 0);
  }
  SetClipboardImage(onWhite);  // a failure leaves the rest done
}
