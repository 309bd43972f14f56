// Shared records of components: the envelope lists of the poly-to-mono component and the
// memory buffer whose readers are told when it goes.
#pragma once
#include <cstdint>
#include <vector>

class CInst;

// The poly-to-mono component's envelope bookkeeping.
struct VoiceEnvelopeLists {
  int32_t state = 0;
  int32_t indices[6] = {-1, -1, -1, -1, -1, -1};
  std::vector<int32_t> arrays[3];
  int32_t flag = 1;
  int32_t index = -1;
  std::vector<CInst*> secondList;
  std::vector<CInst*> envelopes;
  int32_t secondListEnabled = 1;

  void Reset();
  void Free();
};

// Appends an envelope not yet listed (and to the second list when it is enabled): true.
// An envelope listed already joins the second list when that is enabled and lacks it: false.
bool RegisterEnvelope(VoiceEnvelopeLists& lists, CInst* envelope);

// A block of memory shared by wave components; its readers are told when it goes.
class MemBuffer {
 public:
  MemBuffer() = default;
  virtual ~MemBuffer();
  MemBuffer(const MemBuffer&) = delete;
  MemBuffer& operator=(const MemBuffer&) = delete;
  void AddReader(CInst* reader);
  void RemoveReader(CInst* reader);
  const std::vector<CInst*>& Readers() const { return m_readers; }
  std::vector<uint8_t> m_data;

 private:
  std::vector<CInst*> m_readers;
};

// The memory-gone notice of a component type: called for each reader of that type, in the
// reader list's order, when a buffer goes. Readers of types without a notice are not told.
using MemGoneFn = void (*)(CInst* reader, MemBuffer* buffer);
void RegisterMemGoneNotice(int typeId, MemGoneFn fn);
