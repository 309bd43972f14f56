// The plug-ins write their own settings under HOME: the tests give them a fresh folder.
#pragma once
#include <cstdlib>
#include <string>

inline void UseTestHome() {
  static const std::string home = [] {
    char tmpl[] = "/tmp/qv-vst-home-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  setenv("HOME", home.c_str(), 1);
}
