// Stream wave readers: the mem on input 0, an index stream on input 1; per sample and lane the
// index (limited to 0..last index) selects an element of the mem's data.
//
//   342 Wave Read (stereo frames, Poly)      349 Wave Read (mono floats, Poly)
//   451 Wave Read (frames or floats by the mem's channels; one shared assembly per variant,
//       patched per instance)                532 Wave Read Hop (451 with a hop gate)
//   379 Wave Read Byte                       491 Wave Read Int          482 Wave Read Nibbles
//
// The code never holds a data address: it reads the reader's members (data address, last
// index lanes) through their own 32-bit addresses, in one low-arena block per instance, so a
// new mem needs no recompilation. Those members change only under the engine lock.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/dynbase.h"
#include "core/membuffer.h"

namespace wavereaders {

// What the per-lane code does with the element.
enum class Element {
  Frame,      // out0, out1 = the frame's two floats
  FloatBoth,  // out0 = out1 = the float
  FloatLeft,  // out0 = the float (349; 532's mono variant leaves out1 alone)
  Byte,       // out0 = the byte as 0.0..255.0
  Int,        // out0 = the 32-bit word (integer index)
  Nibbles,    // out0 = high nibble, out1 = low nibble (integer index)
};

constexpr uint32_t kAddressPlaceholder = 0x11111111u;
constexpr uint32_t kMaskPlaceholder = 0x22222222u;

// The code text. `gate` adds Wave Read Hop's sample gate with `mask`; `sse2` converts the
// index with cvtps2dq instead of x87 fistp; `hopMono` is 532's mono read.
std::string ReaderText(Element e, uint32_t dataAddr, uint32_t lastAddr, bool gate, uint32_t mask, bool sse2,
                       bool hopMono = false);

// The writers' code: `stereo` (345: frames from in2/in3), mono floats (355), or bytes (377:
// integer index, low 8 bits of in2, stored as one byte through `storeByteStub`, an entry stub
// called with the address in ebx and the value in ecx; 0 writes nothing). `lastIntAddr` is the
// address of the integer bound.
enum class WriteElement { Frame, Float, Byte };
std::string WriterText(WriteElement e, uint32_t dataAddr, uint32_t lastAddr, uint32_t lastIntAddr,
                       uint32_t storeByteStub = 0);
// The process's store stub for Wave Write Byte (made on first use); 0 when none can be made.
uint32_t StoreByteStub();

// Byte positions of a 32-bit immediate in a stage.
std::vector<int> FindImmediates(const uint8_t* stage, int size, uint32_t value);

}  // namespace wavereaders

// The reader's members that code addresses: last index lanes first (16-byte aligned).
struct WaveReaderBlock {
  int32_t lastIndex[4];  // float bits for float-index readers, int32 for the others
  uint32_t data;         // 32-bit address of the held mem's data; 0 reads nothing
  int32_t dataBytes;
  int32_t lastIndexInt;  // the last index as an integer (the writers' bound)
};

class CInstWaveReaderBase : public CInstDynBase2, public IMemReader {
 public:
  CInstWaveReaderBase(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y, bool intIndex);
  ~CInstWaveReaderBase() override;
  void Init() override { TakeMem(); }
  // The refresh after an edit: Init again, so a mem linked anew is read at once.
  void TreeVisitA() override { Init(); }
  void AdoptInputType(int) override { TakeMem(); }
  void L2R_TriggerId(int changeId, int in) override;
  void Detach() override;
  void Reattach() override;
  void R2L_AllocateOffsets(int passId, int* next, int out) override;
  float R2L_GetFloat(int changeId, int out) override;
  int32_t R2L_GetInt(int changeId, int out) override;
  void ForgetMem(MemBuffer* mem) override;

  // Pulls input 0 and holds what it yields (see the class comment).
  void TakeMem();
  MemBuffer* HeldMem() const { return m_link.Mem(); }
  const WaveReaderBlock* Block() const { return m_block; }
  int32_t Channels() const { return m_channels; }
  uint32_t DataSlotAddress() const;
  uint32_t LastIndexAddress() const;
  uint32_t LastIndexIntAddress() const;

 protected:
  // The last valid element index of a mem (may be negative for a mem below one element).
  virtual int32_t LastIndexOf(const MemBuffer* m) const = 0;
  // Readers whose code depends on the mem's channel count rebuild it here.
  virtual bool FollowsChannels() const { return false; }
  virtual void BuildCodeText() {}
  void ClearBlock();

  WaveReaderBlock* m_block = nullptr;
  MemReaderLink m_link{this};
  int32_t m_channels = 1;
  bool m_intIndex;
  bool m_detached = false;
};

// 451 and 532: the shared, patched variants.
class CInstPolyWaveRead2 : public CInstWaveReaderBase {
 public:
  CInstPolyWaveRead2(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y);
  std::string GetTypeName() override { return "Wave Read"; }
  std::string GetHelpText() override;
  // Positions patched in the per-sample stage of the own code: data slot, last index, mask.
  std::vector<int> m_dataPatches, m_lastPatches, m_maskPatches;

 protected:
  int32_t LastIndexOf(const MemBuffer* m) const override;
  bool FollowsChannels() const override { return true; }
  void BuildCodeText() override;
  virtual bool IsHop() const { return false; }
  virtual uint32_t Mask() const { return 0; }
  void PatchOwnCode();
};

class CInstPolyWaveReadHop : public CInstPolyWaveRead2 {
 public:
  CInstPolyWaveReadHop(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y);
  std::string GetTypeName() override { return "Wave Read Hop"; }
  std::string GetHelpText() override;
  void Init() override;
  void L2R_TriggerId(int changeId, int in) override;
  // Pulls input 2; true when the hop changed.
  bool UpdateHop();
  int32_t Hop() const { return m_hop; }

 protected:
  bool IsHop() const override { return true; }
  uint32_t Mask() const override;
  // New code for a new hop, then a stream rebuild and a re-link of both outputs.
  void RebuildForHop();

 private:
  int32_t m_hop = 0;
};
