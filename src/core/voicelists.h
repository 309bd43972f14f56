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

