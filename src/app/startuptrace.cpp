/*
 * Prints start-up milestones to stderr when the environment variable QV_TRACE_STARTUP asks for it.
 * First paints are timed against the process's own start, read from /proc, and shared flags keep
 * the one-time lines from repeating; StartupTraceDone combines those flags so a caller can tell
 * when none of them is still awaited.
 */
#include "app/startuptrace.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The process's start time on the monotonic boot clock, in ms (from /proc/self/stat).
double ProcessStartMs() {
  std::ifstream f("/proc/self/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The command name may itself contain spaces or parentheses, so the search runs from the end.
  const size_t close = s.rfind(')');
  if (close == std::string::npos) return -1;
  // Field 22 (starttime) counting from after the command name's closing parenthesis.
  size_t pos = close + 2;
  for (int field = 3; field < 22 && pos < s.size(); ++field) pos = s.find(' ', pos) + 1;
  const double ticks = std::strtod(s.c_str() + pos, nullptr);
  // At 100 ticks a second, 12345 ticks become 123450 ms.
  return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

double NowBootMs() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

bool Enabled() {
  static const bool on = [] {
    const char* v = std::getenv("QV_TRACE_STARTUP");
    // Unset, empty or starting with 0 means off; the answer is fixed at the first call.
    return v && *v && *v != '0';
  }();
  return on;
}

bool g_firstPaint = false, g_firstPaintAfterLoad = false, g_originTraced = false;

}  // namespace

bool StartupTraceDone() {
  return !Enabled() || (g_firstPaint && g_firstPaintAfterLoad && g_originTraced);
}

void TraceFirstPaint(bool afterLoad) {
  bool& done = afterLoad ? g_firstPaintAfterLoad : g_firstPaint;
  if (done) return;
  done = true;
  if (!Enabled()) return;
  const double start = ProcessStartMs();
  std::fprintf(stderr, "startup: %s %.0f ms\n", afterLoad ? "first paint after the load" : "first paint",
               start >= 0 ? NowBootMs() - start : -1.0);
}

void TraceSchematicOrigin(int screenX, int screenY) {
  if (g_originTraced || !Enabled()) return;
  g_originTraced = true;
  std::fprintf(stderr, "startup: schematic window at %d,%d\n", screenX, screenY);
}

// Prints at each call while tracing is on and has no part in StartupTraceDone.
void TraceLoadBar(int percent) {
  if (!Enabled()) return;
  std::fprintf(stderr, "startup: load bar %d%%\n", percent);
}
