// CInstInput: the input connector of a component, the right-hand end of zero or more links.
// It keeps its links in an ordered list (the link order), answers pulls asked by its own
// component by going through its links to the producers (combining several links by type),
// and hands pushes arriving over its links to its component with its input index.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/inst.h"

class CSymbInput;

// Record an input makes on first need to merge several links.
struct InputMergeRecord {
  int32_t allocChangeId = -1;    // last offset allocation through this input
  int32_t initChangeId = -1;     // last InitData / InitData2 through this input
  int32_t initLane = 0;          // voice lane of the last InitData2
  int32_t mergedOffset = 0;      // data offset of the 16-byte slot holding the sum
  int32_t compileChangeId[4] = {-1, -1, -1, -1};  // per code stage
  CFloatArray* floatResult = nullptr;    // merged results (made on first need, owned)
  CIntArray* intResult = nullptr;
  CStringArray* stringResult = nullptr;
  ~InputMergeRecord();
};

// Record a bus stream step makes on first need with two or more links.
struct BusMergeRecord {
  std::vector<int32_t> offsets;      // element offsets
  std::vector<std::string> names;    // element names
  std::string text[4];
  std::string initElementName;
  int32_t initChangeId = -1;
  int32_t initLane = -1;  // lane of the last BusInitData: one pass initialises every lane
  int32_t allocChangeId = -1;
  int32_t spare[4] = {-1, -1, -1, -1};
};

class CInstInput {
 public:
  CInstInput(CInst* owner, int xOffset, int yOffset);
  virtual ~CInstInput();
  CInstInput(const CInstInput&) = delete;
  CInstInput& operator=(const CInstInput&) = delete;

  // ---- Virtual operations (positions and owner; pseudo inputs replace them)
  virtual int GetX();
  virtual int GetY();
  virtual int GetOwnerX();
  virtual int GetOwnerY();
  virtual int GetXUnchecked();
  virtual int GetYUnchecked();
  // The window area of the first producer that gives one; the four values are in-out.
  virtual bool GetWndArea(int changeId, float& x, float& y, float& w, float& h);
  virtual int GetMouseCursor(int changeId, float x, float y);
  virtual float* GetViewArea(QvWord arg);
  virtual void ViewAreaChanged(QvWord arg);
  virtual void PassCompileInsts(int changeId, CInstList* list);
  virtual bool IsOwner(CInst* component);
  virtual int GetOwnerListIndex();
  virtual CInst* GetOwner();

  // ---- Structure
  void SetPin(CSymbInput* pin) { SetPin(static_cast<const CSymbInput*>(pin)); }
  void SetPin(const CSymbInput* pin) {
    m_pPin = const_cast<CSymbInput*>(pin);
    WiringChanged();
  }
  CSymbInput* GetPin() const { return m_pPin; }
  // The pin's data type; 0 without a pin.
  int GetType() const;
  // The current type of the output at the far end of the first link; 0 without links.
  int GetLinkedType();
  int GetEffectiveType(QvWord arg);
  // Stores the current type as the previous one and takes the pin of the given type.
  int SetGenericType(int type);
  std::string GetLabel();
  bool GetPinArea(int& a, int& b, int& c, int& d);
  InputMergeRecord* GetMergeRecord();
  BusMergeRecord* GetBusMergeRecord();
  int GetIndex() const { return m_index; }
  void SetIndex(int i) {
    m_index = static_cast<uint8_t>(i);
    WiringChanged();
  }
  int GetLinkCount() const { return static_cast<int>(m_links.size()); }
  CLink* GetLink(int i) const {
    return (i >= 0 && i < GetLinkCount()) ? m_links[i] : nullptr;
  }
  const std::vector<CLink*>& Links() const { return m_links; }

  // ---- Link list (order rules in the .cpp)
  int AddLink(CLink* link, bool renumber, bool sort);
  void SortLinks();
  // A level's loader: appends a link read with its stored position, then orders the list
  // once all the level's links are read (AppendLoadedLink, OrderLoadedLinkList).
  void AppendLoadedLink(CLink* link);
  void OrderLoadedLinks();
  void InsertLinkAtPosition(CLink* link);
  void RemoveLink(CLink* link);
  bool MoveLink(int from, int to);
  // Deactivate (reactivate) every link from the input side; used by CInst::Detach/Reattach.
  int DetachLinks();
  void ReattachLinks();
  // The links of this input changed: trigger, adopt the type and re-link the owner.
  // `triggerOwner` false leaves out the trigger: the owner itself is being taken out of the
  // schematic or put back, and must not act as if its input had fired.
  int ReLink(bool triggerOwner = true);

  // ---- Drawing
  void DrawPinShadow(qv::Graphics* g, float zoom, float x, float y);
  void DrawPin(qv::Graphics* g, float zoom, float x, float y);

  // ---- Pulls asked by the owner
  float GetFloat(int changeId);
  int32_t GetInt(int changeId);
  bool GetBoolean(int changeId);
  std::string GetString(int changeId);
  std::string GetStringFirst(int changeId);
  CFloatArray* GetFloatArray(int changeId);
  CIntArray* GetIntArray(int changeId);
  CStringArray* GetStringArray(int changeId);
  float* GetArea(int changeId);
  uint32_t* GetColour(int changeId);
  qv::Pen* GetPen(int changeId, float zoom);
  qv::Font* GetFont(int changeId, float scale);
  CPointArray* GetPointArray(int changeId);
  qv::StringFormat* GetStringFormat(int changeId);
  CFloatBuffer* GetGraph(int changeId);
  CZTBitmap* GetBitmap(int changeId);
  qv::Bitmap* GetBitmap2(int changeId);
  CBitmapArray* GetBitmapArray(int changeId);
  CMatValue* GetFrame(int changeId);
  MemBuffer* GetMem(int changeId);
  CMemArray* GetMemArray(int changeId);
  CInstCustom* GetInstCustom(int changeId);
  CCode* GetCode(int changeId);
  CDataBaseValue* GetDataBase(int changeId);
  CColourMatrix* GetColourMatrix(int changeId);
  CVstParameterInfo* GetVstParameterText(QvWord a, QvWord b);
  bool GetVstCanDo(const std::string& query, QvWord a);
  float BusGetFloat(const std::string& name, int changeId);
  int32_t BusGetInt(const std::string& name, int changeId);
  std::string BusGetString(const std::string& name, int changeId);
  CFloatArray* BusGetFloatArray(const std::string& name, int changeId);
  CIntArray* BusGetIntArray(const std::string& name, int changeId);
  CStringArray* BusGetStringArray(const std::string& name, int changeId);
  float* BusGetArea(const std::string& name, int changeId);
  void* BusGetArea2(const std::string& name, int changeId);
  void* BusGetArea3(const std::string& name, int changeId);
  void* BusGetArea4(const std::string& name, int changeId);
  qv::Pen* BusGetPen(const std::string& name, int changeId, float zoom);

  // Requests passed along every link.
  void Redraw(QvWord arg);
  void RedrawArea(QvWord arg, float* area);
  QvWord PresetChange(float value, void* presetArray);
  void StreamPrepass(int changeId, QvWord arg);
  void AttachView(int changeId);
  void DetachView(int changeId);
  void SetInOutType(int changeId, int type);
  void BusGetNames(int changeId, CStringArray* names);
  void BusSetInOutType(const std::string& name, int changeId, int type);
  void BusGetCompileInsts(const std::string& name, int changeId, CInstList* list);
  int GetCodeSize(int stage, QvWord arg);

  // ---- Stream steps (act only for a pin of a stream type, Template or 0; bus forms for
  // any pin). Several links are summed lane by lane into a merged slot of the input's own.
  int GetOffset();
  void AllocateOffsets(int passId, int* pNextOffset);
  // context: the build's CodeSink (core/codesink.h); the summing code goes to stage 1 only.
  void Compile(QvWord context, int passId, int stage, uint8_t* code, int* pPos);
  void InitData(int passId, void* sectionRecord);
  void InitData2(int passId, CSoundProcess* process, int lane);
  void InitSound(const std::string& name, int passId, void* record);
  void BusAllocateOffsets(const std::string& name, int passId, int* pNextOffset);
  int BusGetOffset(const std::string& name);
  void BusCompile(const std::string& name, QvWord context, int passId, int stage, uint8_t* code, int* pPos);
  void BusInitData(const std::string& name, int passId, CSoundProcess* process, int lane);
  bool IsStreamStepInput() const;

  // ---- Pushes arriving over a link, handed to the owner with the input index
  void TriggerId(int changeId);
  void Midi(int changeId, const MidiEvent& ev);
  void GetGuiInsts(int changeId, CInstList* list);
  void Mouse(int changeId, CMouseMsg* msg);
  void GetWirelessOuts(int changeId, CInstList* list);
  void OldStreamPassA(QvWord a, QvWord b);
  void OldStreamPassB(QvWord a, QvWord b, QvWord c);
  void SetRecordSet(int changeId, CRecordSetValue* recordSet);
  void VoiceHookA(QvWord, QvWord, QvWord, QvWord, QvWord, QvWord, QvWord);
  void VoiceHookB(QvWord a, QvWord b);
  void VoiceHookC(QvWord, QvWord, QvWord, QvWord, QvWord, QvWord);
  void VoiceHookD(QvWord, QvWord, QvWord, QvWord, QvWord, QvWord);
  void MidiAllNotesOff(QvWord arg);
  void GetPresetInsts(CInstList* list);
  void SetNProgs(int count);
  void SetNProgs2(QvWord visitor);
  void SetLock(int lock);
  CParseRule* GetRule(QvWord arg);
  void StreamReLink(int changeId);
  void StreamUpdateOffsets(QvWord arg);
  void L2R_ReLink(int changeId);
  void RelinkInLinksChanged(int changeId);
  int GetTemplateType(int changeId);
  bool AmIRunning(QvWord arg);
  void SaveCurrentProg();
  void SetCurrentProg(int prog, int force);
  bool HitTest(QvWord flag, int changeId, float x, float y);
  void SetVstParameter(int a, int b, float value);
  void Draw(int changeId, qv::Graphics* g, float ox, float oy, float zoom, CInst* drawState, const float* clip);
  void VoiceNew(QvWord, QvWord, QvWord, QvWord, QvWord, QvWord);
  void VoiceAttack(QvWord, QvWord, QvWord, QvWord, QvWord);
  void VoiceUpdate(QvWord, QvWord, QvWord, QvWord, QvWord);
  void VoiceRelease(QvWord, QvWord, QvWord, QvWord, QvWord);
  void BusTriggerId(const std::string& name, int changeId);
  void BusReLink(const std::string& name, int changeId);
  void BusGetCompileInstsPush(const std::string& name, int changeId, CInstList* list);
  void BusOffsetChange(QvWord arg, const std::string& name);
  // A compile-collection pass arriving over a link (after the link's own pass-id check).
  void GetCompileInsts(int changeId, CInstList* list);

  // ---- Fields
  std::vector<CLink*> m_links;
  CInst* m_pOwner = nullptr;
  BusMergeRecord* m_pBusMerge = nullptr;
  InputMergeRecord* m_pMerge = nullptr;
  std::string m_label;
  CSymbInput* m_pPin = nullptr;
  int16_t m_prevType = -1;
  int16_t m_xOffset = 0;
  int16_t m_yOffset = 0;
  uint8_t m_index = 0;

 private:
  void RenumberLinks();
  template <class T, class F> T* MergeArrays(T*& result, bool lock, F pull);
};
