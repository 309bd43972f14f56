// One relink pass per editor action.
#pragma once
#include <cstdint>

class CInstInput;
class CInstOutput;

// While a scope is open (an action's do, undo or redo), inputs whose links changed and outputs
// whose type may have changed are noted instead of relinked one by one: when the outermost
// scope closes, the work noted meanwhile (renumbering of module children first) runs, then
// every noted connector adopts its type, then one relink wave and one links-changed wave run
// from all of them, each wave under one change id. While that pass runs, relinks are
// immediate again. A component reached from several of them
// is handled once, with the wiring as the action left it, so removing or restoring N links
// costs about N rather than N times what lies downstream. Triggers are not deferred.
class RelinkBatch {
 public:
  RelinkBatch();
  ~RelinkBatch();
  RelinkBatch(const RelinkBatch&) = delete;
  RelinkBatch& operator=(const RelinkBatch&) = delete;
  static bool Active();
  // Note a connector for the pass; false (nothing noted) when no scope is open.
  static bool Defer(CInstInput* in);
  static bool Defer(CInstOutput* out);
  // Work to run once when the outermost scope closes, before the relinks; one entry per key.
  static bool AtClose(const void* key, void (*run)(void* key));
  // A connector or a key going away: whatever was noted for it is dropped.
  static void Forget(const void* p);
  // The adoption step of a closing pass (every noted connector adopting its type): true while
  // it runs. FirstInAdoptStep answers true the first time a key asks in the step; work given to
  // AfterAdoptStep runs once per key when the step ends, before the waves.
  static bool InAdoptStep();
  static bool FirstInAdoptStep(const void* key);
  static void AfterAdoptStep(const void* key, void* arg, void (*run)(void* arg));
  // Relink waves started since the process began (immediate ones and those of a closing
  // scope), for tests.
  static uint64_t Waves();
  static void CountWave();
};
