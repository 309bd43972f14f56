// The engine: construction and destruction order, registration lists, update brackets,
// redraw invalidation, navigation between modules, change and synchronisation ids.
#include <gtest/gtest.h>

#include "platform/appsettings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/audiomail.h"
#include "core/engine_fixture.h"
#include "core/synth.h"
#include "platform/locks.h"
#include "platform/msgbox.h"
#include "platform/settings.h"
#include "platform/mainloop.h"

#include <stdlib.h>

using namespace enginetest;

namespace {

// Logs its refresh into the shared Calls() list, so a test can place that call among the entries
// the engine hooks write there.
class VoiceSource : public CInst {
 public:
  using CInst::CInst;
  void RefreshVoices() override { Calls().push_back("refreshVoices"); }
};

// Counts two callbacks apart: UpdateAfterEdit arrives through TreeVisitA, and
// NotifySampleRateChange through OnSampleRateChanged. Plain counters show repeated visits, which a
// flag would hide.
class Visited : public CInst {
 public:
  using CInst::CInst;
  void TreeVisitA() override { ++visits; }
  void OnSampleRateChanged() override { ++rateChanges; }
  int visits = 0;
  int rateChanges = 0;
};

}  // namespace

TEST(SynthEngine, FreshEngineDefaults) {
  HookScope hooks;
  CSynth s;
  ASSERT_NE(s.m_pRootModule, nullptr);
  EXPECT_EQ(s.m_pCurrentModule, s.m_pRootModule);
  EXPECT_EQ(s.m_sampleRate, 44100);
  EXPECT_EQ(s.GetSampleRate(), 44100.0f);
  EXPECT_EQ(s.m_changeId, 0);
  EXPECT_EQ(s.m_nextSyncId, 1);
  EXPECT_EQ(s.m_cpuLoad, -1.0f);
  // The root sits at depth -1, not 0. The navigation test counts its steps down from this value.
  EXPECT_EQ(s.m_modulePathDepth, -1);
  EXPECT_EQ(s.m_fileVersion, 115);
  EXPECT_EQ(GetFileVersion(), 115);
  // The constructor enters the engine in the static list itself, and exactly once.
  EXPECT_EQ(std::count(CSynth::Engines().begin(), CSynth::Engines().end(), &s), 1);
}

// The hooks and VoiceSource write to one log, so the sequence of teardown steps can be compared as
// a single vector.
TEST(SynthEngine, ConstructionAndDestructionOrder) {
  HookScope hooks;
  static CSynth* current = nullptr;
  GetEngineHooks().wirelessUnbindAll = [](CInst*) { Calls().push_back("unbind"); };
  GetEngineHooks().forgetEngineMidi = [](CSynth* s) {
    Calls().push_back(s->m_destroying ? "forgetMidi(destroying)" : "forgetMidi");
  };
  // Records two facts at the moment the drivers are stopped: whether the engine can still be found
  // through Engines(), and whether it is muted.
  GetEngineHooks().stopDriversOf = [](CSynth* s) {
    bool listed = std::find(CSynth::Engines().begin(), CSynth::Engines().end(), s) != CSynth::Engines().end();
    Calls().push_back(listed ? "stopDrivers(listed)" : "stopDrivers(unlisted)");
    Calls().push_back(s->m_mute ? "muted" : "not muted");
  };
  auto* s = new CSynth;
  current = s;
  EXPECT_EQ(Calls(), (std::vector<std::string>{"createRoot"}));
  // Drops the construction entry, so that the comparison after the delete holds teardown steps
  // alone.
  Calls().clear();
  FakeModule* root = Root(*s);
  CInst* w = MakeInst(root);
  VoiceSource* v = new VoiceSource(nullptr, root->AsCustom(), nullptr, 0, 0);
  s->AddWirelessOut(w);
  s->AddVoiceSource(v);
  delete s;
  // The required order: wireless outputs are unbound, MIDI is forgotten with m_destroying already
  // set, voice sources are refreshed, drivers stop once the engine is unlisted and muted, and the
  // root module goes last.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"unbind", "forgetMidi(destroying)", "refreshVoices",
                                                "stopDrivers(unlisted)", "muted", "deleteRoot"}));
  // These two may go only after the engine, because its destructor still passes w to the unbind
  // hook and calls RefreshVoices on v.
  delete w;
  delete v;
  (void)current;
}

// Component destructors may take the GUI lock (a MIDI In clears its table entries), so the
// tree goes while this thread holds the GUI lock, taken before the engine lock.
TEST(SynthEngine, TheTreeIsDestroyedUnderTheGuiLock) {
  HookScope hooks;
  static CSynth* dying = nullptr;
  // Starts at -1, so the final expectation of 0 also proves that the hook ran; 1 would mean
  // another thread could take the GUI lock during the teardown.
  static int guiFreeForOthers = -1;
  GetEngineHooks().deleteModule = [](CInstCustom* m) {
    // The question is whether other threads are kept out, so the attempt has to come from a second
    // thread. It is joined before the module is deleted, which places the attempt inside the
    // teardown.
    std::thread other([] {
      const bool got = dying->TryLockGui();
      if (got) dying->UnlockGui();
      guiFreeForOthers = got ? 1 : 0;
    });
    other.join();
    // With this hook in place the module's deletion happens here, so leaving the line out would
    // leak the root.
    delete FakeModule::From(m);
  };
  dying = new CSynth;
  delete dying;
  EXPECT_EQ(guiFreeForOthers, 0);
}

// Engines are listed from construction to destruction. When b goes, its own entry leaves and a
// keeps its place. The exact sizes need a list that is empty at the start, so an engine left alive
// by an earlier test would break them.
TEST(SynthEngine, DestroyingAnUnlistedEngineLeavesTheListAlone) {
  HookScope hooks;
  CSynth a;
  {
    CSynth b;
    EXPECT_EQ(CSynth::Engines().size(), 2u);
  }
  EXPECT_EQ(CSynth::Engines().size(), 1u);
  EXPECT_EQ(CSynth::Engines()[0], &a);
}

// One row per registration list: whether Add skips a duplicate, whether Remove takes every
// occurrence, whether null is ignored.
struct ListCase {
  const char* name;
  // The lists have differently named Add and Remove methods; wrapping them lets one sequence of
  // steps test every row.
  std::function<void(CSynth&, CInst*)> add;
  std::function<void(CSynth&, CInst*)> remove;
  // Returns a reference, so each check reads the engine's live list. The lambdas in the table
  // spell out the return type because a deduced one would drop the reference and return a copy.
  std::function<std::vector<CInst*>&(CSynth&)> list;
  // After adding a, b, a the list holds 2 entries if this is true and 3 if it is false.
  bool addSkipsDuplicate;
  // Matters only where duplicates are accepted, since elsewhere there is no second occurrence to
  // remove.
  bool removeEvery;
};

TEST(SynthEngine, RegistrationListsFollowTheirRules) {
  HookScope hooks;
  // A new registration list needs its own row here. "audio in" accepts duplicates at this level,
  // so the single entry that CInstAudioIn keeps after two Start calls is not the work of
  // AddAudioIn.
  std::vector<ListCase> cases = {
      {"audio devices", [](CSynth& s, CInst* c) { s.AddAudioDevice(c); }, [](CSynth& s, CInst* c) { s.RemoveAudioDevice(c); }, [](CSynth& s) -> std::vector<CInst*>& { return s.m_audioDevices; }, true, true},
      {"post-load", [](CSynth& s, CInst* c) { s.AddPostLoadInst(c); }, [](CSynth& s, CInst* c) { s.RemovePostLoadInst(c); }, [](CSynth& s) -> std::vector<CInst*>& { return s.m_postLoadList; }, true, true},
      {"voice allocators", [](CSynth& s, CInst* c) { s.AddVoiceAllocator(c); }, [](CSynth& s, CInst* c) { s.RemoveVoiceAllocator(c); }, [](CSynth& s) -> std::vector<CInst*>& { return s.m_voiceAllocators; }, true, true},
      {"preset managers", [](CSynth& s, CInst* c) { s.AddPresetManager(c); }, [](CSynth& s, CInst* c) { s.RemovePresetManager(c); }, [](CSynth& s) -> std::vector<CInst*>& { return s.m_presetManagers; }, false, true},
      {"wireless outputs", [](CSynth& s, CInst* c) { s.AddWirelessOut(c); }, [](CSynth& s, CInst* c) { s.RemoveWirelessOut(c); }, [](CSynth& s) -> std::vector<CInst*>& { return s.m_wirelessOuts; }, true, true},
      {"debug", [](CSynth& s, CInst* c) { s.AddDebugInst(c); }, [](CSynth& s, CInst* c) { s.RemoveDebugInst(c); }, [](CSynth& s) -> std::vector<CInst*>& { return s.m_debugInsts; }, true, true},
      {"start", [](CSynth& s, CInst* c) { s.AddStartInst(c); }, [](CSynth& s, CInst* c) { s.RemoveStartInst(c); }, [](CSynth& s) -> std::vector<CInst*>& { return s.m_startInsts; }, true, true},
      {"mono to float", [](CSynth& s, CInst* c) { s.AddMonoToFloat(c); }, [](CSynth& s, CInst* c) { s.RemoveMonoToFloat(c); }, [](CSynth& s) -> std::vector<CInst*>& { return s.m_monoToFloat; }, true, true},
      {"mono to graph", [](CSynth& s, CInst* c) { s.AddMonoToGraph(c); }, [](CSynth& s, CInst* c) { s.RemoveMonoToGraph(c); }, [](CSynth& s) -> std::vector<CInst*>& { return s.m_monoToGraph; }, true, true},
      {"key down", [](CSynth& s, CInst* c) { s.AddKeyDownInst(c); }, [](CSynth& s, CInst* c) { s.RemoveKeyDownInst(c); }, [](CSynth& s) -> std::vector<CInst*>& { return s.m_keyDownInsts; }, true, true},
      {"key up", [](CSynth& s, CInst* c) { s.AddKeyUpInst(c); }, [](CSynth& s, CInst* c) { s.RemoveKeyUpInst(c); }, [](CSynth& s) -> std::vector<CInst*>& { return s.m_keyUpInsts; }, true, true},
      {"poly display", [](CSynth& s, CInst* c) { s.AddPolyDisplay(c); }, [](CSynth& s, CInst* c) { s.RemovePolyDisplay(c); }, [](CSynth& s) -> std::vector<CInst*>& { return s.m_polyDisplays; }, true, true},
      {"vst hosts", [](CSynth& s, CInst* c) { s.AddVstPlugin(c); }, [](CSynth& s, CInst* c) { s.RemoveVstPlugin(c); }, [](CSynth& s) -> std::vector<CInst*>& { return s.m_vstHosts; }, false, true},
      {"voice sources", [](CSynth& s, CInst* c) { s.AddVoiceSource(c); }, [](CSynth& s, CInst* c) { s.RemoveVoiceSource(c); }, [](CSynth& s) -> std::vector<CInst*>& { return s.m_voiceSources; }, true, true},
      {"poly to mono", [](CSynth& s, CInst* c) { s.AddPolyToMono(c); }, [](CSynth& s, CInst* c) { s.RemovePolyToMono(c); }, [](CSynth& s) -> std::vector<CInst*>& { return s.m_polyToMono; }, true, true},
      {"sample position", [](CSynth& s, CInst* c) { s.AddSamplePosInst(c); }, [](CSynth& s, CInst* c) { s.RemoveSamplePosInst(c); }, [](CSynth& s) -> std::vector<CInst*>& { return s.m_samplePosInsts; }, false, true},
      {"sample-rate listeners", [](CSynth& s, CInst* c) { s.AddSampleRateListener(c); }, [](CSynth& s, CInst* c) { s.RemoveSampleRateListener(c); }, [](CSynth& s) -> std::vector<CInst*>& { return s.m_sampleRateListeners; }, false, true},
      {"audio in", [](CSynth& s, CInst* c) { s.AddAudioIn(c); }, [](CSynth& s, CInst* c) { s.RemoveAudioIn(c); }, [](CSynth& s) -> std::vector<CInst*>& { return s.m_audioIns; }, false, true},
      {"vst in", [](CSynth& s, CInst* c) { s.AddVstIn(c); }, [](CSynth& s, CInst* c) { s.RemoveVstIn(c); }, [](CSynth& s) -> std::vector<CInst*>& { return s.m_vstIns; }, false, false},
      {"mono ext out", [](CSynth& s, CInst* c) { s.AddMonoExtOut(c); }, [](CSynth& s, CInst* c) { s.RemoveMonoExtOut(c); }, [](CSynth& s) -> std::vector<CInst*>& { return s.m_monoExtOuts; }, false, false},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The components outlive the engine, whose destructor still visits some lists.
    CInst a(nullptr, nullptr, nullptr, 0, 0), b(nullptr, nullptr, nullptr, 0, 0);
    CSynth s;
    c.add(s, &a);
    c.add(s, &b);
    c.add(s, &a);
    EXPECT_EQ(c.list(s).size(), c.addSkipsDuplicate ? 2u : 3u);
    // First occurrences keep the order in which they were added, whether or not the second a was
    // accepted.
    EXPECT_EQ(c.list(s)[0], &a);
    EXPECT_EQ(c.list(s)[1], &b);
    c.add(s, nullptr);
    EXPECT_EQ(std::count(c.list(s).begin(), c.list(s).end(), nullptr), 0);
    c.remove(s, &a);
    // From a, b, a, a Remove that takes every occurrence leaves 1 entry, and one that takes a
    // single occurrence leaves 2. Where the duplicate was skipped, the list was a, b and 1 is left
    // either way.
    size_t left = c.addSkipsDuplicate || c.removeEvery ? 1u : 2u;
    EXPECT_EQ(c.list(s).size(), left);
    // Takes the last a from the lists that remove one at a time; for the others it is already a
    // removal of something absent. All rows meet here with b alone.
    c.remove(s, &a);
    EXPECT_EQ(c.list(s).size(), 1u);
    EXPECT_EQ(c.list(s)[0], &b);
    c.remove(s, &a);  // absent: nothing
    EXPECT_EQ(c.list(s).size(), 1u);
  }
}

// The return value tells whether the list changed: a null Add and a Remove of something not listed
// answer false, a real Add answers true.
TEST(SynthEngine, NullIgnoringAddsAnswerFalseAndDebugFlagFollowsTheList) {
  HookScope hooks;
  CInst a(nullptr, nullptr, nullptr, 0, 0);  // outlives the engine
  CSynth s;
  EXPECT_FALSE(s.AddPresetManager(nullptr));
  EXPECT_FALSE(s.AddSamplePosInst(nullptr));
  EXPECT_FALSE(s.AddSampleRateListener(nullptr));
  EXPECT_TRUE(s.AddPresetManager(&a));
  EXPECT_FALSE(s.RemoveVstIn(&a));
  s.AddDebugInst(&a);
  EXPECT_EQ(s.m_hasDebug, 1);
  s.RemoveDebugInst(&a);
  // The flag drops back once the last debug component has left the list.
  EXPECT_EQ(s.m_hasDebug, 0);
  EXPECT_FALSE(s.IsVoiceSource(&a));
  s.AddVoiceSource(&a);
  EXPECT_TRUE(s.IsVoiceSource(&a));
}

TEST(SynthEngine, EngineServicesVisitTheirLists) {
  HookScope hooks;
  CSynth s;
  Visited a(nullptr, nullptr, nullptr, 0, 0), b(nullptr, nullptr, nullptr, 0, 0);
  s.AddSampleRateListener(&a);
  s.AddSampleRateListener(&b);
  s.AddSampleRateListener(&a);
  s.NotifySampleRateChange();
  // Listeners are called once per entry, not once per component. The entries are a, b, a, so a
  // hears of the change twice.
  EXPECT_EQ(a.rateChanges, 2);
  EXPECT_EQ(b.rateChanges, 1);
  static std::vector<CInst*> refreshed;
  refreshed.clear();
  GetEngineHooks().refreshPresetManager = [](CInst* c) { refreshed.push_back(c); };
  s.AddPresetManager(&a);
  s.AddPresetManager(&b);
  s.RefreshPresetManagers();
  // Managers are refreshed in the order they were added.
  EXPECT_EQ(refreshed, (std::vector<CInst*>{&a, &b}));
  // The services must leave the suspend count balanced; a count stuck above 0 would hold back
  // later redraws.
  EXPECT_EQ(s.m_redrawSuspendCount.load(), 0);
}

// Brackets nest by counting, while loading, open and mute are flags that must survive until the
// outermost EndUpdate. In this test the first argument marks a load and the second asks for mute.
TEST(SynthEngine, NestedUpdateBracketsClearFlagsOnlyAtTheOutermostEnd) {
  HookScope hooks;
  CSynth s;
  RecordingView view;
  s.m_pView = &view;
  s.BeginUpdate(true, true, false);   // outer: a load, muted
  s.BeginUpdate(false, false, false);  // inner: quiet
  // Both brackets suspend redrawing, but the quiet count rises only for the inner one, which is
  // not a load.
  EXPECT_EQ(s.m_redrawSuspendCount.load(), 2);
  EXPECT_EQ(s.m_quietUpdateCount, 1);
  s.InvalidateWholeView();
  EXPECT_TRUE(view.calls.empty());  // suspended
  // Passing true for mute here must not unmute, because the outer bracket still relies on the
  // mute.
  s.EndUpdate(false, true, false);
  // The outer bracket is still open: still loading, open and muted.
  EXPECT_EQ(s.m_loading, 1);
  EXPECT_EQ(s.m_updateOpen, 1);
  EXPECT_EQ(s.m_mute.load(), 1);
  EXPECT_EQ(s.m_quietUpdateCount, 0);
  EXPECT_EQ(s.m_redrawSuspendCount.load(), 1);
  s.UpdateAfterEdit(false, false, true);  // nothing inside a bracket
  s.EndUpdate(true, true, false);
  EXPECT_EQ(s.m_loading, 0);
  EXPECT_EQ(s.m_updateOpen, 0);
  EXPECT_EQ(s.m_mute.load(), 0);
  EXPECT_EQ(s.m_redrawSuspendCount.load(), 0);
  // The whole log is one repaint and one navigator update from the outermost end. The request made
  // while suspended and the UpdateAfterEdit inside the bracket add no entries of their own.
  EXPECT_EQ(view.calls, (std::vector<std::string>{"whole", "nav always"}));
}

TEST(SynthEngine, BracketWithoutMuteLeavesMuteAloneButItsEndClearsIt) {
  HookScope hooks;
  // -1 stands for "hook not called", which tells an untouched backend from one that was unmuted
  // (0).
  static int backendMute = -1;
  GetEngineHooks().setBackendMute = [](bool m) { backendMute = m ? 1 : 0; };
  CSynth s;
  s.BeginUpdate(true, false, false);
  EXPECT_EQ(backendMute, -1);
  EXPECT_EQ(s.m_quietUpdateCount, 0);
  // Set by hand, as if something other than the bracket had muted the engine. The outermost end
  // clears it all the same and passes the change to the backend, so a mute does not outlast the
  // bracket.
  s.m_mute = 1;
  s.EndUpdate(true, false, false);
  EXPECT_EQ(s.m_mute.load(), 0);
  EXPECT_EQ(backendMute, 0);
  s.BeginUpdate(true, true, false);
  EXPECT_EQ(backendMute, 1);
  EXPECT_EQ(s.m_mute.load(), 1);
  s.EndUpdate(true, false, false);
}

// The root is the shown module of a fresh engine, so its children are the ones visited. The third
// argument switches the visit on: the second call passes false and the count stays at 1.
TEST(SynthEngine, UpdateAfterEditVisitsNonModuleChildrenOfTheShownModule) {
  HookScope hooks;
  CSynth s;
  FakeModule* root = Root(s);
  Visited a(nullptr, root->AsCustom(), nullptr, 0, 0), b(nullptr, root->AsCustom(), nullptr, 0, 0);
  root->children = {&a, &b};
  s.UpdateAfterEdit(false, false, true);
  EXPECT_EQ(a.visits, 1);
  EXPECT_EQ(b.visits, 1);
  s.UpdateAfterEdit(false, false, false);
  EXPECT_EQ(a.visits, 1);
}

TEST(SynthEngine, RedrawRequestsReachTheViewAsAsked) {
  HookScope hooks;
  CSynth s;
  RecordingView view;
  CInst c(nullptr, nullptr, nullptr, 0, 0);
  s.InvalidateView(&c);  // no view: nothing
  s.m_pView = &view;
  s.InvalidateView(&c);
  s.InvalidateRect(1, 2, 3, 4);
  s.InvalidateWholeView();
  EXPECT_EQ(view.calls, (std::vector<std::string>{"item", "rect 1,2,3,4", "whole"}));
  view.calls.clear();
  // A hidden view and a nonzero m_redrawOff each drop the request. The log is checked after both
  // are set back, so it also shows that nothing is replayed then.
  view.visible = false;
  s.InvalidateWholeView();
  view.visible = true;
  s.m_redrawOff = 1;
  s.InvalidateWholeView();
  s.m_redrawOff = 0;
  EXPECT_TRUE(view.calls.empty());
  // Navigator by the setting: 0 always, 1 when needed, 2 never; forced always.
  int saved = GetEngineSettings().navigatorUpdate;
  for (int setting : {0, 1, 2}) {
    GetEngineSettings().navigatorUpdate = setting;
    s.InvalidateWholeView(true);
  }
  // Sent while the setting is still 2, so the navigator update that follows can come only from the
  // force flag.
  RedrawRequest forced;
  forced.forceNavigator = true;
  s.InvalidateView(forced);
  GetEngineSettings().navigatorUpdate = saved;
  // By source: setting 0 gives "whole, nav always", setting 1 "whole, nav if needed", setting 2 a
  // lone "whole", and the forced request "whole, nav always".
  EXPECT_EQ(view.calls, (std::vector<std::string>{"whole", "nav always", "whole", "nav if needed", "whole", "whole",
                                                   "nav always"}));
}

TEST(SynthEngine, InstRegionIsConvertedWithTheModuleZoomIntoLevelPixels) {
  HookScope hooks;
  CSynth s;
  RecordingView view;
  s.m_pView = &view;
  FakeModule* root = Root(s);
  root->zoom = 10.0f;
  // The scroll is nonzero on purpose: if the engine subtracted it, the left and top would come out
  // as 35 and 38 instead of 40 and 45.
  root->scrollX = 5;
  root->scrollY = 7;
  CInst c(nullptr, root->AsCustom(), nullptr, 3, 4);
  s.InvalidateInstRegion(&c, 1.0f, 0.5f, 2.0f, 1.0f);
  // Level pixels (the view takes its scroll off itself): left = (3+1)*10 = 40,
  // top = (4+0.5)*10 = 45, right = 40+22, bottom = 45+12.
  ASSERT_GE(view.calls.size(), 1u);
  // The size is scaled by the zoom and then grows by 2 pixels: 2*10+2 = 22 wide and 1*10+2 = 12
  // high.
  EXPECT_EQ(view.calls[0], "rect 40,45,62,57");
}

// In this mode requests are stored in the engine and the host is told through its callback, so the
// view itself must see no calls.
TEST(SynthEngine, HostRedirectModeQueuesRectanglesAndNotifiesTheHostOnce) {
  HookScope hooks;
  CSynth s;
  RecordingView view;
  s.m_pView = &view;
  static std::vector<int> codes;
  codes.clear();
  s.m_pluginHostCallback = [](void*, int code, void*) {
    codes.push_back(code);
    return 0;
  };
  s.m_pluginHostContext = &s;
  // A static flag that applies to every engine. It has to be cleared at the end, or redraws in
  // later tests would go to the queue instead of the view.
  CSynth::s_hostRedirectRedraw = true;
  s.InvalidateRect(0, 0, 1, 1);
  s.InvalidateRect(0, 0, 2, 2);
  s.InvalidateRect(0, 0, 3, 3);
  // Only the first rectangle, which finds the queue empty, notifies the host; the next two join
  // what is already pending.
  EXPECT_EQ(codes, (std::vector<int>{3}));
  EXPECT_EQ(s.m_pendingRedraws.size(), 3u);
  s.InvalidateWholeView();
  // A whole-view request replaces the queued rectangles, sets its own pending flag and notifies
  // the host once more.
  EXPECT_EQ(codes, (std::vector<int>{3, 3}));
  EXPECT_TRUE(s.m_pendingRedraws.empty());
  EXPECT_EQ(s.m_wholeViewPending, 1);
  s.InvalidateRect(0, 0, 4, 4);
  s.InvalidateWholeView();
  // While the whole view is pending it covers any further request, so neither the rectangle nor
  // the second whole-view call sends a code.
  EXPECT_EQ(codes.size(), 2u);
  EXPECT_TRUE(view.calls.empty());
  CSynth::s_hostRedirectRedraw = false;
}

// The painter holds the GUI lock and would want the engine lock next, while this thread holds the
// engine lock and asks for a redraw. Waiting for the GUI lock here would deadlock the two.
TEST(SynthEngine, RedrawUnderTheEngineLockNeverWaitsForABusyGuiLock) {
  HookScope hooks;
  CSynth s;
  RecordingView view;
  s.m_pView = &view;
  qv::Event guiHeld(true), release(true);
  std::thread painter([&] {
    s.LockGui();  // a paint in progress that will want the engine lock next
    guiHeld.Set();
    release.Wait();
    s.UnlockGui();
  });
  // Makes sure the GUI lock is really taken before the redraw is requested; otherwise the busy
  // case might not be tested.
  guiHeld.Wait();
  LockEngine();
  s.InvalidateWholeView();  // must return at once
  EXPECT_TRUE(view.calls.empty());
  release.Set();
  // The painter has to be finished, and the GUI lock free, before the engine lock is released,
  // because the release carries out the repaint.
  painter.join();
  UnlockEngine();  // the put-off repaint happens now
  EXPECT_EQ(view.calls, (std::vector<std::string>{"whole"}));
}

// Another thread (the audio thread, holding the engine lock, with the GUI lock free or not)
// never paints: the main thread repaints the whole view once for all its requests, and a
// request after that repaint is handed over again.
TEST(SynthEngine, RedrawsAskedOffTheMainThreadArePaintedByTheMainThreadOnce) {
  HookScope hooks;
  CSynth s;
  RecordingView view;
  s.m_pView = &view;
  // Runs whatever earlier tests left posted, so that the counts below belong to this engine.
  audiomail::RunPosted();
  std::vector<std::string> offThread;
  auto audio = [&] {
    std::thread t([&] {
      LockEngine();
      s.InvalidateWholeView();
      s.InvalidateRect(0, 0, 4, 4);
      // The cast selects the component overload; InvalidateView also accepts a RedrawRequest.
      s.InvalidateView(static_cast<CInst*>(nullptr));
      // Copied before the unlock, so it shows what was painted during the requests themselves; the
      // check after the join also covers the unlock.
      offThread = view.calls;
      UnlockEngine();
    });
    t.join();
  };
  // The second round shows that the hand-over is armed again after a repaint. A pending mark that
  // was never cleared would pass round 0 and fail round 1.
  for (int round = 0; round < 2; ++round) {
    audio();
    EXPECT_TRUE(offThread.empty()) << round;
    EXPECT_TRUE(view.calls.empty()) << round;
    audiomail::RunPosted();
    EXPECT_EQ(view.calls, (std::vector<std::string>{"whole"})) << round;
    view.calls.clear();
  }
  // An engine that goes away drops the repaint it was handed.
  {
    auto gone = std::make_unique<CSynth>();
    RecordingView other;
    gone->m_pView = &other;
    std::thread([&] { gone->InvalidateWholeView(); }).join();
    gone->m_pView = nullptr;
    gone.reset();
  }
  // The request was posted but not run before its engine was destroyed. A result of 0 shows it was
  // withdrawn; running it would reach a deleted engine.
  EXPECT_EQ(audiomail::RunPosted(), 0);
}

// What another thread hands over runs from the main thread's own loop, in posting order.
TEST(SynthEngine, WorkHandedToTheMainThreadRunsFromItsLoop) {
  HookScope hooks;
  qv::EnsureApplication();
  CSynth s;
  audiomail::RunPosted();
  static std::vector<int> ran;
  ran.clear();
  std::thread([] {
    for (int i = 1; i <= 3; ++i)
      audiomail::PostValue([](void*, const void* v) { ran.push_back(*static_cast<const int*>(v)); }, nullptr, i);
  }).join();
  // RunPosted is not called here, so the event loop itself has to deliver the work. The round
  // limit turns a lost delivery into a failure instead of a hang.
  for (int i = 0; i < 1000 && ran.size() < 3; ++i) qv::ProcessEvents(10);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(SynthEngine, NavigationKeepsTheModulePathDepth) {
  HookScope hooks;
  static std::vector<FakeModule*> left, entered;
  left.clear();
  entered.clear();
  GetEngineHooks().leaveModule = [](CInstCustom* m) { left.push_back(FakeModule::From(m)); };
  GetEngineHooks().enterModule = [](CInstCustom* m, void*, float, int, int) { entered.push_back(FakeModule::From(m)); };
  GetEngineHooks().layoutConnectors = [](CInstCustom*) { Calls().push_back("layout"); };
  CSynth s;
  FakeModule* root = Root(s);
  FakeModule a, b, ref;
  a.engine = b.engine = ref.engine = &s;
  // The parent links form the path root, a, b. The steps 2 and 3 are what each level adds to the
  // depth.
  a.parent = root;
  a.depthStep = 2;
  b.parent = &a;
  b.depthStep = 3;
  ref.parent = root;
  s.SetCurrentModule(a.AsCustom(), nullptr, 8.0f, 0, 0);  // a step down from the root
  EXPECT_EQ(s.m_pCurrentModule, a.AsCustom());
  EXPECT_EQ(s.m_modulePathDepth, -1 + 2);
  s.SetCurrentModule(b.AsCustom(), nullptr, 8.0f, 0, 0);
  EXPECT_EQ(s.m_modulePathDepth, 1 + 3);
  s.SetCurrentModule(root->AsCustom(), nullptr, 8.0f, 0, 0);
  // Going back to the root undoes both steps: 4-3-2 = -1.
  EXPECT_EQ(s.m_modulePathDepth, -1);
  EXPECT_EQ(s.m_pEnteredComponent, nullptr);
  // Entering through a component: the module it opens, depth 0.
  static FakeModule* opened;
  opened = &b;
  GetEngineHooks().openedModule = [](CInst*) { return opened->AsCustom(); };
  CInst entry(nullptr, a.AsCustom(), nullptr, 0, 0);
  // Entering through a component starts a new path: the depth becomes 0, whatever depthStep says,
  // and the component is remembered as the way in.
  s.EnterModule(&entry, nullptr, 8.0f, 0, 0);
  EXPECT_EQ(s.m_pCurrentModule, b.AsCustom());
  EXPECT_EQ(s.m_pEnteredComponent, &entry);
  EXPECT_EQ(s.m_modulePathDepth, 0);
  // Back to the module holding the entry component: depth 0 again.
  s.SetCurrentModule(a.AsCustom(), nullptr, 8.0f, 0, 0);
  EXPECT_EQ(s.m_modulePathDepth, 0);
  // The moves are root, a, b, root, b, a. The two lists are the same walk shifted by one, and the
  // connectors are laid out once for each of the five moves.
  EXPECT_EQ(left, (std::vector<FakeModule*>{root, &a, &b, root, &b}));
  EXPECT_EQ(entered, (std::vector<FakeModule*>{&a, &b, root, &b, &a}));
  EXPECT_EQ(std::count(Calls().begin(), Calls().end(), "layout"), 5);
}

TEST(SynthEngine, ChangeIdsComeFromTheEngineCounter) {
  HookScope hooks;
  CSynth s;
  CInst c(nullptr, Root(s)->AsCustom(), nullptr, 0, 0);
  s.m_changeId = 7;
  // The counter is raised first and then returned, so 7 gives 8. NewSyncId works the other way
  // round: it returns the current value and then counts on.
  EXPECT_EQ(c.NewChangeId(), 8);
  EXPECT_EQ(c.NewChangeId(), 9);
  EXPECT_EQ(s.m_changeId, 9);
}

TEST(SynthEngine, SyncIdsCountUpThenSearchForFreeIdsAfterTheWrap) {
  HookScope hooks;
  static std::vector<int> used;
  used = {1, 2, 4};
  GetEngineHooks().treeHasSyncId = [](int id, CInstCustom*, CInstCustom*) {
    return std::find(used.begin(), used.end(), id) != used.end();
  };
  CSynth s;
  // Before the wrap the counter is trusted without asking the tree: 1 and 2 are handed out
  // although the hook reports them as used.
  EXPECT_EQ(s.NewSyncId(), 1);
  EXPECT_EQ(s.NewSyncId(), 2);
  EXPECT_EQ(s.NewSyncId(), 3);
  s.m_nextSyncId = 65534;
  EXPECT_EQ(s.NewSyncId(), 65534);
  EXPECT_EQ(s.NewSyncId(), 3);  // wrapped: the lowest free id from 1
  EXPECT_EQ(s.m_syncWrapped, 1);
  // The search goes on from the last id instead of starting at 1 again: the hook still reports 3
  // as free, yet it is not returned a second time.
  EXPECT_EQ(s.NewSyncId(), 5);  // every call searches now: 4 is used
  used.clear();
  for (int i = 1; i <= 65534; ++i) used.push_back(i);
  // 0 means that no id could be given. The highest id tried is 65534, since 65535 is not in the
  // used list and is still not returned.
  EXPECT_EQ(s.NewSyncId(), 0);  // none free
}

TEST(SynthEngine, CountInstsAddsBoundWirelessInputs) {
  HookScope hooks;
  GetEngineHooks().wirelessBoundCount = [](CInst*) { return 3; };
  CSynth s;
  CInst a(nullptr, nullptr, nullptr, 0, 0), b(nullptr, nullptr, nullptr, 0, 0);
  s.AddWirelessOut(&a);
  s.AddWirelessOut(&b);
  InstCountRecord r;
  // A leftover value that CountInsts must clear, which shows that it resets the record instead of
  // adding to it.
  r.counts[0] = 99;
  s.CountInsts(&r, false, false, false, true, false, 1);
  EXPECT_EQ(r.counts[0], 0);
  // Two wireless outputs with 3 bound inputs each give 2*3 = 6.
  EXPECT_EQ(r.counts[5], 6);
  EXPECT_EQ(r.mode1, 1);
}

TEST(SynthEngine, InternalModeIsANamedSettingOffByDefault) {
  HookScope hooks;
  CSynth s;
  EXPECT_FALSE(s.IsInternalMode());
  // The engine already exists when the setting changes, so IsInternalMode must read it at each
  // call and not keep a copy from construction.
  GetEngineSettings().internalMode = true;
  EXPECT_TRUE(s.IsInternalMode());
  GetEngineSettings().internalMode = false;
}

TEST(SynthEngine, EngineSettingsAreReadByName) {
  // Must be a writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/qv_engine_settings_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  // Points the store at the temporary directory. The reload has to follow before the key is
  // opened, so that the writes below go there and not to the real settings.
  setenv("QV_CONFIG_DIR", tmpl, 1);
  qv::ReloadSettings();
  qv::SettingsKey key = qv::UserProductKey();
  ASSERT_TRUE(key.WriteInt("Internal", 1));
  ASSERT_TRUE(key.WriteInt("Trigger Limit", 1));
  // The names are lookup keys and must match the stored spelling exactly, this one included.
  ASSERT_TRUE(key.WriteInt("PC Kekbd MIDI Channel", 3));
  EngineSettings saved = GetEngineSettings();
  qv::ReloadAppSettings();  // the application's settings are the one reader of the store
  LoadEngineSettings();
  EXPECT_TRUE(GetEngineSettings().internalMode);
  EXPECT_EQ(GetEngineSettings().triggerLimit, 1);
  EXPECT_EQ(GetEngineSettings().pcKeyboardMidiChannel, 3);
  // Puts the shared settings back first, then reloads both layers without the override, so later
  // tests do not see the temporary values.
  GetEngineSettings() = saved;
  unsetenv("QV_CONFIG_DIR");
  qv::ReloadSettings();
  qv::ReloadAppSettings();
}

TEST(SynthEngine, MessageBoxesUnderTheEngineLockAreShownAfterItIsReleased) {
  qv::RunPostedCalls();
  qv::ClearRecordedMessageBoxes();
  // 99 cannot be mistaken for a real count, so the expected 0 shows that the thread did take its
  // reading.
  size_t seenWhileLocked = 99;
  int answer = 0;
  std::thread audioSide([&] {
    EngineLockGuard lock;
    answer = EngineMessageBox("while locked");
    seenWhileLocked = qv::RecordedMessageBoxes().size();  // (other threads do not flush)
  });
  audioSide.join();
  // The caller gets IDOK at once, before the box has been shown. Code that asks under the engine
  // lock therefore cannot learn what the user chose.
  EXPECT_EQ(answer, qv::IDOK);
  EXPECT_EQ(seenWhileLocked, 0u);
  qv::RunPostedCalls();
  ASSERT_EQ(qv::RecordedMessageBoxes().size(), 1u);
  EXPECT_EQ(qv::RecordedMessageBoxes()[0].text, "while locked");
  EngineMessageBox("unlocked");
  // Without the lock the box is recorded during the call itself, with no RunPostedCalls needed.
  EXPECT_EQ(qv::RecordedMessageBoxes().size(), 2u);
  qv::ClearRecordedMessageBoxes();
}

TEST(SynthEngine, AudioThreadRedrawUnderTheEngineLockIsHandedToTheMainThread) {
  HookScope hooks;
  CSynth s;
  RecordingView view;
  s.m_pView = &view;
  qv::RunPostedCalls();
  s.LockGui();  // the main thread is painting
  std::thread audio([&] {
    EngineLockGuard lock;
    s.InvalidateWholeView();  // neither waits for the GUI lock now nor at the unlock
  });
  // The GUI lock is still held here, so if the audio thread waited for it, either in the request
  // or at its unlock, this join would never return.
  audio.join();
  EXPECT_TRUE(view.calls.empty());
  s.UnlockGui();
  // Posted calls and the audio mailbox are separate queues, so both are run before the result is
  // checked.
  qv::RunPostedCalls();
  audiomail::RunPosted();  // what the audio thread hands over (without allocating)
  EXPECT_EQ(view.calls, (std::vector<std::string>{"whole"}));
}
