// Wave Table (527) against numpy's FFT, and Wavetable File (445) on "vawt" files.
#include <cmath>
#include <cstring>

#include "wave_fixture.h"

using namespace wavetest;

namespace {

// Feeds point arrays and small binary files to two wave components and compares the memory they
// put out with expected samples. The expected data comes from embedded Python scripts, which write
// into a temp directory made for each test, or from arithmetic in the test. A test links value
// components to the inputs, fires a trigger, then reads the result with R2L_GetMem or looks at
// what a recorder on the outputs saw. SetUp makes the directory after the base fixture is up, and
// TearDown removes it before the base goes down.
class WaveTables : public WaveFixture {
 protected:
  void SetUp() override {
    WaveFixture::SetUp();
    dir = TempDir();
  }
  void TearDown() override {
    // With an error_code, a failed removal is ignored instead of throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir, ec);
    WaveFixture::TearDown();
  }
  // Reads a whole file as raw floats in host byte order; the script writes '<f4', so this counts
  // on a little-endian host. A missing file gives an empty vector, and a tail shorter than 4 bytes
  // is dropped.
  std::vector<float> F32(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> v(b.size() / 4);
    std::memcpy(v.data(), b.data(), v.size() * 4);
    return v;
  }
  fs::path dir;
};

TEST_F(WaveTables, BandLimitedWavesMatchNumpy) {
  // numpy: wave t of a 256-point saw keeps bins 1..t and n-t..n-1 of the spectrum.
  Python(dir, R"PY(
import sys, os
import numpy as np
d = sys.argv[1]
n = 256
saw = (np.arange(n) / n * 2 - 1).astype(np.float32) + np.float32(0.25)
saw.astype('<f4').tofile(os.path.join(d, 'saw.f32'))
X = np.fft.fft(saw.astype(np.float64))
out = []
for t in range(n // 2):
    Y = np.zeros(n, complex)
    Y[1:t + 1] = X[1:t + 1]
    if t: Y[n - t:] = X[n - t:]
    out.append(np.fft.ifft(Y).real)
np.array(out, dtype='<f4').tofile(os.path.join(d, 'table.f32'))
)PY");
  const std::vector<float> saw = F32("saw.f32"), want = F32("table.f32");
  // n / 2 = 128 waves of 256 samples lie one after another, so sample j of wave t is at t * 256 +
  // j.
  ASSERT_EQ(want.size(), 128u * 256u);
  CInst* t = Make(527);
  ASSERT_NE(t, nullptr);
  auto* pts = Value(ConnType::FloatArray);
  auto* dc = Value(ConnType::Boolean);
  Link(pts, 0, t, 0);
  Link(dc, 0, t, 2);
  Recorder* rec = Rec({ConnType::Mem, ConnType::Trigger});
  Link(t, 0, rec, 0);
  Link(t, 1, rec, 1);
  pts->fa = std::make_unique<CFloatArray>(saw);
  Trigger(t, 1);
  MemBuffer* m = t->R2L_GetMem(0, 0);
  ASSERT_NE(m, nullptr);
  // 128 waves * 256 samples * 4 bytes.
  EXPECT_EQ(m->m_size, 131072);
  EXPECT_EQ(m->m_channels, 1);
  EXPECT_EQ(rec->Inputs(), (std::vector<int>{0, 1}));
  const std::vector<float> got = Floats(m);
  for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(got[i], want[i], 2e-6) << i;
  // Wave 1 is one sine at the fundamental; wave 0 is silent, or the mean with DC.
  double mean = 0;
  // The 0.25 offset puts the mean at 0.25 - 1/256 = 0.24609375, clearly apart from the silent wave
  // 0 expected without DC.
  for (float x : saw) mean += x;
  mean /= 256;
  for (int j = 0; j < 256; ++j) ASSERT_EQ(got[size_t(j)], 0.0f);
  dc->b = true;
  rec->events.clear();
  // Setting dc->b alone rebuilds nothing in this test; the trigger on input 2, where the flag is
  // linked, does.
  Trigger(t, 2);
  EXPECT_EQ(rec->Inputs(), std::vector<int>{1});  // the same N: rewritten in place
  EXPECT_EQ(t->R2L_GetMem(0, 0), m);
  EXPECT_NEAR(Floats(m)[5], mean, 1e-6);
  // 300 points use the first 256 (a new mem only when N changes); one point: no table.
  std::vector<float> p300(300, 0.5f);
  pts->fa = std::make_unique<CFloatArray>(p300);
  Trigger(t, 1);
  // 300 rounds down to the power of two 256, so the size stays 131072.
  EXPECT_EQ(t->R2L_GetMem(0, 0)->m_size, 131072);
  pts->fa = std::make_unique<CFloatArray>(CFloatArray{1.0f});
  rec->events.clear();
  Trigger(t, 1);
  // The old table goes away, and both outputs fire so that listeners learn of it.
  EXPECT_EQ(t->R2L_GetMem(0, 0), nullptr);
  EXPECT_EQ(rec->Inputs(), (std::vector<int>{0, 1}));
  pts->fa = std::make_unique<CFloatArray>(CFloatArray{0.0f, 1.0f, 0.5f});
  Trigger(t, 1);
  ASSERT_NE(t->R2L_GetMem(0, 0), nullptr);
  // Three points round down to N = 2, which leaves 2 / 2 = 1 wave of 2 floats.
  EXPECT_EQ(t->R2L_GetMem(0, 0)->m_size, 8);
}

TEST_F(WaveTables, TwentyThousandPointsMakeTheLargestTable) {
  // The first 16384 points: 8192 waves of 16384 samples, 512 MiB beyond the first arena
  // reservation's data range.
  std::vector<float> pts(20000);
  // The period is 16384 points, so the part that is used holds exactly one cycle and has energy
  // only in the first harmonic.
  for (size_t i = 0; i < pts.size(); ++i) pts[i] = float(std::sin(2 * M_PI * double(i) / 16384.0));
  CInst* t = Make(527);
  auto* a = Value(ConnType::FloatArray);
  Link(a, 0, t, 0);
  a->fa = std::make_unique<CFloatArray>(pts);
  Trigger(t, 1);
  MemBuffer* m = t->R2L_GetMem(0, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->m_size, 536870912);
  // Read in place, without a vector of 134217728 floats.
  const float* d = static_cast<const float*>(m->m_pData);
  // Wave 1 is the sine itself; wave 8191 too (no other harmonic).
  for (size_t j : {size_t(0), size_t(4096), size_t(10000)}) {
    EXPECT_NEAR(d[16384 + j], pts[j], 1e-5) << j;
    EXPECT_NEAR(d[size_t(8191) * 16384 + j], pts[j], 1e-5) << j;
  }
  a->fa = std::make_unique<CFloatArray>(CFloatArray{});
  Trigger(t, 1);
  EXPECT_EQ(t->R2L_GetMem(0, 0), nullptr);
}

TEST_F(WaveTables, WavetableFileLoadsVawt) {
  // Each file has a 12-byte header (tag, int32 samples per wave, int16 wave count, int16 zero)
  // followed by floats i * 0.5. The bad ones have 100 floats where 131072 are promised, a negative
  // wave length, or a wrong last letter in the tag.
  Python(dir, R"PY(
import os, struct, sys
d = sys.argv[1]
def vawt(name, per, count, floats, tag=b'vawt'):
    open(os.path.join(d, name), 'wb').write(tag + struct.pack('<ihh', per, count, 0) + struct.pack('<%df' % floats, *[i * 0.5 for i in range(floats)]))
vawt('big.vawt', 2048, 64, 2048 * 64)
vawt('short.vawt', 2048, 64, 100)
vawt('neg.vawt', -4, 2, 8)
vawt('tag.vawt', 4, 2, 8, b'vawx')
)PY");
  CInst* f = Make(445);
  ASSERT_NE(f, nullptr);
  auto* path = Value(ConnType::String);
  Link(path, 0, f, 0);
  path->s = (dir / "big.vawt").string();
  Trigger(f, 1);
  MemBuffer* m = f->R2L_GetMem(0, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->m_size, 524288);
  EXPECT_EQ(m->m_channels, 0);
  EXPECT_EQ(f->R2L_GetInt(0, 1), 2048);
  EXPECT_EQ(f->R2L_GetInt(0, 2), 64);
  EXPECT_EQ(f->Output(0)->GetType(), ConnType::MemMono);
  // The last of 2048 * 64 samples shows that the data was read to its end.
  EXPECT_EQ(Floats(m)[131071], 131071 * 0.5f);
  // A rejected file leaves the loaded table in place: the output is still the same buffer. The
  // script does not write missing.vawt, so that case fails on opening.
  for (const char* bad : {"short.vawt", "neg.vawt", "tag.vawt", "missing.vawt"}) {
    path->s = (dir / bad).string();
    Trigger(f, 1);
    EXPECT_EQ(f->R2L_GetMem(0, 0), m) << bad;
  }
  // Record round trip; an empty component writes 8 zero bytes.
  const std::vector<uint8_t> rec = SaveRecord(f);
  ASSERT_EQ(rec.size(), 8u + 524288u);
  CInst* copy = Make(445);
  EXPECT_EQ(SaveRecord(copy), std::vector<uint8_t>(8, 0));
  LoadRecord(copy, std::vector<uint8_t>(8, 0));
  EXPECT_EQ(copy->R2L_GetMem(0, 0), nullptr);
  LoadRecord(copy, rec);
  EXPECT_EQ(copy->R2L_GetInt(0, 2), 64);
  EXPECT_EQ(Floats(copy->R2L_GetMem(0, 0)), Floats(m));
  std::vector<uint8_t> lie;
  // Two header values with no data behind them: the load has to throw instead of reading past the
  // record.
  Put(lie, int32_t(4));
  Put(lie, int32_t(1000));
  EXPECT_THROW(LoadRecord(Make(445), lie), SchematicLoadError);
}

}  // namespace
