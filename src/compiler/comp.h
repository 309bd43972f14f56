// Section joining and executable code buffers.
//
// A section is the stream code that feeds a list of inputs. CComp joins the stages of its
// compiled-code objects into two routines in executable memory of the low arena:
//   per-sample routine: 55 8B EF ("push ebp; mov ebp,edi;"), stage index 2 of every code
//                       (source "stage1", which runs before all main code of the section),
//                       then index 1 (the main code, source "stage2"), then index 3 (source
//                       "stage3", after it), then 5D C3 ("pop ebp; ret;") -- the same order as
//                       the engine's own section build
//   init routine:       55 8B EF, stage index 0 of every code, 5D C3
// Routines are entered through qv::exec::Call with edi = data block (ebp inside the routine).
//
// Code buffers are pages that are writable or executable, never both: a build switches them
// to writable, puts 0xC3 at the start of both routines, writes, and switches them back to
// executable. The caller holds the engine lock, which also serialises the runs: a routine is
// never run while it is being rewritten. A section that does not fit its buffers is refused
// before anything is written (one message box) and both routines stay the 0xC3 stub.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CCode;

// A code buffer: start and capacity in bytes.
struct CodeBuffer {
  uint8_t* data = nullptr;
  int32_t capacity = 0;
};

class CComp {
 public:
  // Appends the machine code of one stage index of the whole section at buffer + *position
  // and advances *position; must not write at or past capacity. Answers false to refuse.
  using StageWriter = std::function<bool(int stage, uint8_t* buffer, int32_t capacity, int32_t* position)>;
  // Bytes that one stage index of the whole section will need (for the check made before
  // anything is written).
  using StageSizer = std::function<int32_t(int stage)>;

  // Builds both routines through the writer (the engine's CInstInput::Compile road plugs in
  // here). Answers false, leaving both routines as 0xC3, when the section does not fit.
  static bool CompileAll(const StageSizer& sizer, const StageWriter& writer, CodeBuffer init, CodeBuffer perSample);
  // Builds both routines from a list of compiled-code objects, in list order.
  static bool CompileAll(const std::vector<const CCode*>& section, CodeBuffer init, CodeBuffer perSample);

  // The section-joining form over a list of input connectors (CInstInput*, opaque here):
  // both routines from the code upstream of the inputs, compiled with passId into the data
  // layout of the sound process (CSoundProcess*, opaque). The component core installs it
  // (SetInputSectionCompiler); without it the answer is false and both routines stay 0xC3.
  using InputSectionCompiler = bool (*)(void* const* inputs, int count, int passId, void* soundProcess,
                                        CodeBuffer init, CodeBuffer perSample);
  static bool CompileAll(const std::vector<void*>& inputs, int passId, void* soundProcess, CodeBuffer init,
                         CodeBuffer perSample);
  static void SetInputSectionCompiler(InputSectionCompiler fn);

  // The two halves of CompileAll by name: one stage of the whole section appended at
  // *position (checked against the capacity), and the init routine from position 0.
  static bool CompileStage(const StageWriter& writer, int stage, CodeBuffer buffer, int32_t* position) {
    return writer(stage, buffer.data, buffer.capacity, position);
  }
  static bool CompileInit(const StageSizer& sizer, const StageWriter& writer, CodeBuffer init);

  // Stage indices of the per-sample routine, in the order they are joined.
  static constexpr int kSampleStageOrder[3] = {2, 1, 3};

  // The routine length above which the build reports (it still completes).
  static constexpr int32_t kReportLimit = 90000;
};

// Appends stage `stage` of every code object at buffer + *position (checked against capacity).
bool AppendStage(const std::vector<const CCode*>& section, int stage, uint8_t* buffer, int32_t capacity,
                 int32_t* position);

// Executable code buffer (re)allocation in the low arena: a new block of newSize bytes; the
// smaller of the old and new contents is copied, the rest zeroed; the old block is freed.
// The block is left writable: CompileAll switches it to executable. *buffer is null when the
// arena is unavailable.
void AllocExecutableMemory(uint8_t** buffer, int32_t* size, int32_t newSize);
void FreeExecutableMemory(uint8_t** buffer, int32_t* size);
// The code-buffer size limit (default 500000 until set; the exported-application header sets it).
int32_t GetMaxCodeSize();
void SetMaxCodeSize(int32_t size);

// Data-block layout helpers for a section: gives every variable of the codes a 16-byte
// aligned offset (connector variables "inN"/"outN" included, each its own slot) starting at
// *next, patching the code through SetVarAddress; then writes every variable's initial value
// into all four lanes of the data block.
void AssignDataOffsets(CCode& code, int32_t* next);
void WriteInitialValues(const CCode& code, uint8_t* dataBlock, int32_t dataSize);

// Both routines of one section with their buffers, a data block and a lock standing in for
// the engine lock. Build() compiles under the lock and runs the init routine once; Run()
// calls the per-sample routine under the lock.
class CSectionRoutines {
 public:
  explicit CSectionRoutines(int32_t codeSize = 0, int32_t dataSize = 65536);
  ~CSectionRoutines();
  bool Ok() const { return m_init.data && m_sample.data && m_data; }
  // One code's variable reads another's: `to` gets the data address of `from`.
  struct VarLink {
    CCode* to;
    std::string toName;
    CCode* from;
    std::string fromName;
  };
  // Lays out variables, writes initial values, applies the links, joins and runs init once.
  // Codes are patched.
  bool Build(const std::vector<CCode*>& section, const std::vector<VarLink>& links = {});
  void Run(uint32_t counter);
  uint8_t* Data() const { return m_data; }
  int32_t DataSize() const { return m_dataSize; }
  const uint8_t* InitCode() const { return m_init.data; }
  const uint8_t* SampleCode() const { return m_sample.data; }
  std::mutex& Lock() { return m_lock; }

 private:
  std::mutex m_lock;
  CodeBuffer m_init, m_sample;
  uint8_t* m_data = nullptr;
  int32_t m_dataSize = 0;
};
