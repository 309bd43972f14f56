#include "qvtool.h"

#include <signal.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>

#include "platform/safefile.h"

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
// Ended by Ctrl+C, kill or a closed terminal: the temporaries the command was writing go,
// then the signal ends the tool as it would have (the targets stay as they were).
void EndBySignal(int sig) {
  const int saved = errno;  // the code the signal interrupted may still read errno
  qv::RemoveLiveTemporaries();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  errno = saved;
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
  // The program's locale state: the user's, numbers in "C" (Qt sets the same when it starts).
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  auto it = t.find(argv[1]);
  if (it == t.end()) {
    std::fprintf(stderr, "qvtool: unknown command '%s'\n", argv[1]);
    return 2;
  }
  // A signal the caller ignores (nohup) stays ignored.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = qvtool::EndBySignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  // What a command does not catch itself (a schematic its file record cannot hold, asked to
  // be written) ends it with the reason, not an abort.
  try {
    return it->second.fn(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qvtool %s: %s\n", argv[1], e.what());
    return 1;
  }
}
