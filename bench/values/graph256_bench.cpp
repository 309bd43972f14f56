// Graph256: 256 Float Add components in an engine's root module, out0 of Add k into in0 of
// Add k+1, a Float box (value 1) into every in1, a source into Add 0 and a sink on Add 255
// that pulls on each trigger. A wave: the source takes a new value and sends a fresh id;
// the sink checks source + 256. A node visit (an Add's trigger in and out, and its pull) is
// the wave time / 256. Compared in the same run on the same pinned core with a C++ chain of
// 256 heap objects, each calling the next virtually and adding 1, and with Pd running a chain
// of 256 [+ 1] objects (pd_peer.py; bench/setup_peers.sh installs Pd) on the same core.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "platform/msgbox.h"

namespace {

constexpr int kNodes = 256;

// The source: a component with the Float box's connectors whose value the bench sets.
class Source : public CInst {
 public:
  using CInst::CInst;
  float R2L_GetFloat(int, int) override { return value; }
  float value = 0;
};

// The sink: pulls its input on every trigger.
class Sink : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int id, int) override { last = Input(0)->GetFloat(id); }
  float last = 0;
};

// The C++ chain.
struct Node {
  virtual ~Node() = default;
  virtual float Eval(float x) = 0;
};
struct AddOne : Node {
  Node* next = nullptr;
  float Eval(float x) override { return next ? next->Eval(x + 1.0f) : x + 1.0f; }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int waves = argc > 1 ? std::atoi(argv[1]) : 20000;
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cpu = sched_getcpu();
  CPU_SET(cpu < 0 ? 0 : cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();

  // QV_GRAPH_PAD=n: n bytes taken from the heap before the graph is made, which moves the
  // graph's objects against the page grid (to try the walk on other address layouts).
  if (const char* pad = std::getenv("QV_GRAPH_PAD")) {
    static volatile char* keep = static_cast<char*>(std::malloc(size_t(std::atol(pad)) + 1));
    (void)keep;
  }
  auto synth = std::make_unique<CSynth>();
  auto* root = static_cast<CInstCustom*>(ModuleOps::AsModule(synth->GetRootInst()));
  if (!root) {
    std::fprintf(stderr, "no root module\n");
    return 1;
  }
  std::vector<CInst*> adds;
  for (int k = 0; k < kNodes; ++k) {
    CInst* a = root->CreateChildByType(synth.get(), root, 59, k % 250, 2 + k / 250);
    CInst* one = root->CreateChildByType(synth.get(), root, 11, k % 250, 10 + k / 250);
    if (!a || !one) {
      std::fprintf(stderr, "the value components are not registered\n");
      return 1;
    }
    root->Contents().AddComponent(a);
    root->Contents().AddComponent(one);
    one->Input(0);  // the box keeps its value 1 below
    if (auto* in = one->Input(0)) (void)in;
    adds.push_back(a);
    // value 1 into the box: a linked source sets it once
    auto* s1 = new Source(synth.get(), root, GetTypeSymbol(11), 0, 0);
    root->Contents().AddComponent(s1);
    s1->value = 1;
    root->AddLink(s1, one, 0, 0);
    s1->Output(0)->Send(s1->NewChangeId());
    root->AddLink(one, a, 0, 1);
    if (k > 0) root->AddLink(adds[size_t(k) - 1], a, 0, 0);
  }
  auto* src = new Source(synth.get(), root, GetTypeSymbol(11), 0, 0);
  root->Contents().AddComponent(src);
  root->AddLink(src, adds[0], 0, 0);
  auto* sink = new Sink(synth.get(), root, GetTypeSymbol(11), 0, 0);
  root->Contents().AddComponent(sink);
  root->AddLink(adds.back(), sink, 0, 0);

  auto wave = [&](int i) {
    src->value = float(i & 1023);
    src->Output(0)->Send(src->NewChangeId());
    if (sink->last != src->value + float(kNodes)) {
      std::fprintf(stderr, "wrong result %g for %g\n", double(sink->last), double(src->value));
      std::exit(1);
    }
  };
  std::vector<std::unique_ptr<AddOne>> chain;
  for (int k = 0; k < kNodes; ++k) chain.push_back(std::make_unique<AddOne>());
  for (int k = 0; k + 1 < kNodes; ++k) chain[size_t(k)]->next = chain[size_t(k) + 1].get();
  Node* head = chain[0].get();
  volatile float sinkValue = 0;

  using Clock = std::chrono::steady_clock;
  std::vector<double> graphNs, chainNs;
  for (int i = 0; i < 200; ++i) wave(i);  // warm up
  // Nine timed loops of each chain; with the peer, nine more after it, so that both figures
  // cover the same stretch of time on a machine whose speed drifts over seconds.
  auto timeLoops = [&] {
    for (int rep = 0; rep < 9; ++rep) {
      auto t0 = Clock::now();
      for (int i = 0; i < waves; ++i) wave(i);
      auto t1 = Clock::now();
      for (int i = 0; i < waves; ++i) sinkValue = head->Eval(float(i & 1023));
      auto t2 = Clock::now();
      graphNs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / waves / kNodes);
      chainNs.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / waves / kNodes);
    }
  };
  timeLoops();

  // The Pd peer, pinned to this core (the child inherits the affinity); a second argument
  // "nopeer" leaves it out (for profiles).
  const bool withPeer = !(argc > 2 && std::string(argv[2]) == "nopeer");
  std::string line;
  if (withPeer) {
    const std::string cmd = std::string("/usr/bin/python3 '") + QV_BENCH_DIR + "/pd_peer.py' 1000000 5 2>&1";
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[512];
      while (std::fgets(buf, sizeof buf, p)) line += buf;
      pclose(p);
    }
    timeLoops();
  }
  (void)sinkValue;
  const double g = Median(graphNs), c = Median(chainNs);
  const double gBest = *std::min_element(graphNs.begin(), graphNs.end());
  std::printf("Graph256: %.2f ns per node visit (256 Float Add, %d waves)\n", g, waves);
  std::printf("C++ chain: %.2f ns per virtual call\n", c);
  std::printf("ratio: %.2f\n", g / c);
  std::printf("Graph256 best of %zu: %.2f ns per node visit\n", graphNs.size(), gBest);
  if (!withPeer) return 0;
  // The peer prints the best and the median of its timed loops; each is compared with ours.
  double pd = 0, pdMedian = 0;
  const int got = std::sscanf(line.c_str(), "pd: %lf median %lf", &pd, &pdMedian);
  if (got >= 1 && pd > 0) {
    if (got < 2 || pdMedian <= 0) pdMedian = pd;
    std::printf("Pd 256 [+ 1] chain: %.2f ns per node visit (median of its loops; best %.2f)\n", pdMedian, pd);
    std::printf("ratio to Pd: %.2f (medians), %.2f (bests)\n", g / pdMedian, gBest / pd);
  } else {
    std::printf("Pd peer missing or failed (%s): run bench/setup_peers.sh\n",
                line.empty() ? "no output" : line.substr(0, line.find('\n')).c_str());
  }
  return 0;
}
