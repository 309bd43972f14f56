// Draws a chain of 300 drawing primitives (filled shapes, outlines, text, gradients and a
// bitmap) at zoom 8 into an 800x600 bitmap, and sends a press through 100 Mouse Areas;
// prints the median times beside QPainter drawing the same shapes in the same run
// (qpainter_peer.cpp), frames of each taken in turn, and the render that keeps no pictures
// between frames. Goals: a render under 10 ms and within 1.5 times QPainter's, a press
// under 50 us.
// Usage: bench_gui_panel [rounds [kind 0-9: one primitive kind only]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/mousemsg.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "platform/draw/draw.h"
#include "platform/draw/reference.h"
#include "platform/msgbox.h"

void QPainterPeerFrames(int rounds, int onlyKind, std::vector<double>* times);

namespace {

// Values for the primitives: an area, colours, a pen, a text and a bitmap.
class Values : public CInst {
 public:
  explicit Values(CInstCustom* parent) : CInst(nullptr, parent, nullptr, 0, 0) {
    for (int t : {ConnType::Area, ConnType::Colour, ConnType::Colour, ConnType::Pen, ConnType::String,
                  ConnType::Bitmap, ConnType::Area}) {
      auto* o = new CInstOutput(this, 4, 1);
      o->SetPin(GetOutputPinTemplate(t));
      o->SetIndex(int(m_outputs.size()));
      m_outputs.push_back(o);
    }
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) bitmap.SetPixel(x, y, qv::Color(0xFF000000u | uint32_t(x * 8 << 16 | y * 8)));
  }
  // Each pull places the next element elsewhere: 6 x 4 squares (48 x 32 pixels at zoom 8).
  float* R2L_GetArea(int, int out) override {
    if (out != 0) return all;
    ++pulls;
    area[0] = float((pulls * 7) % 92);
    area[1] = float((pulls * 5) % 70);
    return area;
  }
  int pulls = 0;
  uint32_t* R2L_GetColor(int, int out) override { return out == 1 ? &c1 : &c2; }
  qv::Pen* R2L_GetPen(int, float zoom, int) override {
    pen = std::make_unique<qv::Pen>(qv::Color(0xFF203040u), 0.2f * zoom);
    return pen.get();
  }
  std::string R2L_GetString(int, int, void*) override { return "Quorvane"; }
  qv::Bitmap* R2L_GetBitmap(int, int) override { return &bitmap; }
  float area[4] = {10, 10, 6, 4};
  float all[4] = {0, 0, 100, 75};
  uint32_t c1 = 0xC0FF8000u, c2 = 0x8000A0FFu;
  std::unique_ptr<qv::Pen> pen;
  qv::Bitmap bitmap{32, 32, qv::PixelFormat32bppARGB};
};

double Median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

template <class F>
double MedianMicros(int rounds, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < rounds; ++i) {
    auto a = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const int onlyKind = argc > 2 ? std::atoi(argv[2]) : -1;
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  CSynth engine;
  std::unique_ptr<CInstCustom> root(NewRootModule(&engine));
  auto add = [&](int type) {
    CInst* c = root->CreateChildByType(&engine, root.get(), type, 0, 0);
    if (!c) {
      std::fprintf(stderr, "type %d missing\n", type);
      std::exit(1);
    }
    root->Contents().AddComponent(c);
    return c;
  };
  auto* values = new Values(root.get());
  root->Contents().AddComponent(values);
  // 300 primitives, each drawing its element and passing the call to the next.
  const int kinds[] = {218, 220, 219, 221, 96, 446, 447, 106, 53, 62};
  CInst* first = nullptr;
  CInst* prev = nullptr;
  for (int i = 0; i < 300; ++i) {
    const int type = onlyKind >= 0 ? kinds[onlyKind] : kinds[i % 10];
    CInst* c = add(type);
    if (prev) root->AddLink(prev, c, 0, 0);
    if (!first) first = c;
    prev = c;
    switch (type) {
      case 218: case 220: case 53:
        root->AddLink(values, c, 0, 1);
        root->AddLink(values, c, 1, 2);
        break;
      case 219: case 221: case 62:
        root->AddLink(values, c, 0, 1);
        root->AddLink(values, c, 3, 2);
        break;
      case 96:
        root->AddLink(values, c, 0, 1);
        root->AddLink(values, c, 2, 2);
        root->AddLink(values, c, 4, 3);
        break;
      case 446: case 447:
        root->AddLink(values, c, 0, 1);
        root->AddLink(values, c, 1, 3);
        root->AddLink(values, c, 2, 4);
        break;
      case 106:
        root->AddLink(values, c, 0, 1);
        root->AddLink(values, c, 5, 2);
        break;
    }
  }
  qv::Bitmap image(800, 600, qv::PixelFormat32bppARGB);
  qv::Graphics g(&image);
  g.SetSmoothingMode(qv::SmoothingModeHighQuality);
  g.SetTextRenderingHint(qv::TextRenderingHintAntiAlias);
  // Frames in turn, so that each figure sees the same load: a render with the pictures kept
  // between frames, one that keeps none (every shape new), and QPainter's. Each render road
  // pulls its own sequence of places.
  std::vector<double> warm, cold, peerTimes;
  int warmPulls = 0, coldPulls = 0;
  auto frame = [&](bool keep, int* pulls, std::vector<double>* t) {
    values->pulls = *pulls;
    qv::KeepPictures(keep);
    auto a = std::chrono::steady_clock::now();
    g.Clear(qv::Color(0xFFFFFFFFu));
    first->L2R_Draw(first->NewChangeId(), &g, 0, 0, 8.0f, 0, nullptr, nullptr);
    t->push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count());
    *pulls = values->pulls;
  };
  for (int i = 0; i < rounds; ++i) {
    frame(true, &warmPulls, &warm);
    frame(false, &coldPulls, &cold);
    QPainterPeerFrames(1, onlyKind, &peerTimes);
  }
  qv::KeepPictures(true);
  const double render = Median(warm), renderCold = Median(cold), peer = Median(peerTimes);
  // A press offered to 100 Mouse Areas; the one linked first holds a Mouse LDown, so the
  // press passes all of them.
  CInst* hub = add(224);
  for (int i = 0; i < 100; ++i) {
    CInst* area = add(65);
    root->AddLink(hub, area, 0, 0);
    root->AddLink(values, area, 6, 1);
    if (i == 0) root->AddLink(area, add(89), 0, 0);
  }
  const double press = MedianMicros(rounds * 10, [&] {
    CMouseMsg m(CMouseMsg::LeftDown, 5, 5, 8);
    hub->L2R_Mouse(hub->NewChangeId(), &m, 0);
  });
  std::printf("render 300 primitives at zoom 8 into 800x600: median %.2f ms (goal < 10 ms)\n", render / 1000.0);
  std::printf("QPainter drawing the same shapes: median %.2f ms; ratio %.2f (goal <= 1.5)\n", peer / 1000.0,
              render / peer);
  std::printf("keeping no pictures between frames: median %.2f ms; ratio %.2f\n", renderCold / 1000.0,
              renderCold / peer);
  std::printf("press through 100 Mouse Areas: median %.1f us (goal < 50 us)\n", press);
  return 0;
}
