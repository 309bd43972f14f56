// The connector-type chooser: a small pop-up grid of connector data types opened by a right
// press on a type-changeable connector of an editable schematic. A click on a cell changes
// the connector's type through the window's undoable ChangeConnectorType; any other click,
// Tab, Enter or Esc closes it without a change. It deletes itself when it closes.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "editor/instref.h"
#include "platform/window.h"

class CSchematicWnd;

struct TypeCell {
  std::string name;
  int selected = 0;
  int x = 0, y = 0;
};

class CConnTypeChooser : public qv::WindowHandler {
 public:
  CConnTypeChooser();
  ~CConnTypeChooser() override;
  void Select(const std::string& name);
  void GetExtent(int* width, int* height) const;
  const std::vector<TypeCell>& Cells() const { return m_cells; }
  const std::string& CurrentName() const { return m_current; }
  const qv::Rect& Hover() const { return m_hover; }
  qv::Window* Wnd() const { return m_wnd.get(); }
  // The name of the connector's current type as the chooser marks it: "Template" for a
  // template connector, "Stream" for a generic stream connector, else the type's name.
  static std::string CurrentTypeName(const InstRef& component, int connector);
  // Paints the chooser into a picture of its extent.
  void Paint(qv::Graphics* g);

  // ---- Window events
  void OnPaint(const qv::Rect& rect) override;
  void OnLButtonDown(unsigned flags, int x, int y) override;
  void OnMouseMove(unsigned flags, int x, int y) override;
  void OnKeyDown(int vk, int repeat, unsigned keyFlags) override;

  InstRef m_component;
  int m_connector = -1;
  CSchematicWnd* m_owner = nullptr;
  int m_identifier = 0;

 private:
  friend CConnTypeChooser* ShowConnTypeChooser(CSchematicWnd*, int, int, int, InstRef, int);
  void DrawCell(qv::Graphics* g, const TypeCell& c);
  void Close();
  std::vector<TypeCell> m_cells;
  std::string m_current;
  qv::Rect m_hover;
  std::unique_ptr<qv::Bitmap> m_cellBg, m_cellBgSelected;
  std::unique_ptr<qv::Window> m_wnd;
  bool m_closing = false;
};

// Creates and shows the chooser at a screen point, kept on the screen; null when no window
// can be made.
CConnTypeChooser* ShowConnTypeChooser(CSchematicWnd* owner, int identifier, int screenX, int screenY,
                                      InstRef component, int connector);
