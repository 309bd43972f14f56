// qvtool dsp: DSP code from standard input to assembly text.
// qvtool rundsp: compiles, assembles and runs it as a one-component section and prints
// the outputs' four lanes per sample.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/code.h"
#include "compiler/lang/dspcode.h"
#include "compiler/lang/dsprun.h"
#include "compiler/var.h"
#include "qvtool.h"

namespace {

std::string ReadStdin() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

bool CommonOption(const std::string& a) {
  if (a == "--x87") {
    GetDspCodeSettings().sse2 = false;
    return true;
  }
  if (a == "--exact") {
    // The option stands in for the user's setting, which would otherwise be read again at
    // the compilation and win.
    GetDspCodeSettings().exactFloats = true;
    GetDspCodeSettings().exactFloatsSource = nullptr;
    return true;
  }
  return false;
}

int RunDsp(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (!CommonOption(a)) {
      return qvtool::Misuse("unknown option " + a);
    }
  DspCompileResult r = CAssEasyCode::Compile(ReadStdin());
  if (!r.ok) {
    std::fprintf(stderr, "%s\n", r.message.c_str());
    return 1;
  }
  std::fwrite(r.text.data(), 1, r.text.size(), stdout);
  return 0;
}

bool ParseLanes(const std::string& s, float lanes[4]) {
  std::stringstream ss(s);
  std::string item;
  int n = 0;
  while (std::getline(ss, item, ',') && n < 4) {
    double v = 0;
    if (!qvtool::ParseNumber(item, -3.4e38, 3.4e38, &v)) return false;  // "abc", "1x", an empty lane
    lanes[n++] = float(v);
  }
  for (int k = n; k < 4 && n > 0; ++k) lanes[k] = lanes[n - 1];
  return n > 0;
}

int RunRunDsp(const std::vector<std::string>& args) {
  long samples = 1;
  std::vector<std::pair<std::string, std::string>> sets;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (CommonOption(a)) continue;
    if (a == "--samples" && i + 1 < args.size()) {
      samples = std::strtol(args[++i].c_str(), nullptr, 10);
    } else if (a == "--set" && i + 1 < args.size()) {
      std::string v = args[++i];
      size_t eq = v.find('=');
      if (eq == std::string::npos) {
        return qvtool::Misuse("--set needs name=v0,v1,v2,v3: " + v);
      }
      sets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else {
      return qvtool::Misuse("unknown option " + a);
    }
  }
  if (samples < 0 || samples > 10000000) {
    return qvtool::Misuse("--samples must be 0 to 10000000");
  }
  // The lanes are read before the code is: a value that is no number is a wrong call.
  for (const auto& s : sets) {
    float lanes[4];
    if (!ParseLanes(s.second, lanes)) return qvtool::Misuse("--set " + s.first + ": the lanes are not numbers: " + s.second);
  }
  DspRunner run;
  std::string err;
  if (!run.BuildDsp(ReadStdin(), &err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  for (const auto& s : sets) {
    float lanes[4];
    // A declared input that the code never reads has no slot: there is nothing to set.
    const auto& ins = run.Code()->m_inputNames;
    if (ParseLanes(s.second, lanes) && !run.SetLanes(s.first, lanes) &&
        std::find(ins.begin(), ins.end(), s.first) != ins.end())
      continue;
    if (!ParseLanes(s.second, lanes) || !run.SetLanes(s.first, lanes)) {
      std::fprintf(stderr, "rundsp: cannot set %s\n", s.first.c_str());
      return 2;
    }
  }
  // The declared outputs; without any, every scalar the program declared.
  std::vector<std::string> shown = run.Code()->m_outputNames;
  if (shown.empty())
    for (const auto& v : run.Code()->Vars())
      if (v->GetKind() == kVarFloat && v->GetName().compare(0, 8, "ztIntVar") != 0) shown.push_back(v->GetName());
  for (long n = 0; n < samples; ++n) {
    run.Run(static_cast<uint32_t>(n));
    std::printf("sample %ld:", n);
    for (const std::string& name : shown) {
      float l[4] = {0, 0, 0, 0};
      run.GetLanes(name, l);
      std::printf(" %s=%g,%g,%g,%g", name.c_str(), l[0], l[1], l[2], l[3]);
    }
    std::printf("\n");
  }
  return 0;
}

qvtool::Command regDsp("dsp", "[--x87] [--exact] < dsp-code   print the assembly text the DSP code compiles to",
                    "--x87 --exact", &RunDsp);
qvtool::Command regRun("rundsp",
                       "--samples N [--set name=v0,v1,v2,v3]... [--x87] < dsp-code   run DSP code on four lanes",
                    "--samples=int:0:100000000 --set=text --x87 --exact", &RunRunDsp);

}  // namespace
