// Stream arithmetic, comparisons and small converters: each an assembly text on the stream
// base (core/dynbase.h), or a plain component that answers the stream steps itself.
#pragma once
#include <cstdint>
#include <string>

#include "core/dynbase.h"

// A stream component whose whole behaviour is a fixed text, compiled once per class. Its type
// name is `name`; with `nameWithSymbol` only while it has a catalogue symbol (empty otherwise).
class CInstDynShared : public CInstDynBase2 {
 public:
  CInstDynShared(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y, const char* text,
                 CCode** slot, const char* help, const char* name = "", bool nameWithSymbol = false);
  std::string GetHelpText() override { return m_help; }
  std::string GetTypeName() override { return m_nameWithSymbol && !GetSymbol() ? std::string() : m_name; }

 private:
  std::string m_help;
  std::string m_name;
  bool m_nameWithSymbol = false;
};

class CInstMonoCounter : public CInstDynBase2 {
 public:
  CInstMonoCounter(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstMonoCounter() override;
  std::string GetTypeName() override { return "Mono Counter"; }
  std::string GetHelpText() override { return "Counter running at sample rate"; }
  void L2R_TriggerId(int changeId, int in) override;
  float* Count() const { return m_count; }

 private:
  float* m_increment = nullptr;  // low arena, 16-byte aligned
  float* m_count = nullptr;
};

// Wraps the code upstream of input 0 between two time-stamp readings.
class CInstClockCycles : public CInst {
 public:
  CInstClockCycles(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstClockCycles() override;
  std::string GetTypeName() override { return "Clock Cycles"; }
  std::string GetHelpText() override {
    return "Counts the number of clock cycles taken by a poly section of the schematic per voice";
  }
  void R2L_AllocateOffsets(int passId, int* pNextOffset, int out) override;
  void R2L_InitData(int passId, void* record, int out) override;
  void R2L_InitData2(int passId, CSoundProcess* process, int lane, int out) override;
  int R2L_GetOffset(int out) override;
  void L2R_GetCompileInsts(int passId, CInstList* list, int in) override;
  void R2L_Compile(QvWord context, int passId, int stage, uint8_t* code, int* pPos, int out) override;
  void L2R_TriggerId(int changeId, int in) override;
  int32_t R2L_GetInt(int changeId, int out) override;
  // The two stamps (start, end), 64-bit each, in the low arena.
  uint64_t* Stamps() const { return m_stamps; }

 private:
  int32_t m_stageGuard[4] = {-1, -1, -1, -1};
  uint64_t* m_stamps = nullptr;
  int32_t m_lastCycles = 0;
  int32_t m_historyIndex = 0;
  int32_t m_history[40] = {};
};
