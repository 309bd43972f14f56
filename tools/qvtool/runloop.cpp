/*
 * Plays a schematic in real time and feeds it triggers given as text. A trigger is meant to pass
 * TriggerSyntaxOk first, since the later split does not check the number; TriggersFound then
 * reports unknown captions before a run starts. RunWithTriggers drives the platform's main loop by
 * the clock, while PassRealTime moves virtual timers forward by the real time that has passed.
 */
#include "runloop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/inst.h"
#include "core/synth.h"
#include "platform/mainloop.h"
#include "qvtool.h"

namespace qvtool {

namespace {
void SplitTrigger(const std::string& t, std::string* caption, int* input) {
  // The last colon splits, so a caption may hold colons if an input follows: "A:B:2" gives "A:B"
  // and 2. Without a colon the whole text is the caption and the input is 0.
  const size_t colon = t.rfind(':');
  *caption = t.substr(0, colon);
  *input = colon == std::string::npos ? 0 : std::atoi(t.c_str() + colon + 1);
}
}  // namespace

bool TriggerSyntaxOk(const std::string& trigger) {
  const size_t colon = trigger.rfind(':');
  long long input = 0;
  return colon == std::string::npos || ParseInt(trigger.substr(colon + 1), 0, 1000000, &input);
}

bool TriggersFound(const std::vector<CInst*>& all, const std::vector<std::string>& triggers, const char* tool) {
  bool ok = true;
  for (const std::string& t : triggers) {
    std::string caption;
    int input = 0;
    SplitTrigger(t, &caption, &input);
    if (std::none_of(all.begin(), all.end(), [&](CInst* c) { return c->GetCaption() == caption; })) {
      std::fprintf(stderr, "%s: no component captioned %s\n", tool, caption.c_str());
      ok = false;
    }
  }
  return ok;
}

void RunWithTriggers(CSynth& engine, const std::vector<CInst*>& all, const std::vector<std::string>& triggers,
                     double seconds, const char* tool) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // A run of 0.4 s fires at 0.2 s, one of 2 s at 0.3 s.
  const auto fireAt = start + std::chrono::duration<double>(std::min(0.3, seconds / 2));
  const auto end = start + std::chrono::duration<double>(seconds);
  bool fired = false;
  while (Clock::now() < end) {
    if (!fired && Clock::now() >= fireAt) {
      fired = true;
      for (const std::string& t : triggers) {
        std::string caption;
        int input = 0;
        SplitTrigger(t, &caption, &input);
        bool found = false;
        for (CInst* c : all) {
          if (c->GetCaption() != caption) continue;
          GuiLockGuard gui(&engine);
          c->L2R_TriggerId(c->NewChangeId(), input);
          found = true;
          break;
        }
        if (!found) std::fprintf(stderr, "%s: no component captioned %s\n", tool, caption.c_str());
      }
    }
    qv::ProcessEvents(5);
    qv::RunPostedCalls();
  }
}

void PassRealTime(qv::VirtualTimerService& timers, long long ms, const std::function<bool()>& done) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto end = start + std::chrono::milliseconds(ms);
  auto last = start;
  for (;;) {
    if (done && done()) break;
    qv::RunPostedCalls();
    const auto now = Clock::now();
    const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
    if (passed > 0) {
      timers.Advance(uint64_t(passed));
      // Steps by the whole milliseconds handed out, not to `now`: after 1.7 ms the timers get 1
      // and the 0.7 counts in the next pass, so no time is lost.
      last += std::chrono::milliseconds(passed);
      qv::RunPostedCalls();
    }
    // Tested after the advance, so the timers receive the full `ms`, and an `ms` of 0 still makes
    // one pass.
    if (now >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace qvtool
