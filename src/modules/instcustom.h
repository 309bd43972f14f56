// The module component: a component whose inside is a schematic of its own (contents:
// children and links), with border components standing for its connectors inside.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/inst.h"
#include "modules/forward_ops.h"

class CInstAllIn;
class CInstAllOut;
class CModuleAutoGui;
class CModuleAutoProps;

// Module flag bits.
enum ModuleFlags : uint8_t {
  kModuleEditorMark = 0x01,
  kModuleExcludedFromExport = 0x02,
  kModuleNotCountedAsCopy = 0x04,
  kModuleLocked = 0x08,
  kModuleInfiniteLoop = 0x20,
};

// Type ids that make modules, and the component-record placeholder of an excluded module.
inline constexpr int kModuleTypeId = 1;
inline constexpr int kLockedModuleTypeId = 543;
inline constexpr int kLegacyModuleTypeId = 542;
inline constexpr uint16_t kExcludedModulePlaceholder = 0xFFFF;
// Deepest nesting of modules a schematic file may have (the root's record counts as one).
inline constexpr int kMaxModuleNesting = 1000;

// Raised by the loader when a record cannot be read: an unknown or refused type id, a
// count that the remaining bytes cannot hold, a link index out of range. The loader
// stops at the first such record and the partial module is discarded.
class SchematicLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised by the writer when a module's contents do not fit their record (see the limits
// below): nothing of the file is kept, the caller keeps the old one.
class SchematicSaveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Why an edit that would nest modules deeper than kMaxModuleNesting is refused.
std::string ModuleNestingLimitMessage();

// What a contents record holds: the child count and the link count are 16-bit, and a link
// names its components by signed 16-bit list indices, so links reach only the first 32768
// children of a module.
inline constexpr size_t kMaxModuleChildren = 65535;
inline constexpr size_t kMaxModuleLinks = 65535;
inline constexpr int kMaxLinkedChildIndex = 32767;

// Counts of a module tree (CModuleContents::CountItems), in the engine's record order.
struct ModuleStatistics {
  int32_t links = 0, modules = 0, components = 0;
  int32_t largestVisit = 0, visits = 0;
  int32_t engineCount = 0;
  int32_t innerLinks = 0, innerModules = 0, innerComponents = 0;
  int32_t nesting = 0;
  int32_t syncModules = 0;
};

class CModuleContents {
 public:
  explicit CModuleContents(CInstCustom* owner);
  ~CModuleContents();
  // Deletes every child (in array order), then every remaining link.
  void DestroyAll();
  CModuleContents(const CModuleContents&) = delete;
  CModuleContents& operator=(const CModuleContents&) = delete;

  // Throws SchematicSaveError when the contents pass a limit of their record.
  void Save(qv::CArchive& ar);
  // Throws SchematicLoadError or qv::CArchiveException; children read so far are freed.
  void Load(qv::CArchive& ar, int fileVersion);

  void AddComponent(CInst* child);
  void InsertComponent(CInst* child);
  void RemoveComponent(CInst* child);
  // Many children taken out as RemoveComponent takes each, in the order given, with the
  // lists gone through about once for all (inside an edit; outside one, one by one): each
  // gets the list index it would have had, and is detached in that order, `before` running
  // with its place in `children` just before; the child list has lost them all by then, and
  // the links their detaching takes out leave the link list together at the end.
  void RemoveComponents(const std::vector<CInst*>& children, const std::function<void(size_t)>& before);
  // Children put back as InsertComponent puts each, in the order given (the reverse of their
  // removal), with the child list gone through once (inside an edit): all are in the list
  // before the first is reattached.
  void InsertComponents(const std::vector<CInst*>& children);
  void AddLink(CLink* link);
  void RemoveLink(CLink* link);
  // Links taken out during RemoveComponents leave the link list now (for a reader of it).
  void SettleLinks();
  // Children from `from` on get their list index; inside an edit (RelinkBatch) once, at its end.
  void Renumber(size_t from = 0);
  // Numbering passes run since the process began (for tests).
  static uint64_t RenumberPasses();
  // Entries of child and link lists searched or moved by taking items out of a level and
  // putting them back, since the process began (for tests).
  static uint64_t ListSteps();
  // A numbering deferred by an open edit, done now.
  void EnsureNumbered();
  CInst* FindChildPresetManager();
  void CollectViewSources(CInstList& out);
  void CollectPresetSources(CInstList& out);
  bool EnableFirstMidiInSelect();
  void OpenPanelEditors(QvWord window, QvWord zoom, QvWord a, QvWord b);
  void ClosePanelEditors();
  // The module-change notices the engine sends when the shown module changes (the module
  // it leaves, the module it enters), and the query that pairs with them.
  void BroadcastReserved14();
  void BroadcastReserved15();
  CInst* FindReserved16(QvWord value);
  // Choices: count modules, components, links, synchronised modules.
  void CountItems(ModuleStatistics& s, bool modules, bool components, bool links, bool sync);
  bool CollectRightNeighbours(CInst* child, int distance, CInstList& out);
  bool CollectLeftNeighbours(CInst* child, CInstList& out, int distance);
  // Empty when the contents fit their record; else the message naming the limit passed.
  std::string RecordLimitMessage() const;
  // The message if a link joined the children a and b (either may be null): one more link,
  // or (`added` false) a link of the level given a new end.
  std::string RecordLimitMessageWithLink(const CInst* a, const CInst* b, bool added = true) const;
  // The same for this module and every module inside it (the first message found).
  std::string TreeRecordLimitMessage() const;
  // The message if `children` more children came into the level (copies made there), known
  // before any is made; empty when they fit.
  std::string RecordLimitMessageAdding(size_t children) const;
  // The levels of module records this module's record holds: 1 for its own, one more for
  // each module nested inside it on the deepest path.
  int NestingDepth() const;
  // The width and height (grid squares) that the children's rectangles reach.
  void GetExtent(int& width, int& height);

  CInstCustom* m_pOwner;
  std::vector<CLink*> m_links;
  std::vector<CInst*> m_children;

 private:
  size_t m_renumberFrom = SIZE_MAX;  // deferred numbering, while an edit is open
  size_t m_staleRemovals = 0, m_staleInserts = 0;  // since the last numbering
  struct LinkRemovals;
  std::unique_ptr<LinkRemovals> m_goingLinks;  // while RemoveComponents runs
  static void RunDeferredRenumber(void* contents);
  void NumberFrom(size_t from);
  void IndexLinks();
};

class CInstCustom : public CInst {
 public:
  CInstCustom(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstCustom() override;

  // ---- Children and links
  CInst* CreateChildByType(CSynth* synth, CInstCustom* parent, int typeId, int x, int y);
  CInst* CreateChildAtPoint(int px, int py, int typeId, float zoom);
  CInstAllIn* CreateModuleInput(int dataType, CSymbol* symbol, int x, int y);
  CInstAllOut* CreateModuleOutput(int dataType, CSymbol* symbol, int x, int y);
  // A link from source output `out` to target input `in`; nothing when out of range.
  CLink* AddLink(CInst* source, CInst* target, int out, int in);
  CInst* FindChildByType(int typeId);
  CInst* CreateChildFromSymbol(int px, int py, CSymbol* symbol, float zoom, QvWord a, QvWord b);
  CInst* FindHelpComponent();
  bool CanBeExportedAsPlugin();
  bool IsInstrumentLayout();
  bool HasWirelessOutputs();
  CInst* FindViewChildrenUp();
  CInst* FindPresetChildrenUp();
  // The module's To Child MGUIs and To Child Presets components: Set registers (the last
  // registered wins), Clear forgets only the component given when it is the registered one.
  void SetViewChildren(CInst* c) { m_viewChildren = c; }
  void ClearViewChildren(CInst* c) {
    if (m_viewChildren == c) m_viewChildren = nullptr;
  }
  // The module's To Parent MGUI component, kept the same way.
  void SetViewInParent(CInst* c) { m_viewInParent = c; }
  void ClearViewInParent(CInst* c) {
    if (m_viewInParent == c) m_viewInParent = nullptr;
  }
  void SetPresetChildren(CInst* c) { m_presetChildren = c; }
  void ClearPresetChildren(CInst* c) {
    if (m_presetChildren == c) m_presetChildren = nullptr;
  }
  // Appends the From Parent MGUI components of the sub-modules (respectively the To Parent
  // Manager components of the sub-modules without a preset manager of their own).
  void CollectChildViewSources(CInstList& out);
  void CollectChildPresetSources(CInstList& out) { m_pContents->CollectPresetSources(out); }
  // The first direct child of type 405 (Developer), or none.
  CInst* FindDeveloperChild();
  // Every direct child wireless output captioned "Properties", then the automatic
  // properties panel's wireless output, unbinds its inputs and binds again.
  void RebindPropertiesWireless();
  void ReleasePropertyLinks();
  void CreatePropertyLinks();
  void SendPropertyLinks();
  void UpdatePresetManager();
  CInst* GetPresetManager();
  void CollectSelectionOrder(CInstList& out, bool editOnly);
  CInst* NextInSelectionOrder(CInst* c, bool editOnly);
  CInst* PreviousInSelectionOrder(CInst* c, bool editOnly);
  CModuleContents& Contents() { return *m_pContents; }

  // ---- Queries
  // Levels the engine's module path depth gains when this module is entered from its parent.
  int GetDepthStep() const { return 1; }
  float GetZoom() const { return m_zoom; }
  void SetZoom(float z) { m_zoom = z >= 1.0f ? z : 1.0f; }  // also NaN gives 1.0
  bool IsEditable() const { return (m_flags & kModuleLocked) == 0; }
  uint8_t GetFlags() const { return m_flags; }
  void SetFlags(uint8_t f) { m_flags = f; }
  CSynth* GetSynth() override { return m_pSynth; }
  int FindInputOfBorder(CInst* border) const;
  int FindOutputOfBorder(CInst* border) const;
  static void UpdateInfiniteLoopFlag(CInstCustom* module, bool set);
  int CountSyncCopies();
  bool ContainsSyncId();
  void ClearSyncIds();

  // ---- Panel components (Module GUI, Module Properties)
  void RegisterPanelComponent(CInst* c);
  void UnregisterPanelComponent(CInst* c);
  CInst* FindPanelComponent();
  CInst* FindPropertiesComponent();
  int CountListedItems();
  bool HasPropertiesComponent();
  bool IsPanelItemVisible();
  bool TogglePanelItemVisible();
  float GetFrontPanelX();
  float GetFrontPanelY();
  float GetFrontPanelWidth();
  float GetFrontPanelHeight();
  void SetFrontPanelArea(float x, float y, float w, float h);
  bool GetFrontPanelFlag(int i);
  bool PanelFlagClear();
  void RefreshPanelAndLayout();
  CInst* FindParentViewSource();
  CInst* GetConnectedViewChildren();
  // Switches the panel component (the editor's commands; the size changes at once).
  // Editor commands: switch between front panel and properties panel (or hide the panel),
  // the size changing in steps when the "Animate modules" setting is on.
  void ShowPropertiesPanel();
  void ShowFrontPanel();
  // Makes `target` the panel component, growing or shrinking the symbol step by step and
  // repainting each step at once. shift: +1 entering the properties panel (the module moves
  // away from the window's right and bottom edges, remembered in the properties shift), -1
  // leaving it (the module moves back), 0 neither.
  void SwitchPanelAnimated(CInst* target, int shift);

  // ---- Automatic panels
  // Unless a Module GUI (Module Properties) component is placed: re-enable the record or
  // create one. False when its wireless components cannot be made.
  bool EnableAutoGui();
  bool EnableAutoProperties();
  void ToggleAutoGui();
  void ToggleAutoProperties();
  // Whether the switch is offered: not while a placed panel component stands in for a
  // missing or disabled automatic one, nor on a locked module outside "Advanced Mode".
  bool CanToggleAutoGui();
  bool CanToggleAutoProperties();
  bool HasAutoGui() const;
  bool HasAutoProperties() const;
  bool IsAutoGuiComponent(CInst* c) const;
  bool IsAutoPropertiesComponent(CInst* c) const;
  bool PanelIsProperties();
  int GetSymbolWidth();
  int GetSymbolHeight();

  // ---- Drawing
  void Draw(qv::Graphics* g, float zoom, CInst* carrier = nullptr, const float* clip = nullptr) override;
  void DrawContents(qv::Graphics* g, float zoom, float originX, float originY, const CInstList* drawList,
                    const CInstList* skipList, bool linksTouching, CInst* carrier, const float* clip,
                    bool connectorsOnly, bool componentsBeforeLinks, bool noLinks,
                    const std::function<void(CInst*)>& beforeEach = {});
  // beforeEach, when given, is called before each component is drawn (with the level's view
  // translation applied to the surface).
  void DrawSchematic(qv::Graphics* g, const CInstList* drawList, const CInstList* skipList, bool linksTouching,
                     const float* clip, bool connectorsOnly, bool componentsBeforeLinks, bool noLinks,
                     const std::function<void(CInst*)>& beforeEach = {});
  // The inside for the editor; linksOnTop: the application's "Links on top" setting.
  void DrawEditorContents(qv::Graphics* g, bool linksOnTop);
  // Whether the panel on the symbol, as last drawn, hides the area (level pixels, zoom z)
  // wholly: its picture held no transparent pixel and the area lies two pixels inside it.
  bool PanelHidesArea(float x, float y, float w, float h, float z) const;
  // Forgets whether the panel's picture was opaque; true again once it is drawn so.
  void ForgetPanelOpaque();
  bool PanelDrawnOpaque() const;
  // The mark of a module holding a wireless output: pixel point, size (the zoom), green when
  // an output has bound inputs, else grey.
  static void DrawWirelessMark(qv::Graphics* g, float x, float y, float s, bool bound);
  // The connectors' pins (at the module's position) and their shadows (at the position
  // rounded to whole squares), outputs first.
  void DrawConnectorPins(qv::Graphics* g, float zoom, bool pins, bool shadows);

  // ---- Connector layout and types
  virtual void LayoutConnectors();
  // After one border was added (the last of its side) to a plain module whose connectors were
  // laid out since their last change: what LayoutConnectors does, with the new border put in
  // its place rather than the side sorted again. Answers the index the border's connector
  // took (-1: none).
  int LayoutAddedBorder(bool input);
  // Borders placed by the layouts since the process began (for tests).
  static uint64_t ConnectorLayoutVisits();
  // Brings the types of the module's connectors and of their borders up to date: every
  // pair of a side, or after a change of one pair (`changed`, its index) the pairs that
  // change may concern.
  void UpdateInputTypes(int changed = -1);
  void UpdateOutputTypes(int changed = -1);
  // Make Module filling this new module inside an edit, or an undo or redo taking the module
  // out or putting it back: until the edit's relink pass (with none open, nothing changes), a
  // change of one pair brings up to date that pair and those not yet seen linked on both sides. A template pair linked on both sides comes out of an
  // update as it went in: its types follow its own two connectors, which change only through
  // changes of that pair. And borders added through LayoutAddedBorder to a side that holds
  // only such borders are laid out together by the next LayoutConnectors (in the order that
  // placing each one would give).
  void BeginFill();
  // A border going away while the module is being filled.
  void ForgetFillBorder(const CInst* border);
  // Border and connector pairs brought up to date since the process began (for tests).
  static uint64_t ConnectorTypeVisits();

  // ---- CInst overrides
  bool IsModule() override { return true; }
  void LoadBin(qv::CArchive& ar, int fileVersion) override;
  void SaveBin(qv::CArchive& ar) override;
  void Init() override;
  void Detach() override;
  void Reattach() override;
  void Stop() override;
  void Start() override;
  bool IsCompiledIn(int id) override { return id == m_relinkId; }
  void SetPanelFlag(int flag) override { m_editBase = flag; }
  bool HasConnectorType(int tableIndex) override;
  std::string GetTypeName() override { return "Module"; }
  // The text of the module's help component (type 170), with "\\n" as line breaks.
  std::string GetHelpText() override;
  void SetPanelSize(float width, float height) override;
  CInst* Duplicate(CInstCustom* target) override;
  void L2R_ReLink(int changeId, int in) override;
  void R2L_SetInOutType(int changeId, int type, int out) override;
  void L2R_RelinkInLinksChanged(int changeId, int in) override;
  bool L2R_AmIRunning(QvWord arg, int in) override;
  void L2R_TriggerId2(QvWord a, QvWord b, QvWord c, int in) override;
  bool IsInputTemplate(int in) override;
  bool IsOutputTemplate(int out) override;
  bool IsInputStream(int in) override;
  bool IsOutputStream(int out) override;
  void AdoptInputType(int in) override;
  void AdoptOutputType(int out) override;
  void ReInit() override;
  void OnPanelEvent(CMouseMsg* msg) override;
  bool PanelHitTest(float x, float y) override;
  int GetPanelItemAt(float px, float py) override;
  bool PanelContains(float x, float y) override;
  void OpenPanelEditor(QvWord a, QvWord b, QvWord c, QvWord d) override;
  void ClosePanelEditor() override;
  bool HasPanelWindow() override;
  int GetEditCount() override;
  void FreeSharedTables() override;
  bool IsHighLevel() override;
  // Hook125, after edits: the registered To Child MGUIs component forgets its collected
  // list, then every child module does the same.
  void TreeVisitA() override;
  // Hook128: passed to every child in order.
  void TreeVisitB(QvWord arg) override;
  // The outline of the module's box: a solid green 3-pixel pen.
  void DrawSymbol(qv::Graphics* dc, float zoom, int x, int y) override;
  void GetRect(int& left, int& top, int& width, int& height, float zoom) override;
  bool HitTest(int x, int y, float zoom) override;
  int GetModeCount() override { return 3; }
  int GetModeId(int i) override { return i == 0 ? 1 : i == 1 ? 2 : (i == 2 || i == 3) ? 3 : i == 4 ? 6 : 0; }

  QV_MODULE_PULLS(QV_DECLARE_FORWARD)
  QV_MODULE_PUSHES(QV_DECLARE_FORWARD)

  // ---- Fields
  std::vector<CInst*> m_panelList;
  int32_t m_symbolWidth = 6;
  int32_t m_symbolHeight = 3;
  CSynth* m_pSynth = nullptr;
  int32_t m_relinkId = -1;
  std::vector<CInst*> m_startStopList;
  std::vector<CInstAllOut*> m_outBorders;
  std::vector<CInstAllIn*> m_inBorders;
  float m_viewX = 0.0f, m_viewY = 0.0f;
  CInst* m_viewChildren = nullptr;
  CInst* m_presetChildren = nullptr;
  CInst* m_viewInParent = nullptr;
  CInst* m_pPresetManager = nullptr;
  CInst* m_pPanelComponent = nullptr;
  CInst* m_pModuleGui = nullptr;
  std::unique_ptr<CModuleAutoGui> m_pAutoGui;
  std::unique_ptr<CModuleAutoProps> m_pAutoProps;
  std::unique_ptr<CModuleContents> m_pContents;
  float m_zoom = 8.0f;
  // The editor's panel-mouse switch: while set, the front panel ignores mouse messages.
  uint8_t m_panelMouseOff = 0;
  int32_t m_editBase = -1;
  int32_t m_editCount = 0;
  bool m_askingTemplateType = false;  // inside its own template-type question
  int32_t m_xOffset = -1;
  int32_t m_yOffset = 0;
  int16_t m_createdVersion = 115;
  uint8_t m_panelEditFlag = 0;
  uint8_t m_propsShiftX = 0;
  uint8_t m_propsShiftY = 0;
  uint8_t m_flags = 0;
  int16_t m_syncId = 0;
  uint8_t m_panelKind = 0;  // as read; the panel records are kept for saving

 private:
  struct Fill;
  std::unique_ptr<Fill> m_fill;  // while Make Module fills the module (BeginFill)
  static void EndFill(void* module);
  void UpdateInputPair(int i);
  void UpdateOutputPair(int j);
  template <class Border>
  std::vector<int> PairsToUpdate(std::vector<Border*>& held, const std::vector<Border*>& borders, int count,
                                 int changed, bool unsorted);
  CInstInput* InnerInputOfOutput(int out);
  // A draw passed in through an input: with a draw state (a Reference drawing the panel),
  // the engine's holder offset includes this module's edit base for the duration.
  void DrawThrough(CInstOutput* c, int changeId, qv::Graphics* g, float ox, float oy, float zoom, CInst* drawState,
                   const float* clip);
  CInstOutput* InnerOutputOfInput(int in);
  // A Template input answers with what its inner border's links lead to.
  int L2R_GetTemplateType(int changeId, int in) override;
};

// Factory of component types the module subsystem does not build itself (installed by
// the factory). Answers null for a refused or unknown id.
using ComponentFactoryFn = CInst* (*)(CInstCustom* owner, CSynth* synth, CInstCustom* parent, int typeId, int x, int y);
void SetComponentFactory(ComponentFactoryFn fn);
ComponentFactoryFn GetComponentFactory();

// The module symbol (type id 1) of the catalogue, or a private stand-in.
CSymbol* GetModuleSymbol();
// Data type of a module-border type id (2 -> String ... 139 -> Template); 0 for others.
int BorderTypeOfId(int typeId, bool* isInput);
// The catalogue symbol of a type id (null when the catalogue has none).
CSymbol* SymbolOfType(int typeId);

// A free-standing root module for an engine (or none).
CInstCustom* NewRootModule(CSynth* synth);
// The module a component opens when the user enters it: a module opens itself, a property
// component the panel module of its binding; null for any other component.
CInstCustom* OpenedModuleOf(CInst* component);
// The catalogue name of a type id ("" when unknown).
std::string TypeNameOf(int typeId);

bool ModuleTreeHasSyncId(int id, CInstCustom* root, CInstCustom* excepted);

// Symbol sizes read from files are kept within 0..32767 grid squares, so that the layout
// arithmetic on them cannot overflow.
inline int32_t ClampSymbolSize(int32_t v) { return v < 0 ? 0 : v > 32767 ? 32767 : v; }

// Process-wide flag raised while connector types are being restored after a load.
bool& ConnectorTypeLoading();
