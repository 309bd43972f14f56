// Sound-process services that component families other than the stream family need: client
// registration (a client hears RemoveListener when the process goes away) and envelope
// release records. The stream family installs them; without it each call does nothing.
// Callers hold the engine lock, as for every lane operation.
#pragma once

class CInst;
class CSoundProcess;

struct CProcessHooks {
  void (*addClient)(CSoundProcess* process, CInst* client) = nullptr;
  // Takes a client off the list (a component that goes away before the process).
  void (*removeClient)(CSoundProcess* process, CInst* client) = nullptr;
  void (*addReleaseAddress)(CSoundProcess* process, float* stage, int lane, bool skip, bool waitForKey,
                            float* fastRelease) = nullptr;
};
CProcessHooks& ProcessHooks();

namespace ProcessOps {
inline void AddClient(CSoundProcess* p, CInst* c) {
  if (p && c && ProcessHooks().addClient) ProcessHooks().addClient(p, c);
}
inline void RemoveClient(CSoundProcess* p, CInst* c) {
  if (p && c && ProcessHooks().removeClient) ProcessHooks().removeClient(p, c);
}
inline void AddReleaseAddress(CSoundProcess* p, float* stage, int lane, bool skip, bool waitForKey,
                              float* fastRelease) {
  if (p && stage && ProcessHooks().addReleaseAddress)
    ProcessHooks().addReleaseAddress(p, stage, lane, skip, waitForKey, fastRelease);
}
}  // namespace ProcessOps
