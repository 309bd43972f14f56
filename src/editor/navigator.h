// The navigator strip: an optional companion of the schematic editor showing one cell per
// module on the path from the top module down to the shown one, each with a thumbnail of
// the module's contents and its name on a tab; the selected cell carries the part of the
// module the window shows. This program attaches none; hosts that show one attach it to the
// editing engine, which then forwards its path changes and redraw requests.
#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "editor/hoverrect.h"
#include "platform/draw/types.h"
#include "platform/window.h"

class CInstCustom;
class CSchematicModifier;
namespace qv {
class Bitmap;
class Graphics;
}  // namespace qv

class NavigatorStrip : public qv::WindowHandler {
 public:
  NavigatorStrip();
  ~NavigatorStrip() override;
  NavigatorStrip(const NavigatorStrip&) = delete;
  NavigatorStrip& operator=(const NavigatorStrip&) = delete;

  // A window of its own (child of parent, or top-level), or none: a client size alone.
  void CreateWindow(qv::Window* parent, int x, int y, int w, int h);
  void SetClientSize(int w, int h);
  float PixelRatio() const;  // the window's pixels a unit

  void AttachModifier(CSchematicModifier* modifier);
  CSchematicModifier* GetModifier() const { return m_modifier; }
  void Relayout();
  void SetPath(const std::vector<CInstCustom*>& path, int selected);
  void PushModule(CInstCustom* module, bool redraw);
  void TruncatePath(int count);
  bool Select(int index, bool animate);
  void SelectPrevious(bool redraw);
  bool SelectNext();
  void Redraw(bool onlyIfVisible);
  void Paint(bool onlySelected);
  void AnimateScroll(bool backward);

  int CellWidth() const { return m_cellWidth; }
  int CellHeight() const { return m_cellHeight; }
  int VisibleCells() const { return m_visibleCells; }
  int SelectedIndex() const { return m_selected; }
  int FirstVisible() const { return m_firstVisible; }
  int ShownCells() const;
  const std::vector<CInstCustom*>& Path() const { return m_path; }
  qv::Bitmap* StripBitmap() const { return m_strip.get(); }
  // Thumbnail extent (grid squares) and scale of a module.
  static void ThumbnailExtent(CInstCustom* module, float* w, float* h);
  float ThumbnailScale(CInstCustom* module) const;
  // Told after each animation step: the x offset and whether the strip is being rebuilt.
  std::function<void(int offset, bool rebuilding)> m_onScrollStep;
  int m_paints = 0;  // whole or selected-cell paints done

  void OnPaint(const qv::Rect& rect) override;
  void OnSize(int w, int h) override;

 private:
  void DrawCells(qv::Graphics* g, int first, int count, int x0, bool onlySelected);
  void DrawCell(qv::Graphics* g, int x, int entry);
  void DrawButton(qv::Graphics* g, bool right);
  void Present();
  std::unique_ptr<qv::Bitmap> m_strip, m_content;
  int m_cellWidth = 0, m_cellHeight = 0, m_visibleCells = 0;
  int m_selected = 0, m_firstVisible = 0;
  std::vector<CInstCustom*> m_path;
  CSchematicModifier* m_modifier = nullptr;
  int m_clientW = 0, m_clientH = 0;
  std::unique_ptr<qv::Window> m_wnd;
};

// The zoom control: a slider on a logarithmic scale attached to the editing engine, which
// sets its range (1-200 pixels per grid square, step 0.01) and value (the zoom) on attaching
// and its value again at every zoom change.
class ZoomControl {
 public:
  ~ZoomControl();
  void AttachModifier(CSchematicModifier* modifier);
  CSchematicModifier* GetModifier() const { return m_modifier; }
  ZoomSliderScale& Scale() { return m_scale; }
  int m_invalidations = 0;  // slider repaints asked for (erasing only when attaching)
  int m_erasing = 0;

 private:
  CSchematicModifier* m_modifier = nullptr;
  ZoomSliderScale m_scale;
};
