#include "core/synth.h"

#include "core/audiomail.h"
#include "core/inst_output.h"
#include "core/sectionbuild.h"
#include "platform/appsettings.h"
#include "core/wavebanks.h"

#include <algorithm>
#include <new>
#include <optional>
#include <cmath>

#include "catalogue/symbol.h"
#include "core/inst.h"
#include "core/link.h"
#include "core/recordedchange.h"
#include "platform/cpu.h"
#include "platform/exec/exec.h"
#include "platform/locks.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/settings.h"

// ---------------------------------------------------------------------------------------
// Process-wide state

namespace {

std::vector<CSynth*>& EngineList() {
  static std::vector<CSynth*> list;
  return list;
}

// Engines whose repaint the main thread put off because the GUI lock was busy while it held
// the engine lock; repainted when it releases the engine lock. Main thread only: other
// threads hand their repaints to the main thread (audiomail), so the audio thread touches no
// thread-local object that needs construction (whose first use allocates).
std::vector<CSynth*> g_deferredRedraws;
std::atomic<bool> g_anyDeferredRedraw{false};
// Depth of device-MIDI delivery on this thread.
thread_local int t_midiDelivery = 0;

template <class T>
void AddUnique(std::vector<T*>& v, T* c) {
  if (!c) return;
  if (std::find(v.begin(), v.end(), c) == v.end()) v.push_back(c);
}
template <class T>
void RemoveAll(std::vector<T*>& v, T* c) {
  v.erase(std::remove(v.begin(), v.end(), c), v.end());
}
template <class T>
bool RemoveFirst(std::vector<T*>& v, T* c) {
  auto it = std::find(v.begin(), v.end(), c);
  if (it == v.end()) return false;
  v.erase(it);
  return true;
}

int TypeIdOf(CInst* c) { return c ? c->GetTypeId() : 0; }

}  // namespace

void LockEngine() { qv::EngineLock().Lock(); }

namespace {
std::atomic<int> g_streamBuilds{0};
std::atomic<int64_t> g_buffersSkipped{0};
}  // namespace

StreamBuildScope::StreamBuildScope(bool on) : m_on(on) {
  if (m_on) g_streamBuilds.fetch_add(1);
}
StreamBuildScope::~StreamBuildScope() {
  if (m_on) g_streamBuilds.fetch_sub(1);
}
bool StreamBuildRunning() { return g_streamBuilds.load() > 0; }

int64_t BuffersSkippedForBuilds() { return g_buffersSkipped.load(); }

bool LockEngineForBuffer(int sliceMs, const std::atomic<bool>* giveUp) {
  qv::PriorityLock& lock = qv::EngineLock();
  if (lock.TryLock()) return true;
  // Waited for in slices, so that a build that begins under a lock held already (an edit
  // that relinks) is noticed while the buffer still waits.
  for (;;) {
    if (StreamBuildRunning()) {
      g_buffersSkipped.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    if (giveUp && giveUp->load(std::memory_order_acquire)) return false;
    if (lock.Lock(sliceMs)) return true;
  }
}

void UnlockEngine() {
  qv::PriorityLock& lock = qv::EngineLock();
  bool last = lock.IsHeldByCurrentThread() && lock.RecursionCount() == 1;
  lock.Unlock();
  if (last && g_anyDeferredRedraw.load(std::memory_order_relaxed) && audiomail::OnMainThread()) {
    g_anyDeferredRedraw.store(false, std::memory_order_relaxed);
    std::vector<CSynth*> engines;
    engines.swap(g_deferredRedraws);
    for (CSynth* s : engines) s->FlushDeferredRedraw();
  }
}

bool IsEngineLockHeld() { return qv::EngineLock().IsHeldByCurrentThread(); }

int EngineMessageBox(const std::string& text, unsigned flags) {
  if (IsEngineLockHeld()) {
    qv::PostMessageBox(text, "Quorvane", flags);
    return qv::IDOK;
  }
  return qv::MessageBox(text, "Quorvane", flags);
}

EngineSettings& GetEngineSettings() {
  static EngineSettings settings;
  return settings;
}

void LoadEngineSettings() {
  // The application's settings are the one reader of the store.
  EngineSettings& e = GetEngineSettings();
  const qv::AppSettings& a = qv::GetAppSettings();
  e.triggerLimit = a.triggerLimit;
  e.pcKeyboardMidiChannel = a.pcKeyboardMidiChannel;
  e.navigatorUpdate = a.navigatorUpdates;
  e.internalMode = a.internal != 0;
}

EngineHooks& GetEngineHooks() {
  static EngineHooks hooks;
  return hooks;
}

struct CSynth::Locks {
  qv::CriticalSection audioCallback;
  qv::CriticalSection gui;
  qv::CriticalSection component;
};

const std::vector<CSynth*>& CSynth::Engines() { return EngineList(); }

bool CSynth::IsMidiDelivery() { return t_midiDelivery > 0; }
CSynth::MidiDeliveryScope::MidiDeliveryScope() { ++t_midiDelivery; }
CSynth::MidiDeliveryScope::~MidiDeliveryScope() { --t_midiDelivery; }

// ---------------------------------------------------------------------------------------
// Construction and destruction

CSynth::CSynth() : m_locks(std::make_unique<Locks>()) {
  // 1-2. Lists, locks, store are members; the client lists.
  m_pClientLists = std::make_unique<CClientLists>();
  m_editingMode = !RunningModeFlags::exported && !RunningModeFlags::exportedProgram &&
                  RunningModeFlags::partnerHost == 0;
  m_triggerLimitMode = GetEngineSettings().triggerLimit;
  m_pClientLists->m_triggerLimitMode = m_triggerLimitMode;
  SetLinkGuardMode(m_triggerLimitMode);
  // 4. The processor's SSE2 bit.
  s_sse2 = qv::CpuHasSse2();
  BuildSineTables();
  // The song-position record, whose address generated code reads.
  if (void* mem = qv::exec::AllocData(sizeof(SongPositionRecord))) m_pSongPosition = new (mem) SongPositionRecord();
  // 5, 7, 8: defaults are the member initialisers (rate 44100, empty tables, change id 0,
  // file version 115, depth -1); the engine's code buffers are made by its first build.
  // 9. The root module.
  CreateRootModule();
  // 10. Sync ids and the engine list.
  m_nextSyncId = 1;
  m_syncWrapped = 0;
  EngineList().push_back(this);
  // Work that audio threads hand to the main thread runs from its loop.
  audiomail::EnsureRunning();
  // 11. CPU figures.
  m_cpuMean = m_cpuAccum = 0;
  m_cpuCount = 0;
  m_cpuLoad = -1.0f;
  s_hostRedirectRedraw = false;
}

CSynth::~CSynth() {
  EngineHooks& h = GetEngineHooks();
  // 1. Destroying; every wireless output lets go of its inputs.
  m_destroying = 1;
  if (h.wirelessUnbindAll)
    for (CInst* w : std::vector<CInst*>(m_wirelessOuts)) h.wirelessUnbindAll(w);
  // 2. MIDI device slots.
  if (h.forgetEngineMidi) h.forgetEngineMidi(this);
  // 3. Mute and reset the voices.
  {
    EngineLockGuard lock;
    m_mute = 1;
    ResetVoiceSources();
  }
  // 4. Leave the engine list.
  RemoveAll(EngineList(), this);
  // 5. Drivers this engine owns.
  if (h.stopDriversOf) h.stopDriversOf(this);
  // 6. Code and the tree. Component destructors may take the GUI lock, which comes before
  // the engine lock.
  {
    GuiLockGuard gui(this);
    EngineLockGuard lock;
    if (m_pDefaultSoundProcess && StreamHooks().ReleaseSoundProcess) StreamHooks().ReleaseSoundProcess(m_pDefaultSoundProcess);
    m_pDefaultSoundProcess = nullptr;
    m_pEngineCode.reset();
    CInstCustom* root = m_pRootModule;
    m_pRootModule = nullptr;
    m_pCurrentModule = nullptr;
    if (root && h.deleteModule) h.deleteModule(root);
    for (CSoundProcess* p : std::vector<CSoundProcess*>(m_orphanedProcesses))
      if (StreamHooks().ReleaseSoundProcess) StreamHooks().ReleaseSoundProcess(p);
    m_orphanedProcesses.clear();
  }
  FreeRetiredDataBlocks();
  if (audiomail::OnMainThread()) RemoveAll(g_deferredRedraws, this);
  audiomail::Forget(this);
  if (m_pSongPosition) qv::exec::FreeData(m_pSongPosition);
  m_pSongPosition = nullptr;
  // 7. Members go in reverse order of construction.
}

void CSynth::CreateRootModule() {
  EngineHooks& h = GetEngineHooks();
  CInstCustom* root = h.createRootModule ? h.createRootModule(this) : nullptr;
  m_pRootModule = root;
  m_pCurrentModule = root;
  RebuildStreams(true);
}

CInst* CSynth::GetRootInst() const {
  return ModuleOps::AsInst(m_pRootModule);
}

uint16_t CSynth::NewSyncId() {
  EngineHooks& h = GetEngineHooks();
  bool search = false;
  if (m_nextSyncId == 65535) {
    m_nextSyncId = 1;
    search = true;
  } else if (!m_syncWrapped) {
    return m_nextSyncId++;
  } else {
    search = true;
  }
  if (search) {
    m_syncWrapped = 1;
    auto used = [&](int id) {
      return h.treeHasSyncId && m_pRootModule && h.treeHasSyncId(id, m_pRootModule, nullptr);
    };
    int found = 0;
    for (int id = m_nextSyncId; id <= 65534 && !found; ++id)
      if (!used(id)) found = id;
    for (int id = 1; id < m_nextSyncId && !found; ++id)
      if (!used(id)) found = id;
    m_nextSyncId = static_cast<uint16_t>(found);
  }
  uint16_t r = m_nextSyncId;
  m_nextSyncId = static_cast<uint16_t>(m_nextSyncId + 1);
  return r;
}

void CSynth::ClearAllModuleSync() {
  EngineHooks& h = GetEngineHooks();
  if (!m_pRootModule || !h.clearSyncIds) return;
  h.clearSyncIds(m_pRootModule);
  MarkRecordedChange();  // the file keeps the ids; no undoable edit tells the snapshot
}

void CSynth::CountInsts(InstCountRecord* record, bool kind1, bool kind2, bool kind3, bool bindings,
                        bool kind4, int mode) {
  if (!record) return;
  *record = InstCountRecord{};
  record->mode1 = mode == 1 ? 1 : 0;
  EngineHooks& h = GetEngineHooks();
  if ((kind1 || kind2 || kind3 || kind4) && m_pRootModule && h.countItems)
    h.countItems(m_pRootModule, record->counts, kind1, kind2, kind3, kind4);
  if (bindings && h.wirelessBoundCount)
    for (CInst* w : m_wirelessOuts) record->counts[5] += h.wirelessBoundCount(w);
}

std::string CSynth::GetFileFolder() const {
  // The root folder is "/" itself (a file "/song.tqz"), not an empty folder.
  auto folderOf = [](const std::string& path) {
    size_t p = path.find_last_of("/\\");
    if (p == std::string::npos) return std::string();
    return p == 0 && path[0] == '/' ? std::string("/") : path.substr(0, p);
  };
  std::string folder;
  // An exported program's document path is its own file: until the loader sets it, the
  // program's path stands for it.
  if (!m_filePath.empty()) folder = folderOf(m_filePath);
  else if (RunningModeFlags::exported) folder = folderOf(qv::ProgramPath());
  if (folder.empty() && !RunningModeFlags::exported)
    folder = qv::MachineProductKey().ReadString("Install Folder", "", 4096);
  return folder.empty() ? std::string("C:") : folder;
}

// ---------------------------------------------------------------------------------------
// Navigation

void CSynth::SetCurrentModuleView(void* window, float zoom, int viewX, int viewY) {
  EngineHooks& h = GetEngineHooks();
  if (!m_pCurrentModule) return;
  if (h.applyModuleView) h.applyModuleView(m_pCurrentModule, window, zoom, viewX, viewY);
}

void CSynth::SetCurrentModule(CInstCustom* module, void* window, float zoom, int viewX, int viewY) {
  EngineHooks& h = GetEngineHooks();
  if (!module) return;
  // 1. Leave the current module.
  if (m_pCurrentModule) {
    if (h.layoutConnectors) h.layoutConnectors(m_pCurrentModule);
    if (h.leaveModule) h.leaveModule(m_pCurrentModule);
  }
  // 2. The module path depth.
  CInstCustom* parent = h.parentModule ? h.parentModule(module) : nullptr;
  if (m_pCurrentModule && parent == m_pCurrentModule)
    m_modulePathDepth += h.moduleDepthStep ? h.moduleDepthStep(module) : 1;
  if (module == m_pRootModule) {
    m_pEnteredComponent = nullptr;
    m_modulePathDepth = -1;
  } else if (m_pEnteredComponent && m_pEnteredComponent->m_pParent == module) {
    m_modulePathDepth = 0;
  }
  // The current Reference: forgotten at the root; its holder offset is 0 back at the
  // module it opened and grows by each deeper module's edit base.
  if (module == m_pRootModule) {
    m_pCurrentReference = nullptr;
    m_pReferenceModule = nullptr;
    m_holderOffset = -1;
  } else if (m_pCurrentReference) {
    // A module outside the one the Reference shows ends the Reference's entering.
    CInstCustom* up = module;
    while (up && up != m_pReferenceModule) up = h.parentModule ? h.parentModule(up) : nullptr;
    if (!up) {
      m_pCurrentReference = nullptr;
      m_pReferenceModule = nullptr;
      m_holderOffset = -1;
    } else if (module == m_pReferenceModule) {
      m_holderOffset = 0;
    } else if (m_pCurrentModule && parent == m_pCurrentModule) {
      const int base = h.moduleEditBase ? h.moduleEditBase(module) : 0;
      if (base > 0) m_holderOffset += base;
    } else if (m_pCurrentModule && h.parentModule && h.parentModule(m_pCurrentModule) == module) {
      const int base = h.moduleEditBase ? h.moduleEditBase(m_pCurrentModule) : 0;  // one level up
      if (base > 0) m_holderOffset -= base;
    }
  }
  // 3. The new module takes the view.
  m_pCurrentModule = module;
  if (h.enterModule) h.enterModule(module, window, zoom, viewX, viewY);
}

void CSynth::EnterModule(CInst* component, void* window, float zoom, int viewX, int viewY) {
  EngineHooks& h = GetEngineHooks();
  CInstCustom* module = component && h.openedModule ? h.openedModule(component) : nullptr;
  if (!module) return;
  if (m_pCurrentModule) {
    if (h.layoutConnectors) h.layoutConnectors(m_pCurrentModule);
    if (h.leaveModule) h.leaveModule(m_pCurrentModule);
  }
  m_pEnteredComponent = component;
  m_pCurrentModule = module;
  m_modulePathDepth = 0;
  if (component->IsReference()) {
    m_pCurrentReference = component;
    m_pReferenceModule = module;
    m_holderOffset = 0;
  }
  if (h.enterModule) h.enterModule(module, window, zoom, viewX, viewY);
}

// ---------------------------------------------------------------------------------------
// Update brackets

void CSynth::CallPluginHost(int code, void* data) {
  if (m_pluginHostCallback && m_pluginHostContext) m_pluginHostCallback(m_pluginHostContext, code, data);
}

void CSynth::CallPartnerHost(int code, void* data) {
  if (m_partnerHostCallback && m_partnerHostContext) m_partnerHostCallback(m_partnerHostContext, code, data);
}

void CSynth::BeginUpdate(bool counted, bool mute, bool resetVoices) {
  EngineHooks& h = GetEngineHooks();
  {
    qv::ScopedLock<qv::CriticalSection> audio(m_locks->audioCallback);
    if (mute) {
      if (h.setBackendMute) h.setBackendMute(true);
      if (RunningModeFlags::exported) CallPluginHost(5, nullptr);
      if (RunningModeFlags::partnerHost) CallPartnerHost(5, nullptr);
    }
  }
  if (mute) m_mute = 1;
  {
    EngineLockGuard lock;
    ++m_redrawSuspendCount;
    ++m_updateDepth;
    m_loading = 1;
    m_updateOpen = 1;
    if (resetVoices) ResetVoiceSources();
  }
  if (!counted) ++m_quietUpdateCount;
}

void CSynth::EndUpdate(bool counted, bool repaint, bool resetAllocators) {
  EngineHooks& h = GetEngineHooks();
  bool outermost;
  {
    EngineLockGuard lock;
    --m_redrawSuspendCount;
    if (m_updateDepth > 0) --m_updateDepth;
    // Only the bracket that closes the last open one ends the load, the update and the mute.
    outermost = m_updateDepth == 0;
    if (outermost) {
      m_loading = 0;
      m_updateOpen = 0;
      m_mute = 0;
    }
  }
  if (!counted) {
    --m_quietUpdateCount;
  } else {
    if (resetAllocators) ResetVoiceAllocators();
    if (repaint) {
      RedrawRequest r;
      r.navigator = true;
      InvalidateView(r);
    }
    if (RunningModeFlags::exported) CallPluginHost(0, nullptr);
  }
  {
    qv::ScopedLock<qv::CriticalSection> audio(m_locks->audioCallback);
    if (outermost && h.setBackendMute) h.setBackendMute(false);
    if (RunningModeFlags::exported) CallPluginHost(6, nullptr);
    if (RunningModeFlags::partnerHost) CallPartnerHost(6, nullptr);
  }
}

void CSynth::ResetVoiceAllocators(bool strikeHeldAgain) {
  EngineHooks& h = GetEngineHooks();
  std::vector<CInst*> reset;
  for (CInst* c : std::vector<CInst*>(m_voiceAllocators)) {
    int t = TypeIdOf(c);
    if ((t == 365 || t == 492) && h.resetVoiceAllocator) {
      h.resetVoiceAllocator(c, strikeHeldAgain);
      reset.push_back(c);
    }
  }
  if (s_driverState.load() != 0 || RunningModeFlags::exported || m_pHostAudio) {
    RebuildStreams(true);
    // The held keys sound again on the new routines (the section standing by meanwhile runs
    // the old ones). Without a rebuild they wait for the next reset that has one.
    if (strikeHeldAgain && h.strikeHeldAgain)
      for (CInst* c : reset) AfterBuildStandby(c, h.strikeHeldAgain);
  }
}

void CSynth::ResetVoiceSources() {
  EngineHooks& h = GetEngineHooks();
  if (m_pVoiceObject && h.resetVoiceObject) h.resetVoiceObject(m_pVoiceObject);
  for (CInst* c : std::vector<CInst*>(m_voiceSources)) c->RefreshVoices();
}

void CSynth::UpdateAfterEdit(bool resetAllocators, bool relinkWireless, bool refresh) {
  if (m_updateOpen) return;
  EngineHooks& h = GetEngineHooks();
  GuiLockGuard gui(this);
  // The relinks below rebuild the streams: the audio thread does not wait for this hold, and
  // the running output's section stands by for all of it (not only for the builds inside),
  // so that no buffer of the hold is left silent. The memory the replaced routines read is
  // given back once the engine lock is released.
  std::optional<BuildStandbyScope> standby;
  if (resetAllocators || relinkWireless) standby.emplace(this);
  qv::exec::HeldFrees held;
  EngineLockGuard lock;
  if (relinkWireless) RelinkAllWireless();
  if (resetAllocators) ResetVoiceAllocators();
  if (refresh) {
    int n = ModuleOps::GetComponentCount(m_pCurrentModule);
    for (int i = 0; i < n; ++i) {
      CInst* c = ModuleOps::GetComponentAt(m_pCurrentModule, i);
      if (c && !c->IsModule()) c->TreeVisitA();
    }
    // The shown module's own walk: its To Child MGUIs component, and those of the modules
    // below it, forget the sub-panels they collected, so that the next draw collects again.
    if (CInst* shown = ModuleOps::AsInst(m_pCurrentModule)) shown->TreeVisitA();
    RefreshPresetManagers();
    if (RunningModeFlags::partnerHost && m_pRootModule && h.updatePresetManager)
      h.updatePresetManager(m_pRootModule);
  }
}

void CSynth::RefreshPresetManagers() {
  EngineHooks& h = GetEngineHooks();
  ++m_redrawSuspendCount;
  if (h.refreshPresetManager)
    for (CInst* c : std::vector<CInst*>(m_presetManagers)) h.refreshPresetManager(c);
  --m_redrawSuspendCount;
}

void CSynth::RelinkAllWireless() {
  EngineHooks& h = GetEngineHooks();
  EngineLockGuard lock;
  std::vector<CInst*> outs(m_wirelessOuts);
  if (h.wirelessUnbindAll)
    for (CInst* w : outs) h.wirelessUnbindAll(w);
  if (h.wirelessRebind)
    for (CInst* w : outs) h.wirelessRebind(w);
}

void CSynth::ResolveAllWireless() {
  EngineHooks& h = GetEngineHooks();
  if (h.wirelessResolve)
    for (CInst* w : std::vector<CInst*>(m_wirelessOuts)) h.wirelessResolve(w);
}

void CSynth::InitPostLoadInsts() {
  GuiLockGuard gui(this);
  for (size_t i = 0; i < m_postLoadList.size(); ++i) m_postLoadList[i]->Init();
}

void CSynth::TriggerStartInsts() {
  GuiLockGuard gui(this);
  for (CInst* c : std::vector<CInst*>(m_startInsts)) c->SendTrigger0();
}

void CSynth::NotifyAudioDeviceInsts() {
  for (CInst* c : std::vector<CInst*>(m_audioDevices)) {
    int t = TypeIdOf(c);
    if (t == 546 || t == 1004) c->SendTrigger0();
  }
}

void CSynth::RefreshAsioDeviceLists() {
  EngineHooks& h = GetEngineHooks();
  for (CInst* c : std::vector<CInst*>(m_audioDevices))
    if (TypeIdOf(c) == 545 && h.refreshAsioDeviceList) h.refreshAsioDeviceList(c);
}

void CSynth::NotifySamplePosInsts() {
  for (CInst* c : std::vector<CInst*>(m_samplePosInsts)) c->SamplePositionHook();
}

void CSynth::NotifySampleRateChange() {
  for (CInst* c : std::vector<CInst*>(m_sampleRateListeners)) c->OnSampleRateChanged();
}

bool CClientLists::AddSongPositionClient(CInst* c) {
  if (!c) return false;
  m_songPositionClients.push_back(c);
  return true;
}

bool CClientLists::RemoveSongPositionClient(CInst* c) {
  if (!c) return false;
  auto& v = m_songPositionClients;
  v.erase(std::remove(v.begin(), v.end(), static_cast<void*>(c)), v.end());
  return true;
}

bool CClientLists::AddEditClient(CInst* c) {
  if (!c) return false;
  bool first;
  {
    std::lock_guard<std::recursive_mutex> l(m_editMutex);
    first = m_editBoxClients.empty();
    m_editBoxClients.push_back(c);
  }
  if (first)
    if (void (*queued)() = s_editClientQueued.load()) queued();
  return true;
}

bool CClientLists::HasEditClients() {
  std::lock_guard<std::recursive_mutex> l(m_editMutex);
  return !m_editBoxClients.empty();
}

bool CClientLists::RemoveEditClient(CInst* c) {
  if (!c) return false;
  std::lock_guard<std::recursive_mutex> l(m_editMutex);
  auto& v = m_editBoxClients;
  v.erase(std::remove(v.begin(), v.end(), static_cast<void*>(c)), v.end());
  return true;
}

bool CClientLists::HasEditClient(CInst* c) {
  std::lock_guard<std::recursive_mutex> l(m_editMutex);
  return std::find(m_editBoxClients.begin(), m_editBoxClients.end(), static_cast<void*>(c)) != m_editBoxClients.end();
}

void CClientLists::RefreshEditClients() {
  std::lock_guard<std::recursive_mutex> l(m_editMutex);
  // A client's refresh takes it off the list: walk a copy, skipping clients already gone.
  const std::vector<void*> clients = m_editBoxClients;
  for (void* c : clients) {
    if (!c || std::find(m_editBoxClients.begin(), m_editBoxClients.end(), c) == m_editBoxClients.end()) continue;
    static_cast<CInst*>(c)->CommitEdit();
  }
}

void CClientLists::SetTriggerLimitMode(int mode) {
  m_triggerLimitMode = mode;
  SetLinkGuardMode(mode);
}

void CSynth::SetTriggerLimitMode(int mode) {
  m_triggerLimitMode = mode;
  if (m_pClientLists) m_pClientLists->m_triggerLimitMode = mode;
  SetLinkGuardMode(mode);
}

// ---------------------------------------------------------------------------------------
// Redraw

void CSynth::InvalidateView(const RedrawRequest& req) {
  if (m_redrawOff || m_destroying) return;  // nothing is repainted during teardown
  if (!audiomail::OnMainThread()) {
    // Windows are painted on the main thread only: another thread (the audio thread above
    // all, which must not wait for the GUI lock either) hands the main thread one repaint of
    // the whole view, however many it asks for meanwhile.
    if (!m_deferredRedraw.exchange(true) &&
        !audiomail::Post([](void* e, const void*) { static_cast<CSynth*>(e)->FlushDeferredRedraw(); }, this))
      m_deferredRedraw = false;  // the ring is full: the next request tries again
    return;
  }
  if (m_pAuxWindow) m_pAuxWindow->InvalidateAll();
  if (m_pCustomDialog) static_cast<IEngineView*>(m_pCustomDialog)->InvalidateAll();
  if (!m_pView) return;
  if (m_redrawSuspendCount != 0) {
    SuspendedRedraws& kept = m_suspendedRedraws;
    if (kept.whole) return;
    if ((!req.useRect && !req.component) || kept.requests.size() >= kMaxSuspendedRedraws) {
      kept.requests.clear();
      kept.whole = true;
    } else {
      kept.requests.push_back(req);
    }
    return;
  }
  // Code that holds the engine lock must not wait for the GUI lock (the GUI lock comes
  // first): when it is busy, repaint once the engine lock is released.
  if (IsEngineLockHeld() && !m_locks->gui.IsHeldByCurrentThread()) {
    if (!m_locks->gui.TryLock()) {
      m_deferredRedraw = true;
      if (std::find(g_deferredRedraws.begin(), g_deferredRedraws.end(), this) == g_deferredRedraws.end())
        g_deferredRedraws.push_back(this);
      g_anyDeferredRedraw.store(true, std::memory_order_relaxed);
      return;
    }
  } else {
    m_locks->gui.Lock();
  }
  // A repaint asked here (a whole view after a click, a component's area) is a paint like
  // the window's own: device MIDI that waits for the lock goes on between the items drawn,
  // and what still waits goes when the lock is let go.
  if (MidiPaintScope midi(this); m_pView->IsVisible()) {
    if (!s_hostRedirectRedraw) {
      if (req.useRect)
        m_pView->RedrawItemRect(req.left, req.top, req.right, req.bottom);
      else if (req.component)
        m_pView->RedrawItem(req.component);
      else
        m_pView->UpdateNow();
      if (req.forceNavigator) {
        m_pView->RedrawNavigator(true);
      } else if (req.navigator) {
        // Redraws caused by device MIDI leave the navigator alone.
        int setting = IsMidiDelivery() ? 2 : GetEngineSettings().navigatorUpdate;
        if (setting < 2) m_pView->RedrawNavigator(setting == 0);
      }
    } else if (!m_wholeViewPending) {
      bool wasEmpty = m_pendingRedraws.empty();
      if (req.useRect) {
        m_pendingRedraws.push_back(req);
      } else {
        m_pendingRedraws.clear();
        m_wholeViewPending = 1;
      }
      if (wasEmpty || m_wholeViewPending) CallPluginHost(3, nullptr);
    }
  }
  UnlockGui();
}

void CSynth::FlushDeferredRedraw() {
  if (!m_deferredRedraw.exchange(false) || m_destroying) return;
  RedrawRequest r;
  InvalidateView(r);
}

void CSynth::InvalidateRect(int l, int t, int r, int b, bool navigator) {
  RedrawRequest q;
  q.useRect = true;
  q.left = l;
  q.top = t;
  q.right = r;
  q.bottom = b;
  q.navigator = navigator;
  InvalidateView(q);
}

void CSynth::InvalidateWholeView(bool navigator) {
  RedrawRequest q;
  q.navigator = navigator;
  InvalidateView(q);
}

void CSynth::InvalidateInstRegion(CInst* component, float x, float y, float w, float h) {
  if (!component) return;
  // The rectangle is in the pixels of the module's level: the view takes its own scroll
  // off (as for every rectangle it is asked to repaint).
  EngineHooks& hk = GetEngineHooks();
  float zoom = 8.0f;
  if (component->m_pParent && hk.moduleZoom) zoom = hk.moduleZoom(component->m_pParent);
  int left = static_cast<int>((component->GetGridX() + x) * zoom);
  int top = static_cast<int>((component->GetGridY() + y) * zoom);
  int right = left + static_cast<int>(w * zoom + 2);
  int bottom = top + static_cast<int>(h * zoom + 2);
  InvalidateRect(left, top, right, bottom, true);
}

void CSynth::CaptureMouse() {
  if (m_pView) m_pView->CaptureMouse();
  ++m_captureCount;
}

// ---------------------------------------------------------------------------------------
// Registration

void CSynth::AddAudioDevice(CInst* c) { AddUnique(m_audioDevices, c); }
void CSynth::RemoveAudioDevice(CInst* c) { RemoveAll(m_audioDevices, c); }
void CSynth::AddPostLoadInst(CInst* c) { AddUnique(m_postLoadList, c); }
void CSynth::RemovePostLoadInst(CInst* c) { RemoveAll(m_postLoadList, c); }
void CSynth::AddVoiceAllocator(CInst* c) { AddUnique(m_voiceAllocators, c); }
void CSynth::RemoveVoiceAllocator(CInst* c) { RemoveAll(m_voiceAllocators, c); }
bool CSynth::AddPresetManager(CInst* c) {
  if (!c) return false;
  m_presetManagers.push_back(c);
  return true;
}
void CSynth::RemovePresetManager(CInst* c) { RemoveAll(m_presetManagers, c); }
void CSynth::AddWirelessOut(CInst* c) { AddUnique(m_wirelessOuts, c); }
void CSynth::RemoveWirelessOut(CInst* c) { RemoveAll(m_wirelessOuts, c); }
void CSynth::AddDebugInst(CInst* c) {
  AddUnique(m_debugInsts, c);
  m_hasDebug = 1;
}
void CSynth::RemoveDebugInst(CInst* c) {
  RemoveAll(m_debugInsts, c);
  if (m_debugInsts.empty()) m_hasDebug = 0;
}
void CSynth::AddStartInst(CInst* c) { AddUnique(m_startInsts, c); }
void CSynth::RemoveStartInst(CInst* c) { RemoveAll(m_startInsts, c); }
void CSynth::AddMonoToFloat(CInst* c) { AddUnique(m_monoToFloat, c); }
void CSynth::RemoveMonoToFloat(CInst* c) { RemoveAll(m_monoToFloat, c); }
void CSynth::AddMonoToGraph(CInst* c) { AddUnique(m_monoToGraph, c); }
void CSynth::RemoveMonoToGraph(CInst* c) { RemoveAll(m_monoToGraph, c); }
void CSynth::AddKeyDownInst(CInst* c) { AddUnique(m_keyDownInsts, c); }
void CSynth::RemoveKeyDownInst(CInst* c) { RemoveAll(m_keyDownInsts, c); }
void CSynth::AddKeyUpInst(CInst* c) { AddUnique(m_keyUpInsts, c); }
void CSynth::RemoveKeyUpInst(CInst* c) { RemoveAll(m_keyUpInsts, c); }
void CSynth::AddPolyDisplay(CInst* c) { AddUnique(m_polyDisplays, c); }
void CSynth::RemovePolyDisplay(CInst* c) {
  EngineLockGuard lock;
  RemoveAll(m_polyDisplays, c);
}
void CSynth::AddVstPlugin(CInst* c) {
  if (!c) return;
  EngineLockGuard lock;
  m_vstHosts.push_back(c);
}
void CSynth::RemoveVstPlugin(CInst* c) {
  EngineLockGuard lock;
  RemoveAll(m_vstHosts, c);
}
void CSynth::AddVoiceSource(CInst* c) { AddUnique(m_voiceSources, c); }
void CSynth::RemoveVoiceSource(CInst* c) { RemoveAll(m_voiceSources, c); }
bool CSynth::IsVoiceSource(CInst* c) const {
  return std::find(m_voiceSources.begin(), m_voiceSources.end(), c) != m_voiceSources.end();
}
void CSynth::AddPolyToMono(CInst* c) { AddUnique(m_polyToMono, c); }
void CSynth::RemovePolyToMono(CInst* c) { RemoveAll(m_polyToMono, c); }
bool CSynth::AddSamplePosInst(CInst* c) {
  if (!c) return false;
  m_samplePosInsts.push_back(c);
  return true;
}
void CSynth::RemoveSamplePosInst(CInst* c) { RemoveAll(m_samplePosInsts, c); }
bool CSynth::AddSampleRateListener(CInst* c) {
  if (!c) return false;
  m_sampleRateListeners.push_back(c);
  return true;
}
void CSynth::RemoveSampleRateListener(CInst* c) { RemoveAll(m_sampleRateListeners, c); }
void CSynth::AddFreedSoundProcess(CSoundProcess* p) {
  if (!p) return;
  EngineLockGuard lock;
  m_freedSoundProcesses.push_back(p);
}
void CSynth::RemoveFreedSoundProcess(CSoundProcess* p) {
  EngineLockGuard lock;
  RemoveAll(m_freedSoundProcesses, p);
}
void CSynth::AddAudioIn(CInst* c) {
  if (!c) return;
  EngineLockGuard lock;
  m_audioIns.push_back(c);
}
void CSynth::RemoveAudioIn(CInst* c) {
  EngineLockGuard lock;
  RemoveAll(m_audioIns, c);
}
void CSynth::AddVstIn(CInst* c) {
  if (!c) return;
  EngineLockGuard lock;
  m_vstIns.push_back(c);
}
bool CSynth::RemoveVstIn(CInst* c) {
  EngineLockGuard lock;
  return RemoveFirst(m_vstIns, c);
}
void CSynth::AddMonoExtOut(CInst* c) {
  if (!c) return;
  EngineLockGuard lock;
  m_monoExtOuts.push_back(c);
}
bool CSynth::RemoveMonoExtOut(CInst* c) {
  EngineLockGuard lock;
  return RemoveFirst(m_monoExtOuts, c);
}

// ---------------------------------------------------------------------------------------
// Locks

void CSynth::LockAudioCallback() { m_locks->audioCallback.Lock(); }
void CSynth::UnlockAudioCallback() { m_locks->audioCallback.Unlock(); }
bool CSynth::TryLockAudioCallback() { return m_locks->audioCallback.TryLock(); }
void CSynth::LockGui() { m_locks->gui.Lock(); }
void CSynth::UnlockGui() {
  m_locks->gui.Unlock();
  // Device MIDI that found the lock busy goes on now, from the thread that held it, so that
  // it never waits for the delivery thread to win the lock back (the main thread takes it
  // again and again while it paints).
  // (The hook answers at once when nothing waits; the thread test is a compare of handles.)
  EngineHooks& h = GetEngineHooks();
  if (h.deliverPendingMidi && !InEditorAction() && !m_locks->gui.IsHeldByCurrentThread() &&
      audiomail::OnMainThread() && !IsEngineLockHeld())
    h.deliverPendingMidi();
}

void CSynth::BeginEditorAction() {
  m_editorActions.fetch_add(1, std::memory_order_acq_rel);
  // A delivery already in the schematic holds the GUI lock: it ends before the action acts.
  if (!IsEngineLockHeld()) {
    LockGui();
    UnlockGui();
  }
}

void CSynth::EndEditorAction() {
  if (m_editorActions.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (audiomail::OnMainThread() && !IsEngineLockHeld())
    if (EngineHooks& h = GetEngineHooks(); h.deliverPendingMidi) h.deliverPendingMidi();
}
bool CSynth::TryLockGui() { return m_locks->gui.TryLock(); }
int CSynth::ReleaseGuiHoldings() {
  int n = 0;
  while (m_locks->gui.IsHeldByCurrentThread()) {
    m_locks->gui.Unlock();
    ++n;
  }
  return n;
}
void CSynth::RetakeGuiHoldings(int count) {
  while (count-- > 0) m_locks->gui.Lock();
}
int CSynth::GuiHoldsHere() const {
  return m_locks->gui.IsHeldByCurrentThread() ? m_locks->gui.RecursionCount() : 0;
}

void CSynth::DeliverMidiBetweenDraws(int ownHolds) {
  if (!audiomail::OnMainThread() || m_midiPaintHolds <= 0) return;
  if (GuiHoldsHere() != m_midiPaintHolds + ownHolds || InEditorAction() || IsEngineLockHeld()) return;
  // Delivered under the paint's hold: the receiver takes the lock again (recursively), and
  // the redraws the messages ask for wait for the next tick as for any delivery.
  if (EngineHooks& h = GetEngineHooks(); h.deliverPendingMidi) h.deliverPendingMidi();
}

MidiPaintScope::MidiPaintScope(CSynth* s) {
  if (!s || !audiomail::OnMainThread() || s->InEditorAction() || IsEngineLockHeld()) return;
  const int holds = s->GuiHoldsHere();
  // The paint's own hold is the only one (the lock was free before it), or it lies right on
  // that of an open paint (a paint that paints through another).
  if (holds != s->m_midiPaintHolds + 1) return;
  m_s = s;
  m_outer = s->m_midiPaintHolds;
  m_s->m_midiPaintHolds = holds;
}

MidiPaintScope::~MidiPaintScope() {
  if (m_s) m_s->m_midiPaintHolds = m_outer;
}
void CSynth::LockComponents() { m_locks->component.Lock(); }
void CSynth::UnlockComponents() { m_locks->component.Unlock(); }
