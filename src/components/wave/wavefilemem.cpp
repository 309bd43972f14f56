// Wave File (340) and Wave File Array (364): WAV files loaded into mems that the schematic
// keeps in its own records.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "components/wave/wavecodec.h"
#include "components/wave/wavecommon.h"
#include "core/factory.h"
#include "core/synth.h"
#include "platform/archive.h"
#include "platform/textfile.h"

using namespace wave;

// Decodes wave files into float sample mems that the components own, saves those samples in the
// schematic record, and hands the mems to other components through outputs. One class holds a
// single wave, the other a list of slots that share one channel count. A load trigger opens the
// file as chunks or, failing that, by the direct route, sizes a new mem from the source's sample
// count and decodes into it. Replacing or dropping a mem follows one order: the new state is
// stored, the outputs are sent, and then the old mem is released, so a receiver reacting to the
// send never pulls a freed one.
class CInstWaveFileMem : public CInst {
 public:
  CInstWaveFileMem(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInst(c, p, s, x, y) { AddToSynthList(); }
  ~CInstWaveFileMem() override { ReleaseOwned(std::exchange(m_own, {})); }
  std::string GetTypeName() override { return "Wave File"; }
  std::string GetHelpText() override { return "Loads and stores a wave file"; }
  void Init() override { SendOut(this, 0, NewChangeId()); }
  MemBuffer* R2L_GetMem(int, int) override { return m_own.mem; }
  int32_t R2L_GetInt(int, int out) override {
    switch (out) {
      case 1: return m_rate;
      case 2: return m_channels;
      // m_samples counts the floats of all channels together, so 88200 samples in 2 channels give
      // 44100 here. Before a load the channel count is 0 and the test avoids the division.
      case 3: return m_channels ? m_samples / m_channels : 0;
      case 4: return m_status;
      default: return 0;
    }
  }
  void L2R_TriggerId(int id, int in) override {
    if (in == 1) Load(id);
    if (in == 2) Delete(id);
  }
  void SaveProperties(qv::CArchive& ar) override {
    ar << m_rate << m_channels;
    // The count, not the rate or channels, tells the loader whether samples follow: with 0 the
    // record ends right after it.
    const int32_t n = m_own.mem ? m_samples : 0;
    ar << n;
    if (n > 0) ar.Write(m_own.data, size_t(n) * 4);
  }
  void LoadProperties(qv::CArchive& ar, int) override {
    int32_t rate = 0, channels = 0;
    ar >> rate >> channels;
    const int32_t n = ReadCount(ar, 4, "Wave File");
    if (n == 0) {
      m_status = 0;
      return;
    }
    OwnedMem fresh = NewOwnedMem(size_t(n) * 4, channels, "Wave File");
    if (!fresh.mem) {
      // The refused samples are still read, because the archive must stand at the end of this
      // record for whatever is loaded next. The rate, channels and old mem are left alone.
      std::vector<uint8_t> skip(size_t(n) * 4);
      ar.Read(skip.data(), skip.size());
      m_status = 3;
      return;
    }
    ar.Read(fresh.data, size_t(n) * 4);
    m_rate = rate;
    m_channels = channels;
    m_samples = n;
    m_status = 2;
    ReleaseOwned(std::exchange(m_own, fresh));
  }

  // The native name of the path text, a relative one joined to the engine's file folder
  // (native already: only the text converts). Empty for a name the file system cannot take.
  std::string Resolve(const std::string& path) {
    CSynth* s = GetSynth();
    return qv::SchematicNativePath(path, s ? s->GetFileFolder() : std::string());
  }

 private:
  // Status goes out on output 4: 1 while the chunk route decodes, 2 for a loaded wave, 3 when the
  // wave was read but its mem was refused. Other values come straight from the opening calls. The
  // direct route has no intermediate 1.
  void Load(int id) {
    const std::string path = Resolve(PinString(this, 0, NewChangeId()));
    WaveFile file;
    WaveFormat f;
    wavecodec::WaveSource src;
    int status = 0;
    if (file.Open(path, &f, 1) != 0) {
      status = wavecodec::OpenDirect(path, &src);
    } else {
      m_status = 1;
      SendOut(this, 4, NewChangeId());
      m_dataSize = int32_t(file.GetSize());
      status = wavecodec::OpenChunks(file, f, &src);
    }
    // Replace runs only for status 2, so a file that fails to open changes the status but leaves
    // the previous wave playable.
    if (status == 2 && !Replace(src, id)) status = 3;
    m_status = status;
    SendOut(this, 4, NewChangeId());
  }
  // Decodes the wave straight into a new mem and publishes it; false when its memory is
  // refused (the old wave stays). A wave of no samples gives a mem of 0 bytes.
  bool Replace(wavecodec::WaveSource& src, int id) {
    // The argument here and in DecodeInto below must agree, since the mem is sized by this count
    // and filled by that call.
    const uint64_t n = src.MappedCount(0);
    // The product is formed in 64 bits and tested before n is narrowed to size_t and int32_t
    // further down.
    if (n * 4 > wavecodec::kMaxWaveBytes) {
      WaveMessage("Wave File", std::to_string(n) + " samples are more than a mem holds; the wave stays as it was");
      return false;
    }
    OwnedMem fresh;
    if (n > 0) {
      fresh = NewOwnedMem(size_t(n) * 4, src.channels, "Wave File");
      if (!fresh.mem) return false;
      src.DecodeInto(0, static_cast<float*>(fresh.data));
    } else {
      // An empty wave still yields a non-null mem on output 0, with no sample address behind it,
      // which keeps it distinct from a deleted wave.
      fresh.mem = new MemBuffer(nullptr, 0, src.channels);
    }
    // The old pair is kept aside until outputs 0 to 3 have been sent; releasing it sooner would
    // leave receivers with a dangling mem during the sends.
    const OwnedMem old = std::exchange(m_own, fresh);
    m_rate = src.rate;
    m_channels = src.channels;
    m_samples = int32_t(n);
    for (int o = 0; o < 4; ++o) SendOut(this, o, id);
    ReleaseOwned(old);
    return true;
  }
  void Delete(int id) {
    const OwnedMem old = std::exchange(m_own, {});
    m_rate = m_channels = m_samples = 0;
    for (int o = 0; o < 4; ++o) SendOut(this, o, id);
    ReleaseOwned(old);
    m_status = 0;
    SendOut(this, 4, NewChangeId());
  }

  // The mem and the address of its samples, released together as a pair.
  OwnedMem m_own;
  int32_t m_dataSize = 0, m_rate = 0, m_channels = 0, m_samples = 0, m_status = 0;
};
QV_REGISTER_COMPONENT(CInstWaveFileMem, 340);

class CInstWaveFileMemArray : public CInst {
 public:
  CInstWaveFileMemArray(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInst(c, p, s, x, y) {
    AddToSynthList();
  }
  ~CInstWaveFileMemArray() override {
    for (size_t k = 0; k < m_waves.size(); ++k) ReleaseOwned({m_waves[k], m_data[k]});
  }
  std::string GetTypeName() override { return "Wave File Array"; }
  std::string GetHelpText() override {
    return "An array of wave files. Set the size of the array then load a wave into each of the slots.\nAll waves "
           "in the array must have the same number of channels. You can specify mono or stereo as an input (default "
           "stereo). Files that are loaded which do not match the required number of channels will be converted.";
  }
  void Init() override { SendOut(this, 0, NewChangeId()); }
  bool WantsLinkChangeTrigger(int) override { return false; }
  // Receivers get the address of the live list, not a copy, so later loads and resizes show
  // through the same pointer.
  CMemArray* R2L_GetMemArray(int, int) override { return &m_waves; }
  CIntArray* R2L_GetIntArray(int, int out) override { return out == 1 ? &m_rates : out == 2 ? &m_lengths : nullptr; }
  int32_t R2L_GetInt(int, int out) override { return out == 3 ? m_channels : 0; }
  std::string R2L_GetString(int, int, void*) override {
    if (m_waves.empty()) return "Empty wave array";
    std::string s = std::to_string(m_waves.size()) + " Waves\r\nindex\tbytes\tsamples\tchannels\trate\r\n";
    for (size_t k = 0; k < m_waves.size(); ++k) {
      s += std::to_string(k) + "\t\t";
      if (MemBuffer* m = m_waves[k]) {
        // Bytes to samples per channel: a mem of 8000 bytes in 2 channels gives 8000 / (2 * 4) =
        // 1000.
        const int32_t per = m_channels > 0 ? m->m_size / (m_channels * 4) : 0;
        // Four 32-bit numbers take at most 11 characters each, so with three tabs and the
        // terminator 48 bytes suffice.
        char b[64];
        std::snprintf(b, sizeof b, "%d\t%d\t%d\t%d", m->m_size, per, m_channels, m_rates[k]);
        s += b;
      } else {
        s += "<empty>";
      }
      s += "\r\n";
    }
    return s;
  }
  // Inputs 0, 3, 4 and 8 are only read as values when an action needs them; input 6 is both the
  // trigger and the value SetMono reads.
  void L2R_TriggerId(int id, int in) override {
    switch (in) {
      case 1: Resize(id); break;
      case 2: Delete(id); break;
      case 5: Load(id); break;
      case 6: SetMono(id); break;
      case 7: Clear(id); break;
      default: break;
    }
  }
  void SaveProperties(qv::CArchive& ar) override {
    const bool noSave = PinBool(this, 8, NewChangeId());
    ar << m_channels << int32_t(m_waves.size());
    for (size_t k = 0; k < m_waves.size(); ++k) {
      // With input 8 set, every slot is still written, but with zero samples, rate and length, so
      // the array comes back at its old size with empty slots.
      const int32_t n = (noSave || !m_waves[k]) ? 0 : m_waves[k]->m_size / 4;
      ar << n;
      if (n > 0) ar.Write(m_data[k], size_t(n) * 4);
      ar << (noSave ? 0 : m_rates[k]) << (noSave ? 0 : m_lengths[k]);
    }
  }
  void LoadProperties(qv::CArchive& ar, int version) override {
    std::vector<OwnedMem> old;
    for (size_t k = 0; k < m_waves.size(); ++k) old.push_back({m_waves[k], m_data[k]});
    m_waves.clear();
    m_data.clear();
    m_rates.clear();
    m_lengths.clear();
    for (const OwnedMem& o : old) ReleaseOwned(o);
    m_channels = 2;
    // Records up to version 84 carry no channel count and take the stereo default set above.
    if (version > 84) ar >> m_channels;
    // Each slot holds at least its sample count (and, from version 88, rate and length).
    const uint64_t perSlot = version >= 88 ? 12 : 4;
    const int32_t count = ReadCount(ar, perSlot, "Wave File Array");
    for (int32_t k = 0; k < count; ++k) {
      const int32_t n = ReadCount(ar, 4, "Wave File Array");
      OwnedMem m;
      if (n > 0) {
        m = NewOwnedMem(size_t(n) * 4, m_channels, "Wave File Array");
        if (m.data) {
          ar.Read(m.data, size_t(n) * 4);
        } else {
          std::vector<uint8_t> skip(size_t(n) * 4);
          ar.Read(skip.data(), skip.size());
        }
      }
      // The slot is the component's before its last fields are read: a record that ends there
      // leaves the mem owned, not lost.
      m_waves.push_back(m.mem);
      // All four lists grow by one before the next read, so they stay equally long even if it
      // throws; the destructor indexes m_data by the size of m_waves.
      m_data.push_back(m.data);
      m_rates.push_back(0);
      m_lengths.push_back(0);
      int32_t rate = 0, length = 0;
      if (version >= 88) {
        ar >> rate >> length;
      } else {
        // Older records lack the length, so it is derived: 1000 samples in 2 channels give 500.
        // Their rate stays 0.
        length = m_channels >= 1 ? n / m_channels : 0;
      }
      m_rates.back() = rate;
      m_lengths.back() = length;
    }
  }

 private:
  bool HasSlot(int32_t i) const { return i >= 0 && size_t(i) < m_waves.size(); }
  void SendLists(int id) {
    SendOut(this, 1, id);
    SendOut(this, 2, id);
  }
  // Growing adds empty slots and keeps the existing ones; shrinking from 5 to 3 releases slots 3
  // and 4. An unchanged size sends nothing.
  void Resize(int id) {
    int32_t n = PinInt(this, 0, id);
    if (n < 0) n = 0;  // a negative N counts as 0
    if (!SlotCountInRange(n)) {
      WaveMessage("Wave File Array", "N = " + std::to_string(n) + " is above the limit of " +
                                         std::to_string(kMaxWaveSlots) + " waves; the array stays as it is");
      return;
    }
    const size_t want = size_t(n);
    if (want == m_waves.size()) return;
    if (want > m_waves.size()) {
      // Room first: a refused allocation leaves the four lists as they were.
      try {
        m_waves.reserve(want);
        m_data.reserve(want);
        m_rates.reserve(want);
        m_lengths.reserve(want);
      } catch (const std::bad_alloc&) {
        WaveMessage("Wave File Array", "no memory for " + std::to_string(n) + " waves; the array stays as it is");
        return;
      }
      m_waves.resize(want, nullptr);
      m_data.resize(want, nullptr);
      m_rates.resize(want, 0);
      m_lengths.resize(want, 0);
      SendOut(this, 0, NewChangeId());
      SendLists(id);
      return;
    }
    std::vector<OwnedMem> gone;
    for (size_t k = want; k < m_waves.size(); ++k) gone.push_back({m_waves[k], m_data[k]});
    m_waves.resize(want);
    m_data.resize(want);
    SendOut(this, 0, NewChangeId());
    for (const OwnedMem& o : gone) ReleaseOwned(o);
    // These shrink last. Until then they are longer than m_waves, so an index valid there is valid
    // here too.
    m_rates.resize(want);
    m_lengths.resize(want);
    SendLists(id);
  }
  // Empties the slot without removing it, so the indices of later slots do not shift.
  void Delete(int id) {
    const int32_t i = PinInt(this, 3, id);
    if (!HasSlot(i)) return;
    const OwnedMem old{m_waves[size_t(i)], m_data[size_t(i)]};
    m_waves[size_t(i)] = nullptr;
    m_data[size_t(i)] = nullptr;
    SendOut(this, 0, NewChangeId());
    m_rates[size_t(i)] = m_lengths[size_t(i)] = 0;
    SendLists(id);
    ReleaseOwned(old);
  }
  void Load(int id) {
    const std::string path = qv::TextFileNativePath(PinString(this, 4, id));
    const int32_t i = PinInt(this, 3, id);
    WaveFile file;
    WaveFormat f;
    wavecodec::WaveSource src;
    if (file.Open(path, &f, 1) != 0) {
      // The sequential reader does not test the channel count.
      if (!HasSlot(i) || wavecodec::OpenDirect(path, &src) != 2) return;
    } else {
      if (!HasSlot(i) || f.channels > 2 || wavecodec::OpenChunks(file, f, &src) != 2) return;
    }
    // The count is for the array's channel count, not the file's, because the samples are
    // converted to it while decoding.
    const uint64_t n = src.MappedCount(m_channels);
    if (n * 4 > wavecodec::kMaxWaveBytes) {
      WaveMessage("Wave File Array", std::to_string(n) + " samples are more than a mem holds; the slot stays as it was");
      return;
    }
    OwnedMem fresh;
    // A wave of no samples leaves fresh empty, so the slot ends up without a mem but with the
    // file's rate.
    if (n > 0) {
      fresh = NewOwnedMem(size_t(n) * 4, m_channels, "Wave File Array");
      if (!fresh.mem) return;  // refused: the slot stays as it was
      src.DecodeInto(m_channels, static_cast<float*>(fresh.data));
    }
    const OwnedMem old{m_waves[size_t(i)], m_data[size_t(i)]};
    m_rates[size_t(i)] = src.rate;
    // n covers all channels: 2000 samples in a stereo array are stored as length 1000.
    m_lengths[size_t(i)] = m_channels > 0 ? int32_t(n) / m_channels : 0;
    m_waves[size_t(i)] = fresh.mem;
    m_data[size_t(i)] = fresh.data;
    SendOut(this, 0, id);
    SendLists(id);
    ReleaseOwned(old);
  }
  void SetMono(int id) {
    const bool mono = PinBool(this, 6, id);
    // A false input accepts any count other than 1 as already done, so only a mono array is
    // converted to stereo.
    if (mono ? m_channels == 1 : m_channels != 1) return;
    const int32_t to = mono ? 1 : 2;
    std::vector<OwnedMem> fresh;
    // Every slot is converted before the first one is swapped, so the array never mixes channel
    // counts. Lengths are per channel and rates do not depend on channels, so neither list is
    // touched.
    if (!ConvertSlots(m_waves, to, &fresh, "Wave File Array")) return;  // refused: nothing changes
    std::vector<OwnedMem> old;
    for (size_t k = 0; k < m_waves.size(); ++k) {
      old.push_back({m_waves[k], m_data[k]});
      m_waves[k] = fresh[k].mem;
      m_data[k] = fresh[k].data;
    }
    m_channels = to;
    SendOut(this, 0, id);
    SendOut(this, 3, id);
    for (const OwnedMem& o : old) ReleaseOwned(o);
  }
  // Empties every slot but keeps the number of slots.
  void Clear(int id) {
    std::vector<OwnedMem> old;
    for (size_t k = 0; k < m_waves.size(); ++k) old.push_back({m_waves[k], m_data[k]});
    std::fill(m_waves.begin(), m_waves.end(), nullptr);
    std::fill(m_data.begin(), m_data.end(), nullptr);
    std::fill(m_rates.begin(), m_rates.end(), 0);
    std::fill(m_lengths.begin(), m_lengths.end(), 0);
    SendOut(this, 0, NewChangeId());
    SendLists(id);
    for (const OwnedMem& o : old) ReleaseOwned(o);
  }

  CMemArray m_waves;
  // Sample addresses, parallel to m_waves: entry k of both forms the pair that ReleaseOwned takes,
  // so the two must change together.
  std::vector<void*> m_data;
  CIntArray m_rates, m_lengths;
  // One count for all slots; mems are created and lengths computed with it.
  int32_t m_channels = 2;
};
QV_REGISTER_COMPONENT(CInstWaveFileMemArray, 364);
