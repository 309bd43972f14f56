#include "runloop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/inst.h"
#include "core/synth.h"
#include "platform/mainloop.h"

namespace qvtool {

void RunWithTriggers(CSynth& engine, const std::vector<CInst*>& all, const std::vector<std::string>& triggers,
                     double seconds, const char* tool) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto fireAt = start + std::chrono::duration<double>(std::min(0.3, seconds / 2));
  const auto end = start + std::chrono::duration<double>(seconds);
  bool fired = false;
  while (Clock::now() < end) {
    if (!fired && Clock::now() >= fireAt) {
      fired = true;
      for (const std::string& t : triggers) {
        const size_t colon = t.rfind(':');
        const std::string caption = t.substr(0, colon);
        const int input = colon == std::string::npos ? 0 : std::atoi(t.c_str() + colon + 1);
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

}  // namespace qvtool
