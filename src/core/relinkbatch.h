// One relink pass per editor action.
#pragma once
#include <cstdint>

class CInstInput;
class CInstOutput;

// While a scope is open (an action's do, undo or redo), inputs whose links changed and outputs
// whose type may have changed adopt their types at once, as always, but their relink waves are
// only noted: when the outermost scope closes, the work noted meanwhile (renumbering of module
// children first) runs, then one relink wave and one links-changed wave run from all noted
// connectors, each wave under one change id. While that pass runs, relinks are immediate
// again. A component reached from several of them is handled once, with the wiring as the
// action left it, so removing or restoring N links costs about N rather than N times what lies
// downstream. Triggers are not deferred, but an input whose links changed triggers its owner at
// most once per scope: a link made relinks its input twice (once before its output settles its
// type, once after), and an edit may touch one input through several links, yet each is one
// change of that input.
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
  // True when the input may trigger its owner for a change of its links: always outside a
  // scope, else only the first time in the outermost scope (noted then).
  static bool FirstTrigger(const CInstInput* in);
  // A connector or a key going away: whatever was noted for it is dropped.
  static void Forget(const void* p);
  // Relink waves started since the process began (immediate ones and those of a closing
  // scope), for tests.
  static uint64_t Waves();
  static void CountWave();
};
