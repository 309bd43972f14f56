// Memory arrays: Mem to MemArray (362, parts of one mem), GetAt (361) and Wave Array Set
// (537, copies of mems set slot by slot).
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "components/wave/wavecommon.h"
#include "core/factory.h"
#include "platform/archive.h"

using namespace wave;

// The splitter: parts that point into the source's memory, each a mem of its own (channels 0).
class CInstMemToMemArray : public CInst, public IMemReader {
 public:
  CInstMemToMemArray(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInst(c, p, s, x, y) { AddToSynthList(); }
  ~CInstMemToMemArray() override {
    // Lets go of the source before the parts that point into it are destroyed.
    m_source.Drop();
    DestroyParts(std::exchange(m_parts, {}));
  }
  std::string GetTypeName() override { return "Mem to MemArray"; }
  std::string GetHelpText() override {
    return "Splits a Memory buffer into several memory buffers of an equal specified size";
  }
  // Readers see null, not an empty list, when there are no parts. The list and its parts stay
  // owned by this component.
  CMemArray* R2L_GetMemArray(int, int) override { return m_parts.empty() ? nullptr : &m_parts; }
  std::string R2L_GetString(int, int, void*) override {
    std::string s = "n waves=" + std::to_string(m_parts.size()) + "\r\nindex\tsize in bytes\r\n";
    for (size_t k = 0; k < m_parts.size(); ++k) {
      s += std::to_string(k) + "\t\t";
      if (m_parts[k]) s += std::to_string(m_parts[k]->m_size) + "\t";
      s += "\r\n";
    }
    return s;
  }
  void L2R_TriggerId(int id, int) override {
    RenewChangeId(id);
    Run(id);
  }
  void Init() override { Run(NewChangeId()); }
  void Detach() override {
    CInst::Detach();
    // Leaves the source and, as when it goes away, destroys the parts that point into it.
    m_source.Drop();
    // The member is emptied before the parts are destroyed, so a pull made meanwhile finds no
    // half-destroyed list.
    DestroyParts(std::exchange(m_parts, {}));
  }
  // Detach threw the parts away, so they are built again from the current inputs.
  void Reattach() override {
    CInst::Reattach();
    Init();
  }
  void ForgetMem(MemBuffer* mem) override {
    // A mem other than the held source changes nothing here.
    if (!m_source.Forget(mem)) return;
    // The parts point into the dying source: they go with it (their readers forget them).
    DestroyParts(std::exchange(m_parts, {}));
  }

 private:
  static void DestroyParts(const CMemArray& parts) {
    for (MemBuffer* m : parts) ReleaseMemBuffer(m, nullptr);  // the data is the source's
  }
  // Rebuilds all parts from the current source and size, then announces them. The previous parts
  // are set aside and outlive the send, so readers can move to the new list before the old mems
  // go.
  void Run(int id) {
    CMemArray aside = std::exchange(m_parts, {});
    m_source.Drop();
    MemBuffer* src = PinMem(this, 0, id);
    if (src) {
      const int64_t bytes = int64_t(PinInt(this, 1, id)) * 4;  // 64 bits: k x 4 never wraps
      // A size of 0 or below, or a source without data, gives no parts; the source is still taken
      // and the trigger still sent.
      if (bytes >= 1 && src->m_pData) {
        // Whole parts only: a source of 100 bytes with a size of 8 (32 bytes) gives 3 parts, and
        // the last 4 bytes belong to none. If count is at least 1, bytes is no larger than m_size
        // and fits the int32 cast below.
        const int64_t count = src->m_size / bytes;
        if (!SlotCountInRange(count)) {
          WaveMessage("Mem to MemArray", std::to_string(count) + " parts are above the limit of " +
                                             std::to_string(kMaxWaveSlots) + "; no part is made");
        } else {
          try {
            // With the room reserved, push_back cannot throw, so a part just created cannot be
            // lost between new and the list.
            m_parts.reserve(size_t(count));
            for (int64_t j = 0; j < count; ++j)
              m_parts.push_back(new MemBuffer(static_cast<uint8_t*>(src->m_pData) + j * bytes, int32_t(bytes), 0));
          } catch (const std::bad_alloc&) {
            WaveMessage("Mem to MemArray", "no memory for " + std::to_string(count) + " parts; no part is made");
            // Parts made before the failure are removed as well, so the result is all or none.
            DestroyParts(std::exchange(m_parts, {}));
          }
        }
      }
      m_source.Take(src);
    }
    SendOut(this, 0, id);
    DestroyParts(aside);
  }
  CMemArray m_parts;
  // The hold on the source mem; while parts exist, their data pointers depend on it.
  MemReaderLink m_source{this};
};
QV_REGISTER_COMPONENT(CInstMemToMemArray, 362);

// Stores nothing: each read pulls the array and the index again, and the mem it hands out remains
// the array owner's.
class CInstMemArrayGetAt : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "GetAt"; }
  std::string GetHelpText() override { return "Gets a memory buffer from an array of memory buffers"; }
  MemBuffer* R2L_GetMem(int id, int) override {
    CMemArray* a = PinMemArray(this, 0, id);
    const int32_t i = PinInt(this, 1, id);
    // A missing array, or an index below 0 or past the end, reads as null.
    return a && i >= 0 && size_t(i) < a->size() ? (*a)[size_t(i)] : nullptr;
  }
  void L2R_TriggerId(int id, int) override { SendOut(this, 0, id); }
};
QV_REGISTER_COMPONENT(CInstMemArrayGetAt, 361);

// Owns an array of wave copies. Input 1 resizes it, 2 empties a slot, 5 copies a wave into a slot
// and 6 switches between mono and stereo. Output 0 announces the waves, 1 their lengths and 2 the
// channel count. Replaced mems are released only after the array has been announced, so readers
// can let go of them first.
class CInstMemArraySetAt : public CInst {
 public:
  CInstMemArraySetAt(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInst(c, p, s, x, y) { AddToSynthList(); }
  ~CInstMemArraySetAt() override {
    for (size_t k = 0; k < m_waves.size(); ++k) ReleaseOwned({m_waves[k], m_data[k]});
  }
  std::string GetTypeName() override { return "Wave Array Set"; }
  std::string GetHelpText() override {
    return "Allows you to create a wave array by setting the wave at a particular index";
  }
  void Init() override { SendOut(this, 0, NewChangeId()); }
  bool WantsLinkChangeTrigger(int) override { return false; }
  // Hands out the live list itself, even when empty; empty slots are null entries.
  CMemArray* R2L_GetMemArray(int, int) override { return &m_waves; }
  CIntArray* R2L_GetIntArray(int, int out) override { return out == 1 ? &m_lengths : nullptr; }
  int32_t R2L_GetInt(int, int out) override { return out == 2 ? m_channels : 0; }
  std::string R2L_GetString(int, int, void*) override {
    if (m_waves.empty()) return "Empty wave array";
    std::string s = std::to_string(m_waves.size()) + " Waves\r\nindex\tbytes\tsamples\tchannels\r\n";
    for (size_t k = 0; k < m_waves.size(); ++k) {
      s += std::to_string(k) + "\t\t";
      if (MemBuffer* m = m_waves[k]) {
        char b[48];
        // A loaded channel count may be 0, so the division is guarded. 800 bytes in 2 channels
        // show as 100 samples.
        std::snprintf(b, sizeof b, "%d\t%d\t%d", m->m_size, m_channels > 0 ? m->m_size / (m_channels * 4) : 0,
                      m_channels);
        s += b;
      } else {
        s += "<empty>";
      }
      s += "\r\n";
    }
    return s;
  }
  void L2R_TriggerId(int id, int in) override {
    switch (in) {
      case 1: Resize(id); break;
      case 2: Delete(id); break;
      case 5: Add(id); break;
      case 6: SetMono(id); break;
      default: break;
    }
  }
  void SaveProperties(qv::CArchive& ar) override {
    ar << m_channels << int32_t(m_waves.size());
    for (size_t k = 0; k < m_waves.size(); ++k) {
      // The count is in floats, not bytes. An empty slot writes 0 and then its length, so each
      // slot takes at least 8 bytes.
      const int32_t n = m_waves[k] ? m_waves[k]->m_size / 4 : 0;
      ar << n;
      if (n > 0) ar.Write(m_data[k], size_t(n) * 4);
      ar << m_lengths[k];
    }
  }
  void LoadProperties(qv::CArchive& ar, int version) override {
    for (size_t k = 0; k < m_waves.size(); ++k) ReleaseOwned({m_waves[k], m_data[k]});
    m_waves.clear();
    m_data.clear();
    m_lengths.clear();
    m_channels = 2;
    if (version > 84) ar >> m_channels;
    // The smallest slot is a float count plus a length from version 88 on, and a float count alone
    // before that. This size lets a damaged count be rejected before slots are made.
    const int32_t count = ReadCount(ar, version >= 88 ? 8 : 4, "Wave Array Set");
    for (int32_t k = 0; k < count; ++k) {
      const int32_t n = ReadCount(ar, 4, "Wave Array Set");
      OwnedMem m;
      if (n > 0) {
        m = NewOwnedMem(size_t(n) * 4, m_channels, "Wave Array Set");
        if (m.data) {
          ar.Read(m.data, size_t(n) * 4);
        } else {
          // The samples must be read even when their mem was refused, or the next fields would
          // start at the wrong place. The slot is then empty but keeps its length.
          std::vector<uint8_t> skip(static_cast<size_t>(n) * 4);
          ar.Read(skip.data(), skip.size());
        }
      }
      // The slot is the component's before its last field is read: a record that ends there
      // leaves the mem owned, not lost.
      m_waves.push_back(m.mem);
      m_data.push_back(m.data);
      m_lengths.push_back(0);
      int32_t length = 0;
      if (version >= 88) ar >> length;
      else length = m_channels >= 1 ? n / m_channels : 0;
      m_lengths.back() = length;
    }
  }

 private:
  bool HasSlot(int32_t i) const { return i >= 0 && size_t(i) < m_waves.size(); }
  void Resize(int id) {
    int32_t n = PinInt(this, 0, id);
    if (n < 0) n = 0;  // a negative N counts as 0
    // Checked before any list is touched, so a refused size changes nothing and sends nothing.
    if (!SlotCountInRange(n)) {
      WaveMessage("Wave Array Set", "N = " + std::to_string(n) + " is above the limit of " +
                                        std::to_string(kMaxWaveSlots) + " waves; the array stays as it is");
      return;
    }
    const size_t want = size_t(n);
    if (want == m_waves.size()) return;
    // Room first: a refused allocation leaves the three lists as they were.
    try {
      // After these three calls the resizes below need no new memory and cannot leave the lists at
      // different sizes.
      m_waves.reserve(want);
      m_data.reserve(want);
      m_lengths.reserve(want);
    } catch (const std::bad_alloc&) {
      WaveMessage("Wave Array Set", "no memory for " + std::to_string(n) + " waves; the array stays as it is");
      return;
    }
    std::vector<OwnedMem> gone;
    // Mems cut off by shrinking are collected here and released after the send. Growing from 3 to
    // 5 collects none and adds two empty slots.
    for (size_t k = want; k < m_waves.size(); ++k) gone.push_back({m_waves[k], m_data[k]});
    m_waves.resize(want, nullptr);
    m_data.resize(want, nullptr);
    SendOut(this, 0, NewChangeId());
    for (const OwnedMem& o : gone) ReleaseOwned(o);
    m_lengths.resize(want, 0);
    RenewChangeId(id);
    SendOut(this, 1, id);
  }
  // Empties the slot but keeps it, so the indices of the other waves do not shift.
  void Delete(int id) {
    const int32_t i = PinInt(this, 3, id);
    if (!HasSlot(i)) return;
    const OwnedMem old{m_waves[size_t(i)], m_data[size_t(i)]};
    m_waves[size_t(i)] = nullptr;
    m_data[size_t(i)] = nullptr;
    SendOut(this, 0, NewChangeId());
    m_lengths[size_t(i)] = 0;
    RenewChangeId(id);
    SendOut(this, 1, id);
    ReleaseOwned(old);
  }
  // Copies the wave on input 4 into the slot given by input 3, converted to the array's channel
  // count. The copy is complete before the slot changes, so a missing wave, a bad index or refused
  // memory leaves the slot as it was.
  void Add(int id) {
    MemBuffer* w = PinMem(this, 4, NewChangeId());
    if (!w) return;
    const int32_t i = PinInt(this, 3, id);
    if (!HasSlot(i)) return;
    const float* s = MemFloats(w);
    const size_t n = size_t(MemFloatCount(w));
    std::vector<float> v;
    if (w->m_channels == 2 && m_channels == 1) {
      v.resize(n / 2);
      // Each stereo pair becomes its average: 0.2 and 0.4 give 0.3. A last unpaired float is
      // dropped by n / 2.
      for (size_t j = 0; j < v.size(); ++j) v[j] = (s[2 * j + 1] + s[2 * j]) * 0.5f;
    } else if (w->m_channels == 1 && m_channels == 2) {
      v.resize(n * 2);
      // Each mono sample is written to both channels, so n floats become 2n.
      for (size_t j = 0; j < n; ++j) v[2 * j] = v[2 * j + 1] = s[j];
    } else {
      v.assign(s, s + n);
    }
    OwnedMem fresh = NewOwnedMem(v.size() * 4, m_channels, "Wave Array Set");
    // An empty wave is not a refusal: it goes on and replaces what the slot held.
    if (!v.empty() && !fresh.mem) return;  // refused: the slot stays
    if (fresh.data) std::memcpy(fresh.data, v.data(), v.size() * 4);
    const OwnedMem old{m_waves[size_t(i)], m_data[size_t(i)]};
    m_waves[size_t(i)] = fresh.mem;
    m_data[size_t(i)] = fresh.data;
    // Length is per channel: 1000 floats in 2 channels give 500.
    m_lengths[size_t(i)] = m_channels > 0 ? int32_t(v.size()) / m_channels : 0;
    RenewChangeId(id);
    SendOut(this, 0, id);
    SendOut(this, 1, id);
    ReleaseOwned(old);
  }
  void SetMono(int id) {
    const bool mono = PinBool(this, 6, id);
    // Already in the wanted mode means no work and no triggers; any channel count other than 1
    // passes for stereo.
    if (mono ? m_channels == 1 : m_channels != 1) return;
    const int32_t to = mono ? 1 : 2;
    std::vector<OwnedMem> fresh;
    // All slots are converted before the first is swapped, so a failure leaves the array in its
    // old format throughout.
    if (!ConvertSlots(m_waves, to, &fresh, "Wave Array Set")) return;
    std::vector<OwnedMem> old;
    for (size_t k = 0; k < m_waves.size(); ++k) {
      old.push_back({m_waves[k], m_data[k]});
      m_waves[k] = fresh[k].mem;
      m_data[k] = fresh[k].data;
    }
    // Set before the sends, so that readers see the new count together with the new mems.
    m_channels = to;
    RenewChangeId(id);
    SendOut(this, 0, id);
    SendOut(this, 2, id);
    for (const OwnedMem& o : old) ReleaseOwned(o);
  }

  // m_waves, m_data and m_lengths run in parallel: index k in each describes the same slot, and
  // changes to the slot count must reach all three. m_data keeps the data pointer that is released
  // together with the mem.
  CMemArray m_waves;
  std::vector<void*> m_data;
  CIntArray m_lengths;
  int32_t m_channels = 2;
};
QV_REGISTER_COMPONENT(CInstMemArraySetAt, 537);
