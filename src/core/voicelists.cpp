/*
 * Keeps two lists of component pointers free of duplicates; emptying them does not delete the
 * components.
 */
#include "core/voicelists.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "core/inst.h"

void VoiceEnvelopeLists::Reset() {
  arrays[0].clear();
  arrays[2].clear();
  secondList.clear();
  envelopes.clear();
  arrays[1].clear();
  std::fill(std::begin(indices), std::end(indices), -1);
  flag = 1;
  secondListEnabled = 1;
  index = -1;
  state = 0;
}

void VoiceEnvelopeLists::Free() {
  // Swapping with an empty temporary releases the capacity that clear() would keep.
  std::vector<CInst*>().swap(secondList);
  std::vector<CInst*>().swap(envelopes);
  for (auto& a : arrays) std::vector<int32_t>().swap(a);
}

bool RegisterEnvelope(VoiceEnvelopeLists& l, CInst* e) {
  auto has = [](const std::vector<CInst*>& v, CInst* c) { return std::find(v.begin(), v.end(), c) != v.end(); };
  if (!has(l.envelopes, e)) {
    l.envelopes.push_back(e);
    if (l.secondListEnabled) l.secondList.push_back(e);
    return true;
  }
  // The orders can differ: A registered while disabled, then B and A while enabled, leaves
  // envelopes A, B but secondList B, A.
  if (l.secondListEnabled && !has(l.secondList, e)) l.secondList.push_back(e);
  return false;
}

