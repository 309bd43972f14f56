// The text component ("Text", catalogue "MLEdit"): a block of text in a white box inside its
// symbol. A press on the box opens an editor window over it; every edit is reported to the
// schematic window with the old and new text (an undoable edit). The text also answers typed
// pulls by parsing it (area, colour, pen, font, string format, graph, arrays) and can show
// incoming MIDI messages.
//
// CMultiLineEditWnd is both the editor (a native window while open) and the renderer that
// lays the text out into the symbol (never a window): Courier New, two grid squares a line.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/inst.h"

namespace qv {
class MultiLineEditWindow;
}

class CInstMultiLineEdit;

class CMultiLineEditWnd {
 public:
  explicit CMultiLineEditWnd(CInstMultiLineEdit* owner);
  ~CMultiLineEditWnd();
  CMultiLineEditWnd(const CMultiLineEditWnd&) = delete;
  CMultiLineEditWnd& operator=(const CMultiLineEditWnd&) = delete;

  void SetText(const std::string& text);
  std::string GetText() const;
  // Opens the editor over a rectangle of the view window's client pixels with the font of a
  // zoom; false when no window could be made.
  bool Open(int left, int top, int right, int bottom, float zoom);
  bool IsOpen() const;
  // Ends the edit: hands the text over to the owner once and destroys the window.
  virtual void EndEdit(bool accepted, bool clickedOutside);
  // Draws the visible lines into a text area of a surface (nothing while the window exists),
  // inset as the open editor is; sets the more-below flag from the area's height.
  void DrawInto(qv::Graphics* g, float left, float top, float right, float bottom, float zoom);
  // Character height of a zoom: trunc(zoom x 2 + 0.5) pixels.
  static int FontHeight(float zoom);

  // Scroll state.
  int FirstLine() const;
  void ScrollTo(int line);
  bool CanScrollUp() const { return FirstLine() > 0; }
  int LineCount() const;
  int LinesBelow() const { return m_linesBelow; }
  bool MoreBelow() const { return m_moreBelow; }

  // The native window (null while closed), for tests and tools.
  qv::MultiLineEditWindow* Window() const { return m_pWindow.get(); }
  // Screen rectangle asked for at the last opening (left, top, right, bottom).
  int m_openRect[4] = {0, 0, 0, 0};

 private:
  CInstMultiLineEdit* m_pOwner;
  std::unique_ptr<qv::MultiLineEditWindow> m_pWindow;
  std::string m_text;
  std::string m_textAtOpen;
  bool m_ending = false;
  bool m_moreBelow = false;
  int m_firstLine = 0;
  int m_linesBelow = 0;
};

class CInstMultiLineEdit : public CInst {
 public:
  CInstMultiLineEdit(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y);
  ~CInstMultiLineEdit() override;

  std::string GetTypeName() override { return "Text"; }
  std::string GetHelpText() override {
    return "Allows you to enter or view several lines of text at a time.\nUse this to provide inputs to buses or drop "
           "lists";
  }
  void Draw(qv::Graphics* g, float zoom, CInst* carrier = nullptr, const float* clip = nullptr) override;
  void DrawOverlay(qv::Graphics* g, float x, float y, float zoom) override;
  void GetRect(int& left, int& top, int& width, int& height, float zoom) override;
  void OnPanelEvent(CMouseMsg* ev) override;
  bool PanelHitTest(float x, float y) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  void SetPanelSize(float width, float height) override;
  bool HasPanel() override { return true; }
  int GetPanelItemAt(float x, float y) override { return 1; }

  std::string R2L_GetString(int changeId, int out, void* extra = nullptr) override { return m_text; }
  bool R2L_GetBoolean(int changeId, int out) override;
  float* R2L_GetArea(int changeId, int out) override;
  uint32_t* R2L_GetColor(int changeId, int out) override;
  qv::Pen* R2L_GetPen(int changeId, float zoom, int out) override;
  qv::Font* R2L_GetFont(int changeId, float scale, int out) override;
  qv::StringFormat* R2L_GetStringFormat(int changeId, int out) override;
  CFloatBuffer* R2L_GetGraph(int changeId, int out) override;
  CFloatArray* R2L_GetFloatArray(int changeId, int out) override;
  CIntArray* R2L_GetIntArray(int changeId, int out) override;
  CStringArray* R2L_GetStringArray(int changeId, int out) override;

  void L2R_TriggerId(int changeId, int in) override;
  void L2R_Midi(int changeId, const MidiEvent& ev, int in) override;
  CStringArray* GetData() override;
  void ApplyPropertyValue(const std::vector<std::string>& args) override;
  void CommitEdit() override;
  void Stop() override;

  // From the editor window.
  void OnTextChanged();
  void NotifyTextChange(const std::string& oldText, const std::string& newText, bool tab, bool press);

  // The text-setting rule: a different text is stored, the caches are marked stale and the
  // renderer gets it.
  void SetText(const std::string& text);
  const std::string& Text() const { return m_text; }
  // Opens the editor over the box (nothing while it is open).
  void OpenEditor();
  // The editor's rectangle in window pixels (left, top, right, bottom).
  void EditorRect(int& l, int& t, int& r, int& b);

  // The parsing rules, usable without a component.
  static uint32_t ParseColour(const std::string& text);
  static std::vector<std::string> Pieces(const std::string& text);
  static int ParseFontStyle(const std::string& piece);

  CMultiLineEditWnd& Editor() { return *m_pEditor; }
  CMultiLineEditWnd& Renderer() { return *m_pRenderer; }

  std::string m_text;
  float m_width = 10.0f;   // W
  float m_height = 14.0f;  // H
  float m_area[4] = {0, 0, 0, 0};
  uint32_t m_colour = 0xFF000000u;
  std::unique_ptr<qv::Pen> m_pPen;
  std::unique_ptr<qv::Font> m_pFont;
  std::unique_ptr<qv::StringFormat> m_pFormat;
  std::unique_ptr<CFloatBuffer> m_pGraph;
  CFloatArray m_floats;
  CIntArray m_ints;
  CStringArray m_strings;
  uint8_t m_floatsDirty = 1, m_intsDirty = 1, m_stringsDirty = 1;
  uint8_t m_showArrows = 1;
  uint8_t m_registered = 0;
  int m_savedFirstLine = 0;

 private:
  void RequestRefresh();
  bool IsShown();
  void PlaceOutputs();
  std::unique_ptr<CMultiLineEditWnd> m_pEditor;
  std::unique_ptr<CMultiLineEditWnd> m_pRenderer;
};
