// The caption editor: a one-line box over a component's caption on the schematic. When the
// edit ends (Tab, Enter, Esc with the starting text put back, loss of focus, a click outside)
// it hands the text to the schematic window once, which renames the component through an
// undoable action and, after Tab, goes on to the next component.
#pragma once
#include <memory>
#include <string>

#include "editor/instref.h"

class CSchematicWnd;
namespace qv {
class InPlaceEdit;
}

// The in-place edit box: its window and the end-of-edit protocol.
class CInPlaceEdit {
 public:
  CInPlaceEdit();
  virtual ~CInPlaceEdit();
  // Creates the box at a screen rectangle with the text; false when no box can be shown.
  virtual bool Create(int x, int y, int width, int height, const std::string& text);
  bool IsOpen() const;
  std::string GetWindowText() const;
  void SetWindowText(const std::string& text);
  // Ends the edit: tells the parent and destroys the box.
  virtual void EndEdit(bool tab, bool clickedOutside);
  // The box's own ends: Tab (true, false), Enter, Esc and focus loss (false, false), a click
  // outside (false, true); Esc first puts back the text the edit began with.
  void OnTab() { EndEdit(true, false); }
  void OnEnter() { EndEdit(false, false); }
  void OnEscape();
  void OnFocusLost() { EndEdit(false, false); }
  void OnClickOutside() { EndEdit(false, true); }
  qv::InPlaceEdit* Box() const;
  bool m_shiftTab = false;  // the Tab that ended the edit was Shift+Tab

 protected:
  class EditWindow;
  std::unique_ptr<EditWindow> m_box;
  std::string m_startText;
  std::string m_text;  // the text without a box (tests, headless)
};

class CLabelEdit : public CInPlaceEdit {
 public:
  explicit CLabelEdit(CSchematicWnd* parent = nullptr) : m_parent(parent) {}
  bool Create(int x, int y, int width, int height, const std::string& text) override;
  void EndEdit(bool tab, bool clickedOutside) override;
  bool m_ended = false;
  CSchematicWnd* m_parent;
};
