// The mipmap builder (448): low-pass-filtered copies of a mem's single-cycle waves, some levels
// per octave between the waves' fundamental and half of 44100 Hz; all levels in one block.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "components/wave/wavecommon.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "dsp/fft.h"
#include "platform/exec/exec.h"

using namespace wave;

// The levels' samples live in the one block m_data and the mems in m_mipmaps point into it, so the
// two are exchanged and released together. m_source ties this component to the input mem as its
// reader.
class CInstMemToMipmap : public CInst, public IMemReader {
 public:
  CInstMemToMipmap(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInst(c, p, s, x, y) { AddToSynthList(); }
  ~CInstMemToMipmap() override {
    m_source.Drop();
    // Both members are emptied before the release starts, so a call that comes back in during it
    // finds no array.
    Release(std::exchange(m_mipmaps, {}), std::exchange(m_data, nullptr));
  }
  std::string GetTypeName() override { return "Mem to MemArray"; }
  std::string GetHelpText() override {
    return "Splits a Memory buffer into several memory buffers of an equal specified size";
  }
  void Init() override { Run(NewChangeId()); }
  void L2R_TriggerId(int id, int) override { Run(id); }
  void AdoptInputType(int in) override {
    if (in == 0 && Input(0) && Input(0)->GetLinkCount() == 0) Init();
  }
  void Reattach() override {
    CInst::Reattach();
    Init();
  }
  void Detach() override {
    CInst::Detach();
    m_source.Drop();
  }
  void ForgetMem(MemBuffer* mem) override {
    if (!m_source.Forget(mem)) return;
    // The levels are our own copies, but the array goes with its source (readers told).
    Release(std::exchange(m_mipmaps, {}), std::exchange(m_data, nullptr));
  }
  CMemArray* R2L_GetMemArray(int, int) override { return m_mipmaps.empty() ? nullptr : &m_mipmaps; }
  // The number of mems in the array.
  int32_t R2L_GetInt(int, int out) override { return out == 1 ? int32_t(m_mipmaps.size()) : 0; }
  std::string R2L_GetString(int, int, void*) override {
    std::string s = "n waves=" + std::to_string(m_mipmaps.size()) + "\r\nindex\tsize in bytes\r\n";
    for (size_t k = 0; k < m_mipmaps.size(); ++k) {
      s += std::to_string(k) + "\t\t";
      if (m_mipmaps[k]) s += std::to_string(m_mipmaps[k]->m_size) + "\t";
      s += "\r\n";
    }
    return s;
  }

 private:
  // The mems go first, then the block they point into.
  static void Release(const CMemArray& mems, void* data) {
    for (MemBuffer* m : mems) ReleaseMemBuffer(m, nullptr);
    if (data) ReleaseMemBuffer(nullptr, [data] { qv::exec::FreeData(data); });
  }
  // The old levels are set aside and released only after SendOut, so readers hear of the new array
  // while the old memory still exists. A failed build is sent too, as an empty array.
  void Run(int id) {
    CMemArray oldMems = std::exchange(m_mipmaps, {});
    void* oldData = std::exchange(m_data, nullptr);
    try {
      Build();
    } catch (const std::bad_alloc&) {
      // A refused allocation is a failed build: no level, the source still held.
      WaveMessage("Mem to Mipmap", "not enough memory; no level");
      Release(std::exchange(m_mipmaps, {}), std::exchange(m_data, nullptr));
    }
    SendOut(this, 0, id);
    Release(oldMems, oldData);
  }
  void Build() {
    m_source.Drop();
    MemBuffer* src = PinMem(this, 0, NewChangeId());
    if (!src) return;
    const int32_t s = PinInt(this, 1, NewChangeId());
    const float maxc = PinFloat(this, 2, NewChangeId());
    int32_t stack = PinInt(this, 4, NewChangeId());
    // Each unit of stack adds two filter stages, so the limit of 5 keeps them inside y[10] below.
    stack = stack < 0 ? 0 : stack > 5 ? 5 : stack;
    const bool temp = PinBool(this, 5, NewChangeId());
    const float mmpo = PinFloat(this, 3, NewChangeId());
    if (s <= 0) return;
    // Held from here on, whether levels come or not.
    m_source.Take(src);
    // Only whole waves count: 10000 bytes with s 256 give 9 waves of 1024 bytes, and the last 784
    // bytes are left out.
    const int64_t l = src->m_pData && src->m_size > 0 ? int64_t(src->m_size) / (int64_t(s) * 4) : 0;
    // The levels are known before anything is allocated: a size above 44100 gives none.
    const int32_t m = 44100 / s;
    // Octaves from the fundamental to 22050 Hz, times levels per octave, cut to a whole number: s
    // 256 gives m 172, a ratio near 128.2 and about 7.002 octaves, so mmpo 2 makes 14 levels. The
    // cap of 1e6 keeps the products below within 64 bits.
    int64_t levels = 0;
    if (m > 0) {
      const float ratio = 22050.0f / float(m);
      const float lg = float(std::log10(ratio) / std::log10(2.0));
      const double a = std::trunc(double(lg) * double(mmpo));
      // Not a number, or below 0: no level.
      levels = std::isfinite(a) && a > 0 ? int64_t(std::min(a, 1e6)) : 0;
    }
    if (levels == 0 || l == 0) return;
    if (!SlotCountInRange(levels * l)) {
      WaveMessage("Mem to Mipmap", std::to_string(levels) + " levels of " + std::to_string(l) +
                                       " waves are above the limit of " + std::to_string(kMaxWaveSlots) +
                                       " mems; no level");
      return;
    }
    const int64_t floats = levels * l * int64_t(s);  // 64 bits: never wraps
    m_data = AllocWaveData(size_t(floats) * 4, "Mem to Mipmap");
    if (!m_data) return;  // refused, with its own line: no level
    // With the room reserved, push_back has no need to grow, so it cannot throw and lose a mem
    // just made with new.
    m_mipmaps.reserve(size_t(levels * l));
    float* block = static_cast<float*>(m_data);
    const float* in = static_cast<const float*>(src->m_pData);
    // s is at most 44100 here, so the transform has at most 65536 points.
    int cm = 0;
    while ((int64_t(1) << cm) < s) ++cm;
    const size_t c = size_t(1) << cm;
    std::vector<double> re, im;
    if (temp) re.resize(c), im.resize(c);
    for (int64_t k = 0; k < levels; ++k) {
      float* level = block + k * l * s;
      std::memcpy(level, in, size_t(l * s) * 4);
      // Input 5 chooses the FFT for each wave; without it, one-pole low-passes run in series, and
      // with stack 0 as well every level is a plain copy.
      if (!temp && stack > 0) {
        // The cutoff halves every mmpo levels: with maxc 8000 and mmpo 2, level 2 gets 4000 Hz.
        const float fc = maxc / std::pow(2.0f, float(k) / mmpo);
        const double kk = 1.0 - std::exp(-6.28318 * double(fc) / 44100.0);
        // The filter state starts at zero for each level and carries over from one wave to the
        // next within it.
        double y[10] = {};
        for (int64_t i = 0; i < l * s; ++i) {
          double x = level[i];
          for (int st = 0; st < 2 * stack; ++st) {
            y[st] += kk * (x - y[st]);
            x = y[st];
          }
          level[i] = float(x);
        }
      }
      for (int64_t w = 0; w < l; ++w) {
        float* wave = level + w * s;
        if (temp) {
          // c may exceed s (600 samples use 1024 points) and both arrays still hold the previous
          // wave's result, so clearing them zero-pads the tail.
          std::fill(re.begin(), re.end(), 0.0);
          std::fill(im.begin(), im.end(), 0.0);
          for (int32_t j = 0; j < s; ++j) re[size_t(j)] = wave[j];
          FFTInPlace(1, cm, re.data(), im.data());
          const double ii = std::trunc((1.0 - std::pow(2.0, -(double(k) / double(mmpo) + 1.0))) * s - 1.0);
          const double bb = std::trunc((double(s) - ii + 1.0) * 0.5);
          for (double b = std::max(bb, 0.0); b < std::min(ii, double(c)); b += 1.0) re[size_t(b)] = im[size_t(b)] = 0.0;
          FFTInPlace(-1, cm, re.data(), im.data());
          for (int32_t j = 0; j < s; ++j) wave[j] = float(re[size_t(j)]);
        }
        // Wave w of level k becomes entry k * l + w: with 9 waves, wave 2 of level 3 is entry 29.
        m_mipmaps.push_back(new MemBuffer(wave, s * 4, 0));
      }
    }
  }

  CMemArray m_mipmaps;
  void* m_data = nullptr;
  MemReaderLink m_source{this};
};
QV_REGISTER_COMPONENT(CInstMemToMipmap, 448);
