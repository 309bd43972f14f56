// Host audio inputs and the host mono output: Audio Input (500) fed by the partner host, VST
// input (207) fed by the VST host, Mono Out (332) read by the VST host. In the stand-alone
// program no host writes their buffers or reads their registrations: the inputs deliver
// silence and the output sends nothing. Buffers and read positions lie in the low arena.
#pragma once
#include <cstdint>
#include <string>

#include "core/dynbase.h"

class CInstVQIn : public CInstDynBase2 {
 public:
  static constexpr int kFrames = 16384;
  CInstVQIn(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstVQIn() override;
  std::string GetTypeName() override { return "Audio Input"; }
  std::string GetHelpText() override { return "Receives audio from Orvell for applying effects"; }
  void Stop() override;
  void Start() override;
  float* Left() const { return m_buffers; }
  float* Right() const { return m_buffers ? m_buffers + kFrames : nullptr; }
  int32_t ReadPosition() const { return m_position ? *m_position : 0; }

 private:
  float* m_buffers = nullptr;
  int32_t* m_position = nullptr;
};

class CInstVstIn : public CInstDynBase2 {
 public:
  CInstVstIn(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstVstIn() override;
  std::string GetTypeName() override { return "VST input"; }
  std::string GetHelpText() override { return "receives a mono signal from the host when running as a VST plugin"; }
  void Detach() override;
  void Reattach() override;
  float* Ring() const { return m_ring; }
  int32_t ReadPosition() const { return m_position ? *m_position : 0; }
  void SetReadPosition(int32_t p) {
    if (m_position) *m_position = p;
  }

 private:
  void Join();
  void Leave();
  float* m_ring = nullptr;
  int32_t* m_position = nullptr;
};

class CInstMonoExtOut : public CInst {
 public:
  CInstMonoExtOut(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstMonoExtOut() override;
  std::string GetTypeName() override { return "Mono Out"; }
  std::string GetHelpText() override { return "Sends a mono signal to the host when running as a VST plugin"; }
  void Detach() override;
  void Reattach() override;
  void L2R_StreamReLink(int changeId, int in) override;
  void L2R_ReLink(int changeId, int in) override;
  bool L2R_AmIRunning(QvWord, int) override { return true; }

 private:
  void Join();
  void Leave();
};
