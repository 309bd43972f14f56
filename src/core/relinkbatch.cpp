/*
 * Collects connectors and closing work in one ordered list per thread and replays it when the
 * outermost scope ends. A map from pointer to list position drops duplicates and lets Forget blank
 * an entry in place. The destructor raises the flushing flag around Flush, which makes Note refuse
 * new entries, so the list cannot grow while it is walked and callers are told to relink directly.
 */
#include "core/relinkbatch.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"

namespace {

enum Kind { kInput, kOutput, kWork };

struct Noted {
  const void* p = nullptr;  // null: forgotten
  Kind kind = kInput;
  void (*run)(void*) = nullptr;
};

// The editor edits on one thread; each thread has its own batch.
struct Batch {
  int depth = 0;
  bool flushing = false;  // while the pass runs, relinks are immediate again
  std::vector<Noted> noted;
  std::unordered_map<const void*, size_t> where;
  std::unordered_set<const void*> triggered;  // inputs that triggered their owner in the scope
};

thread_local Batch t_batch;
uint64_t g_waves = 0;

// A repeated pointer also returns true, but its first entry stands, with that entry's kind,
// function and place in the order.
bool Note(const void* p, Kind kind, void (*run)(void*)) {
  Batch& b = t_batch;
  if (b.depth <= 0 || b.flushing || !p) return false;
  if (b.where.emplace(p, b.noted.size()).second) b.noted.push_back(Noted{p, kind, run});
  return true;
}

// An input relinks only while its owner has an engine, as an immediate relink does.
CInst* OwnerOf(const Noted& n) {
  if (!n.p) return nullptr;
  if (n.kind == kInput) {
    CInst* o = static_cast<const CInstInput*>(n.p)->m_pOwner;
    return o && o->GetSynth() ? o : nullptr;
  }
  if (n.kind == kOutput) return static_cast<const CInstOutput*>(n.p)->m_pOwner;
  return nullptr;
}

// Entries are read by index each time: a connector deleted by the pass is forgotten on the way.
void Flush(Batch& b) {
  std::vector<Noted>& noted = b.noted;
  // Work goes first because it may delete connectors, whose entries Forget then blanks before the
  // waves reach them.
  for (size_t i = 0; i < noted.size(); ++i)
    if (noted[i].p && noted[i].kind == kWork && noted[i].run) noted[i].run(const_cast<void*>(noted[i].p));
  CInst* idSource = nullptr;
  // Any surviving owner can supply the change ids; with none left, no wave is counted or run.
  for (size_t i = 0; i < noted.size() && !idSource; ++i) idSource = OwnerOf(noted[i]);
  if (!idSource) return;
  RelinkBatch::CountWave();
  const int relinkId = idSource->NewChangeId();
  for (size_t i = 0; i < noted.size(); ++i) {
    CInst* owner = OwnerOf(noted[i]);
    if (!owner) continue;
    if (noted[i].kind == kInput) owner->L2R_ReLink(relinkId, static_cast<const CInstInput*>(noted[i].p)->m_index);
    else static_cast<CInstOutput*>(const_cast<void*>(noted[i].p))->ReLink2(relinkId);
  }
  const int changedId = idSource->NewChangeId();
  // Owners are looked up afresh, since the relink wave may have removed some.
  for (size_t i = 0; i < noted.size(); ++i) {
    CInst* owner = OwnerOf(noted[i]);
    if (!owner) continue;
    if (noted[i].kind == kInput)
      owner->L2R_RelinkInLinksChanged(changedId, static_cast<const CInstInput*>(noted[i].p)->m_index);
    else
      static_cast<CInstOutput*>(const_cast<void*>(noted[i].p))->RelinkInLinksChanged(changedId);
  }
}

}  // namespace

RelinkBatch::RelinkBatch() { ++t_batch.depth; }

RelinkBatch::~RelinkBatch() {
  Batch& b = t_batch;
  if (--b.depth > 0 || b.flushing) return;
  // Triggers are recorded even when nothing was deferred, and must not carry over into the next
  // scope.
  if (b.noted.empty()) {
    b.triggered.clear();
    return;
  }
  b.flushing = true;
  Flush(b);
  b.flushing = false;
  b.noted.clear();
  b.where.clear();
  b.triggered.clear();
}

bool RelinkBatch::Active() { return t_batch.depth > 0 && !t_batch.flushing; }
bool RelinkBatch::Defer(CInstInput* in) { return Note(in, kInput, nullptr); }
bool RelinkBatch::Defer(CInstOutput* out) { return Note(out, kOutput, nullptr); }
bool RelinkBatch::AtClose(const void* key, void (*run)(void*)) { return Note(key, kWork, run); }

bool RelinkBatch::FirstTrigger(const CInstInput* in) {
  Batch& b = t_batch;
  if (b.depth <= 0) return true;
  return b.triggered.insert(in).second;
}

// The slot is blanked rather than erased, so positions in the map stay right: with A, B and C
// noted, forgetting B leaves C at 2. Dropping the pointer from the map and the trigger set lets a
// new object at the same address start afresh.
void RelinkBatch::Forget(const void* p) {
  Batch& b = t_batch;
  if (!b.triggered.empty()) b.triggered.erase(p);
  if (b.where.empty()) return;
  auto it = b.where.find(p);
  if (it == b.where.end()) return;
  b.noted[it->second].p = nullptr;
  b.where.erase(it);
}

uint64_t RelinkBatch::Waves() { return g_waves; }
void RelinkBatch::CountWave() { ++g_waves; }
