// The Custom Dialog (285): on its Show trigger opens a modal dialog window in which the GUI
// components linked to its View output are drawn (8 pixels per grid square) and receive
// the dialog's mouse input. Width and Height (grid squares) size the window when both are
// above 0; Hide closes it. One dialog at a time; the modal loop holds no GUI lock of this
// thread (other threads, device MIDI among them, wait on it), and the dialog's handlers take
// the GUI lock as the schematic window's do.
#pragma once
#include <memory>

#include "core/inst.h"
#include "core/synth.h"
#include "platform/draw/customdialog.h"

class CInstCustomDlg : public CInst, public qv::CustomDialogClient {
 public:
  CInstCustomDlg(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstCustomDlg() override;

  void Open();
  void Close();
  bool IsOpen() const { return m_dialog != nullptr; }
  qv::CustomDialog* Dialog() const { return m_dialog.get(); }

  void L2R_TriggerId(int changeId, int in) override;
  void OnPanelEvent(CMouseMsg* msg) override;
  bool PanelHitTest(float x, float y) override;
  bool R2L_GetWndArea(int changeId, float& x, float& y, float& w, float& h, int out) override;
  void R2L_Redraw(QvWord arg, int out) override;
  void R2L_RedrawArea(QvWord arg, float* area, int out) override;
  std::string GetTypeName() override { return "Custom Dialog"; }
  std::string GetHelpText() override { return "Used for creating a custom dialog box"; }

  // The open dialog of the whole process (one at a time).
  static CInstCustomDlg* OpenDialog();

 private:
  void PaintDialog(qv::Graphics& g, int width, int height) override;
  bool DialogMouse(int kind, int px, int py) override;
  // While the window is up it is the engine's panel window: an edit control of the panel
  // opens its edit window in the dialog, where the panel's pixels are (not in the view
  // window the modal dialog holds off).
  void DialogWindowChanged(uintptr_t id) override;

  // Repaints the dialog with every invalidation of the engine's view.
  class ViewShim : public IEngineView {
   public:
    explicit ViewShim(CInstCustomDlg* owner) : m_owner(owner) {}
    bool IsVisible() const override { return true; }
    void RedrawItem(CInst*) override { InvalidateAll(); }
    void RedrawItemRect(int, int, int, int) override { InvalidateAll(); }
    void UpdateNow() override {}
    void RedrawNavigator(bool) override {}
    void InvalidateAll() override;
    // The panel's popup menus stand over the dialog (its client pixels are the panel's).
    bool ClientToScreen(int& x, int& y) override;
    uintptr_t ChildWindowParent() override;

   private:
    CInstCustomDlg* m_owner;
  };

  std::unique_ptr<qv::CustomDialog> m_dialog;
  ViewShim m_shim{this};
  bool m_pressed = false;
  void* m_window = nullptr;          // the dialog's window while it is the engine's panel window
  void* m_previousPanelWindow = nullptr;
};
