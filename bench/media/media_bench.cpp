// Times the media components on synthetic pictures, each beside a peer from the same run:
// Canny and Gaussian Blur components against OpenCV's own calls, a full-HD blur with a kernel
// just under the picture's size against one just over it, the frame copy under the
// frame lock against a bare copy, Motion Detect, and the VLC component's OnAudioBuffer for
// 256 frames against copying 256 frames of two channels. Prints medians.
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "catalogue/catalogue.h"
#include "components/devices/media/mediamat.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/inst_test_util.h"
#include "core/syncevent.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "platform/msgbox.h"

namespace {

template <class F>
double MedianMicros(F&& run, int n) {
  std::vector<double> t;
  for (int i = 0; i < 3; ++i) run();
  for (int i = 0; i < n; ++i) {
    auto a = std::chrono::steady_clock::now();
    run();
    t.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count());
  }
  std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
  return t[t.size() / 2];
}

class Pictures : public CInst {
 public:
  explicit Pictures(CInstCustom* p)
      : CInst(nullptr, p, coretest::KeepSymbol(coretest::MakeSymbol(9100, {}, {ConnType::Bitmap})), 0, 0) {}
  CMatValue* R2L_GetMat(int, int) override { return &value; }
  CMatValue value;
};

class Floats : public CInst {
 public:
  explicit Floats(CInstCustom* p, float v)
      : CInst(nullptr, p, coretest::KeepSymbol(coretest::MakeSymbol(9102, {}, {ConnType::Float})), 0, 0), value(v) {}
  float R2L_GetFloat(int, int) override { return value; }
  float value;
};

class Strings : public CInst {
 public:
  explicit Strings(CInstCustom* p)
      : CInst(nullptr, p, coretest::KeepSymbol(coretest::MakeSymbol(9101, {}, {ConnType::StringArray})), 0, 0) {}
  CStringArray* R2L_GetStringArray(int, int) override { return &values; }
  CStringArray values{"--no-such-option"};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) cv::setNumThreads(std::atoi(argv[1]));  // OpenCV's worker threads (default: its own choice)
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  CSynth engine;
  std::unique_ptr<CInstCustom> root(NewRootModule(&engine));
  auto add = [&](int type) {
    CInst* c = root->CreateChildByType(&engine, root.get(), type, 2, 2);
    root->Contents().AddComponent(c);
    return c;
  };
  auto* pics = new Pictures(root.get());
  root->Contents().AddComponent(pics);
  cv::Mat pic(480, 640, CV_8UC4);
  // A camera-like picture: smooth shading with a few shapes.
  cv::randu(pic, cv::Scalar::all(0), cv::Scalar::all(255));
  cv::GaussianBlur(pic, pic, cv::Size(31, 31), 0);
  cv::circle(pic, cv::Point(450, 300), 80, cv::Scalar(30, 60, 200, 255), cv::FILLED);
  cv::rectangle(pic, cv::Rect(200, 150, 120, 120), cv::Scalar::all(255), cv::FILLED);
  pics->value.mat = pic;

  CInst* canny = add(650);
  root->AddLink(pics, canny, 0, 0);
  for (int k = 1; k <= 2; ++k) {
    auto* t = new Floats(root.get(), k == 1 ? 50.0f : 150.0f);
    root->Contents().AddComponent(t);
    root->AddLink(t, canny, 0, k);
  }
  CInst* blur = add(595);
  root->AddLink(pics, blur, 0, 0);
  for (int k = 1; k <= 2; ++k) {
    auto* size = new Floats(root.get(), 5.0f);
    root->Contents().AddComponent(size);
    root->AddLink(size, blur, 0, k);
  }
  CInst* motion = add(599);
  root->AddLink(pics, motion, 0, 0);

  cv::Mat grey, out;
  const double cannyMs = MedianMicros([&] { canny->L2R_TriggerId(canny->NewChangeId(), 0); }, 50) / 1000;
  const double cannyPeer = MedianMicros([&] {
    cv::cvtColor(pic, grey, cv::COLOR_BGR2GRAY);
    cv::Canny(grey, out, 50, 150, 3, false);
  }, 50) / 1000;
  std::printf("Canny 640x480: %.3f ms per picture (goal 5 ms); cvtColor + Canny alone %.3f ms\n", cannyMs, cannyPeer);
  const double blurMs = MedianMicros([&] { blur->L2R_TriggerId(blur->NewChangeId(), 0); }, 50) / 1000;
  const double blurPeer = MedianMicros([&] { cv::GaussianBlur(pic, out, cv::Size(5, 5), 0, 0, 4); }, 50) / 1000;
  std::printf("Gaussian Blur 640x480 (kernel 5x5): %.3f ms per picture (goal 5 ms); GaussianBlur alone %.3f ms\n",
              blurMs, blurPeer);

  // A kernel just under a full-HD picture's size against one just over it (cut to the same
  // size): the same road, so about the same cost.
  {
    cv::Mat hd(1080, 1920, CV_8UC3);
    cv::randu(hd, cv::Scalar::all(0), cv::Scalar::all(255));
    auto* hdPics = new Pictures(root.get());
    root->Contents().AddComponent(hdPics);
    hdPics->value.mat = hd;
    CInst* hdBlur = add(595);
    root->AddLink(hdPics, hdBlur, 0, 0);
    Floats* sizes[2];
    for (int k = 1; k <= 2; ++k) {
      sizes[k - 1] = new Floats(root.get(), 0.0f);
      root->Contents().AddComponent(sizes[k - 1]);
      root->AddLink(sizes[k - 1], hdBlur, 0, k);
    }
    double ms[2];
    const int kernels[2][2] = {{1919, 1079}, {1921, 1081}};
    for (int i = 0; i < 2; ++i) {
      sizes[0]->value = float(kernels[i][0]), sizes[1]->value = float(kernels[i][1]);
      ms[i] = MedianMicros([&] { hdBlur->L2R_TriggerId(hdBlur->NewChangeId(), 0); }, 3) / 1000;
    }
    std::printf("Gaussian Blur 1920x1080, kernel 1919x1079: %.0f ms; kernel 1921x1081 (cut to 1919x1079): %.0f ms "
                "(ratio %.2f, goal within 2)\n", ms[0], ms[1], ms[0] / ms[1]);
  }

  // The frame copy of a delivered picture: under the frame lock into the picture matrix.
  std::vector<uint8_t> shared(size_t(1600) * 1200 * 4, 7);
  cv::Mat matrix(1200, 1600, CV_8UC4);
  std::mutex lock;
  const double copyMs = MedianMicros([&] {
    std::lock_guard<std::mutex> g(lock);
    std::memcpy(matrix.data, shared.data(), shared.size());
  }, 100) / 1000;
  std::vector<uint8_t> plain(shared.size());
  const double copyPeer = MedianMicros([&] { std::memcpy(plain.data(), shared.data(), shared.size()); }, 100) / 1000;
  std::printf("frame delivery copy 1600x1200: %.3f ms (goal 2 ms); bare memcpy %.3f ms\n", copyMs, copyPeer);

  // A 60x60 square moving across a still picture.
  cv::Mat still = pic.clone();
  int k = 0;
  const double motionMs = MedianMicros([&] {
    cv::Mat frame = still.clone();
    cv::rectangle(frame, cv::Rect(40 + (k++ * 12) % 500, 200, 60, 60), cv::Scalar::all(255), cv::FILLED);
    pics->value.mat = frame;
    motion->L2R_TriggerId(motion->NewChangeId(), 0);
  }, 50) / 1000;
  std::printf("Motion Detect 640x480: %.3f ms per picture (goal 10 ms)\n", motionMs);

  // VLC: a start whose libvlc instance is refused still makes the ring.
  engine.m_sampleRate = 44100;
  CInst* vlc = add(657);
  auto* args = new Strings(root.get());
  root->Contents().AddComponent(args);
  root->AddLink(args, vlc, 0, 1);
  vlc->L2R_TriggerId(vlc->NewChangeId(), 2);
  auto* in = dynamic_cast<CInstAudioIn*>(vlc);
  const double bufferUs = MedianMicros([&] { in->OnAudioBuffer(512); }, 20000);
  std::vector<float> ringL(44100), ringR(44100), l(256), r(256);
  const double bufferPeer = MedianMicros([&] {
    std::memcpy(l.data(), ringL.data() + 1000, 1024);
    std::memcpy(r.data(), ringR.data() + 1000, 1024);
  }, 20000);
  std::printf("VLC OnAudioBuffer 256 frames: %.3f us (goal 5 us); copying 2 x 256 floats %.3f us\n", bufferUs,
              bufferPeer);
  root.reset();
  SyncEventQueue::Instance().Drain();
  return 0;
}
