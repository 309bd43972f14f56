// The run loop shared by the commands that play a schematic for a while (play, midi-run):
// the main loop runs for `seconds`; after min(0.3 s, seconds / 2) each trigger
// "CAPTION:INPUT" fires once into the first component of `all` with that caption.
#pragma once
#include <functional>
#include <string>
#include <vector>

class CInst;
class CSynth;
namespace qv {
class VirtualTimerService;
}

namespace qvtool {
// A trigger "CAPTION" or "CAPTION:INPUT" with INPUT a whole number from 0.
bool TriggerSyntaxOk(const std::string& trigger);
// Every trigger names a component of `all`; false, with a message for each that does not.
bool TriggersFound(const std::vector<CInst*>& all, const std::vector<std::string>& triggers, const char* tool);
void RunWithTriggers(CSynth& engine, const std::vector<CInst*>& all, const std::vector<std::string>& triggers,
                     double seconds, const char* tool);
// `ms` of real time in which the virtual timers follow the clock, so the event queue's drain,
// the 100 Hz ticker, the components' timers and what device threads post all run as in the
// program (eval --wait, edit's wait). Ends early once `done` answers true.
void PassRealTime(qv::VirtualTimerService& timers, long long ms, const std::function<bool()>& done = {});
}  // namespace qvtool
