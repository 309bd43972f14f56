// The Phidgets board base and the interface kits against the stand-in Phidgets library:
// connection texts, attach and detach with the device-id check, replay of linked inputs,
// sensor and input changes, stop and reattach, a missing library, and callbacks racing the
// destructor.
#include <atomic>
#include <thread>

#include "components/devices/phidgets/phidgets.h"
#include "components/devices/device_bench.h"

namespace {

using devlib::Family;
using devtest::StandIn;

class Phidgets : public devtest::DeviceBench {
 protected:
  void SetUp() override {
    DeviceBench::SetUp();
    lib = Load(Family::Phidgets, QV_STANDIN_PHIDGET21);
  }
  // A component of the type with its connection text, started: answers its handle number.
  int Start(CInst* c, const std::string& conn = "") {
    conn_ = SourceTo(c, 1, ConnType::String);
    conn_->s = conn;
    const int before = lib.Handles();
    c->L2R_TriggerId(c->NewChangeId(), 0);
    return lib.Handles() > before ? lib.Handles() : before;
  }
  void Attach(int h, int deviceId) {
    lib.SetValue(h, "DeviceID", deviceId);
    lib.Get<void (*)(int, int)>("qvs_fire_attach")(h, 0);
    Drain();
  }
  void FireII(int h, const char* name, int a, int b) {
    lib.Get<void (*)(int, const char*, int, int, int)>("qvs_fire_ii")(h, name, a, b, 0);
  }
  StandIn lib;
  devtest::Source* conn_ = nullptr;
};

TEST_F(Phidgets, ConnectionTextsOpenAsTheirFieldsSay) {
  struct Case {
    std::string text, open;
  };
  std::string many = "7";
  for (int i = 1; i < 1000; ++i) many += "," + std::to_string(i);
  const Case cases[] = {
      {"", "open(h#,-1)"},
      {"   ", "open(h#,-1)"},
      {"  1234 ", "open(h#,1234)"},
      {"-5x", "open(h#,-5)"},
      {"abc", "open(h#,0)"},
      {"1234,myserver", "openRemote(h#,1234,myserver,)"},
      {"1234\r\nmyserver", "openRemote(h#,1234,myserver,)"},
      {"1234 , 192.168.0.5 , 5001", "openRemoteIP(h#,1234,192.168.0.5,5001,)"},
      {"1234,server.local.lan,pw", "openRemote(h#,1234,server.local.lan,pw)"},
      // Dots at 1, 3, 5: an address, so the third field is the port (none: 0) and no password.
      {"1234,a.b.c.d,pw", "openRemoteIP(h#,1234,a.b.c.d,0,)"},
      {"12,1.2.3.4,80,secret,extra", "openRemoteIP(h#,12,1.2.3.4,80,secret)"},
      {"1234,", "openRemote(h#,1234,,)"},
      {",,,,", "openRemoteIP(h#,0,,0,)"},
      {many, "openRemoteIP(h#,7,1,2,3)"},
  };
  for (const Case& c : cases) {
    CInst* k = Add(645);
    const int h = Start(k, c.text);
    std::string want = c.open;
    want.replace(want.find('#'), 1, std::to_string(h));
    const auto opens = lib.Lines("open");
    ASSERT_FALSE(opens.empty());
    EXPECT_EQ(opens.back(), want) << "text: " << c.text;
    Remove(k);
  }
  EXPECT_TRUE(CInstPhidgets::LooksLikeAddress("10.0.0.1"));
  EXPECT_FALSE(CInstPhidgets::LooksLikeAddress(".1.2.3"));
  EXPECT_FALSE(CInstPhidgets::LooksLikeAddress("a.b.c"));
  EXPECT_FALSE(CInstPhidgets::LooksLikeAddress("a..b"));
  EXPECT_TRUE(CInstPhidgets::LooksLikeAddress("ab..c.d"));  // dots at 2, 3, 5
}

TEST_F(Phidgets, OpenInstallsHandlersOnceAndClosesFirst) {
  CInst* k = Add(645);
  const int h = Start(k);
  const std::string n = std::to_string(h);
  EXPECT_EQ(lib.Lines(), (std::vector<std::string>{"InterfaceKit_create(h" + n + ")", "set_SensorChange(h" + n + ")",
                                                   "set_InputChange(h" + n + ")", "set_Detach(h" + n + ")",
                                                   "set_Attach(h" + n + ")", "close(h" + n + ")",
                                                   "open(h" + n + ",-1)"}));
  lib.Clear();
  k->L2R_TriggerId(k->NewChangeId(), 0);
  EXPECT_EQ(lib.Lines(), (std::vector<std::string>{"close(h" + n + ")", "open(h" + n + ",-1)"}));
  EXPECT_EQ(lib.Handles(), h);
}

TEST_F(Phidgets, AttachChecksTheDeviceAndReplaysLinkedDataInputs) {
  struct Case {
    int type, deviceId;
    bool accepted;
  };
  const Case cases[] = {{645, 69, true}, {645, 125, true}, {645, 129, false}, {564, 68, true},
                        {564, 129, false}, {565, 129, true}, {566, 64, true}, {1026, 54, true},
                        {568, 118, true}, {568, 119, true}, {568, 69, false}};
  for (const Case& c : cases) {
    CInst* k = Add(c.type);
    devtest::Sink* on = SinkFrom(k, 0);
    devtest::Source* d0 = k->GetInputCount() > 2 ? SourceTo(k, 2, ConnType::Boolean) : nullptr;
    if (d0) d0->b = true;
    const int h = Start(k);
    const int sentAtStart = on->count;
    EXPECT_GE(sentAtStart, 1);
    lib.Clear();
    Attach(h, c.deviceId);
    EXPECT_EQ(k->R2L_GetBoolean(0, 0), c.accepted) << c.type << " on " << c.deviceId;
    EXPECT_EQ(on->count, sentAtStart + 1);
    const std::string n = std::to_string(h);
    if (!c.accepted) {
      EXPECT_EQ(lib.Lines("close"), std::vector<std::string>{"close(h" + n + ")"});
    } else if (d0) {
      // Only the linked data input is written; unlinked inputs keep the board's state.
      EXPECT_EQ(lib.Lines("setOutputState"), std::vector<std::string>{"setOutputState(h" + n + ",0,1)"});
    }
    // Sensor boards set every change trigger to 1 on the library's thread, before the event.
    const size_t triggers = lib.Lines("setSensorChangeTrigger").size();
    EXPECT_EQ(triggers, c.type == 645 ? 8u : c.type == 1026 ? 2u : c.type == 568 ? 1u : 0u) << c.type;
    Remove(k);
  }
}

TEST_F(Phidgets, SensorAndInputChangesReachTheirOutputs) {
  CInst* k = Add(645);
  devtest::Sink* s3 = SinkFrom(k, 4);   // sensor 3
  devtest::Sink* i7 = SinkFrom(k, 16);  // digital input 7
  const int h = Start(k);
  Attach(h, 69);
  FireII(h, "SensorChange", 3, 512);
  FireII(h, "SensorChange", 9, 77);   // no sensor 9
  FireII(h, "SensorChange", -1, 77);
  FireII(h, "InputChange", 7, 1);
  FireII(h, "InputChange", 8, 1);     // no input 8
  Drain();
  EXPECT_EQ(k->R2L_GetInt(0, 4), 512);
  EXPECT_EQ(s3->count, 1);
  EXPECT_TRUE(k->R2L_GetBoolean(0, 16));
  EXPECT_EQ(i7->count, 1);
  for (int o = 1; o <= 8; ++o) {
    if (o != 4) {
      EXPECT_EQ(k->R2L_GetInt(0, o), 0) << o;
    }
  }
  FireII(h, "InputChange", 7, 2);  // only 1 counts as on
  Drain();
  EXPECT_FALSE(k->R2L_GetBoolean(0, 16));
  // The touch board: proximity and touch from inputs 0 and 1, the position from sensor 0.
  CInst* t = Add(568);
  const int th = Start(t);
  Attach(th, 119);
  FireII(th, "SensorChange", 0, 300);
  FireII(th, "SensorChange", 1, 999);
  FireII(th, "InputChange", 0, 1);
  FireII(th, "InputChange", 1, 1);
  Drain();
  EXPECT_EQ(t->R2L_GetInt(0, 3), 300);
  EXPECT_TRUE(t->R2L_GetBoolean(0, 1));
  EXPECT_TRUE(t->R2L_GetBoolean(0, 2));
}

TEST_F(Phidgets, DigitalOutputsOnlyWhileConnected) {
  CInst* k = Add(564);
  devtest::Source* d5 = SourceTo(k, 7, ConnType::Boolean);
  d5->b = true;
  k->L2R_TriggerId(k->NewChangeId(), 7);  // no handle, not connected
  const int h = Start(k);
  lib.Clear();
  k->L2R_TriggerId(k->NewChangeId(), 7);  // opening, not connected
  EXPECT_TRUE(lib.Lines("setOutputState").empty());
  Attach(h, 68);
  lib.Clear();
  d5->b = false;
  k->L2R_TriggerId(k->NewChangeId(), 7);
  EXPECT_EQ(lib.Lines("setOutputState"), std::vector<std::string>{"setOutputState(h" + std::to_string(h) + ",5,0)"});
  // Detach of the board: not connected, nothing written.
  lib.Get<void (*)(int, int)>("qvs_fire_detach")(h, 0);
  Drain();
  EXPECT_FALSE(k->R2L_GetBoolean(0, 0));
  lib.Clear();
  k->L2R_TriggerId(k->NewChangeId(), 7);
  EXPECT_TRUE(lib.Lines("setOutputState").empty());
}

// The editor's delete and its undo: closed by the delete, closed after the undo until Start.
TEST_F(Phidgets, DeleteAndUndoLeaveTheBoardClosed) {
  CInst* k = Add(565);
  const int h = Start(k);
  Attach(h, 129);
  ASSERT_TRUE(k->R2L_GetBoolean(0, 0));
  lib.Clear();
  k->Detach();
  EXPECT_FALSE(k->R2L_GetBoolean(0, 0));
  EXPECT_EQ(lib.Lines(), std::vector<std::string>{"close(h" + std::to_string(h) + ")"});
  k->Reattach();
  EXPECT_FALSE(k->R2L_GetBoolean(0, 0));
  EXPECT_TRUE(lib.Lines("open").empty());
  k->L2R_TriggerId(k->NewChangeId(), 0);
  EXPECT_EQ(lib.Lines("open").size(), 1u);
  // Deleted while still waiting for its board (opened, not attached): closed all the same,
  // and so is the handle of a component destroyed in that state, before it is deleted.
  lib.Clear();
  k->Detach();
  EXPECT_EQ(lib.Lines(), std::vector<std::string>{"close(h" + std::to_string(h) + ")"});
  k->Reattach();
  k->L2R_TriggerId(k->NewChangeId(), 0);
  lib.Clear();
  Remove(k);
  const std::string n = std::to_string(h);
  EXPECT_EQ(lib.Lines(), (std::vector<std::string>{"close(h" + n + ")", "delete(h" + n + ")"}));
}

TEST_F(Phidgets, DestructorClosesAndDeletesTheHandle) {
  CInst* k = Add(566);
  const int h = Start(k);
  Attach(h, 64);
  lib.Clear();
  root->Contents().RemoveComponent(k);
  delete k;
  const std::string n = std::to_string(h);
  EXPECT_EQ(lib.Lines(), (std::vector<std::string>{"close(h" + n + ")", "delete(h" + n + ")"}));
  // A callback after the end finds nothing.
  FireII(h, "SensorChange", 0, 1);
  lib.Get<void (*)(int, int)>("qvs_fire_attach")(h, 0);
  Drain();
}

TEST_F(Phidgets, MissingLibraryShowsOneMessageAndCreatesNothing) {
  devlib::ResetForTests();
  devlib::ForceMissing(Family::Phidgets, true);
  qv::ClearRecordedMessageBoxes();
  const int before = lib.Handles();
  CInst* a = Add(645);
  CInst* b = Add(1026);
  a->L2R_TriggerId(a->NewChangeId(), 0);
  b->L2R_TriggerId(b->NewChangeId(), 0);
  a->Detach();
  EXPECT_EQ(Boxes(), std::vector<std::string>{devlib::MissingMessage(Family::Phidgets)});
  EXPECT_EQ(lib.Handles(), before);
  EXPECT_FALSE(b->R2L_GetBoolean(0, 0));
}

// Library threads delivering data and attaches while the component is destroyed.
TEST_F(Phidgets, CallbacksRacingTheDestructor) {
  for (int round = 0; round < 10; ++round) {
    CInst* k = Add(645);
    const int h = Start(k);
    std::atomic<bool> go{true};
    std::thread t([&] {
      int n = 0;
      while (go.load() || n < 50) {
        FireII(h, "SensorChange", n % 8, n);
        if (n % 7 == 0) lib.Get<void (*)(int, int)>("qvs_fire_attach")(h, 0);
        ++n;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    root->Contents().RemoveComponent(k);
    delete k;
    go = false;
    t.join();
    Drain();
  }
}

// Entry points resolve only as the declarations list them: the listed name with its listed
// type; a name with another type, or a name not listed, answers null (and says so once).
TEST_F(Phidgets, EntryPointsResolveOnlyWithTheirDeclaredTypes) {
  EXPECT_NE(phidgets::Resolve<PhidgetOpenFn>("CPhidget_open"), nullptr);
  EXPECT_NE(phidgets::Resolve<decltype(&CPhidgetStepper_setTargetPosition)>("CPhidgetStepper_setTargetPosition"),
            nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(phidgets::Resolve<PhidgetIdxDoubleSetFn>("CPhidgetStepper_setTargetPosition"), nullptr);
  EXPECT_EQ(phidgets::Resolved<PhidgetIdxDoubleSetFn>("CPhidgetStepper_setTargetPosition"), nullptr);
  EXPECT_EQ(phidgets::Resolve<PhidgetIntSetFn>("qvs_clear"), nullptr);
  EXPECT_EQ(phidgets::Symbol("qvs_clear"), nullptr);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("CPhidgetStepper_setTargetPosition"), std::string::npos) << said;
  EXPECT_NE(said.find("qvs_clear"), std::string::npos) << said;
  EXPECT_TRUE(phidgets::IsDeclaredEntryPoint("CPhidget_getDeviceID", &typeid(PhidgetGetIntFn)));
  EXPECT_FALSE(phidgets::IsDeclaredEntryPoint("CPhidget_getDeviceID", &typeid(PhidgetIntSetFn)));
}

// Each board's name and help text (the schematic's tool tip), and the family's two answers.
TEST_F(Phidgets, NamesAndHelpTexts) {
  struct N {
    int t;
    const char* name;
    const char* help;
  };
  const N ns[] = {
      {564, "Ph 0/16/16 Interface Kit", "Communicates with the Phidgets 0/16/16 Interface Kit board"},
      {565, "Ph 0/0/8 Interface Kit", "Communicates with the Phidgets 0/0/8 Interface Kit board"},
      {566, "Ph 0/0/4 Interface Kit", "Communicates with the Phidgets 0/0/4 Interface Kit board"},
      {645, "Ph 8/8/8 Interface Kit", "Communicates with the Phidgets 8/8/8 Interface Kit board"},
      {1026, "Ph 2/2/2 Interface Kit", "Communicates with the Phidgets 2/2/2 Interface Kit board"},
      {568, "Ph Touch Linear/Circular", "Communicates with the Phidgets Linear and Circular Touch boards"},
      {577, "Ph Motor Controller", "Communicates with the Phidgets Motor Controller board (both 2 motor HC and 4 motor LC)"},
      {575, "Ph Stepper Controller", "Communicates with the Phidgets Stepper Controller board (both 1 motor bipolar and 4 motor unipolar)"},
      {574, "Ph Servo Advanced", "Communicates with the Phidgets Advanced Servo board (both 1 and 8 motor)"},
      {578, "Ph Encoder", "Communicates with the Phidgets Encoder boards (1x, 1xHS & 4xHS)"},
      {569, "Ph Temperature (1-4 inputs)", "Communicates with the Phidgets Temperature board (1-4 inputs) and the Temperature IR"},
      {570, "Ph Accelerometer", "Communicates with the Phidgets Accelerometer board (both 2 and 3 axis)"},
      {1030, "Ph Bridge", "Communicates with the Phidgets Bridge board to for interfacing to up to 4 un-amplified Wheatstone bridges"},
      {1028, "Ph Frequency Counter", "Communicates with the Phidgets Frequency Counter board to count events from an analog signal over time and calculate a frequency from it"},
      {1027, "Ph GPS", "Communicates with the Phidgets GPS board to give you positional, speed and heading information"},
      {579, "Ph Spatial", "Communicates with the Phidgets Spacial 0/0/3 and 3/3/3 boards"},
      {1029, "Ph Analog", "Communicates with the Phidgets Analog board to control up to 4 output voltages from -10V to +10V"},
      {576, "Ph LED 64", "Communicates with the Phidgets LED board"},
      {567, "Ph Text LCD", "Communicates with the Phidgets Text LCD board"},
      {580, "Ph RFID", "Communicates with the Phidgets RFID board"},
      {571, "Ph IR Transmit and Receive", "Communicates with the Phidgets IR Tx/Rx board"},
  };
  for (const N& n : ns) {
    CInst* c = Add(n.t);
    EXPECT_EQ(c->GetTypeName(), n.name) << n.t;
    EXPECT_EQ(c->GetHelpText(), n.help) << n.t;
    EXPECT_TRUE(c->IsPhidgets()) << n.t;
    EXPECT_TRUE(c->IsIOComponent()) << n.t;
  }
}

}  // namespace
