// Time, threads, keys and settings: Ticker 25 (every instance driven by one shared 40 ms
// timer), Trigger Thread (a worker thread hands a trigger to the main thread), Sleep, Is Key
// Pressed and Settings (an engine setting chosen from an option list).
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "components/values/pinops.h"
#include "components/values/timing.h"
#include "components/values/valuecommon.h"
#include "core/customtimer.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/optionselector.h"
#include "core/syncevent.h"
#include "core/synth.h"
#include "platform/keyboard.h"
#include "platform/text.h"
#include "platform/workers.h"

using values::PullInt;
using values::PullString;
using values::SendOn;

// ---- Ticker 25

class CInstWTimer : public CInstCustomTimer {
 public:
  CInstWTimer(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y) : CInstCustomTimer(s, p, sym, x, y) {
    if (GetSynth()) Register();
  }
  ~CInstWTimer() override {
    if (!m_isMaster) Unregister();
    else CInstCustomTimer::StopTimer();
  }
  void Start() override { Register(); }
  void Stop() override {
    Unregister();
    CInstCustomTimer::Stop();
  }
  void StopTimer() override {
    if (m_isMaster) CInstCustomTimer::StopTimer();
    else Unregister();
  }
  void OnTimer() override {
    if (!m_isMaster) return;
    Ticking() = true;
    values::ForEachStillListed(Instances(), [](CInstWTimer* t) { t->Tick(); });
    Ticking() = false;
    // The last instance left during the walk: the master goes now that nothing uses it.
    if (Instances().empty() && Master() == this) {
      Master() = nullptr;
      delete this;
    }
  }
  bool WantsLinkChangeTrigger(int) override { return false; }
  std::string GetTypeName() override { return "Ticker 25"; }
  std::string GetHelpText() override {
    return "Sends triggers 25 times per second. Use this for GUI refreshes or as part of a counter";
  }

  static std::vector<CInstWTimer*>& Instances() {
    static std::vector<CInstWTimer*> list;
    return list;
  }
  static CInstWTimer*& Master() {
    static CInstWTimer* master = nullptr;
    return master;
  }
  // True while the master's tick walks the instances.
  static bool& Ticking() {
    static bool ticking = false;
    return ticking;
  }

 private:
  struct MasterTag {};
  CInstWTimer(MasterTag, CSymbol* sym) : CInstCustomTimer(nullptr, nullptr, sym, 0, 0), m_isMaster(true) {}

  void Register() {
    auto& l = Instances();
    if (std::find(l.begin(), l.end(), this) == l.end()) l.push_back(this);
    if (!Master()) {
      Master() = new CInstWTimer(MasterTag{}, GetSymbol());
      Master()->StartTimer(40);
    }
  }
  void Unregister() {
    if (!GetSynth()) return;
    auto& l = Instances();
    l.erase(std::remove(l.begin(), l.end(), this), l.end());
    if (l.empty() && Master() && !Ticking()) {
      CInstWTimer* m = Master();
      Master() = nullptr;
      delete m;
    }
  }
  void Tick() {
    GuiLockGuard gui(GetSynth());
    SendOn(this, 0, NewChangeId());
  }
  bool m_isMaster = false;
};

// ---- Trigger Thread

namespace {
// Worker threads not yet finished, so that a caller can wait until their posts are queued.
struct WorkerCount {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
};
// Never destroyed: a detached worker may still be finishing while the process exits.
WorkerCount& Workers() {
  static WorkerCount* w = new WorkerCount;
  return *w;
}
}  // namespace

namespace values {
void WaitForTriggerThreads() {
  WorkerCount& w = Workers();
  std::unique_lock<std::mutex> l(w.mu);
  w.cv.wait(l, [&] { return w.running == 0; });
}
}  // namespace values

// The worker does not touch the schematic: it posts an event, and the trigger leaves on the
// main thread at the next drain of the event queue, with a fresh change id.
class CInstTriggerThread : public CSyncInst {
 public:
  using CSyncInst::CSyncInst;
  void L2R_TriggerId(int, int) override {
    SyncHandle* h = GetHandle()->AddRef();
    {
      std::lock_guard<std::mutex> l(Workers().mu);
      ++Workers().running;
    }
    const auto done = [] {
      WorkerCount& w = Workers();
      std::lock_guard<std::mutex> l(w.mu);
      --w.running;
      w.cv.notify_all();
    };
    const bool started = qv::StartWorker([h, done] {
      auto* ev = new SyncEvent(0);
      ev->m_handle = h;  // the queue releases it; a component that left is skipped
      SyncEventQueue::Instance().Push(ev);
      done();
    });
    if (!started) {  // no thread to be had: no trigger
      h->Release();
      done();
    }
  }
  void OnSyncEvent(SyncEvent*) override { SendOn(this, 0, NewChangeId()); }
  bool WantsLinkChangeTrigger(int) override { return false; }
  std::string GetTypeName() override { return "Trigger Thread"; }
  std::string GetHelpText() override {
    return "Creates a new thread and sends a trigger out from the new thread.\nWARNING: This component is not "
           "stable and should be avoided unless you have a specific use for it that you have tried and are happy "
           "with";
  }
};

// ---- Sleep

class CInstSleep : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int id, int in) override {
    if (in != 0) return;
    const int32_t t = PullInt(this, 1, NewChangeId());
    if (t > 0) std::this_thread::sleep_for(std::chrono::milliseconds(t));  // a negative time does not wait
    SendOn(this, 0, id);
  }
  bool WantsLinkChangeTrigger(int) override { return false; }
  std::string GetTypeName() override { return "Sleep"; }
  std::string GetHelpText() override { return "Sleeps for a specified time in ms"; }
};

// ---- Is Key Pressed

namespace values {
int KeyOfText(const std::string& text) {
  const int32_t code = AtoiC(text);
  if (code != 0) return code > 0 ? code : 0;
  if (text.empty()) return 0;
  const std::string up = qv::ToUpper(text);  // ASCII only: key names match under any locale
  if (up.find("CTRL") != std::string::npos || up.find("CONTROL") != std::string::npos) return 17;
  if (up.find("SHIFT") != std::string::npos) return 16;
  if (up.find("ALT") != std::string::npos) return 18;
  const int r = qv::VkKeyScan(up[0]);
  // The platform's answer carries the shift state in the high byte: above 256 means a key
  // typed with Shift, whose virtual key is r - 256; 256 or less gives no key.
  return r > 256 ? r - 256 : 0;
}
}  // namespace values

class CInstIsKeyPressed : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int id, int) override { SendOn(this, 0, id); }
  bool R2L_GetBoolean(int id, int) override {
    const int vk = values::KeyOfText(PullString(this, 0, id));
    return vk > 0 && vk < 256 && qv::IsKeyDown(vk);
  }
  std::string GetTypeName() override { return "Is Key Pressed"; }
  std::string GetHelpText() override {
    return "Returns true if a particular key is currently pressed. Use the Check trigger to perform the check. "
           "Attach a Ticker25 or Ticker100 to constantly check the key state.";
  }
};

// ---- Settings

class CInstXSettings : public CInstOptionSelector {
 public:
  CInstXSettings(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y) : CInstOptionSelector(s, p, sym, x, y) {
    m_options = {"Default Zoom Level",        "Sample Rate",           "ASIO Frames Prefered Size",
                 "ASIO Frames Min Size",      "ASIO Frames Max Size",  "ASIO Frames Granularity"};
    m_selectedFill = 0xFF004000;
    m_showSelectionLine = 0;
    m_selectionColour = 0xFF80C080;
  }
  float R2L_GetFloat(int, int out) override { return out == 0 ? Value() : 0.0f; }
  int32_t R2L_GetInt(int, int out) override { return out == 0 ? values::FloatToInt32(Value()) : 0; }
  int Select(int n, int flag) override {
    const int r = CInstOptionSelector::Select(n, flag);
    SendOn(this, 0, NewChangeId());
    return r;
  }
  std::string GetTypeName() override { return "Settings"; }
  std::string GetHelpText() override { return "Gives you access to a range of system parameters and settings"; }

 private:
  float Value() {
    const int sel = GetSelectedIndex();
    if (sel == 0) return CoreSettings().defaultZoom;
    CSynth* s = GetSynth();
    if (!s) return 0.0f;
    switch (sel) {
      case 1: return s->GetSampleRate();
      // The running driver's frame counts (0 while none runs).
      case 2: return float(s->GetAsioBufferSize());
      case 3: return float(s->GetAsioMinBufferSize());
      case 4: return float(s->GetAsioMaxBufferSize());
      case 5: return float(s->GetAsioBufferGranularity());
      default: return 0.0f;
    }
  }
};

QV_REGISTER_COMPONENT(CInstWTimer, 181);
QV_REGISTER_COMPONENT(CInstTriggerThread, 262);
QV_REGISTER_COMPONENT(CInstSleep, 261);
QV_REGISTER_COMPONENT(CInstIsKeyPressed, 253);
QV_REGISTER_COMPONENT(CInstXSettings, 167);
