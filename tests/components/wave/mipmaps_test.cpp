// The mipmap builder (448): levels and mems, the one-pole stack against a float64 model, the
// temp mode against numpy's FFT, and the source's end.
#include <cmath>
#include <cstring>

#include "wave_fixture.h"

using namespace wavetest;

namespace {

// Checks the mipmap builder by wiring one component to a source and a row of value inputs,
// triggering it, and comparing the mems it gives with results computed apart. The wiring and its
// inputs are shared state of the fixture, so a test can change one value and trigger again. One
// test recomputes the filter in doubles, one ends the source while a reader holds a level, and one
// compares with waves written by a numpy script.
class Mipmaps : public WaveFixture {
 protected:
  // Input 0 takes the source and inputs 1 to 5 take the values, hence the k + 1 in the loop. Only
  // the pointer to src is kept, so the caller must keep that mem alive while the component reads
  // it.
  CInst* Builder(MemBuffer* src, int32_t size, float maxc, float mmpo, int32_t stack, bool temp) {
    source = Source();
    source->mem = src;
    CInst* b = Make(448);
    EXPECT_NE(b, nullptr);
    Link(source, 0, b, 0);
    const int types[5] = {ConnType::Int, ConnType::Float, ConnType::Float, ConnType::Int, ConnType::Boolean};
    for (int k = 0; k < 5; ++k) {
      auto* v = Value(types[k]);
      Link(v, 0, b, k + 1);
      inputs[k] = v;
    }
    inputs[0]->i = size;
    inputs[1]->f = maxc;
    inputs[2]->f = mmpo;
    inputs[3]->i = stack;
    inputs[4]->b = temp;
    return b;
  }
  MemSource* source = nullptr;
  coretest::ValueComp* inputs[5] = {};
};

std::vector<float> Waves(int l, int s) {
  std::vector<float> v(size_t(l) * s);
  for (size_t i = 0; i < v.size(); ++i) v[i] = float(((i * 7919) % 2001) / 1000.0 - 1.0);
  return v;
}

TEST_F(Mipmaps, LevelsPerOctaveAndTheFilterStack) {
  std::vector<float> src = Waves(4, 2048);
  MemBuffer mem(src.data(), int32_t(src.size() * 4), 1);
  CInst* b = Builder(&mem, 2048, 20000, 1, 2, false);
  Recorder* rec = Rec({ConnType::Trigger});
  Link(b, 0, rec, 0);
  Trigger(b, 1);
  CMemArray* a = b->R2L_GetMemArray(0, 0);
  ASSERT_NE(a, nullptr);
  // By the level formula of the numpy script below, 44100 / 2048 is 21 in whole numbers, 22050 /
  // 21 is 1050, and its base-2 logarithm, about 10.04, is cut to 10 levels; with 4 waves each that
  // makes 40 mems.
  ASSERT_EQ(a->size(), 40u);
  EXPECT_EQ(b->R2L_GetInt(0, 1), 40);
  for (MemBuffer* m : *a) {
    EXPECT_EQ(m->m_size, 8192);
    EXPECT_EQ(m->m_channels, 0);
  }
  // Level k: two one-pole sections per stage, states carried across the level's waves.
  for (int k : {0, 3, 9}) {
    // With one level per octave the cutoff halves each time: 20000 at level 0, 2500 at level 3,
    // about 39 at level 9.
    const float fc = 20000.0f / std::pow(2.0f, float(k));
    const double kk = 1.0 - std::exp(-6.28318 * double(fc) / 44100.0);
    // A stack of 2 needs four states. They sit outside the wave loop because zeroing them per wave
    // would change the first samples of waves 1 to 3.
    double y[4] = {};
    for (int w = 0; w < 4; ++w) {
      const float* got = static_cast<const float*>((*a)[size_t(k * 4 + w)]->m_pData);
      for (int j = 0; j < 2048; ++j) {
        double x = src[size_t(w) * 2048 + j];
        // Each section moves its state towards its input by the fraction kk, and the new state
        // becomes the next section's input.
        for (double& st : y) x = st += kk * (x - st);
        ASSERT_EQ(got[j], float(x)) << "level " << k << " wave " << w << " sample " << j;
      }
    }
  }
  EXPECT_EQ(b->R2L_GetString(0, 0, nullptr).rfind("n waves=40\r\nindex\tsize in bytes\r\n0\t\t8192\t\r\n", 0), 0u);
  // Two per octave: 20 levels. Size 0: no array, the trigger still sent.
  inputs[2]->f = 2;
  Trigger(b, 3);
  EXPECT_EQ(b->R2L_GetMemArray(0, 0)->size(), 80u);
  inputs[0]->i = 0;
  // Cleared so that the count below covers the size 0 run alone.
  rec->events.clear();
  Trigger(b, 1);
  EXPECT_EQ(b->R2L_GetMemArray(0, 0), nullptr);
  EXPECT_EQ(rec->events.size(), 1u);
  // Not a number of levels per octave, or a negative one: no level.
  inputs[0]->i = 2048;
  for (float bad : {NAN, -1.0f, INFINITY}) {
    inputs[2]->f = bad;
    Trigger(b, 3);
    EXPECT_EQ(b->R2L_GetMemArray(0, 0), nullptr) << bad;
  }
}

TEST_F(Mipmaps, SourceEndAndReaders) {
  auto* src = new std::vector<float>(Waves(2, 2048));
  // On the heap, so that the test can end the mem while the component is still linked to its
  // source.
  auto* mem = new MemBuffer(src->data(), int32_t(src->size() * 4), 1);
  CInst* b = Builder(mem, 2048, 20000, 1, 1, false);
  Recorder* rec = Rec({ConnType::Trigger});
  Link(b, 0, rec, 0);
  Trigger(b, 1);
  ASSERT_EQ(b->R2L_GetMemArray(0, 0)->size(), 20u);
  TestReader reader;
  // With 2 waves per level, index 5 is wave 1 of level 2.
  reader.link.Take((*b->R2L_GetMemArray(0, 0))[5]);
  rec->events.clear();
  // Cleared before the delete, so that the source no longer hands out a pointer to the deleted
  // mem.
  source->mem = nullptr;
  delete mem;
  EXPECT_EQ(b->R2L_GetMemArray(0, 0), nullptr);
  EXPECT_EQ(reader.forgets, 1);
  EXPECT_TRUE(rec->events.empty());
  delete src;
}

TEST_F(Mipmaps, TempModeClearsBinsLikeNumpy) {
  const fs::path dir = TempDir();
  Python(dir, R"PY(
import os, sys
import numpy as np
d = sys.argv[1]
s, mmpo = 256, 1.0
src = (((np.arange(s) * 7919) % 2001) / 1000.0 - 1.0).astype(np.float32)
src.astype('<f4').tofile(os.path.join(d, 'src.f32'))
out = []
k = 0
while True:
    m = 44100 // s
    levels = int(np.trunc(np.float32(np.log10(np.float32(22050 / m)) / np.log10(2.0)) * mmpo))
    if k >= levels: break
    X = np.fft.fft(src.astype(np.float64)) / s
    I = int(np.trunc((1 - 2.0 ** -(k / mmpo + 1)) * s - 1))
    B = int(np.trunc((s - I + 1) * 0.5))
    X[max(B, 0):max(I, 0)] = 0
    out.append((np.fft.ifft(X) * s).real)
    k += 1
np.array(out, dtype='<f4').tofile(os.path.join(d, 'want.f32'))
)PY");
  auto read = [&](const char* name) {
    std::ifstream in(dir / name, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
  };
  std::vector<float> src = read("src.f32"), want = read("want.f32");
  MemBuffer mem(src.data(), int32_t(src.size() * 4), 1);
  CInst* b = Builder(&mem, 256, 20000, 1, 0, true);
  Trigger(b, 5);
  CMemArray* a = b->R2L_GetMemArray(0, 0);
  ASSERT_NE(a, nullptr);
  // One wave per level: 7 mems of 256 floats against 1792 wanted values.
  ASSERT_EQ(a->size() * 256, want.size());
  for (size_t k = 0; k < a->size(); ++k)
    for (int j = 0; j < 256; ++j)
      ASSERT_NEAR(static_cast<const float*>((*a)[k]->m_pData)[j], want[k * 256 + size_t(j)], 1e-5) << k << " " << j;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
