// Measures that a machine busy with other work can spoil whatever the program does (how often
// the builds met the device's ticks, a recording, a time): a spoiled try is made again, up to
// a bound, and only a try whose precondition held counts. What a test guards is checked on
// every try that counts, and on the last one whatever came, so a fault still fails the test.
//
// QV_TEST_SPOIL_TRIES=N counts the first N tries as spoiled even when they held, to show the
// road a spoiled try takes (N at the bound or more shows the message of a machine that never
// let the precondition hold).
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qvtest {

inline int ForcedSpoiledTries() {
  const char* v = std::getenv("QV_TEST_SPOIL_TRIES");
  return v ? std::atoi(v) : 0;
}

// Runs attempt(n, last, spoiled) for n = 0, 1, ... until a try leaves `spoiled` empty (its
// precondition held) or `tries` tries have run. A try that finds its measure spoiled says why
// in `spoiled`; on the last try (`last`) it checks what it guards whatever came. A fatal
// failure inside a try ends the tries. Returns whether a try held; when none did (a machine
// busy all along, or the fault the test guards), the test fails with what spoiled the last.
template <class Attempt>
bool RetrySpoiled(int tries, const char* what, Attempt&& attempt) {
  const int forced = ForcedSpoiledTries();
  for (int n = 0; n < tries; ++n) {
    SCOPED_TRACE("try " + std::to_string(n + 1) + " of " + std::to_string(tries));
    const bool last = n + 1 == tries;
    std::string spoiled;
    attempt(n, last, spoiled);
    if (::testing::Test::HasFatalFailure()) return false;
    if (spoiled.empty() && n < forced) spoiled = "counted as spoiled by QV_TEST_SPOIL_TRIES";
    if (spoiled.empty()) return true;
    std::printf("%s: try %d of %d spoiled: %s\n", what, n + 1, tries, spoiled.c_str());
    std::fflush(stdout);
    if (last) {
      ADD_FAILURE() << what << ": none of the " << tries << " tries came through (the last: " << spoiled << ")";
    }
  }
  return false;
}

}  // namespace qvtest
