// Test bench for device components: an engine with a real root module, components made by
// the factory, sources answering set values, sinks counting what outputs send, and the
// stand-in library's control entry points.
#pragma once
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/inst_test_util.h"
#include "core/libprobes.h"
#include "core/syncevent.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "platform/msgbox.h"

namespace devtest {

// One output of any type answering the values set here.
class Source : public CInst {
 public:
  Source(CInstCustom* parent, int type)
      : CInst(nullptr, parent, coretest::KeepSymbol(coretest::MakeSymbol(9000, {}, {type})), 0, 0) {}
  float R2L_GetFloat(int, int) override { return f; }
  int32_t R2L_GetInt(int, int) override { return i; }
  bool R2L_GetBoolean(int, int) override { return b; }
  std::string R2L_GetString(int, int, void*) override { return s; }
  float f = 0;
  int32_t i = 0;
  bool b = false;
  std::string s;
};

// Counts the triggers arriving on its one input.
class Sink : public CInst {
 public:
  Sink(CInstCustom* parent, int type)
      : CInst(nullptr, parent, coretest::KeepSymbol(coretest::MakeSymbol(9001, {type}, {})), 0, 0) {}
  void L2R_TriggerId(int, int) override { ++count; }
  bool WantsLinkChangeTrigger(int) override { return false; }
  int count = 0;
};

// The stand-in's control entry points, from the library the family loaded.
struct StandIn {
  void* lib = nullptr;
  template <class F>
  F Get(const char* name) {
    return reinterpret_cast<F>(dlsym(lib, name));
  }
  std::string Log() { return Get<const char* (*)()>("qvs_log")(); }
  void Clear() { Get<void (*)()>("qvs_clear")(); }
  int Handles() { return Get<int (*)()>("qvs_handle_count")(); }
  void SetValue(int h, const char* name, double v) { Get<void (*)(int, const char*, double)>("qvs_set_value")(h, name, v); }
  std::vector<std::string> Lines() {
    std::vector<std::string> v;
    std::istringstream in(Log());
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
  // The log lines that start with a prefix.
  std::vector<std::string> Lines(const std::string& prefix) {
    std::vector<std::string> v;
    for (auto& l : Lines())
      if (l.rfind(prefix, 0) == 0) v.push_back(l);
    return v;
  }
};

class DeviceBench : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    qv::ClearRecordedMessageBoxes();
    InitSymbolLibrary();
    devlib::ResetForTests();
    root.reset(NewRootModule(&engine));
    own = engine.m_pRootModule;
  }
  void TearDown() override {
    root.reset();
    engine.m_pRootModule = own;
    SyncEventQueue::Instance().Drain();
    devlib::ResetForTests();
    devlib::ClearDeviceSettingOverrides();
  }
  // Loads a stand-in as the family's library.
  StandIn Load(devlib::Family f, const char* path) {
    devlib::SetDeviceSettingOverride(devlib::LibrarySettingName(f), path);
    EXPECT_TRUE(devlib::CheckDeviceLibrary(f, true, true));
    StandIn s{devlib::DeviceLibraryHandle(f)};
    if (s.lib) s.Clear();
    return s;
  }
  CInst* Add(int type) {
    CInst* c = root->CreateChildByType(&engine, root.get(), type, 2, 2);
    EXPECT_NE(c, nullptr) << type;
    if (c) root->Contents().AddComponent(c);
    return c;
  }
  Source* SourceTo(CInst* c, int in, int type) {
    auto* s = new Source(root.get(), type);
    root->Contents().AddComponent(s);
    root->AddLink(s, c, 0, in);
    return s;
  }
  Sink* SinkFrom(CInst* c, int out) {
    auto* s = new Sink(root.get(), c->Output(out)->GetType());
    root->Contents().AddComponent(s);
    root->AddLink(c, s, out, 0);
    return s;
  }
  void Remove(CInst* c) {
    c->Detach();
    root->Contents().RemoveComponent(c);
    delete c;
  }
  static void Drain() { SyncEventQueue::Instance().Drain(); }
  static std::vector<std::string> Boxes() {
    std::vector<std::string> v;
    for (auto& b : qv::RecordedMessageBoxes()) v.push_back(b.text);
    return v;
  }
  CSynth engine;
  CInstCustom* own = nullptr;
  std::unique_ptr<CInstCustom> root;
};

}  // namespace devtest
