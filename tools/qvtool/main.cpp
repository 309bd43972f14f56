#include "qvtool.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace qvtool {
namespace {
struct Entry {
  const char* usage;
  CommandFn fn;
};
std::map<std::string, Entry>& table() {
  static std::map<std::string, Entry> t;
  return t;
}
}  // namespace

Command::Command(const char* name, const char* usage, CommandFn fn) {
  table()[name] = Entry{usage, fn};
}

}  // namespace qvtool

int main(int argc, char** argv) {
  auto& t = qvtool::table();
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "help")) {
    std::fprintf(stderr, "usage: qvtool COMMAND [ARGS]\n");
    for (auto& [name, e] : t) std::fprintf(stderr, "  %s %s\n", name.c_str(), e.usage);
    return argc < 2 ? 2 : 0;
  }
  auto it = t.find(argv[1]);
  if (it == t.end()) {
    std::fprintf(stderr, "qvtool: unknown command '%s'\n", argv[1]);
    return 2;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  return it->second.fn(args);
}
