// Following the device lists on the main thread: after a notice of the back end (a JACK port
// registered or gone, an ALSA sequencer announcement) the lists are read again; a ticked input
// device that went lets go of what it held and is closed, a ticked device that came is opened
// (its port connected again by name), and the components' option lists, the device list
// components' lists and the program's device menus are built again.
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "audio/midicomponents.h"
#include "audio/mididevices.h"
#include "audio/midifollow.h"
#include "core/synth.h"
#include "platform/mainloop.h"

namespace {

std::mutex g_followMutex;  // the component lists (components are made and destroyed on the main thread)
std::vector<CInstXMidiIn*> g_followIns;
std::vector<CInstXMidiOut*> g_followOuts;
std::map<int, std::function<void()>> g_listeners;  // main thread
int g_nextListener = 1;
bool g_followAgain = false;  // main thread: a timer reads the lists again

template <class T>
void FollowList(std::vector<T*>& list, T* c, bool alive) {
  std::lock_guard<std::mutex> lk(g_followMutex);
  auto it = std::find(list.begin(), list.end(), c);
  if (alive && it == list.end()) list.push_back(c);
  if (!alive && it != list.end()) list.erase(it);
}


template <class T>
void Rebuild(const std::vector<T*>& list) {
  std::vector<T*> copy;
  {
    std::lock_guard<std::mutex> lk(g_followMutex);
    copy = list;
  }
  for (T* c : copy) {
    {
      std::lock_guard<std::mutex> lk(g_followMutex);
      if (std::find(list.begin(), list.end(), c) == list.end()) continue;
    }
    GuiLockGuard gui(c->GetSynth());  // paints read the options under this lock
    c->InvalidateOptions();
    c->RebuildOptions();
    c->InvalidateOptions();
  }
}

template <class T>
void StartLater(std::vector<T*>& list, T* c) {
  qv::PostToMainThread([&list, c] {
    {
      std::lock_guard<std::mutex> lk(g_followMutex);
      if (std::find(list.begin(), list.end(), c) == list.end()) return;  // gone meanwhile
    }
    c->StartIfLater();
  });
}

}  // namespace

void FollowMidiInComponent(CInstXMidiIn* c, bool alive) { FollowList(g_followIns, c, alive); }

void RepaintOtherMidiInLists(CInstXMidiIn*) {
  // Once for a run of changes (a load ticking many): each list is drawn again once.
  static std::atomic<bool> pending{false};
  if (pending.exchange(true)) return;
  qv::PostToMainThread([] {
    pending.store(false);
    std::vector<CInstXMidiIn*> copy;
    {
      std::lock_guard<std::mutex> lk(g_followMutex);
      copy = g_followIns;
    }
    // Main thread: none of them goes while they are asked for their areas.
    for (CInstXMidiIn* c : copy) {
      GuiLockGuard gui(c->GetSynth());  // paints read the options under this lock
      c->InvalidateOptions();
    }
  });
}
void FollowMidiOutComponent(CInstXMidiOut* c, bool alive) { FollowList(g_followOuts, c, alive); }
void StartMidiComponentLater(CInstXMidiIn* c) { StartLater(g_followIns, c); }
void StartMidiComponentLater(CInstXMidiOut* c) { StartLater(g_followOuts, c); }

bool GuiLockForStart(CSynth* e, bool* taken) {
  *taken = false;
  if (!e || !IsEngineLockHeld()) return true;
  if (!e->TryLockGui()) return false;
  *taken = true;
  return true;
}

bool FollowMidiDevices() {
  MidiDeviceChanges ch;
  bool again = false;
  const bool changed = UpdateMidiDeviceSlots(&ch, &again);
  if (again && !g_followAgain) {
    // Read again once the server's graph has settled (a main-thread timer: nothing waits).
    g_followAgain = true;
    qv::SingleShot(100, [] {
      g_followAgain = false;
      FollowMidiDevices();
    });
  }
  if (!changed) return false;
  const int k = RunningModeFlags::partnerHost ? 1 : 0;
  for (CSynth* e : CSynth::Engines()) {
    GuiLockGuard gui(e);
    for (int d : ch.inGone) {
      if (k + d >= 100 || !e->m_midiInTable[k + d]) continue;
      ReleaseMidiInDeviceNotes(d);  // its note-offs will never come
      CloseMidiInDevice(e, d);      // the entry and the tick stay: it opens when it comes back
    }
    for (int d : ch.inCame)
      if (k + d < 100 && e->m_midiInTable[k + d] && !IsMidiInDeviceOpen(d)) OpenMidiInDevice(e, d);
    for (int d : ch.outGone)
      if (k + d < 100 && e->m_midiOutTable[k + d]) CloseMidiOutDevice(d);
    for (int d : ch.outCame)
      if (k + d < 100 && e->m_midiOutTable[k + d] && !IsMidiOutDeviceOpen(d)) OpenMidiOutDevice(e, d);
  }
  // The options are built again from copies of the lists (no lock of ours is held under the
  // engines' locks); a component that went meanwhile is skipped.
  Rebuild(g_followIns);
  Rebuild(g_followOuts);
  RefreshMidiDeviceLists();
  // A listener may add or remove listeners: it runs from a copy.
  const std::map<int, std::function<void()>> listeners = g_listeners;
  for (const auto& [key, fn] : listeners)
    if (g_listeners.count(key) && fn) fn();
  return true;
}

int AddMidiDevicesListener(std::function<void()> fn) {
  const int key = g_nextListener++;
  g_listeners[key] = std::move(fn);
  return key;
}

void RemoveMidiDevicesListener(int key) { g_listeners.erase(key); }
