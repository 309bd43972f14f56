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
  // The process's flag byte that lets envelopes met in the second data pass register their
  // release records.
  unsigned char* (*releaseFlag)(CSoundProcess* process) = nullptr;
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
// Clears the process's release flag for its lifetime unless `keep`, and restores it after:
// a stream switch lets only its selected input's envelopes register.
class ReleaseFlagScope {
 public:
  ReleaseFlagScope(CSoundProcess* p, bool keep)
      : m_flag(p && ProcessHooks().releaseFlag ? ProcessHooks().releaseFlag(p) : nullptr) {
    if (m_flag) {
      m_saved = *m_flag;
      if (!keep) *m_flag = 0;
    }
  }
  ~ReleaseFlagScope() {
    if (m_flag) *m_flag = m_saved;
  }
  ReleaseFlagScope(const ReleaseFlagScope&) = delete;
  ReleaseFlagScope& operator=(const ReleaseFlagScope&) = delete;

 private:
  unsigned char* m_flag;
  unsigned char m_saved = 0;
};
}  // namespace ProcessOps
