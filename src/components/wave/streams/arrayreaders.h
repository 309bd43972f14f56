// Memory arrays as streams: Wave Array Read (452, stereo or mono variant, lanes outside the
// array silenced) and Wave Array Mono Read (363, with two built-in waves until it takes an
// array). Per lane a wave index picks the wave through two tables (data address and last
// sample index per wave) that the code reaches through the addresses of their pointers, so a
// new array needs no recompilation. Members read by code live in one low-arena block.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/dynbase.h"
#include "core/membuffer.h"

struct ArrayReaderBlock {
  float lastWave[4];     // the last wave index in every lane
  uint32_t dataTable;    // address of the table of data addresses; 0 reads nothing
  uint32_t lastTable;    // address of the table of last sample indexes (floats)
  uint32_t pad[2];
  float builtIn[512];    // 363: a ramp (0..255/256) then half a sine
};

class CInstMemArrayToStream2 : public CInstDynBase2, public IMemReader {
 public:
  CInstMemArrayToStream2(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y);
  ~CInstMemArrayToStream2() override;
  std::string GetTypeName() override;
  std::string GetHelpText() override;
  void AdoptInputType(int in) override {
    if (in == 0) TakeMemArray();
  }
  void L2R_TriggerId(int, int in) override {
    if (in == 0) TakeMemArray();
  }
  void Detach() override;
  void Reattach() override;
  void R2L_AllocateOffsets(int passId, int* next, int out) override;
  void ForgetMem(MemBuffer* mem) override;

  void TakeMemArray();
  int32_t Channels() const { return m_channels; }
  const ArrayReaderBlock* Block() const { return m_block; }
  const CMemArray& Waves() const { return m_waves; }

 protected:
  // 363 is the mono-only reader with its built-in waves.
  bool IsMonoReader() const;
  void BuildCodeText();
  void SetTables(uint32_t* data, float* last, size_t count);

  ArrayReaderBlock* m_block = nullptr;
  CMemArray m_waves;
  uint32_t* m_dataTable = nullptr;
  float* m_lastTable = nullptr;
  int32_t m_channels = 2;
  bool m_detached = false;
};

// 363.
class CInstMemArrayToStream : public CInstMemArrayToStream2 {
 public:
  using CInstMemArrayToStream2::CInstMemArrayToStream2;
};
