// Stream component bases. A stream component describes its per-sample work as assembly text;
// the base compiles it into a code object (CCode) and takes part in the section build the
// engine runs (core/sectionbuild.h): the collect walk, data offsets, stage code, per-lane
// initial data and the offsets of its outputs.
//
//   CInstDynBase2       the base of every stream component (subclasses set m_codeText in
//                       their constructor and call CompileCodeInto or Recompile)
//   CInstDynBase2Double double-precision streams: double connectors link as generic
//                       streams and are drawn with the double pin shapes
//   CInstFrameBase      frame components: whole 256-sample frames per lane, computed by
//                       ProcessFrame once every 256 samples from the generated code
//   CInstPolyADSRBase   poly envelopes: OnLaneRelease when a voice is released
//   CInstDynBase        the older base with three stage texts assembled at every build
//   CReleaseAddress     an envelope's release-relevant variables for one sound-process lane
//
// Every build operation takes a pass id first; an operation whose guard already holds the
// pass id returns at once, so a component is visited once per walk. R2L_GetCodeSize and
// R2L_Compile share the stage guards: measure and emit with different pass ids.
//
// Data layout: every stream value is 16 bytes of a sound process's data block (four lanes,
// lane L at +4L). Own variables other than "in..."/"out..." names get room of their own.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/inst.h"

class CCode;
class CALDecFloat;

class CInstDynBase2 : public CInst {
 public:
  CInstDynBase2(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstDynBase2() override;

  void R2L_AllocateOffsets(int passId, int* pNextOffset, int out) override;
  void R2L_Compile(QvWord context, int passId, int stage, uint8_t* code, int* pPos, int out) override;
  void R2L_InitData(int passId, void* record, int out) override;
  void R2L_InitData2(int passId, CSoundProcess* process, int lane, int out) override;
  int R2L_GetOffset(int out) override;
  CCode* GetCode(int changeId, int out) override { return m_pCode; }
  void R2L_StreamPrepass(int passId, QvWord arg, int out) override;
  void L2R_GetCompileInsts(int passId, CInstList* list, int in) override;
  void R2L_GetCompileInsts(int passId, CInstList* list, int out) override;
  bool IsCompiledIn(int passId) override { return m_collectGuard == passId; }
  void L2R_StreamReLink(int passId, int in) override;
  void L2R_StreamUpdateOffsets(QvWord arg, int in) override;
  // arg carries the pass id of the measuring walk.
  int R2L_GetCodeSize(int stage, QvWord arg, int out) override;
  bool L2R_AmIRunning(QvWord arg, int in) override;

  // Compiles a text into a new code object owned by the caller (no lock).
  virtual std::unique_ptr<CCode> CompileCode(const std::string& text);
  // Compiles m_codeText once into *shared (kept there for the process), then takes a clone.
  virtual void CompileCodeInto(CCode** shared);
  // Replaces the own code object by a fresh compile of m_codeText.
  virtual void Recompile();
  // Called last by R2L_InitData2; empty here.
  virtual void InitLaneHook(int passId, CSoundProcess* process, int lane, QvWord extra) {}

  CCode* Code() const { return m_pCode; }
  const std::vector<int32_t>& OutOffsets() const { return m_outOffsets; }
  // Appends one statement (or several) to the code text.
  void AddCode(const std::string& text) { m_codeText += text; }

  CCode* m_pCode = nullptr;
  int32_t m_allocGuard = -1;
  int32_t m_reservedGuard = -1;
  int32_t m_init2Guard = -1;
  int32_t m_initGuard = -1;
  int32_t m_collectGuard = -1;
  int32_t m_stageGuard[4] = {-1, -1, -1, -1};
  std::vector<int32_t> m_outOffsets;
  std::string m_codeText;
  int32_t m_upstreamGuard = -1;
  int32_t m_laneGuard = -1;
  int32_t m_relinkGuard = -1;

 protected:
  // Writes the initial value of every own variable into one lane of a data block.
  void InitOwnVariables(uint8_t* block, int lane);
};

// Double-precision streams. The sides byte says which connectors carry doubles: bit 0 the
// inputs, bit 1 the outputs. The catalogue declares them StreamDouble; here they become
// generic Stream connectors (they link, merge and compile as any stream) that keep the
// double marking in their drawing. A double output takes 32 bytes (four doubles).
class CInstDynBase2Double : public CInstDynBase2 {
 public:
  CInstDynBase2Double(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y, int doubleSides);
  void R2L_AllocateOffsets(int passId, int* pNextOffset, int out) override;
  void Draw(qv::Graphics* g, float zoom, CInst* carrier = nullptr, const float* clip = nullptr) override;
  void DrawOverlay(qv::Graphics* g, float x, float y, float zoom) override;
  int DoubleSides() const { return m_doubleSides; }
  // The double pin type drawn for a connector of a stream type: Stream -> StreamDouble,
  // Poly -> PolyDouble, Mono -> MonoDouble, Mono4 -> Mono4Double; 0 for any other type.
  static int DoubleTypeFor(int type);

 private:
  // Symbol, pins and caption tag at a grid position (x, y); px, py is its pixel origin.
  void DrawAt(qv::Graphics* g, float zoom, float x, float y, float px, float py);
  uint8_t m_doubleSides;
};

// Frame components: per lane a buffer of 256 floats; an output's frame area is 4112 bytes
// (four lane pointers, then the four buffers).
// A component that owns frame areas (256 floats per lane, reached through the lane pointers
// in its output slots). In a poly section every voice lane needs its pointers when the voice
// starts: the section's init passes list such components in the section record.
class IFrameLanes {
 public:
  virtual ~IFrameLanes() = default;
  // Points the lane's frame buffers of the block at themselves (and resets per-lane frame
  // state); nothing else of the block is touched.
  virtual void InitVoiceLane(uint8_t* dataBlock, int dataSize, int lane) = 0;
  // Writes the lane pointers of frame areas at `offsets` of the block.
  static void PointFrameLanes(const std::vector<int32_t>& offsets, uint8_t* dataBlock, int dataSize, int lane);
  // Lists the component in a section record (once).
  static void Register(void* sectionRecord, CInst* component);
};

class CInstFrameBase : public CInstDynBase2, public IFrameLanes {
 public:
  static constexpr int kFrameAreaSize = 4112;
  static constexpr int kFrameLength = 256;
  CInstFrameBase(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstFrameBase() override;
  void R2L_AllocateOffsets(int passId, int* pNextOffset, int out) override;
  void R2L_InitData2(int passId, CSoundProcess* process, int lane, int out) override;
  void R2L_InitData(int passId, void* record, int out) override;
  void InitVoiceLane(uint8_t* dataBlock, int dataSize, int lane) override;
  virtual void ProcessFrame() {}
  virtual void AllocateFrameData(int* pNextOffset) {}
  virtual void InitFrameLane(uint8_t* dataBlock, int lane) {}
  // The data block of the section whose per-sample code called ProcessFrame (audio thread).
  static uint8_t* CurrentFrameData();

 private:
  uint32_t m_handle = 0;
};

class CInstPolyADSRBase : public CInstDynBase2 {
 public:
  using CInstDynBase2::CInstDynBase2;
  virtual void OnLaneRelease(CSoundProcess* process, int lane) {}
  // A voice (re)starts on the lane: the release slope is computed afresh at its next release.
  virtual void ResetLane(CSoundProcess* process, int lane) {}
};

// The older stream base: three stage texts, float declarations, assembled at every build.
class CInstDynBase : public CInst {
 public:
  CInstDynBase(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstDynBase() override;
  void AddFloatVar(const std::string& name, float value);
  void R2L_AllocateOffsets(int passId, int* pNextOffset, int out) override;
  void R2L_Compile(QvWord context, int passId, int stage, uint8_t* code, int* pPos, int out) override;
  // Passes the section's voice set-up walk on to the inputs (once per pass); the component
  // has nothing of its own to record there.
  void R2L_InitData(int passId, void* record, int out) override;
  void R2L_InitData2(int passId, CSoundProcess* process, int lane, int out) override;
  int R2L_GetOffset(int out) override;
  void L2R_GetCompileInsts(int passId, CInstList* list, int in) override;
  void R2L_GetCompileInsts(int passId, CInstList* list, int out) override;
  bool IsCompiledIn(int passId) override { return m_collectGuard == passId; }

  struct FloatDecl {
    std::string name;
    float value = 0;
    int32_t offset = 0;
  };
  std::vector<FloatDecl> m_floats;
  std::string m_stageText[3];  // stage indices 1, 2, 3
  std::vector<uint16_t> m_outOffsets;
  int32_t m_allocGuard = -1;
  int32_t m_setupGuard = -1;  // pass id of the last R2L_InitData
  int32_t m_init2Guard = -1;
  int32_t m_laneGuard = -1;
  int32_t m_collectGuard = -1;
  int32_t m_stageGuard[4] = {-1, -1, -1, -1};
};

// An envelope's release-relevant variables for one lane of a sound process.
class CReleaseAddress {
 public:
  CReleaseAddress(float* stage, bool keepOnRelease, bool waitForKey, float* fastRelease)
      : m_pStage(stage), m_keep(keepOnRelease), m_waitForKey(waitForKey), m_pFastRelease(fastRelease) {}
  float* m_pStage;
  bool m_keep;
  bool m_waitForKey;
  float* m_pFastRelease;
};
