// Wave File (156): up to 65536 stereo frames of a wave file kept in two float buffers and
// played as two mono streams, looping every 65536 samples. The samples are saved with the
// schematic, so a loaded schematic plays without the file.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "components/wave/wavefile.h"
#include "core/dynbase.h"

class CInstWaveFile : public CInstDynBase2 {
 public:
  static constexpr int kFrames = 65536;
  // Everything the compiled code addresses absolutely, in one block of the low arena.
  struct Block {
    float left[kFrames];
    float right[kFrames];
    int32_t position;
  };
  CInstWaveFile(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y);
  ~CInstWaveFile() override;
  std::string GetTypeName() override { return "Wave File"; }
  void L2R_TriggerId(int changeId, int in) override;
  void SaveProperties(qv::CArchive& ar) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void R2L_AllocateOffsets(int passId, int* next, int out) override;
  void R2L_Compile(QvWord context, int passId, int stage, uint8_t* code, int* pPos, int out) override;

  // Loads the file named by input 0; false (nothing changed) when it does not open.
  bool LoadFile(const std::string& path);
  Block* Buffers() const { return m_block; }
  int32_t FrameCount() const { return m_frameCount; }
  const std::string& Path() const { return m_path; }

  std::unique_ptr<WaveFile> m_reader;
  int32_t m_dataSize = 0;
  int32_t m_sampleRate = 0;
  int32_t m_channels = 0;
  int32_t m_frameCount = 0;
  std::string m_path;

 private:
  Block* m_block = nullptr;
  bool m_inSection = false;  // its code went into a section routine
};
