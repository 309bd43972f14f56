// Base of components that show a list of options on the schematic and on front panels and
// let the user pick one (single-selection mode) or several (multi-selection mode): the
// audio and MIDI device selectors, the index selector and the settings component. The base
// keeps the texts and the selection, draws the list, turns clicks into selection changes
// and saves the selection; subclasses say what the options are and what a selection does.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/inst.h"

class CInstOptionSelector : public CInst {
 public:
  CInstOptionSelector(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstOptionSelector() override;

  // CInst overrides.
  void Draw(qv::Graphics* g, float zoom, CInst* carrier = nullptr, const float* clip = nullptr) override;
  void DrawOverlay(qv::Graphics* g, float x, float y, float zoom) override;  // DrawOptions
  void GetRect(int& left, int& top, int& width, int& height, float zoom) override;  // GetOptionRect
  void OnPanelEvent(CMouseMsg* ev) override;  // OnMouseDown
  bool PanelHitTest(float x, float y) override;  // HitTestControl
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;  // Load
  void SaveProperties(qv::CArchive& ar) override;  // Save
  void SetPanelSize(float width, float height) override;
  bool HasPanel() override { return true; }

  // Added operations.
  virtual int SetSelected(int n);
  virtual void FillOptions() {}
  virtual int Select(int n, int flag);
  virtual void Deselect(int n);
  virtual bool IsOptionUnavailable(int n) { return false; }
  // Device selectors keep a choice whose device is missing (see m_keptChoice); others drop
  // a saved selection they cannot take.
  virtual bool KeepsMissingChoice() const { return false; }
  // A kept choice beyond the list gets rows up to its place when it lies below this.
  static constexpr int kUnlistedChoiceRows = 32;
  // The message of a device choice that names no device of this machine.
  std::string UnlistedChoiceText();
  virtual std::string GetEmptyText() { return "<no options>"; }
  virtual int GetRowCount();

  // Non-virtual.
  bool IsSelected(int n) const;
  int GetSelectedIndex() const;
  int GetSelectedCount() const;
  std::string GetOptionText(int n) const;
  void ToggleOption(int n);
  // Selects again what was selected before a detach: the single selection, or each flagged option.
  void ReselectSaved();
  // Single selection: deselects the current option and selects p alone (-1: none); false when p
  // could not be selected.
  bool SelectOnly(int p);
  void InvalidateOptions();
  // A device that did not start: its selection (if any) becomes the kept choice; the caller
  // then clears the selection. Single-selection device selectors only.
  void KeepChoice();
  // The kept choice (-1: none); set back by a start the program tried on its own.
  int KeptChoice() const { return m_keptChoice; }
  void SetKeptChoice(int n) { m_keptChoice = m_singleSelection ? n : -1; }
  int GetOptionCount() const { return static_cast<int>(m_options.size()); }

  // Row n in grid squares relative to the component's position: x, y, width, height.
  void GetRowRect(int n, float* x, float* y, float* w, float* h) const;
  void GetOptionRect(int& left, int& top, int& width, int& height, float zoom);

  // Same names as the base class's own drawing steps.
  void DrawOptions(qv::Graphics* g, float px, float py, float zoom);
  void DrawOptionRow(int n, float gx, float gy, qv::Graphics* g, float zoom);
  void DrawOptionText(int n, float gx, float gy, qv::Graphics* g, float zoom);
  void DrawEmptyText(float gx, float gy, qv::Graphics* g, float zoom);

  float m_listWidth = 12.0f;
  float m_panelHeight = 8.0f;
  std::vector<std::string> m_options;
  std::vector<uint8_t> m_selectedFlags;
  int32_t m_selection = -1;
  uint8_t m_alignLeft = 1;
  uint8_t m_singleSelection = 1;
  uint8_t m_showSelectionLine = 1;
  uint32_t m_selectionColour = 0xFFFF8080;
  uint32_t m_selectedFill = 0xFF600000;
  float m_textIndent = 0.0f;

 private:
  // The option the user chose whose device is missing or did not start: no device runs (the
  // selection is none), but the record keeps writing it until the user chooses again (any
  // option, this one included: the start is tried again), and the list shows it unavailable.
  int32_t m_keptChoice = -1;
  void RepaintRow(int n);
  void ShowUnlistedChoice(int index);
};
