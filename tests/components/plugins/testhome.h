// The plug-ins write their own settings under HOME: the tests give them a fresh folder.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

inline void UseTestHome() {
  static const std::string home = [] {
    char tmpl[] = "/tmp/qv-vst-home-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  setenv("HOME", home.c_str(), 1);
}

// The plug-ins' own allocations stay (no effClose is sent and the libraries stay loaded):
// leak reports from inside them are theirs, not the host's.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:/usr/lib/vst/\nleak:lsp-plugins\nleak:amsynth\nleak:ZynAddSubFX\nleak:libfontconfig\nleak:libQt6Gui\n"
         "leak:libdbus\n";
}

// Plug-ins are never closed (no effClose), so an LSP plug-in's worker thread still runs when
// the process exits and can be caught in a library the exit is finalising: the test process
// ends without running the exit handlers once the tests are done.
class PluginTestsQuickExit : public ::testing::Environment {
 public:
  void TearDown() override {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(::testing::UnitTest::GetInstance()->Passed() ? 0 : 1);
  }
};
static ::testing::Environment* const kPluginTestsQuickExit =
    ::testing::AddGlobalTestEnvironment(new PluginTestsQuickExit);
