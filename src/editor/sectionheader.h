// Two small window pieces: the section header (the bold grey heading of a group of settings
// in the export dialogs) and the toolbox link (a host's toolbox attached to the schematic
// window; "Add to Toolbox" hands it each selected module by notification). This program
// attaches no toolbox, so that action does nothing here.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/instref.h"

class CSchematicWnd;
namespace qv {
class Graphics;
class Font;
}  // namespace qv

class CSectionHeader {
 public:
  CSectionHeader();
  ~CSectionHeader();
  // Makes the font when the control is attached (Tahoma, 13 pixels, bold or regular).
  void PreSubclassWindow();
  // Paints the text at the client's top-left corner.
  void OnPaint(qv::Graphics* g, const std::string& text) const;
  const qv::Font* GetFont() const { return m_font.get(); }

  bool m_bold = true;
  bool m_transparent = true;
  uint32_t m_background = 0x545454;  // RGB(84, 84, 84)
  uint32_t m_textColour = 0x404040;  // RGB(64, 64, 64)

 private:
  std::unique_ptr<qv::Font> m_font;
};

// The record a toolbox sends for each module: the header (toolbox id, code 1), the module,
// a second empty reference and a zero.
struct ToolboxNotify {
  int controlId = 0;
  int code = 1;
  InstRef module;
  InstRef second;
  int32_t zero = 0;
};

class Toolbox {
 public:
  explicit Toolbox(int controlId = 0) : m_controlId(controlId) {}
  // Detaches from the previous window, stores the new one and lets it attach back.
  void AttachSchematicWnd(CSchematicWnd* wnd);
  CSchematicWnd* GetSchematicWnd() const { return m_wnd; }
  // Hands each selected module to the notify target, waiting 250 ms after every entry;
  // then takes the focus and redraws.
  void AddModules(int screenX, int screenY, const std::vector<InstRef>& selection);

  // The notify target (null: nothing is sent), the wait, focus-and-redraw: replaceable.
  std::function<void(const ToolboxNotify&)> m_notifyTarget;
  std::function<void(int ms)> m_wait;
  std::function<void()> m_focusAndRedraw;
  int m_lastPoint[2] = {0, 0};

 private:
  int m_controlId;
  CSchematicWnd* m_wnd = nullptr;
};
