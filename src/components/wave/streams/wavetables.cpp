// Wave Table (527, and 621 through the factory): a band-limited table from the points of one
// cycle, wave t holding harmonics 1..t; Wavetable File (445): a table from a "vawt" file, kept
// in the schematic's record.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/conntype.h"
#include "components/wave/streams/wavetables.h"
#include "components/wave/wavecodec.h"
#include "components/wave/wavecommon.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "dsp/fft.h"
#include "platform/archive.h"
#include "platform/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace wave;

namespace wavetables {

// Takes the points to the frequency domain once, then grows the waves one harmonic at a time. The
// result holds n / 2 waves of n samples, one after another; fewer than 2 points give an empty
// table and 0 samples per wave.
std::vector<float> BuildTable(const float* points, size_t count, bool dc, int* samplesPerWave) {
  *samplesPerWave = 0;
  // The table grows with the square of the length: 16384 points already make 8192 waves, or
  // 134217728 floats.
  if (count > 16384) count = 16384;
  if (count < 2) return {};
  int m = 0;
  while ((size_t(2) << m) <= count) ++m;
  // n is the largest power of two not above count: 100 points give m = 6, n = 64 and 32 waves,
  // made from the first 64 points.
  const size_t n = size_t(1) << m;
  const size_t waves = n / 2;
  std::vector<double> re(points, points + n), im(n, 0.0);
  FFTInPlace(1, m, re.data(), im.data());
  std::vector<float> table(waves * n);
  // Wave t is the inverse transform of bins lowest..t and n-t..n-1: the running sum of
  // wave t-1 and bins t and n-t (one pass of n per wave instead of a whole transform).
  std::vector<double> c(n), sn(n), acc(n, 0.0);
  for (size_t k = 0; k < n; ++k) {
    c[k] = std::cos(2.0 * M_PI * double(k) / double(n));
    sn[k] = std::sin(2.0 * M_PI * double(k) / double(n));
  }
  // Bin 0 is the constant part. Without dc the sum starts at zero, so wave 0 is silent; with it,
  // every wave carries the offset.
  if (dc)
    for (double& a : acc) a = re[0];
  // t stops at n / 2 - 1, so bin n / 2, which has no separate mirror bin, is left out.
  for (size_t t = 0; t < waves; ++t) {
    if (t > 0) {
      const double ar = re[t], ai = im[t], br = re[n - t], bi = im[n - t];
      for (size_t j = 0; j < n; ++j) {
        // Reduces the angle to one cycle, which a mask can do because n is a power of two: for n =
        // 8, t = 3 and j = 5, 15 becomes 7.
        const size_t k = (t * j) & (n - 1);
        // Re(X_t e^(+i th)) + Re(X_(n-t) e^(-i th)), th = 2 pi t j / n.
        acc[j] += (ar + br) * c[k] - (ai - bi) * sn[k];
      }
    }
    for (size_t j = 0; j < n; ++j) table[t * n + j] = float(acc[j]);
  }
  *samplesPerWave = int(n);
  return table;
}

}  // namespace wavetables

class CInstTableCustomUser : public CInst {
 public:
  CInstTableCustomUser(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInst(c, p, s, x, y) { AddToSynthList(); }
  // Emptying m_own before the release means the member no longer names a mem that is being
  // destroyed.
  ~CInstTableCustomUser() override { ReleaseOwned(std::exchange(m_own, {})); }
  std::string GetTypeName() override { return "Wave Table"; }
  std::string GetHelpText() override {
    return "Creates a bandlimited wavetable from an array of points defining the shape of the wave.\nThe array of "
           "points must be a power of 2 in size, if not the table is padded with zeros to the next acceptable level";
  }
  void Init() override { Build(NewChangeId()); }
  void L2R_TriggerId(int id, int in) override {
    // A change on input 0 alone builds nothing; the points are read when input 1 or 2 fires, or on
    // Init.
    if (in == 1 || in == 2) Build(id);
  }
  MemBuffer* R2L_GetMem(int, int) override { return m_own.mem; }

 private:
  void Build(int id) {
    const float* points = nullptr;
    size_t count = 0;
    CInstInput* in = Input(0);
    // A float array is preferred and a graph is the second choice. With neither, count stays 0 and
    // the table comes back empty.
    if (CFloatArray* a = in ? in->GetFloatArray(id) : nullptr) {
      points = a->data();
      count = a->size();
    } else if (CFloatBuffer* g = in ? in->GetGraph(id) : nullptr) {
      points = g->m_pData;
      count = g->m_pData && g->m_count > 0 ? size_t(g->m_count) : 0;
    }
    int n = 0;
    const bool dc = PinBool(this, 2, id);
    // Computed in private memory: a table that Wave Table Read plays changes only under the lock.
    std::vector<float> table = wavetables::BuildTable(points, count, dc, &n);
    if (table.empty()) {
      if (m_own.mem) {
        // The order matters here and below: m_own is replaced first, so whoever pulls during
        // SendOut gets the new state and can let go of the old mem, which is released last.
        const OwnedMem old = std::exchange(m_own, {});
        m_samples = 0;
        SendOut(this, 0, id);
        ReleaseOwned(old);
      }
    } else if (m_own.mem && n == m_samples) {
      // Same size, so the samples are replaced in the mem that readers already hold. Its pointer
      // does not change and output 0 is not sent.
      EngineLockGuard lock;
      std::memcpy(m_own.data, table.data(), table.size() * 4);
    } else {
      OwnedMem fresh = NewOwnedMem(table.size() * 4, 1, "Wave Table");
      if (fresh.mem) {
        std::memcpy(fresh.data, table.data(), table.size() * 4);
        const OwnedMem old = std::exchange(m_own, fresh);
        m_samples = n;
        SendOut(this, 0, id);
        ReleaseOwned(old);
      } else if (m_own.mem) {  // refused: no table
        const OwnedMem old = std::exchange(m_own, {});
        m_samples = 0;
        SendOut(this, 0, id);
        ReleaseOwned(old);
      }
    }
    // Sent after every build, also when the table was rewritten in place or could not be made.
    SendOut(this, 1, id);
  }
  OwnedMem m_own;
  int m_samples = 0;
};
QV_REGISTER_COMPONENT(CInstTableCustomUser, 527);

class CInstWavetableFileMem : public CInst {
 public:
  using CInst::CInst;
  ~CInstWavetableFileMem() override { ReleaseOwned(std::exchange(m_own, {})); }
  std::string GetTypeName() override { return "Wavetable File"; }
  MemBuffer* R2L_GetMem(int, int) override { return m_own.mem; }
  int32_t R2L_GetInt(int, int out) override { return out == 1 ? m_tableSamples : out == 2 ? m_tableCount : 0; }
  void L2R_TriggerId(int id, int in) override {
    if (in == 1) LoadFile(id);
  }
  // The record is two int32 values, samples per wave and total samples, followed by the floats. An
  // empty table writes two zeros, which LoadProperties takes as nothing to load.
  void SaveProperties(qv::CArchive& ar) override {
    if (!m_own.mem) {
      ar << int32_t(0) << int32_t(0);
      return;
    }
    ar << m_tableSamples << m_totalSamples;
    ar.Write(m_own.data, size_t(m_totalSamples) * 4);
  }
  void LoadProperties(qv::CArchive& ar, int) override {
    int32_t per = 0;
    ar >> per;
    const int32_t total = ReadCount(ar, 4, "Wavetable File");
    if (total == 0) return;
    OwnedMem fresh = NewOwnedMem(size_t(total) * 4, 0, "Wavetable File");
    if (!fresh.mem) {
      // The samples are read and dropped, so that the archive stands behind this record for
      // whatever is loaded next.
      std::vector<uint8_t> skip(static_cast<size_t>(total) * 4);
      ar.Read(skip.data(), skip.size());
      return;
    }
    ar.Read(fresh.data, size_t(total) * 4);
    m_tableSamples = per;
    // A per of 0 or less would break the division, so it counts as no waves. With 8192 samples in
    // all and 2048 per wave the count is 4.
    m_tableCount = per > 0 ? total / per : 0;
    m_totalSamples = total;
    ReleaseOwned(std::exchange(m_own, fresh));
    if (CInstOutput* o = Output(0)) o->SetGenericType(ConnType::MemMono);
  }

 private:
  void LoadFile(int id) {
    const std::string path = PinString(this, 0, id);
    const int fd = qv::OpenRegularFileForReading(qv::TextFileNativePath(path));
    if (fd < 0) return;
    OwnedMem fresh;
    int32_t per = 0, count = 0;
    const bool ok = ReadTable(fd, &fresh, &per, &count);
    ::close(fd);
    // Up to here no member has changed, so a file that cannot be read leaves the present table
    // playing.
    if (!ok) return;
    m_path = path;
    m_tableSamples = per;
    m_tableCount = count;
    m_totalSamples = int32_t(int64_t(per) * count);
    const OwnedMem old = std::exchange(m_own, fresh);
    if (CInstOutput* o = Output(0)) o->SetGenericType(ConnType::MemMono);
    // All three outputs are sent while the old mem still exists, so its readers can move to the
    // new one before it is released.
    for (int o = 0; o < 3; ++o) SendOut(this, o, id);
    ReleaseOwned(old);
  }
  // The header first (12 bytes, checked against the file's size), then the samples straight
  // into a new mem: 12 + total x 4 bytes are read, whatever follows them is not.
  static bool ReadTable(int fd, OwnedMem* fresh, int32_t* per, int32_t* count) {
    // pread may deliver less than asked, so it is repeated until n bytes have arrived. End of file
    // or an error ends the loop, and the result is then false.
    auto readAt = [fd](uint64_t at, void* to, size_t n) {
      size_t got = 0;
      while (got < n) {
        const ssize_t r = ::pread(fd, static_cast<uint8_t*>(to) + got, n - got, off_t(at + got));
        if (r <= 0) break;
        got += size_t(r);
      }
      return got == n;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 12) return false;
    uint8_t head[12];
    if (!readAt(0, head, 12)) return false;
    // VawtHeader reads the 12 header bytes and checks the promise against the file's size.
    if (!wavecodec::VawtHeader(head, size_t(st.st_size), per, count)) return false;
    const size_t bytes = size_t(*per) * size_t(*count) * 4;
    *fresh = NewOwnedMem(bytes, 0, "Wavetable File");
    if (!fresh->mem) return false;
    if (!readAt(12, fresh->data, bytes)) {
      // Hands the mem back and empties *fresh, so on failure the caller owns nothing.
      ReleaseOwned(std::exchange(*fresh, {}));
      return false;
    }
    return true;
  }
  OwnedMem m_own;
  std::string m_path;
  int32_t m_tableSamples = 0, m_tableCount = 0, m_totalSamples = 0;
};
QV_REGISTER_COMPONENT(CInstWavetableFileMem, 445);
