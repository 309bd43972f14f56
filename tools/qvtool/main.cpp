#include "qvtool.h"

#include <signal.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>

#include "platform/workers.h"
#include "platform/safefile.h"

namespace qvtool {
namespace {
struct Entry {
  const char* usage;
  const char* form;  // the options and arguments the command takes
  CommandFn fn;
};
std::map<std::string, Entry>& table() {
  static std::map<std::string, Entry> t;
  return t;
}

// The command being run, for Misuse.
const std::string* g_name = nullptr;
const Entry* g_entry = nullptr;
bool g_usageShown = false;

// Ended by Ctrl+C, kill or a closed terminal: the temporaries the command was writing go,
// then the signal ends the tool as it would have (the targets stay as they were).
void EndBySignal(int sig) {
  const int saved = errno;  // the code the signal interrupted may still read errno
  qv::RemoveLiveTemporaries();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  errno = saved;
}

void PrintUsage(FILE* to, const std::string& name, const Entry& e) {
  std::fprintf(to, "usage: qvtool %s %s\n", name.c_str(), e.usage);
}

void PrintCommands(FILE* to) {
  std::fprintf(to,
               "usage: qvtool COMMAND [ARGS]\n"
               "       qvtool COMMAND --help   the command's usage\n"
               "commands:\n");
  for (auto& [name, e] : table()) std::fprintf(to, "  %s %s\n", name.c_str(), e.usage);
}

std::vector<std::string> Words(const char* text) {
  std::vector<std::string> out;
  std::string w;
  for (const char* p = text ? text : ""; ; ++p) {
    if (*p == ' ' || *p == '\0') {
      if (!w.empty()) out.push_back(w);
      w.clear();
      if (!*p) break;
    } else {
      w += *p;
    }
  }
  return out;
}

struct OptionSpec {
  bool valued = false;
  bool required = false;
  bool given = false;
  std::string kind;  // "text", "int" or "num"
  std::string lo, hi;
};

// Checks a value against its option's kind; empty when it fits, else the reason.
std::string CheckValue(const std::string& option, const OptionSpec& o, const std::string& v) {
  if (o.kind == "int") {
    const long long lo = o.lo.empty() ? INT64_MIN : std::strtoll(o.lo.c_str(), nullptr, 10);
    const long long hi = o.hi.empty() ? INT64_MAX : std::strtoll(o.hi.c_str(), nullptr, 10);
    long long n = 0;
    if (!ParseInt(v, lo, hi, &n)) {
      std::string range = o.lo.empty() && o.hi.empty() ? std::string()
                          : " from " + (o.lo.empty() ? std::string("any") : o.lo) + " to " +
                                (o.hi.empty() ? std::string("any") : o.hi);
      return option + " takes a whole number" + range + ", not \"" + v + "\"";
    }
  } else if (o.kind == "num") {
    const double lo = o.lo.empty() ? -HUGE_VAL : std::strtod(o.lo.c_str(), nullptr);
    const double hi = o.hi.empty() ? HUGE_VAL : std::strtod(o.hi.c_str(), nullptr);
    double d = 0;
    if (!ParseNumber(v, lo, hi, &d)) {
      std::string range = o.lo.empty() && o.hi.empty() ? std::string()
                          : " from " + (o.lo.empty() ? std::string("any") : o.lo) + " to " +
                                (o.hi.empty() ? std::string("any") : o.hi);
      return option + " takes a number" + range + ", not \"" + v + "\"";
    }
  }
  return {};
}

// 0: go on; 1: the usage was asked for; 2: a wrong call (reason in *why).
int CheckCall(const Entry& e, const std::vector<std::string>& args, std::string* why) {
  std::map<std::string, OptionSpec> options;
  size_t least = 0, most = 0;
  for (const std::string& w : Words(e.form)) {
    if (w[0] == '#') {
      const size_t dash = w.find('-');
      least = size_t(std::strtoul(w.c_str() + 1, nullptr, 10));
      if (dash == std::string::npos) most = least;
      else most = dash + 1 == w.size() ? SIZE_MAX : size_t(std::strtoul(w.c_str() + dash + 1, nullptr, 10));
      continue;
    }
    OptionSpec o;
    std::string word = w;
    if (word.back() == '!') {
      o.required = true;
      word.pop_back();
    }
    const size_t eq = word.find('=');
    if (eq != std::string::npos) {
      o.valued = true;
      const std::string k = word.substr(eq + 1);
      const size_t c1 = k.find(':');
      o.kind = k.substr(0, c1);
      if (c1 != std::string::npos) {
        const size_t c2 = k.find(':', c1 + 1);
        o.lo = k.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
        if (c2 != std::string::npos) o.hi = k.substr(c2 + 1);
      }
    }
    options[word.substr(0, eq)] = o;
  }
  // The usage first: "--help" anywhere it is not an option's value.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") return 1;
    auto it = options.find(args[i]);
    if (it != options.end() && it->second.valued) ++i;
  }
  size_t plain = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      auto it = options.find(a);
      if (it == options.end()) {
        *why = "unknown option " + a;
        return 2;
      }
      it->second.given = true;
      if (!it->second.valued) continue;
      if (i + 1 >= args.size()) {
        *why = a + " needs a value";
        return 2;
      }
      *why = CheckValue(a, it->second, args[++i]);
      if (!why->empty()) return 2;
    } else {
      ++plain;
    }
  }
  for (const auto& [option, o] : options)
    if (o.required && !o.given) {
      *why = option + " is needed";
      return 2;
    }
  if (plain < least) {
    *why = least == 1 ? "an argument is missing" : "arguments are missing";
    return 2;
  }
  if (plain > most) {
    *why = most == 0 ? "this command takes no plain argument" : "too many arguments";
    return 2;
  }
  return 0;
}

}  // namespace

Command::Command(const char* name, const char* usage, const char* form, CommandFn fn) {
  table()[name] = Entry{usage, form, fn};
}

bool ParseInt(const std::string& text, long long lo, long long hi, long long* out) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  const long long n = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE || *end || n < lo || n > hi) return false;
  *out = n;
  return true;
}

bool ParseNumber(const std::string& text, double lo, double hi, double* out) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  const double d = std::strtod(text.c_str(), &end);
  if (*end || !std::isfinite(d) || d < lo || d > hi) return false;
  *out = d;
  return true;
}

int Misuse(const std::string& what) {
  if (g_name && g_entry) {
    std::fprintf(stderr, "qvtool %s: %s\n", g_name->c_str(), what.c_str());
    PrintUsage(stderr, *g_name, *g_entry);
    g_usageShown = true;
  } else {
    std::fprintf(stderr, "qvtool: %s\n", what.c_str());
  }
  return 2;
}

}  // namespace qvtool

int main(int argc, char** argv) {
  auto& t = qvtool::table();
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
    // "qvtool help COMMAND": that command's usage.
    if (argc == 3 && !std::strcmp(argv[1], "help")) {
      auto it = t.find(argv[2]);
      if (it == t.end()) {
        std::fprintf(stderr, "qvtool: unknown command '%s'\n", argv[2]);
        qvtool::PrintCommands(stderr);
        return 2;
      }
      qvtool::PrintUsage(stdout, it->first, it->second);
      return 0;
    }
    if (argc > 2) {
      std::fprintf(stderr, "qvtool: too many arguments\n");
      qvtool::PrintCommands(stderr);
      return 2;
    }
    qvtool::PrintCommands(stdout);
    return 0;
  }
  // The program's locale state: the user's, numbers in "C" (Qt sets the same when it starts).
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  // "qvtool --version" is "qvtool version".
  auto it = t.find(!std::strcmp(argv[1], "--version") && argc == 2 ? "version" : argv[1]);
  if (it == t.end()) {
    std::fprintf(stderr, "qvtool: unknown command '%s'\n", argv[1]);
    qvtool::PrintCommands(stderr);
    return 2;
  }
  const std::string name = it->first;
  qvtool::g_name = &name;
  qvtool::g_entry = &it->second;
  std::vector<std::string> args(argv + 2, argv + argc);
  {
    std::string why;
    const int checked = qvtool::CheckCall(it->second, args, &why);
    if (checked == 1) {
      qvtool::PrintUsage(stdout, name, it->second);
      return 0;
    }
    if (checked == 2) return qvtool::Misuse(why);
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
  // What a command does not catch itself (a schematic its file record cannot hold, asked to
  // be written) ends it with the reason, not an abort.
  int rc = 0;
  try {
    rc = it->second.fn(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qvtool %s: %s\n", argv[1], e.what());
    return qv::EndProgram(1);
  }
  // A wrong call the command found itself: its usage follows the reason it gave.
  if (rc == 2 && !qvtool::g_usageShown) qvtool::PrintUsage(stderr, name, it->second);
  // Workers still out (a device probe) end first, or the process ends without its destructors.
  return qv::EndProgram(rc);
}
