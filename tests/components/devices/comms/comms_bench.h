// Test bench for the communication components: the device bench, a sink that keeps the
// text or flag its output had at each trigger, and a wait that drains the event queue.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "components/devices/device_bench.h"

namespace commstest {

// Keeps, at each trigger, the value of the output it is linked to.
class Recorder : public CInst {
 public:
  Recorder(CInstCustom* parent, int type)
      : CInst(nullptr, parent, coretest::KeepSymbol(coretest::MakeSymbol(9002, {type}, {})), 0, 0), m_type(type) {}
  void L2R_TriggerId(int id, int) override {
    if (m_type == ConnType::Boolean) texts.push_back(Input(0)->GetBoolean(id) ? "true" : "false");
    else if (m_type == ConnType::Int) texts.push_back(std::to_string(Input(0)->GetInt(id)));
    else if (m_type == ConnType::String) texts.push_back(Input(0)->GetString(id));
    else texts.push_back("");
    ids.push_back(id);
  }
  bool WantsLinkChangeTrigger(int) override { return false; }
  std::vector<std::string> texts;
  std::vector<int> ids;
  int m_type;
};

class CommsBench : public devtest::DeviceBench {
 protected:
  Recorder* RecordFrom(CInst* c, int out) {
    auto* r = new Recorder(root.get(), c->Output(out)->GetType());
    root->Contents().AddComponent(r);
    root->AddLink(c, r, out, 0);
    return r;
  }
  // Drains the events until the condition holds (or the time is up); answers the condition.
  static bool WaitFor(const std::function<bool()>& done, int ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      Drain();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  static void Settle(int ms) {
    WaitFor([] { return false; }, ms);
  }
};

}  // namespace commstest
