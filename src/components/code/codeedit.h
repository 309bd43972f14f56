// The code component (CInstCodeEdit): a piece of user-written code that runs inside the
// schematic. One class serves four catalogue types that differ in their mode:
//
//   type 22  mode 0 "Assembler"      assembler text, compiled as typed
//   type 69  mode 1 "CodeGEdit"      the stored assembly text is compiled; edits stay text
//   type 154 mode 2 "Code"           DSP code, translated to assembler text
//   type 155 mode 3 "CodeEditEvents" event code, interpreted per trigger or MIDI event
//
// The connectors follow the declarations of the compiled code object (output 0 is the
// catalogue's): surplus unlinked connectors go to spare lists and come back as the same
// objects; a linked surplus connector stays as a Template connector. Declared Stream and
// StreamBoolean connectors resolve to the poly or mono type of what they link to.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "components/code/codeeditwnd.h"
#include "core/dynbase.h"
#include "modules/codeowner.h"

class CInstCodeEdit : public CInstDynBase2, public CodeOutputSender {
 public:
  CInstCodeEdit(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstCodeEdit() override;

  // Set by the factory right after construction (type 22: 0, 69: 1, 154: 2, 155: 3).
  void SetMode(int mode) { m_mode = mode; }
  int Mode() const { return m_mode; }
  // Records read without an engine (a dump of a package entry) are export records while set:
  // the engine's own switch for them is CSynth::m_exportOmitCodeSource.
  static inline thread_local bool s_readExportFormWithoutEngine = false;

  void Draw(qv::Graphics* g, float zoom, CInst* carrier = nullptr, const float* clip = nullptr) override;
  void DrawOverlay(qv::Graphics* g, float x, float y, float zoom) override;
  void GetRect(int& left, int& top, int& width, int& height, float zoom) override;
  void OnPanelEvent(CMouseMsg* ev) override;
  bool PanelHitTest(float x, float y) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  void SetPanelSize(float width, float height) override;
  bool HasPanel() override { return true; }
  void Init() override;
  void AdoptInputType(int in) override;
  void AdoptOutputType(int out) override;
  void R2L_AllocateOffsets(int changeId, int* pNextOffset, int out) override;
  void R2L_InitData(int changeId, void* record, int out) override;
  void R2L_InitData2(int changeId, CSoundProcess* process, int lane, int out) override;
  int R2L_GetOffset(int out) override;
  float R2L_GetFloat(int changeId, int out) override;
  std::string R2L_GetString(int changeId, int out, void* extra = nullptr) override;
  void L2R_TriggerId(int changeId, int in) override;
  void L2R_Midi(int changeId, const MidiEvent& ev, int in) override;
  void ApplyPropertyValue(const std::vector<std::string>& args) override;
  int GetPanelItemAt(float x, float y) override { return 1; }
  std::string GetTypeName() override;
  std::string GetHelpText() override;
  void L2R_ReLink(int changeId, int in) override;
  void R2L_SetInOutType(int changeId, int type, int out) override;
  bool IsOutputStream(int out) override;

  // The one way a new source reaches a built component (undo actions, panel properties).
  void SetSourceText(const std::string& text);
  // From the editor view after every editing operation.
  void OnEditorChange();
  // Recompiles (when asked) and, in event mode, splits the event code.
  void SplitEventCode(bool recompile);
  // The event code of a code object as a text that splits again into the same declarations
  // and handlers (what an export record carries in place of the source).
  static std::string SplittableEventText(const CCode* code);
  void UpdateConnectors(bool keepSurplus);
  void SetStreamType(int type, int changeId);
  void AddCodeInput(int type, bool drawNow);
  void AddCodeOutput(int type, bool drawNow);
  void RemoveLastOutput();
  bool IsCodeInputName(const std::string& name) const;
  bool IsCodeOutputName(const std::string& name) const;
  // Opens the editor over the text area (nothing while it is open or without a view).
  void OpenEditor();
  // The editor's rectangle in view-window pixels (left, top, right, bottom).
  void EditorRect(int& l, int& t, int& r, int& b);
  // Asks the view to draw the face again (the editor window over it has closed).
  void RedrawFace();
  // Hands a finished edit to the schematic window (an undoable code change).
  void SetTextFromEditor(const std::string& oldText, const std::string& newText, bool accepted,
                         bool clickedOutside);

  // The processor-compatible form of an assembler source: the SSE2 integer conversions
  // rewritten as x87 sequences; empty when the source has none.
  static std::string MakeSseCompatibleText(const std::string& source);
  // The stage statements of texts saved before the per-sample stage was renumbered
  // (mode 0 "stage1;", mode 2 "stage(1)"); answers whether anything was replaced.
  static bool RewriteStages(std::string& source, int mode);

  const std::string& Source() const { return m_source; }
  const std::string& AssemblyText() const { return m_codeText; }
  bool CodeLoaded() const { return m_codeLoaded; }
  int StreamType() const { return m_streamType; }
  float Width() const { return m_width; }
  float Height() const { return m_height; }
  const std::vector<CInstInput*>& SpareInputs() const { return m_spareInputs; }
  const std::vector<CInstOutput*>& SpareOutputs() const { return m_spareOutputs; }
  CCodeEditWnd& Editor() { return *m_pEditor; }
  CCodeEditWnd& Renderer() { return *m_pRenderer; }

 private:
  void BuildAssembly();
  void SendOutput0();
  // Event mode: splits the event text into the code object (its declarations, globals and
  // handlers are replaced).
  void SplitEvents();
  void RunEventHandler(int in, bool midi, uint8_t status, uint8_t channel, uint8_t d1, uint8_t d2);
  int DeclaredInputType(int j) const;
  int DeclaredOutputType(int k) const;
  void DrawConnectorNow(bool output, int index);
  void PlaceOutputs();

  int32_t m_typeGuard = -1;  // relink guard of the stream-type passes
  bool m_codeLoaded = false;
  std::unique_ptr<CCodeEditWnd> m_pEditor;
  std::unique_ptr<CCodeEditWnd> m_pRenderer;
  int m_mode = 0;
  std::vector<CInstInput*> m_spareInputs;
  std::vector<CInstOutput*> m_spareOutputs;
  std::string m_source;
  // The event code read from an export record (which has no source); dropped by an edit.
  std::string m_storedEvents;
  int m_streamType = 39;
  bool m_firstDrawDone = false;
  float m_width = 20.0f;
  float m_height = 18.0f;
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
