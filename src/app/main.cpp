// The stand-alone run-time. At this stage it finds its own file and reports what it
// carries; the application shell grows here.
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/appinfo.h"

static std::string SelfPath() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (size_t(n) < buf.size()) return std::string(buf.data(), size_t(n));
    buf.resize(buf.size() * 2);
  }
}

int main(int argc, char** argv) {
  std::printf("%s %s\n", qv::ProductName(), qv::ProductVersion());
  std::printf("program file: %s\n", SelfPath().c_str());
  return 0;
}
