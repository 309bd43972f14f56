// The device framework: the two bases' life cycle, the library callback context against
// destruction, and the export's walk for device libraries with its warning dialog.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "catalogue/catalogue.h"
#include "components/devices/callbackcontext.h"
#include "components/devices/exportcheck.h"
#include "components/devices/iobase.h"
#include "core/factory.h"
#include "core/libprobes.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "platform/checkdialog.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "platform/runmode.h"

namespace {

// ---- Fixture classes standing for the families the walk looks for.
struct StopCount {
  int stops = 0, starts = 0;
};

class FxDevice : public CInstIOComponentBase {
 public:
  using CInstIOComponentBase::CInstIOComponentBase;
  void Stop() override { ++counts.stops; }
  void Start() override { ++counts.starts; }
  void OnSyncEvent(SyncEvent* e) override {
    if (int32_t* v = e->GetInt()) received.push_back(*v);
  }
  StopCount counts;
  std::vector<int> received;
};
class FxPhidgets : public FxDevice {
 public:
  using FxDevice::FxDevice;
  bool IsPhidgets() override { return true; }
};
class FxOpenCV : public FxDevice {
 public:
  using FxDevice::FxDevice;
  bool IsOpenCV() override { return true; }
};
class FxGamePad : public FxDevice {
 public:
  using FxDevice::FxDevice;
  bool IsGamePad() override { return true; }
};
class FxTicker : public CInstIOComponentTickerBase {
 public:
  using CInstIOComponentTickerBase::CInstIOComponentTickerBase;
  void Stop() override { ++counts.stops; }
  void Start() override { ++counts.starts; }
  void OnTick() override { ++ticks; }
  StopCount counts;
  int ticks = 0;
};
// X10, video stream input, LabJack and Ximea are recognised by type id.
QV_REGISTER_IO_COMPONENT(FxDevice, 594, 661, 1024);
QV_REGISTER_IO_COMPONENT(FxTicker, 1013);
QV_REGISTER_IO_COMPONENT(FxPhidgets, 564);

class DeviceFramework : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    InitSymbolLibrary();
    devlib::ResetForTests();
    devices::ClearRecordedDllWarnings();
    root.reset(NewRootModule(&engine));
    own = engine.m_pRootModule;
  }
  void TearDown() override {
    qv::SetCheckDialogHook(nullptr);
    root.reset();
    engine.m_pRootModule = own;
    RunningModeFlags::exported = false;
    RunningModeFlags::exportedProgram = false;
    devlib::ResetForTests();
  }
  CInst* Add(CInstCustom* m, int type) {
    CInst* c = m->CreateChildByType(m->m_pSynth, m, type, 2, 2);
    EXPECT_NE(c, nullptr) << type;
    if (c) m->Contents().AddComponent(c);
    return c;
  }
  template <class T>
  T* AddFx(CInstCustom* m, int symbolId = 564) {
    auto* c = new T(m->m_pSynth, m, GetTypeSymbol(symbolId), 2, 2);
    m->Contents().AddComponent(c);
    return c;
  }
  CInstCustom* AddModule(CInstCustom* m) { return static_cast<CInstCustom*>(Add(m, 1)); }
  static std::vector<int> Shown() {
    std::vector<int> v;
    for (auto& s : devices::RecordedDllWarnings()) v.push_back(s.templateId);
    devices::ClearRecordedDllWarnings();
    return v;
  }
  CSynth engine;
  CInstCustom* own = nullptr;
  std::unique_ptr<CInstCustom> root;
};

TEST_F(DeviceFramework, BasesDetachStopAndLeaveTheModuleListThenComeBack) {
  for (bool exported : {false, true}) {
    RunningModeFlags::exported = exported;
    RunningModeFlags::exportedProgram = exported;
    root.reset(NewRootModule(&engine));
    auto* dev = AddFx<FxDevice>(root.get());
    auto* tick = static_cast<FxTicker*>(Add(root.get(), 1013));
    ASSERT_NE(tick, nullptr);
    EXPECT_TRUE(dev->IsIOComponent());
    EXPECT_TRUE(tick->IsIOComponent());
    auto& list = root->m_startStopList;
    auto listed = [&](CInst* c) { return std::count(list.begin(), list.end(), c); };
    // The module's list is kept in the editing mode only.
    EXPECT_EQ(listed(dev), exported ? 0 : 1) << exported;
    EXPECT_EQ(listed(tick), exported ? 0 : 1) << exported;
    const auto& tickers = CInstTicker100::TickerList();
    EXPECT_EQ(std::count(tickers.begin(), tickers.end(), tick), 1);
    dev->Detach();
    tick->Detach();
    EXPECT_EQ(dev->counts.stops, 1);
    EXPECT_EQ(tick->counts.stops, 1);
    EXPECT_EQ(listed(dev), 0);
    EXPECT_EQ(listed(tick), 0);
    dev->Reattach();
    tick->Reattach();
    EXPECT_EQ(dev->counts.starts, 1);
    EXPECT_EQ(tick->counts.starts, 1);
    EXPECT_EQ(listed(dev), exported ? 0 : 1);
    // A module's own Stop reaches the device components in its list (editing mode only).
    root->Stop();
    EXPECT_EQ(dev->counts.stops, exported ? 1 : 2) << exported;
    // The ticker base's own Stop leaves the ticker running: the family decides.
    EXPECT_EQ(std::count(tickers.begin(), tickers.end(), tick), 1);
    root->Contents().RemoveComponent(tick);
    delete tick;
    EXPECT_EQ(std::count(tickers.begin(), tickers.end(), tick), 0);
    root->Contents().RemoveComponent(dev);
    delete dev;
    EXPECT_EQ(listed(dev), 0);
  }
}

TEST_F(DeviceFramework, IoFactoryBuildsTheRegisteredIdsOnly) {
  for (int id : {594, 661, 1024, 1013, 564}) {
    std::unique_ptr<CInst> c(CreateIOComponent(nullptr, nullptr, nullptr, id, 0, 0));
    ASSERT_NE(c, nullptr) << id;
    EXPECT_EQ(c->GetTypeId(), id);
  }
  for (int id : {572, 1012, 0, -1, 1200}) EXPECT_EQ(CreateIOComponent(nullptr, nullptr, nullptr, id, 0, 0), nullptr);
  // Catalogue entries that no class builds.
  for (int id : {646, 647, 651, 652, 655, 656})
    EXPECT_EQ(CreateInstanceByType(nullptr, nullptr, nullptr, id, 0, 0), nullptr) << id;
}

// The queue drops what a destroyed component posted; the context drops what comes after.
TEST_F(DeviceFramework, CallbackContextDropsEventsOfADestroyedComponent) {
  qv::ScopedVirtualTimers timers;
  auto* dev = AddFx<FxDevice>(root.get());
  DeviceCallbackContext* ctx = DeviceCallbackContext::Create(dev);
  EXPECT_TRUE(ctx->Post(new SyncEventInt(7, 1)));
  SyncEventQueue::Instance().Drain();
  EXPECT_EQ(dev->received, std::vector<int>{7});
  // Posted from a library thread just before destruction: never delivered.
  std::thread([&] { ctx->Post(new SyncEventInt(8, 1)); }).join();
  ctx->Clear();
  root->Contents().RemoveComponent(dev);
  delete dev;
  EXPECT_FALSE(ctx->Post(new SyncEventInt(9, 1)));
  EXPECT_FALSE(ctx->With([](CSyncInst*) { ADD_FAILURE() << "called after Clear"; }));
  EXPECT_TRUE(ctx->IsCleared());
  SyncEventQueue::Instance().Drain();  // the event of 8 is dropped unopened
  EXPECT_EQ(SyncEventQueue::Instance().PendingCount(), 0u);
}

// Library threads posting while the component is destroyed (run under TSan too).
TEST_F(DeviceFramework, CallbacksRacingTheDestructor) {
  for (int round = 0; round < 20; ++round) {
    auto* dev = AddFx<FxDevice>(root.get());
    DeviceCallbackContext* ctx = DeviceCallbackContext::Create(dev);
    std::atomic<bool> go{true};
    std::atomic<int> posted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
      threads.emplace_back([&] {
        while (go.load()) {
          if (ctx->Post(new SyncEventInt(1, 1))) posted.fetch_add(1);
          ctx->With([](CSyncInst* owner) { (void)owner->GetHandle(); });
        }
      });
    while (posted.load() < 10) std::this_thread::yield();
    ctx->Clear();  // first thing in a destructor
    root->Contents().RemoveComponent(dev);
    delete dev;
    go = false;
    for (auto& t : threads) t.join();
    SyncEventQueue::Instance().Drain();
  }
  EXPECT_EQ(SyncEventQueue::Instance().PendingCount(), 0u);
}

TEST_F(DeviceFramework, ExportWalkWarnsOncePerFamilyUntilTicked) {
  AddFx<FxPhidgets>(root.get());
  AddFx<FxPhidgets>(root.get());
  Add(root.get(), 1024);  // Ximea
  EXPECT_TRUE(devices::CheckDeviceLibrariesForExport(root.get()));
  EXPECT_EQ(Shown(), (std::vector<int>{207, 216}));
  // Unticked (headless): warned again at the next export.
  EXPECT_TRUE(devices::CheckDeviceLibrariesForExport(root.get()));
  EXPECT_EQ(Shown(), (std::vector<int>{207, 216}));
  // Ticked for Phidgets only.
  std::vector<qv::CheckDialogContent> seen;
  qv::SetCheckDialogHook([&](qv::CheckDialogContent* c) {
    seen.push_back(*c);
    c->checked = c->templateId == 207;
    return true;
  });
  EXPECT_TRUE(devices::CheckDeviceLibrariesForExport(root.get()));
  EXPECT_EQ(Shown(), (std::vector<int>{207, 216}));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].text.find("Phidgets"), std::string::npos);
  EXPECT_NE(seen[1].linkText.find("Ximea Library"), std::string::npos);
  EXPECT_TRUE(devlib::DontWarnAtExport(devlib::Family::Phidgets));
  EXPECT_FALSE(devlib::DontWarnAtExport(devlib::Family::Ximea));
  EXPECT_TRUE(devices::CheckDeviceLibrariesForExport(root.get()));
  EXPECT_EQ(Shown(), (std::vector<int>{216}));
  // A later dialog closed unticked (Ximea's) takes back only its own family's tick: Phidgets
  // stays quiet at this export and the next, Ximea is warned again.
  seen.clear();
  qv::SetCheckDialogHook([&](qv::CheckDialogContent* c) {
    seen.push_back(*c);
    c->checked = false;
    return true;
  });
  EXPECT_TRUE(devices::CheckDeviceLibrariesForExport(root.get()));
  EXPECT_EQ(Shown(), (std::vector<int>{216}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(devlib::DontWarnAtExport(devlib::Family::Phidgets));
  EXPECT_FALSE(devlib::DontWarnAtExport(devlib::Family::Ximea));
  qv::SetCheckDialogHook(nullptr);
  EXPECT_TRUE(devices::CheckDeviceLibrariesForExport(root.get()));
  EXPECT_EQ(Shown(), (std::vector<int>{216}));
}

TEST_F(DeviceFramework, ExportWalkOrderDepthAndEmptyModules) {
  // Nothing: false, no dialog.
  EXPECT_FALSE(devices::CheckDeviceLibrariesForExport(root.get()));
  EXPECT_FALSE(devices::CheckDeviceLibrariesForExport(nullptr));
  EXPECT_TRUE(Shown().empty());
  // Three levels deep, after a LabJack at the top; one component of two families is warned
  // about in the family order (image processing before game pads).
  Add(root.get(), 1013);
  CInstCustom* m1 = AddModule(root.get());
  CInstCustom* m2 = AddModule(m1);
  CInstCustom* m3 = AddModule(m2);
  struct Both : FxDevice {
    using FxDevice::FxDevice;
    bool IsOpenCV() override { return true; }
    bool IsGamePad() override { return true; }
  };
  AddFx<Both>(m3);
  AddFx<FxOpenCV>(m3);
  Add(m2, 594);
  Add(root.get(), 661);
  EXPECT_TRUE(devices::CheckDeviceLibrariesForExport(root.get()));
  EXPECT_EQ(Shown(), (std::vector<int>{215, 208, 211, 212, 213}));
}

TEST_F(DeviceFramework, AllSevenFlagsSetMeansNoWalk) {
  AddFx<FxPhidgets>(root.get());
  AddFx<FxGamePad>(root.get());
  for (int f = 0; f < 7; ++f) devlib::SetDontWarnAtExport(devlib::Family(f), true);
  EXPECT_TRUE(devices::CheckDeviceLibrariesForExport(root.get()));
  EXPECT_TRUE(Shown().empty());
  devlib::SetDontWarnAtExport(devlib::Family::XInput, false);
  EXPECT_TRUE(devices::CheckDeviceLibrariesForExport(root.get()));
  EXPECT_EQ(Shown(), std::vector<int>{211});
}

TEST_F(DeviceFramework, WarningTemplatesHaveTexts) {
  for (int id : {207, 208, 211, 212, 213, 215, 216}) {
    const devices::DllWarningTexts t = devices::WarningTexts(id);
    EXPECT_FALSE(t.text.empty()) << id;
    EXPECT_FALSE(t.linkText.empty()) << id;
  }
  EXPECT_TRUE(devices::WarningTexts(214).text.empty());
}

}  // namespace
