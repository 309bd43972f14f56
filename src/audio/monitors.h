// Audio monitors: Mono to Float (227) samples a mono stream on demand; Mono to Graph (233,
// 553, 554, 555) keeps the last n samples of 1, 2, 4 or 8 mono streams for displays. Both register
// with the engine, which builds them into the running output's section; their memory lies
// in the low arena, since the code text names it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/dynbase.h"

class CInstMonoToFloat : public CInstDynBase2 {
 public:
  CInstMonoToFloat(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstMonoToFloat() override;
  std::string GetTypeName() override { return "Mono to Float"; }
  std::string GetHelpText() override { return "Allows you to take an instant sample of data from a Mono stream"; }
  void Start() override;
  void Stop() override;
  void Detach() override;
  void Reattach() override;
  void Init() override;
  void L2R_ReLink(int changeId, int in) override;
  void L2R_TriggerId(int changeId, int in) override;
  float R2L_GetFloat(int changeId, int out) override { return m_taken; }
  void L2R_StreamReLink(int changeId, int in) override;
  bool L2R_AmIRunning(QvWord, int) override { return true; }
  float Current() const { return m_current ? *m_current : 0.0f; }

 private:
  float* m_current = nullptr;
  float m_taken = 0.0f;
};

class CInstMonoToGraph2 : public CInstDynBase2 {
 public:
  CInstMonoToGraph2(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstMonoToGraph2() override;
  std::string GetTypeName() override { return "Mono to Graph"; }
  std::string GetHelpText() override;
  void Start() override;
  void Stop() override;
  void Detach() override;
  void Reattach() override;
  void Init() override;
  void L2R_ReLink(int changeId, int in) override;
  void L2R_TriggerId(int changeId, int in) override;
  CFloatArray* R2L_GetFloatArray(int changeId, int out) override;
  void L2R_StreamReLink(int changeId, int in) override;
  bool L2R_AmIRunning(QvWord, int) override { return true; }

  int Sources() const { return m_sources; }
  int32_t SampleCount() const { return m_state ? m_state[1] : 0; }
  int32_t WritePosition() const { return m_state ? m_state[0] : 0; }
  const float* Capture() const { return m_capture; }
  void SetSampleCount(int value);
  void Snapshot();

 private:
  int m_sources = 1;
  float* m_capture = nullptr;
  std::vector<float> m_snapshot;
  int32_t* m_state = nullptr;  // [0] write position, [1] sample count
  CFloatArray m_arrays[8];
  int m_relinkId = -1;
};

// The re-link a monitor passes to the section that carries it.
void PassMonitorRelink(CSynth* engine, int changeId);
