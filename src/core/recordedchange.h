// A process-wide mark that something a schematic file records may have changed: a value sent
// along an output, a MIDI event or a press reaching a component, a preset or plug-in parameter
// set. Whoever keeps a copy of the schematic (the edit snapshot) takes the mark before it
// saves, and saves nothing while no mark is set. Set from any thread (MIDI delivery runs on
// its own); the mark is a flag, so setting it costs a load and, once a save, a store.
#pragma once
#include <atomic>

namespace recorded_change {
inline std::atomic<bool> g_marked{false};
}  // namespace recorded_change

inline void MarkRecordedChange() {
  if (!recorded_change::g_marked.load(std::memory_order_relaxed))
    recorded_change::g_marked.store(true, std::memory_order_relaxed);
}
inline bool RecordedChangeMarked() { return recorded_change::g_marked.load(std::memory_order_relaxed); }
// Clears the mark and says whether it was set. Taken before a save, so that a change made
// while the save runs marks again and is saved by the next one.
inline bool TakeRecordedChange() { return recorded_change::g_marked.exchange(false, std::memory_order_acq_rel); }
