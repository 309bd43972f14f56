// A sound process: one group of four voice lanes of a poly section. It owns the data block
// the compiled poly code runs over (every 16-byte vector holds one 32-bit value per lane),
// the state of each lane (voice, note, velocity, held or free) and per-lane lists of
// envelope release entries. Voice sources create processes; the engine steps every process
// that carries voices once per audio buffer (ReleaseVoices); a process whose four lanes are
// free leaves the engine's list and is deleted.
//
// Block layout (offsets fixed for compiled code): 4096 zeros, 4112 gate mask, 4128 trigger
// counter, 4144 voice start sample, 4160 sample position, 4176 voice active mask, sections
// from 4192 upward.
//
// All lane operations run under the engine lock, which their callers hold. The buffer step on
// the audio thread allocates and frees nothing: a process whose lanes are all free detaches
// there and is deleted by the main thread (core/audiomail.h).
#pragma once
#include <cstdint>
#include <vector>

#include "core/dynbase.h"
#include "core/sectionbuild.h"

class CSynth;
class CInst;
class CInstOutput;

class CSoundProcess {
 public:
  static constexpr int kDefaultDataSize = 120000;
  explicit CSoundProcess(CSynth* synth, int dataSize = kDefaultDataSize);
  ~CSoundProcess();
  CSoundProcess(const CSoundProcess&) = delete;
  CSoundProcess& operator=(const CSoundProcess&) = delete;

  uint8_t* Data() const { return m_block; }
  int DataSize() const { return m_dataSize; }
  CSynth* Synth() const { return m_pSynth; }

  int FindLaneByVoice(int voiceId) const;
  int FindLaneByNote(int note) const;
  // The first held lane playing the note (a fresh lane holds note 1 and a released one 0:
  // only held lanes are compared, so notes 0 and 1 find their own lanes).
  int FindHeldLaneByNote(int note) const;
  int FirstFreeLane() const;
  int OccupiedLanes() const;
  void OccupyLane(int lane, bool registerWithEngine);
  void StartLane(int lane, int note, int velocity, int tag, float valueA, float valueB);
  void UpdateLane(int lane, int note, int velocity, int tag, float valueA, float valueB);
  void ReleaseLane(int lane);
  void ReleaseAllLanes();
  void ReleaseLaneEnvelopes(int lane);
  void AddReleaseAddress(float* stage, int lane, bool skip, bool waitForKey, float* fastRelease);
  void AddReleaseAddressAlt(float* stage, int lane, bool skip, bool waitForKey, float* fastRelease);
  void ReleaseVoices(int frames);
  void AddClient(CInst* c);
  void AddLink(CInstOutput* out) { m_outputs.push_back(out); }
  // An output that goes away leaves the list (every entry of it).
  void RemoveLink(CInstOutput* out);
  // Detaches from everything and deletes the process; `except` is not told.
  void Release(CInst* except);
  void DetachAll(CInst* except);

  // Block words of one lane.
  int32_t& IntAt(int offset, int lane) { return reinterpret_cast<int32_t*>(m_block + offset)[lane]; }
  float& FloatAt(int offset, int lane) { return reinterpret_cast<float*>(m_block + offset)[lane]; }

  CInst* m_pOwner = nullptr;
  uint8_t m_acceptsRelease = 1;
  int16_t m_note[4] = {1, 1, 1, 1};
  int16_t m_lastNote[4] = {0, 0, 0, 0};
  int32_t m_voiceId[4] = {0, 0, 0, 0};
  int16_t m_velocity[4] = {100, 100, 100, 100};
  uint8_t m_held[4] = {0, 0, 0, 0};
  uint8_t m_free[4] = {1, 1, 1, 1};
  std::vector<CInst*> m_clients;
  std::vector<CInstOutput*> m_outputs;
  int32_t m_samplesSinceRelease[4] = {0, 0, 0, 0};
  // Kept by value: emptying a list on the audio thread (a voice that ends) frees nothing.
  std::vector<CReleaseAddress> m_listA[4], m_listB[4];
  float m_valueA[4] = {0, 0, 0, 0};
  float m_valueB[4] = {0, 0, 0, 0};
  float m_tag[4] = {0, 0, 0, 0};

 private:
  void Detach(CInst* except, bool tellOwner);
  // The lists a detach walks, swapped out of m_clients and m_outputs (no copy, no free).
  std::vector<CInst*> m_detachClients;
  std::vector<CInstOutput*> m_detachOutputs;
  CSynth* m_pSynth;
  uint8_t* m_block = nullptr;
  int m_dataSize;
};

// Installs the sound-process hooks of the component core (done at static initialisation).
void InstallSoundProcessHooks();
