// The signal analyser (CInstRunOnce, type 145): compiles the poly section feeding its Signal
// input into an init routine and a per-sample routine of its own, runs them for a chosen
// number of samples on a private sound process (no engine's, so the audio threads never run
// it), and outputs lane 0 of the signal, the processor cycles of each per-sample call and a
// disassembly of both routines.
#pragma once
#include <string>
#include <vector>

#include "core/inst.h"

class CInstRunOnce : public CInst {
 public:
  static constexpr int kBufferSize = 120000;
  static constexpr int kWarnSize = 90000;
  static constexpr int kDataStart = 4192;
  // Bound of the sample count (a hostile Number of Samples must not exhaust memory).
  static constexpr int kMaxSamples = 1 << 22;

  CInstRunOnce(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstRunOnce() override;

  void Init() override;
  void AdoptInputType(int in) override;
  int32_t R2L_GetInt(int changeId, int out) override { return 0; }
  std::string R2L_GetString(int changeId, int out, void* extra = nullptr) override;
  void L2R_TriggerId(int changeId, int in) override;
  void L2R_GetCompileInsts(int changeId, CInstList* list, int in) override;
  void Detach() override;
  std::string GetTypeName() override { return "Signal Analyser"; }
  std::string GetHelpText() override;
  bool WantsLinkChangeTrigger(int in) override { return false; }
  void L2R_StreamReLink(int changeId, int in) override;
  CFloatArray* R2L_GetFloatArray(int changeId, int out) override;
  void L2R_ReLink(int changeId, int in) override;
  void L2R_RelinkInLinksChanged(int changeId, int in) override;

  // Rebuild before a run; a run of all samples (maxSamples -1) or of at most maxSamples.
  void Prepare();
  void Run(int maxSamples);
  void BuildCode(int changeId);
  // Compiles both routines for the section through input 0 into the data layout of a block.
  // A routine that does not fit is refused: both stay a bare "ret", nothing is compiled.
  void Compile(int changeId, uint8_t* dataBlock);

  bool Compiled() const { return m_compiled; }
  const uint8_t* PerSampleRoutine() const { return m_perSample; }
  const uint8_t* InitRoutine() const { return m_init; }
  int SampleCount() const { return m_sampleCount; }

 private:
  void ReplaceProcess(int dataSize);
  void AllocateAndReplace();
  bool CompileRoutine(uint8_t* buffer, const int* stages, int count, int changeId, uint8_t* dataBlock);
  void Stub(uint8_t* buffer);

  uint8_t* m_perSample = nullptr;
  uint8_t* m_init = nullptr;
  int m_bufferSize = kBufferSize;
  int m_sampleCount = 256;
  std::vector<float> m_samples;
  std::vector<float> m_cycles;
  CSoundProcess* m_process = nullptr;
  bool m_compiled = false;
  int32_t m_streamRelinkGuard = -1;
  int32_t m_relinkGuard = -1;
  int32_t m_collectGuard = -1;
  bool m_busy = false;
  bool m_dataRefused = false;  // the last build had no data block (said once until one is had)
  CFloatArray m_graphValue;
  CFloatArray m_cyclesValue;
};
