// Displays that show data inside their own symbol: the wave display, the FFT display and its
// logarithmic form (plots of the display base), the envelope display (a graph's first
// quarter as a line) and the poly display, which records lane values of a poly stream from
// its compiled per-sample code and hands them on as a Graph.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/drawbase.h"
#include "core/dynbase.h"

class CInstDispWave : public CInstDispBase {
 public:
  CInstDispWave(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y);
  std::string GetTypeName() override { return "Wave Display"; }
  std::string GetHelpText() override { return "Displays a graph of an array of points"; }
  void L2R_TriggerId(int changeId, int in) override;
};

// The FFT display; the logged display is the same with a logarithmic frequency axis.
class CInstDispFFT : public CInstDispBase {
 public:
  CInstDispFFT(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y);
  std::string GetTypeName() override { return "FFT Display"; }
  std::string GetHelpText() override { return "Displays the FFT for an array of values"; }
  void L2R_TriggerId(int changeId, int in) override;
  void DrawScale(qv::Graphics* g, float left, float top, float width, float height, float zoom) override;

  // Transforms n samples into the plot (nothing for fewer than 2); true when it did.
  bool Transform(const float* samples, size_t n);
  // Half the sample rate of the engine (22050 without one).
  float Nyquist();

  float m_maxDb = 0.0f;
  float m_minDb = 0.0f;

 protected:
  CInstDispFFT(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y, bool logged);
  bool m_logged = false;
  float m_peakHz = 0.0f;
};

class CInstDispFFTLog2 : public CInstDispFFT {
 public:
  CInstDispFFTLog2(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y);
  std::string GetTypeName() override { return "FFT Display (logged)"; }
  std::string GetHelpText() override { return "Displays the logged FFT for a signal"; }
  void DrawScale(qv::Graphics* g, float left, float top, float width, float height, float zoom) override;
  // One horizontal scale line at fraction t of the plot height, with its label.
  void DrawGrid(qv::Graphics* g, float zoom, float t, const std::string& label, bool highlight);
  // The horizontal place (fraction of the plot width) of a frequency; not finite for f <= 0.
  float FrequencyPlace(float hz);
  float PeakFrequency() const { return m_peakHz; }
  // The texts of the scale marks drawn last (frequency labels, the peak, the dB lines and the
  // extremes), for tests.
  std::vector<std::string> m_lastLabels;
};

class CInstDispEnvelope : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "Envelope"; }
  void L2R_TriggerId(int changeId, int in) override;
  void Draw(qv::Graphics* g, float zoom, CInst* carrier = nullptr, const float* clip = nullptr) override;
  // The line's points in pixels (runs split where a value is not finite).
  std::vector<std::vector<float>> LinePoints(float zoom) const;

  std::unique_ptr<CFloatBuffer> m_pBuffer;
};

class CInstPolyDisplay : public CInstDynBase {
 public:
  static constexpr int kSamples = 2048;
  static constexpr int kBufferBytes = kSamples * 16;  // four lanes a sample
  CInstPolyDisplay(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y);
  ~CInstPolyDisplay() override;
  std::string GetTypeName() override { return "Poly Display"; }
  void R2L_Compile(QvWord context, int passId, int stage, uint8_t* code, int* pPos, int out) override;
  void R2L_InitData2(int passId, CSoundProcess* process, int lane, int out) override;
  void RemoveListener(void* process) override;
  void ResetDisplay() override;
  CFloatBuffer* R2L_GetGraph(int changeId, int out) override;
  void Draw(qv::Graphics* g, float zoom, CInst* carrier = nullptr, const float* clip = nullptr) override;
  void Stop() override;

  // The capture position in floats (read with a relaxed load).
  int32_t Position() const;
  // Lane 0 of sample slot i (relaxed load); 0 without a buffer.
  float Lane0(int i) const;
  const std::string& CodeText() const { return m_stageText[0]; }

  float* m_pCapture = nullptr;    // kBufferBytes, low arena, 16-byte aligned
  int32_t* m_pPosition = nullptr;  // low arena, written by the compiled code
  uint8_t m_armed = 0;
  std::unique_ptr<CFloatBuffer> m_pGraph;
  void* m_pWindow = nullptr;  // never set

 private:
  // Copies lane 0 of every slot and restarts the capture; the graph is published and output
  // 1 sent at once on the main thread, else at the next tick of the main-thread timer.
  void HandOver();
  void Publish(std::vector<float> values);
  void Tick();
  void StartPolling();
  void StopPolling();
  int32_t m_initGuard = -1;
  uint32_t m_timer = 0;
  std::vector<CSoundProcess*> m_processes;
  std::mutex m_stageMutex;  // a hand-over from the audio thread waits here for the main thread
  std::vector<float> m_staged;
  std::atomic<bool> m_pending{false};
};
