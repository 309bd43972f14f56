// Shared pieces of the wave family: pin operations, wave data blocks in the low arena and the
// producer's side of the mem protocol (core/membuffer.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/inst.h"
#include "core/membuffer.h"

namespace qv {
class CArchive;
}

namespace wave {

// The family's cap on counts typed into its components or derived from what they are given:
// slots of a wave array (Wave File Array, Wave Array Set) and mems of a mem array (Mem to
// MemArray parts, Mem to Mipmap levels x waves). A count above it is refused with one line on
// standard error and the component stays as it was.
constexpr int32_t kMaxWaveSlots = 1 << 20;
inline bool SlotCountInRange(int64_t n) { return n >= 0 && n <= kMaxWaveSlots; }

// One line on standard error: "<who>: <what>".
void WaveMessage(const char* who, const std::string& what);

float PinFloat(CInst* c, int in, int id);
int32_t PinInt(CInst* c, int in, int id);
bool PinBool(CInst* c, int in, int id);
std::string PinString(CInst* c, int in, int id);
MemBuffer* PinMem(CInst* c, int in, int id);
CMemArray* PinMemArray(CInst* c, int in, int id);
CFloatArray* PinFloatArray(CInst* c, int in, int id);
CIntArray* PinIntArray(CInst* c, int in, int id);
void SendOut(CInst* c, int out, int id);

// A data block for wave memory: zero-filled, in the low arena (stream code may read it
// through a 32-bit address). Null, with one line on standard error naming `who`, when the
// arena refuses it; 0 bytes gives null without a line.
void* AllocWaveData(size_t bytes, const char* who);
void FreeWaveData(void* p);

// A producer's mem: the MemBuffer object and its data block, both owned.
struct OwnedMem {
  MemBuffer* mem = nullptr;
  void* data = nullptr;
};
// Makes a mem over a new data block of `bytes` bytes; {} when the block is refused.
OwnedMem NewOwnedMem(size_t bytes, int32_t channels, const char* who);
// Destroys the mem (its readers forget it) and frees its data, under the engine lock.
void ReleaseOwned(const OwnedMem& old);

// Copies of the slots' waves converted to `to` channels: stereo to mono averages each frame
// ((L + R) x 0.5), mono to stereo writes each sample twice; empty slots stay empty. False,
// with nothing made, when the arena refuses a block.
bool ConvertSlots(const CMemArray& waves, int32_t to, std::vector<OwnedMem>* out, const char* who);

// A count read from a record, checked against the bytes left (elementSize bytes per element)
// before anything is allocated; a damaged count raises the loader's error naming `what`.
int32_t ReadCount(qv::CArchive& ar, uint64_t elementSize, const char* what);
// Throws the loader's error unless `bytes` more bytes remain in the record.
void CheckBytesLeft(qv::CArchive& ar, uint64_t bytes, const char* what);

// The float samples of a mem (size / 4 of them, none without data).
inline const float* MemFloats(const MemBuffer* m) { return m ? static_cast<const float*>(m->m_pData) : nullptr; }
inline int32_t MemFloatCount(const MemBuffer* m) { return m && m->m_pData && m->m_size > 0 ? m->m_size / 4 : 0; }

}  // namespace wave
