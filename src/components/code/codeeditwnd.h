// The code editor window and the coloured code view. One class serves both places where a
// code component shows its source: the editor (a native window over the component's text
// area while the user edits) and the face renderer (never a window; draws the coloured
// source into the component's face).
//
// After every change the whole text is recoloured with the colourer of the owner's language
// and cut into per-line colour runs; both the window and the face draw those runs.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "compiler/colouring/colouring.h"

namespace qv {
class Graphics;
class MultiLineEditWindow;
}  // namespace qv

class CInstCodeEdit;

class CCodeEditWnd {
 public:
  explicit CCodeEditWnd(CInstCodeEdit* owner);
  virtual ~CCodeEditWnd();
  CCodeEditWnd(const CCodeEditWnd&) = delete;
  CCodeEditWnd& operator=(const CCodeEditWnd&) = delete;

  // Replaces the whole text (and recolours it when asked).
  void SetText(const std::string& text, bool recolour);
  std::string GetText() const;
  // Recolours the text when colouring is allowed (mode 1 components are never coloured).
  void Recolour();
  // Opens the editor over a rectangle of the view window's client pixels (converted to
  // the screen by the caller) with the font of a zoom; false when no window could be made.
  bool Open(int left, int top, int right, int bottom, float zoom);
  bool IsOpen() const;
  // Hands the edit over to the owner once and closes the window; nothing without a window.
  virtual void EndEdit(bool accepted, bool clickedOutside);
  // Drops the window without handing anything over (the owner goes away mid-edit).
  void Drop();
  // Draws the visible lines in their colour runs into a text area (nothing while the window
  // exists), inset as the open editor is; sets the more-below flag from the area's height.
  void DrawInto(qv::Graphics* g, float left, float top, float right, float bottom, float zoom);

  // Scrolling: 3 lines a wheel step, clamped to 0 .. line count - 1.
  int FirstLine() const;
  void ScrollTo(int line);
  void Wheel(int delta);
  int LineCount() const;
  bool MoreBelow() const { return m_moreBelow; }
  const std::vector<std::vector<qv::colour::LineRun>>& LineSpans() const { return m_lineSpans; }
  // Character height of a zoom: trunc(zoom x 2 + 0.5) pixels, two grid squares a line.
  static int FontHeight(float zoom);

  qv::MultiLineEditWindow* Window() const { return m_pWindow.get(); }
  int m_openRect[4] = {0, 0, 0, 0};
  bool m_colour = true;

 private:
  void ApplyRunsToWindow();
  CInstCodeEdit* m_pOwner;
  std::unique_ptr<qv::MultiLineEditWindow> m_pWindow;
  std::string m_text;
  std::string m_textAtOpen;
  std::vector<std::vector<qv::colour::LineRun>> m_lineSpans;
  bool m_ending = false;
  bool m_moreBelow = false;
  int m_firstLine = 0;
};
