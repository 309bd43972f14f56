// Property components and edit boxes.
//
// A property component can show a small properties panel of its own on the front panel of
// its module. The panel is a module that is not linked to anything: a CPropertyBinding joins
// it to its owner. Inside the panel the module-input borders become CInstAllInProp (their
// value pulls are answered by the owner) and the module-output borders CInstAllOutProp
// (their triggers go to the owner's OnPropertyTrigger).
//
// CInstProperty is the base of such components; CInstEditBase (on CInstProperty) is the
// base of the edit boxes: a text value, an in-place edit window over the schematic window,
// and SendValue, which pushes the edited value out of output 0.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/inst.h"
#include "modules/borders.h"

class CInstEditBase;

// Services of neighbouring subsystems that properties and edit boxes use. Installed by
// those subsystems; a missing hook means the service is not there (nothing happens).
struct CPropertyHooks {
  // Saves the area words of every panel component reached through the panel's
  // "Properties" View, and the flag words of the wireless inputs bound to it.
  void (*CollectPanelGeometry)(CInstCustom* panel, std::vector<std::array<int32_t, 6>>* geometry,
                               std::vector<int16_t>* flags) = nullptr;
  // Writes saved values back (as many as both sides have) and relayouts the panel.
  void (*ApplyPanelGeometry)(CInstCustom* panel, const std::vector<std::array<int32_t, 6>>& geometry,
                             const std::vector<int16_t>& flags) = nullptr;
  // Unbinds and rebinds every wireless output of the module that serves a View input named
  // "Properties", so that a panel shows or disappears. Without it the module's own
  // RebindPropertiesWireless does this.
  void (*RebindPropertiesView)(CInstCustom* module) = nullptr;
  // Creates the in-place edit window (child of the schematic window) with its rectangle in
  // view pixels; answers the window or null.
  void* (*CreateInPlaceEdit)(CInstEditBase* edit, int left, int top, int right, int bottom) = nullptr;
  void (*DestroyInPlaceEdit)(void* window) = nullptr;
  // Puts a text into an open in-place edit window (a value that arrived while it is open).
  void (*SetInPlaceEditText)(void* window, const std::string& text) = nullptr;
  // Tells the schematic window that an edit changed a text (recorded as an undoable edit).
  void (*NotifyEditChange)(CInstEditBase* edit, const std::string& oldText, const std::string& newText,
                           int value1, int value2) = nullptr;
  // The engine's value holders for edits bound to a Reference (null when it has none).
  class CRefVarBase* (*GetValueHolder)(CSynth* synth, int index) = nullptr;
  // True when the engine shows its panels read-only.
  bool (*PanelsReadOnly)(CSynth* synth) = nullptr;
};
// Installs every hook that is set in `hooks`; the table's other entries stay as they are,
// so installers of different entries may run in any order.
void SetPropertyHooks(const CPropertyHooks& hooks);
// Replaces the whole table, unset entries included (tests restoring a saved table).
void ReplacePropertyHooks(const CPropertyHooks& hooks);
const CPropertyHooks& PropertyHooks();

class CPropertyBinding {
 public:
  using Geometry = std::array<int32_t, 6>;

  CPropertyBinding(CInst* owner, CInstCustom* panel, int triggerValue);
  ~CPropertyBinding();
  CPropertyBinding(const CPropertyBinding&) = delete;
  CPropertyBinding& operator=(const CPropertyBinding&) = delete;

  // With a module: binds it (adapts its borders, restores or saves the geometry). With null:
  // saves the geometry of the bound module and forgets it without deleting it.
  void SetTarget(CInstCustom* panel);
  CInstCustom* GetPanel() const { return m_pPanel; }

  // The owner's output at the output index converted (0 / empty when out of range).
  float GetFloat(int changeId);
  int32_t GetInt(int changeId);
  bool GetBoolean(int changeId);
  uint32_t* GetColour(int changeId);
  // Selector 0: the owner's output as text; any other: the owner's own text for that output
  // index (the selector also passed as the extra argument).
  std::string GetString(int changeId, int selector);
  std::string GetCaption();

  // Trigger into the panel module (0 without one).
  int SendTrigger(int changeId, int value);
  // A trigger that reached a panel output: the owner's OnPropertyTrigger.
  void RelayTrigger(int changeId);

  // The panel's value (its first output), for the owner.
  float PanelFloat(int changeId);
  int32_t PanelInt(int changeId);
  bool PanelBoolean(int changeId);
  uint32_t* PanelColour(int changeId);
  std::string PanelString(int changeId);

  void Save(qv::CArchive& ar);
  // Reads the record of a schematic of version v (older layouts by the owner's type id).
  void Load(qv::CArchive& ar, int v);

  void SaveGeometry();
  void RestoreGeometry();

  CInstCustom* m_pPanel = nullptr;  // owned
  CInst* m_pOwner = nullptr;
  int32_t m_triggerValue = 0;
  int16_t m_outputIndex = 0;
  std::vector<Geometry> m_geometry;
  std::vector<int16_t> m_flags;
  uint8_t m_keepModule = 0;

 private:
  void AdaptBorders();
};

// Module-input border inside a properties panel: pulls answered by the owner.
class CInstAllInProp : public CInstAllIn {
 public:
  CInstAllInProp(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y, CPropertyBinding* binding)
      : CInstAllIn(context, parent, symbol, x, y), m_pBinding(binding) {}
  bool IsPropertyForwarder() override { return true; }
  float R2L_GetFloat(int changeId, int out) override;
  int32_t R2L_GetInt(int changeId, int out) override;
  std::string R2L_GetString(int changeId, int out, void* extra = nullptr) override;
  uint32_t* R2L_GetColor(int changeId, int out) override;
  bool R2L_GetBoolean(int changeId, int out) override;
  CPropertyBinding* m_pBinding;
};

// Module-output border inside a properties panel: triggers go to the owner.
class CInstAllOutProp : public CInstAllOut {
 public:
  CInstAllOutProp(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y, CPropertyBinding* binding)
      : CInstAllOut(context, parent, symbol, x, y), m_pBinding(binding) {}
  bool IsPropertyForwarder() override { return true; }
  void L2R_TriggerId(int changeId, int in) override;
  CPropertyBinding* m_pBinding;
};

class CInstProperty : public CInst {
 public:
  using CInst::CInst;
  ~CInstProperty() override;

  void Draw(qv::Graphics* g, float zoom, CInst* carrier = nullptr, const float* clip = nullptr) override;
  void DrawOverlay(qv::Graphics* g, float x, float y, float zoom) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  void Detach() override;
  void Reattach() override;
  void ApplyPropertyValue(const std::vector<std::string>& args) override;
  void Stop() override;
  void Start() override;
  bool IsProperty() override { return true; }
  bool IsPropertyBound() override { return m_shown != 0; }
  CPropertyBinding* GetPropertyLink() override { return m_pBinding; }
  void RefreshProperty() override;
  void SendProperty() override;
  void ReleasePropertyLink() override;
  virtual void CreateBinding();

  // The badge that marks a shown properties panel, at pixel origin (ox, oy).
  static void DrawBadge(qv::Graphics* g, float ox, float oy, float zoom);

  uint8_t m_shown = 0;
  CPropertyBinding* m_pBinding = nullptr;

 protected:
  void RebindPropertiesView();
};

class CInstEditBase : public CInstProperty {
 public:
  using CInstProperty::CInstProperty;
  ~CInstEditBase() override;

  void Draw(qv::Graphics* g, float zoom, CInst* carrier = nullptr, const float* clip = nullptr) override;
  void DrawOverlay(qv::Graphics* g, float x, float y, float zoom) override;
  void GetRect(int& left, int& top, int& width, int& height, float zoom) override;
  void OnPanelEvent(CMouseMsg* ev) override;
  bool PanelHitTest(float x, float y) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  void SetPanelSize(float width, float height) override;
  bool HasPanel() override { return true; }
  void Detach() override;
  void ApplyPropertyValue(const std::vector<std::string>& args) override;
  CStringArray* GetData() override;
  void CopyFrom(CInst* twin) override;
  int GetPanelItemAt(float, float) override { return 1; }
  bool IsEditBase() override { return true; }
  void UpdateEdit() override;
  // Variables a Reference keeps a copy of count, so that their indices follow its collection.
  int GetEditCount() override { return m_panelItem || m_variableFlag ? 1 : 0; }
  void SetPanelFlag(int flag) override { m_secondFlag = flag; }
  void Stop() override;
  void CreatePropertyLink() override;
  void CommitEdit() override;
  virtual void SendValue();
  // A text that reads back as the value the box holds now, whole: what an edit records, so
  // that its Do, undo and redo set the value typed, not the rounded text shown.
  virtual std::string ValueText() { return m_text; }
  // While a Reference is entered and this box lies in the module it shows: the Reference's
  // copy of the box's text (null when it holds none); else null.
  class CRefVarBase* ReferenceHolder(bool* entered = nullptr);
  // The text the box shows and edits: the Reference's copy while one is entered ("null" when
  // it holds none), else its own.
  std::string ShownText();

  // The in-place window ended an edit with its text (accepted: ended by Tab, backward: by
  // Shift+Tab; clickedOutside: by a press elsewhere, which the window replays).
  void OnEditEnd(const std::string& windowText, bool accepted = false, bool clickedOutside = false,
                 bool backward = false);
  // Repaint now, or (while device MIDI is delivered) once at the next periodic refresh.
  void RequestRepaint();
  // A value arrived while the in-place window is open: the window shows the box's text now,
  // or (while device MIDI is delivered) at the next periodic refresh, on the window's thread.
  void RefreshEditWindow();
  // The in-place window's rectangle (left, top, right, bottom) for the module's zoom and
  // view origin; false without an "editArea".
  bool GetEditWindowRect(float zoom, float viewX, float viewY, int& l, int& t, int& r, int& b);

  void* m_reserved = nullptr;
  std::string m_text;
  int32_t m_panelItem = 0;
  int32_t m_secondFlag = 0;
  int32_t m_suppressSend = 0;
  int32_t m_lastSentId = -1;
  int32_t m_reservedInt = -1;
  void* m_pEditWindow = nullptr;
  float m_textWidth = 10.0f;
  int32_t m_queued = 0;
  uint8_t m_variableFlag = 0;  // text read and written through the engine's current Reference

 private:
  void DrawFace(qv::Graphics* g, float ox, float oy, float zoom);
};
