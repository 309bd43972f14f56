// The section builder: one stream section (the code that feeds a list of section ends)
// compiled into an init routine and a per-sample routine. It serves the engine's own build
// (CSynth::BuildStreamCode), the audio output components and the poly sections of Poly to
// Mono components:
//   1. both routines become 0xC3 stubs (a call meanwhile returns at once);
//   2. data offsets are allocated upstream of every end from the running offset (4192 for a
//      fresh sound process: the words below belong to the process);
//   3. optionally a new sound process with a data block of the size reached is made;
//   4. stages 2, 1, 3 are joined into the per-sample routine and stage 0 into the init
//      routine (CComp), every component writing through a CodeSink that carries the
//      buffer's capacity;
//   5. the ends' data offsets are read back, each lane 0-3 initialised, and the init routine
//      run once (sample counter 0).
// The routines are assembled in two work buffers of the code-size limit that every build
// shares and keeps (the limit bounds what a build may write; only the bytes written are
// touched), then copied into blocks of their own lengths, so that a section holds only the
// code it has and a build costs what its code needs. Code that does not fit the work
// buffers, or buffers that cannot be had, stop the build: the section has no routine, no data
// is initialised, nothing runs, and the section's message is posted (once per pass, however
// many sections fail in it).
// The caller holds the engine lock (which also serialises the builds over the work buffers).
#pragma once
#include <cstdint>
#include <vector>

#include "compiler/comp.h"
#include "core/inst.h"

class CInstInput;

// Offsets below this belong to the sound process: zeros at 4096, the built-in per-lane words
// at 4112 (gate mask), 4128 (trigger counter), 4144 (voice start sample), 4160 (sample
// position) and 4176 (voice active mask).
constexpr int kSoundProcessZeroSlot = 4096;
constexpr int kSoundProcessGateMask = 4112;
constexpr int kSoundProcessTriggerCounter = 4128;
constexpr int kSoundProcessVoiceStart = 4144;
constexpr int kSoundProcessSamplePosition = 4160;
constexpr int kSoundProcessVoiceActive = 4176;
constexpr int kSectionDataStart = 4192;

// The most bytes a section's data block holds. Offsets are allocated with AddSectionData: a
// running offset that would pass the bound stays just past it (later 16-byte slots cannot wrap
// it), and the build refuses the section with one message.
constexpr int32_t kMaxSectionDataSize = int32_t(1) << 30;
void AddSectionData(int* next, int64_t bytes);
inline bool SectionDataFits(int64_t size) { return size >= 0 && size <= kMaxSectionDataSize; }

// An end of a section: an input (its upstream is the section) or a tap component whose own
// stream operations are called with connector index 0.
struct SectionEnd {
  CInstInput* input = nullptr;
  CInst* tap = nullptr;
};

// Executable routine buffers of a section (low arena), each as long as its routine.
class CSectionCode {
 public:
  CSectionCode() = default;
  ~CSectionCode();
  CSectionCode(const CSectionCode&) = delete;
  CSectionCode& operator=(const CSectionCode&) = delete;
  // Makes sure both buffers exist with `capacity` bytes (default: the code-size limit).
  bool Ensure(int32_t capacity = 0);
  // Both routines return at once.
  void Stub();
  // The section's buffers become copies of the routines assembled elsewhere (the first
  // `initBytes` of `init`, the first `sampleBytes` of `sample`), executable; false (and no
  // buffers) when the arena cannot give them.
  bool Adopt(const CodeBuffer& init, int32_t initBytes, const CodeBuffer& sample, int32_t sampleBytes);
  // Gives both buffers back (nothing runs until the next build).
  void Free();
  // Exchanges everything with another section code (buffers, listing copy, flags).
  void Swap(CSectionCode& other) noexcept;
  CodeBuffer& Init() { return m_init; }
  CodeBuffer& PerSample() { return m_sample; }
  // The per-sample routine as assembled, which listings show: the running copy differs when
  // the lane pass rewrote runs of per-lane x87 steps or copy-and-operate pairs (compiler/lanepass.h).
  CodeBuffer GivenPerSample() {
    return m_given.empty() ? m_sample : CodeBuffer{m_given.data(), int32_t(m_given.size())};
  }
  void SetGivenPerSample(std::vector<uint8_t> bytes) { m_given = std::move(bytes); }
  bool Ready() const { return m_ready; }
  // The last build was refused for its data (its message was posted then: a rebuild that is
  // refused again says nothing more).
  bool DataRefused() const { return m_dataRefused; }
  void SetDataRefused(bool r) { m_dataRefused = r; }
  void SetReady(bool r) { m_ready = r; }
  // One per-sample call (nothing unless ready).
  void RunSample(uint8_t* dataBlock, uint32_t counter) const;
  void RunInit(uint8_t* dataBlock) const;

 private:
  CodeBuffer m_init, m_sample;
  std::vector<uint8_t> m_given;  // empty: the running routine is the assembled one
  bool m_ready = false;
  bool m_dataRefused = false;
};

// Which section a build is for: it picks the message posted when the code does not fit.
enum class SectionKind { Engine, Mono, Poly };

struct SectionBuildResult {
  bool ok = false;
  bool overflow = false;
  bool overflowInit = false;         // the init routine (stage 0) was the one that did not fit
  bool dataOverflow = false;         // the data did not fit (past the bound or not to be had)
  int32_t dataSize = 0;              // where the running offset ended
  CSoundProcess* process = nullptr;  // the process made (createProcess) or given
  std::vector<int32_t> endOffsets;   // data offset each end reads
  int32_t sampleBytes = 0, initBytes = 0;
};

struct SectionBuildArgs {
  CSynth* synth = nullptr;
  int passId = 0;
  std::vector<SectionEnd> ends;
  CSectionCode* code = nullptr;
  SectionKind kind = SectionKind::Mono;
  // Without allocate: the data size the standing offsets reached (checked against the bound).
  int32_t startOffset = kSectionDataStart;
  // With createProcess the builder makes a new sound process (through the stream hooks);
  // otherwise it uses `process`.
  bool createProcess = true;
  CSoundProcess* process = nullptr;
  bool runInit = true;
  // Without allocate the offsets of the last allocation pass stand.
  bool allocate = true;
  // Without initLanes no per-lane data pass runs (poly sections initialise lanes themselves).
  bool initLanes = true;
  // Machine code put at the start and the end of the per-sample stages (inside the routine's
  // own prologue and epilogue).
  std::vector<uint8_t> sampleHead, sampleTail;
  // Called after allocation, before code (the engine notifies its sample-position users).
  void (*afterProcess)(CSynth* synth, CSoundProcess* process) = nullptr;
};

SectionBuildResult BuildSection(const SectionBuildArgs& args);

// Posts the message of a section whose data does not fit: past kMaxSectionDataSize, or
// (`exhausted`) a block the arena cannot give. Once per pass and kind.
void PostSectionDataProblem(SectionKind kind, int passId, bool exhausted);

// True on a thread while it runs a standing-by section (an output's old section, played while
// a build holds the engine lock): C++ entered from its routine must not read component state
// the build rewrites (offsets), and does nothing then.
bool InStandbySection();
class StandbySectionScope {
 public:
  StandbySectionScope();
  ~StandbySectionScope();
  StandbySectionScope(const StandbySectionScope&) = delete;
  StandbySectionScope& operator=(const StandbySectionScope&) = delete;
};

// True while a poly section is being built (its code reads the voices' slots of the values
// that reach it from outside).
bool BuildingPolySection();
