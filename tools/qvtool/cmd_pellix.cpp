// qvtool pellix SCRIPT --json
// A Pellix (604) and a Pellix GSM (1005, input 0 on the Pellix's output 25) on the simulated
// board, driven by the script's lines:
//   start / stop             the Pellix's Start trigger / the Pellix's Stop (as a module's)
//   pair                     another Pellix and Pellix GSM on a board of their own; the
//                            lines after it act on the new pair
//   use N                    the lines after it act on pair N (1 the first)
//   delete                   the pair's Pellix deleted (as the editor deletes it)
//   set N 0|1                digital output N (1-16)
//   inputs HI LO A1..A8      the board's next I/O replies (inputs 9-16, inputs 1-8, analog)
//   gsm on|off               the GSM add-on fitted or not
//   signal N                 the add-on's signal strength
//   send TEXT|NUMBER         the GSM component's Message and Number, then its Send trigger
//   incoming TEXT|NUMBER     a message waiting on the add-on
//   error CMD / silent CMD   the next reply to CMD (e.g. KD, BB) is an error / nothing
//   pop / clear              the GSM component's Pop / Clear triggers
//   unplug                   the board goes away
//   ticks K                  K ticks of 10 ms (each waits for the board's replies)
// The board lines (inputs, gsm, signal, incoming, error, silent, unplug) act on the pair's
// board: pair N's board is simulated board N.
// Prints {"reports": [hex of bytes 1-64 of each written report, trailing zeros cut],
//  "pellix": {"on", "inputs", "analog", "board"}, "gsm": {"board", "signal", "status",
//  "count", "messages", "numbers"}, "sent": [[number, text]...], "pairs": [...]}: the
//  first pair and its board, then every pair as {"pellix", "gsm", "sent"} ("pellix" null
//  once deleted).
// Exit 0; 1 unreadable script; 2 bad line.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "components/devices/boards/tenmorasim.h"
#include "core/syncevent.h"
#include "core/synth.h"
#include "jsontext.h"
#include "platform/codepage.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "qvtool.h"

namespace {

std::string Hex(const TenmoraSimulator::Data& d) {
  size_t n = d.size();
  while (n > 0 && d[n - 1] == 0) --n;
  static const char* k = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += k[d[i] >> 4];
    s += k[d[i] & 15];
  }
  return s;
}

std::string Str(const std::string& codePage) { return qvtool::JsonString(qv::CodePageToUtf8(codePage)); }

std::string StrArray(const CStringArray* a) {
  std::string o = "[";
  if (a)
    for (size_t i = 0; i < a->size(); ++i) o += (i ? ", " : "") + Str((*a)[i]);
  return o + "]";
}

// "TEXT|NUMBER": the last '|' splits.
bool SplitPair(const std::string& rest, std::string& a, std::string& b) {
  const size_t bar = rest.rfind('|');
  if (bar == std::string::npos) return false;
  a = qv::Utf8ToCodePage(rest.substr(0, bar));
  b = qv::Utf8ToCodePage(rest.substr(bar + 1));
  return true;
}

// "pellix": {...}, "gsm": {...}, "sent": [...] of pair k (the Pellix null once deleted).
std::string PairJson(PellixRig& rig, int k) {
  std::string o = "\"pellix\": ";
  if (CInstTenmora* p = rig.Pellix(k)) {
    o += "{\"on\": " + std::string(p->R2L_GetBoolean(0, 0) ? "true" : "false") + ", \"inputs\": [";
    for (int n = 1; n <= 16; ++n) o += std::string(n > 1 ? ", " : "") + (p->R2L_GetBoolean(0, n) ? "true" : "false");
    o += "], \"analog\": [";
    for (int n = 17; n <= 24; ++n) o += (n > 17 ? ", " : "") + std::to_string(p->R2L_GetInt(0, n));
    o += "], \"board\": " + std::to_string(p->R2L_GetInt(0, 25)) + "}";
  } else {
    o += "null";
  }
  CInstTenmoraGSM* g = rig.Gsm(k);
  o += ", \"gsm\": {\"board\": " + std::to_string(g->R2L_GetInt(0, 0)) +
       ", \"signal\": " + std::to_string(g->R2L_GetInt(0, 1)) + ", \"status\": " + std::to_string(g->R2L_GetInt(0, 2)) +
       ", \"count\": " + std::to_string(g->R2L_GetInt(0, 3)) + ", \"messages\": " + StrArray(g->R2L_GetStringArray(0, 4)) +
       ", \"numbers\": " + StrArray(g->R2L_GetStringArray(0, 5)) + "}, \"sent\": [";
  rig.Use(k);
  const auto sent = rig.Sim().Sent();
  for (size_t i = 0; i < sent.size(); ++i)
    o += (i ? ", [" : "[") + Str(sent[i].first) + ", " + Str(sent[i].second) + "]";
  return o + "]";
}

int Run(const std::vector<std::string>& args) {
  std::string script;
  for (const std::string& a : args)
    if (a != "--json") script = a;
  if (script.empty()) {
    return qvtool::Misuse("SCRIPT is missing");
  }
  std::ifstream in(script);
  if (!in) {
    std::fprintf(stderr, "qvtool pellix: cannot read %s\n", script.c_str());
    return 1;
  }
  qv::SetMessageBoxesHeadless(true);
  qv::ScopedVirtualTimers timers;
  PellixRig rig;
  if (!rig.Pellix() || !rig.Gsm()) {
    std::fprintf(stderr, "qvtool pellix: the Pellix components are not built in\n");
    return 1;
  }
  rig.Sim().SetGsm(false);
  int lineNo = 0;
  for (std::string line; std::getline(in, line);) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream ls(line);
    std::string word;
    if (!(ls >> word) || word[0] == '#') continue;
    std::string rest;
    std::getline(ls, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    auto bad = [&]() {
      std::fprintf(stderr, "qvtool pellix: line %d: bad line: %s\n", lineNo, line.c_str());
      return 2;
    };
    std::istringstream rs(rest);
    if (word == "start") {
      rig.Start();
    } else if (word == "stop") {
      rig.Stop();
    } else if (word == "pair") {
      if (rig.PairCount() >= 8 || rig.AddPair() < 0) return bad();
    } else if (word == "use") {
      int n = 0;
      if (!(rs >> n) || n < 1 || n > rig.PairCount()) return bad();
      rig.Use(n - 1);
    } else if (word == "delete") {
      rig.DeletePellix();
    } else if (word == "set") {
      int n = 0, v = 0;
      if (!(rs >> n >> v) || n < 1 || n > 16 || (v != 0 && v != 1)) return bad();
      rig.Set(n, v == 1);
    } else if (word == "inputs") {
      unsigned hi = 0, lo = 0;
      std::array<int, 8> a{};
      if (!(rs >> std::hex >> hi >> lo >> std::dec) || hi > 255 || lo > 255) return bad();
      for (int& v : a)
        if (!(rs >> v) || v < 0 || v > 65535) return bad();
      rig.Sim().SetInputs(uint8_t(hi), uint8_t(lo), a);
    } else if (word == "gsm") {
      if (rest != "on" && rest != "off") return bad();
      rig.Sim().SetGsm(rest == "on");
    } else if (word == "signal") {
      int v = 0;
      if (!(rs >> v) || v < 0 || v > 999) return bad();
      rig.Sim().SetSignal(v);
    } else if (word == "send" || word == "incoming") {
      std::string text, number;
      if (!SplitPair(rest, text, number)) return bad();
      if (word == "send") rig.Send(text, number);
      else rig.Sim().AddIncoming(text, number);
    } else if (word == "error" || word == "silent") {
      if (rest.empty() || rest.size() > 2) return bad();
      if (word == "error") rig.Sim().ErrorOnce(rest);
      else rig.Sim().SilentOnce(rest);
    } else if (word == "pop") {
      rig.Pop();
    } else if (word == "clear") {
      rig.Clear();
    } else if (word == "unplug") {
      rig.Sim().Unplug();
    } else if (word == "ticks") {
      int k = 0;
      if (!(rs >> k) || k < 0 || k > 100000) return bad();
      rig.Ticks(k);
    } else {
      return bad();
    }
  }

  rig.Use(0);
  std::string o = "{\"reports\": [";
  const auto written = rig.Sim().Written();
  for (size_t i = 0; i < written.size(); ++i) o += (i ? ", \"" : "\"") + Hex(written[i]) + "\"";
  o += "], " + PairJson(rig, 0) + ", \"pairs\": [";
  for (int k = 0; k < rig.PairCount(); ++k) o += (k ? ", {" : "{") + PairJson(rig, k) + "}";
  o += "]}";
  std::printf("%s\n", o.c_str());
  return 0;
}

qvtool::Command reg("pellix", "SCRIPT --json  a Pellix and its GSM add-on on the simulated board, driven by a script",
                    "#1 --json", &Run);

}  // namespace
