/*
 * Keeps one mutex-guarded registry of keyed driver sources and the driver list they fill; adding
 * or removing a source only marks the list stale, and the next Entries or Rebuild call refills it.
 */
#include "core/audiodriver.h"

#include <mutex>
#include <utility>

namespace {
struct ListState {
  std::mutex mutex;
  std::vector<std::pair<std::string, AsioDriverList::Source>> sources;
  std::vector<AsioDriverEntry> entries;
  bool built = false;
};
ListState& State() {
  static ListState s;
  return s;
}
}  // namespace

void AsioDriverList::AddSource(const std::string& key, Source source) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (auto& [k, src] : s.sources)
    if (k == key) {
      // Replaced in place, so the key keeps its turn in the order that driver indices follow.
      src = std::move(source);
      s.built = false;
      return;
    }
  s.sources.emplace_back(key, std::move(source));
  s.built = false;
}

void AsioDriverList::RemoveSource(const std::string& key) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (auto it = s.sources.begin(); it != s.sources.end(); ++it)
    if (it->first == key) {
      s.sources.erase(it);
      break;
    }
  s.built = false;
}

void AsioDriverList::Rebuild() {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.entries.clear();
  // Sources run with the mutex held, so they must not call back into AsioDriverList.
  for (auto& [key, src] : s.sources)
    if (src) src(s.entries);
  s.built = true;
}

const std::vector<AsioDriverEntry>& AsioDriverList::Entries() {
  auto& s = State();
  {
    // The inner scope frees the non-recursive mutex before Rebuild locks it again.
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.built) return s.entries;
  }
  Rebuild();
  return s.entries;
}

AudioDriverHooks& AudioDrivers() {
  static AudioDriverHooks hooks;
  return hooks;
}
