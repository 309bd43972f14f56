// The undoable action classes: links, components and selection, properties, front panels.
#pragma once
#include <string>
#include <vector>

#include "editor/action.h"
#include "platform/draw/types.h"

// The estimate of a component list an action holds (a component out of the schematic that
// the action owns counts too: a few hundred bytes each).
inline size_t ListBytes(const std::vector<InstRef>& list) { return list.capacity() * (sizeof(InstRef) + 512); }

// ---- Links
// Items whose coming and going changes the look of no other item: no module border (the
// borders number themselves) and no wireless component (its peers show what they bind).
bool ItemsShowAsPlaces(const std::vector<InstRef>& items);

class ActCreateNewLink : public ModifierAction {
 public:
  ActCreateNewLink(CSchematicModifier* m, InstRef start, int outputConnector, InstRef end, int inputIndex,
                   bool outputAsIndex);
  ~ActCreateNewLink() override;
  void Do() override;
  void Undo() override;
  void Redo() override;
  bool TouchesStreams() override;
  void RefreshAfterEdit(bool, bool, bool) override;
  bool RebindWirelessAfterEdit(bool, bool, bool afterUndo) override;
  ModifierAction* CloneForCopy(CInstCustom* s, CInstCustom* c) override;
  bool Write(qv::CArchive& ar) override;
  bool Read(qv::CArchive& ar) override;
  std::string LimitRefusal() const override;
  bool ShowsAsPlaces() const override { return true; }
  const char* ClassName() const override { return "ActCreateNewLink"; }
  bool ReordersLinks() const override { return true; }
  bool Made() const { return m_made != nullptr; }

  InstRef start, end;
  int outputConnector = -1, inputIndex = -1;
  bool outputAsIndex = false;
  // Automatic links made together: 1 the first of the batch, 2 one following it, 0 alone.
  int batchMark = 0;
  int endTypeBefore = -1, endTypeAfter = -1, startTypeBefore = -1, startTypeAfter = -1;

 private:
  void Capture();
  int StartConnector() const;
  CLink* m_made = nullptr;      // the link Do made (taken out exactly by Undo)
  CLink* m_detached = nullptr;  // owned while not done
  std::vector<std::string> m_savedValues;
  std::vector<std::string> m_valuesAfter;  // the edit box's value once linked, given back by Redo
};

// Edit boxes at the ends an edit takes a link from or reorders, which read their joined input
// again: their values before and after the first Do (Undo and Redo act quietly and give them).
struct EditBoxValues {
  void Take(const std::vector<InstRef>& ends);  // before the first Do
  void TakeAfter();                             // after it
  void Give(const std::vector<std::vector<std::string>>& values) const;
  std::vector<InstRef> boxes;
  std::vector<std::vector<std::string>> before, after;
  bool taken = false;
};

class ActDeleteLink : public ModifierAction {
 public:
  ActDeleteLink(CSchematicModifier* m, InstRef start, int outputConnector, InstRef end, int inputIndex);
  ~ActDeleteLink() override;
  void Do() override;
  void Undo() override;
  bool TouchesStreams() override;
  void RefreshAfterEdit(bool, bool, bool) override;
  bool RebindWirelessAfterEdit(bool, bool, bool afterUndo) override;
  ModifierAction* CloneForCopy(CInstCustom* s, CInstCustom* c) override;
  bool ShowsAsPlaces() const override { return true; }
  const char* ClassName() const override { return "ActDeleteLink"; }
  bool ReordersLinks() const override { return true; }
  InstRef start, end;
  int outputConnector = -1, inputIndex = -1;
  CLink* link = nullptr;
  int endTypeBefore = -1, endTypeAfter = -1, startTypeBefore = -1, startTypeAfter = -1;
  EditBoxValues values;
};

class ActDeleteTopLink : public ModifierAction {
 public:
  ActDeleteTopLink(CSchematicModifier* m, InstRef component, int inputIndex);
  ~ActDeleteTopLink() override;
  void Do() override;
  void Undo() override;
  bool TouchesStreams() override;
  void RefreshAfterEdit(bool, bool, bool) override;
  bool RebindWirelessAfterEdit(bool, bool, bool afterUndo) override;
  ModifierAction* CloneForCopy(CInstCustom* s, CInstCustom* c) override;
  const char* ClassName() const override { return "ActDeleteTopLink"; }
  bool ReordersLinks() const override { return true; }
  InstRef component;
  int inputIndex = -1;
  // The link Do took out; kept after Undo (owned only while done).
  CLink* link = nullptr;
  // The input's last link at construction: its start and the types before (-1: none).
  InstRef start;
  int startConnector = -1, endTypeBefore = -1, startTypeBefore = -1;
  int endTypeAfter = -1, startTypeAfter = -1;
  EditBoxValues values;
};

class ActMoveLink : public ModifierAction {
 public:
  ActMoveLink(CSchematicModifier* m, InstRef a, int inputA, InstRef b, int inputB);
  void Do() override;
  void Undo() override;
  bool TouchesStreams() override;
  void RefreshAfterEdit(bool, bool, bool) override;
  bool RebindWirelessAfterEdit(bool, bool, bool) override;
  ModifierAction* CloneForCopy(CInstCustom* s, CInstCustom* c) override;
  std::string LimitRefusal() const override;
  bool ShowsAsPlaces() const override { return true; }
  const char* ClassName() const override { return "ActMoveLink"; }
  bool ReordersLinks() const override { return true; }
  InstRef a, b;
  int inputA = -1, inputB = -1;
  bool acted = false;  // Do moved a link: only then Undo and Redo act
  EditBoxValues values;  // edit boxes at a (which the link leaves) and at b (which it reaches)
};

class ActMoveLinkPos : public ModifierAction {
 public:
  ActMoveLinkPos(CSchematicModifier* m, InstRef component, int inputIndex, int from, int to);
  void Do() override;
  void Undo() override;
  bool TouchesStreams() override;
  ModifierAction* CloneForCopy(CInstCustom* s, CInstCustom* c) override;
  const char* ClassName() const override { return "ActMoveLinkPos"; }
  InstRef component;
  int inputIndex = -1, from = -1, to = 0;
  EditBoxValues values;
};

// Bend points in pixels at the zoom of construction (converted v / zoom + 0.5, truncated).
struct PixelPoint {
  float x = 0, y = 0;
};
class ActChangeLinkPoints : public ModifierAction {
 public:
  ActChangeLinkPoints(CSchematicModifier* m, CLink* link, std::vector<PixelPoint> before, std::vector<PixelPoint> after);
  void Do() override;
  void Undo() override;
  ModifierAction* CloneForCopy(CInstCustom* s, CInstCustom* c) override;
  bool ShowsAsPlaces() const override { return true; }
  bool ChangesNothing() const override;
  const char* ClassName() const override { return "ActChangeLinkPoints"; }
  static std::vector<PixelPoint> PointsOf(CLink* link, float zoom);
  CLink* link;
  std::vector<PixelPoint> before, after;
  float zoom = 8;

 private:
  void Apply(const std::vector<PixelPoint>& points);
};

class ActChangeConnectorType : public ModifierAction {
 public:
  ActChangeConnectorType(CSchematicModifier* m, InstRef component, int connector, int type);
  void Do() override;
  void Undo() override;
  bool TouchesStreams() override;
  void RefreshAfterEdit(bool, bool, bool) override;
  bool RebindWirelessAfterEdit(bool, bool, bool afterUndo) override;
  ModifierAction* CloneForCopy(CInstCustom* s, CInstCustom* c) override;
  const char* ClassName() const override { return "ActChangeConnectorType"; }
  bool ReordersLinks() const override { return true; }
  InstRef component;
  int connector = -1, oldType = 0, newType = 0;
  // A module input or output border: the type it declared (20 for a template) and its type
  // flags before the change; Undo gives back these, not the type its links resolved.
  int oldDeclared = -1, oldFlags = -1;

 private:
  void CaptureBorder();
};

// ---- Components and selection
class ActDropItems : public ModifierAction {
 public:
  ActDropItems(CSchematicModifier* m, int x, int y, std::vector<InstRef> components);
  ~ActDropItems() override;
  void Do() override;
  void Undo() override;
  void Redo() override;
  bool TouchesStreams() override;
  void RefreshAfterEdit(bool afterDo, bool afterRedo, bool) override;
  bool RebindWirelessAfterEdit(bool afterDo, bool afterRedo, bool) override;
  ModifierAction* CloneForCopy(CInstCustom* s, CInstCustom* c) override;
  bool Write(qv::CArchive& ar) override;
  bool Read(qv::CArchive& ar) override;
  std::string LimitRefusal() const override;
  bool ShowsAsPlaces() const override { return ItemsShowAsPlaces(components); }
  const char* ClassName() const override { return "ActDropItems"; }
  size_t MemoryUse() const override { return ModifierAction::MemoryUse() + ListBytes(components); }
  bool ReordersLinks() const override { return true; }
  int x = 0, y = 0;
  std::vector<InstRef> components;
  // The symbol height of the module acted in before the components were made in it (a new
  // module input or output grows it): Undo gives it back; -1 leaves the height alone.
  int moduleHeightBefore = -1;
};

class ActOffsetSelected : public ModifierAction {
 public:
  ActOffsetSelected(CSchematicModifier* m, float dx, float dy);
  void Do() override;
  void Undo() override;
  ModifierAction* CloneForCopy(CInstCustom* s, CInstCustom* c) override;
  bool Write(qv::CArchive& ar) override;
  bool Read(qv::CArchive& ar) override;
  bool ShowsAsPlaces() const override { return true; }
  bool ChangesNothing() const override;
  const char* ClassName() const override { return "ActOffsetSelected"; }
  size_t MemoryUse() const override { return ModifierAction::MemoryUse() + ListBytes(components); }
  bool ReordersLinks() const override { return true; }
  float dx = 0, dy = 0;
  float zoom = 8;  // the zoom of construction: Undo and Redo move by the same squares
  std::vector<InstRef> components;
};

struct IntRect {
  int32_t x = 0, y = 0, w = 0, h = 0;
};

class ActResizeSelected : public ModifierAction {
 public:
  ActResizeSelected(CSchematicModifier* m, IntRect oldRect, IntRect newRect);
  void Do() override;
  void Undo() override;
  ModifierAction* CloneForCopy(CInstCustom* s, CInstCustom* c) override;
  bool ChangesNothing() const override {
    return oldRect.x == newRect.x && oldRect.y == newRect.y && oldRect.w == newRect.w && oldRect.h == newRect.h;
  }
  const char* ClassName() const override { return "ActResizeSelected"; }
  size_t MemoryUse() const override { return ModifierAction::MemoryUse() + ListBytes(components); }
  IntRect oldRect, newRect;
  std::vector<InstRef> components;
};

class ActDeleteSelected : public ModifierAction {
 public:
  explicit ActDeleteSelected(CSchematicModifier* m);
  ~ActDeleteSelected() override;
  void Do() override;
  void Undo() override;
  bool TouchesStreams() override { return true; }
  void RefreshAfterEdit(bool, bool, bool afterUndo) override;
  bool RebindWirelessAfterEdit(bool, bool, bool afterUndo) override;
  ModifierAction* CloneForCopy(CInstCustom* s, CInstCustom* c) override;
  bool Write(qv::CArchive& ar) override;
  bool Read(qv::CArchive& ar) override;
  bool ShowsAsPlaces() const override { return ItemsShowAsPlaces(components); }
  const char* ClassName() const override { return "ActDeleteSelected"; }
  size_t MemoryUse() const override { return ModifierAction::MemoryUse() + ListBytes(components); }
  bool ReordersLinks() const override { return true; }
  std::vector<InstRef> components;
  EditBoxValues values;  // edit boxes that the deleted components' outputs reach
};

class ActmakeModule : public ModifierAction {
 public:
  explicit ActmakeModule(CSchematicModifier* m);
  ~ActmakeModule() override;
  void Do() override;
  void Undo() override;
  void Redo() override;
  bool TouchesStreams() override { return true; }
  void RefreshAfterEdit(bool afterDo, bool afterRedo, bool afterUndo) override;
  bool RebindWirelessAfterEdit(bool afterDo, bool afterRedo, bool afterUndo) override;
  ModifierAction* CloneForCopy(CInstCustom* s, CInstCustom* c) override;
  const char* ClassName() const override { return "ActmakeModule"; }
  size_t MemoryUse() const override { return ModifierAction::MemoryUse() + ListBytes(components) + ListBytes(newModules); }
  bool ReordersLinks() const override { return true; }
  std::vector<InstRef> components, newModules;
};

class ActRenameComponent : public ModifierAction {
 public:
  ActRenameComponent(CSchematicModifier* m, InstRef component, std::string newName);
  void Do() override;
  void Undo() override;
  void RefreshAfterEdit(bool, bool, bool) override;
  bool RebindWirelessAfterEdit(bool, bool, bool afterUndo) override;
  ModifierAction* CloneForCopy(CInstCustom* s, CInstCustom* c) override;
  const char* ClassName() const override { return "ActRenameComponent"; }
  InstRef component;
  std::string newName, oldName;
};

class ActChangeSync : public ModifierAction {
 public:
  ActChangeSync(CSchematicModifier* m, std::vector<InstRef> modules, int16_t newId, bool keepHover);
  void Do() override;
  void Undo() override;
  bool KeepsHover() override { return keepHover; }
  bool ReplicateToCopies() override { return false; }
  const char* ClassName() const override { return "ActChangeSync"; }
  std::vector<InstRef> modules;
  std::vector<int32_t> oldIds;
  int16_t newId = 0;
  bool keepHover = false;
};

// ---- Properties: the component takes the value through ApplyPropertyValue.
class ActPropertyValue : public ModifierAction {
 public:
  ActPropertyValue(CSchematicModifier* m, InstRef component, std::string oldValue, std::string newValue,
                   const char* name, bool streams);
  void Do() override;
  void Undo() override;
  bool TouchesStreams() override { return m_streams; }
  ModifierAction* CloneForCopy(CInstCustom* s, CInstCustom* c) override;
  const char* ClassName() const override { return m_name; }
  CInst* ValueTarget() const override { return component.Get(); }
  size_t MemoryUse() const override {
    return ModifierAction::MemoryUse() + oldValue.capacity() + newValue.capacity();
  }
  InstRef component;
  std::string oldValue, newValue;

 private:
  const char* m_name;
  bool m_streams;
};
ActPropertyValue* MakeActChangeEdit(CSchematicModifier* m, InstRef c, std::string oldText, std::string newText);
ActPropertyValue* MakeActChangeCode(CSchematicModifier* m, InstRef c, std::string oldText, std::string newText);
ActPropertyValue* MakeActFileDialog(CSchematicModifier* m, InstRef c, std::string oldText, std::string newText);

// ---- Front panels
// Panel items moved by (dx, dy) pixels at the zoom of construction.
class ActOffsetGuiSelection : public ModifierAction {
 public:
  ActOffsetGuiSelection(CSchematicModifier* m, std::vector<CInst*> items, float dx, float dy);
  void Do() override;
  void Undo() override;
  bool IsFrontPanelAction() override { return true; }
  ModifierAction* CloneForCopy(CInstCustom* s, CInstCustom* c) override;
  const char* ClassName() const override { return "ActOffsetGuiSelection"; }
  std::vector<CInst*> items;
  float dx = 0, dy = 0, zoom = 8;

 private:
  void Offset(float x, float y);
};

class ActResizeGuiClientArea : public ModifierAction {
 public:
  ActResizeGuiClientArea(CSchematicModifier* m, InstRef module, qv::RectF oldArea, qv::RectF newArea);
  void Do() override;
  void Undo() override;
  ModifierAction* CloneForCopy(CInstCustom* s, CInstCustom* c) override;
  const char* ClassName() const override { return "ActResizeGuiClientArea"; }
  InstRef target;
  qv::RectF oldArea, newArea;
  float zoom = 8;  // construction zoom: the record's pixels are converted with it

 private:
  void Apply(const qv::RectF& r);
};

class ActToggleAutoGUI : public ModifierAction {
 public:
  ActToggleAutoGUI(CSchematicModifier* m, InstRef module, bool properties);
  void Do() override;
  void Undo() override { Do(); }
  bool ActsOnSelectedModule() override { return true; }
  bool RebindWirelessAfterEdit(bool, bool, bool) override;
  ModifierAction* CloneForCopy(CInstCustom* s, CInstCustom* c) override;
  const char* ClassName() const override { return m_properties ? "ActToggleAutoPGUI" : "ActToggleAutoGUI"; }
  InstRef target;

 private:
  bool m_properties;
};
