// Memory buffer components: Mem Create (344), Mem to Integer (341), Mem to Float Array (560),
// Float Array / Int Array to Mem (457, 458), Mem to Float Array Min/Max (347) and Mem Get At
// (346, a reader of the mem it hands out).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <algorithm>
#include <string>
#include <vector>

#include "catalogue/conntype.h"
#include "components/wave/wavecommon.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "platform/archive.h"
#include "platform/exec/exec.h"

using namespace wave;

// These components turn memory buffers into arrays or numbers and back, mostly when a trigger
// arrives at an input. A trigger handler pulls what it needs through the Pin helpers, stores the
// result in a member and calls SendOut; the R2L getters then answer pulls with that stored result.
// The components that build buffers own them in m_own and hand out only a bare pointer. When they
// rebuild on a trigger, the new buffer is swapped in first, SendOut runs next and the old buffer
// is released last, so pulls made during the notification already get the new one while the old
// one still exists.
class CInstMemCreate : public CInst {
 public:
  using CInst::CInst;
  ~CInstMemCreate() override { ReleaseOwned(std::exchange(m_own, {})); }
  std::string GetTypeName() override { return "Mem Create"; }
  std::string GetHelpText() override {
    return "Creates a memory buffer of a specified size.\nThe size is specified in bytes so for storing floats the "
           "buffer must be size*4 bytes";
  }
  MemBuffer* R2L_GetMem(int, int) override { return m_own.mem; }
  // Input 1 builds a new buffer, input 2 drops the current one and input 3 re-labels its channels.
  // A change at the size input or the stereo input alone does nothing.
  void L2R_TriggerId(int id, int in) override {
    switch (in) {
      case 1: {
        const int32_t size = PinInt(this, 0, NewChangeId());
        const bool stereo = PinBool(this, 3, id);
        // Stays empty for a size below 1, so creating with size 0 drops the current buffer and
        // still notifies, unlike a refused allocation, which changes nothing.
        OwnedMem fresh;
        if (size >= 1) {
          fresh = NewOwnedMem(size_t(size), stereo ? 2 : 1, "Mem Create");
          if (!fresh.mem) return;  // refused: the old buffer stays
        }
        Replace(fresh, id);
        break;
      }
      case 2: Replace({}, id); break;
      case 3: {
        if (!m_own.mem) return;
        const bool stereo = PinBool(this, 3, id);
        MemBuffer* old = m_own.mem;
        // Only the header is replaced; data and byte size carry over. 4096 bytes of floats hold
        // 1024 mono samples, or 512 stereo frames after the switch.
        m_own.mem = new MemBuffer(m_own.data, old->m_size, stereo ? 2 : 1);
        RenewChangeId(id);
        SendOut(this, 0, id);
        ReleaseMemBuffer(old, nullptr);  // the data stays
        break;
      }
      default: break;
    }
  }
  // Layout is byte size, channel count, then the raw bytes. An empty component writes a lone 0
  // with no channel field, and LoadProperties depends on exactly this order.
  void SaveProperties(qv::CArchive& ar) override {
    if (!m_own.mem) {
      ar << int32_t(0);
      return;
    }
    ar << m_own.mem->m_size << m_own.mem->m_channels;
    ar.Write(m_own.data, size_t(m_own.mem->m_size));
  }
  void LoadProperties(qv::CArchive& ar, int fileVersion) override {
    int32_t size = 0;
    ar >> size;
    if (size < 1) return;
    int32_t channels = 1;
    // Files up to version 105 carry no channel field, so reading one there would eat the first
    // data bytes; such buffers load as mono.
    if (fileVersion > 105) ar >> channels;
    // The size comes from the file, so it is checked against the archive before any memory is
    // requested for it.
    CheckBytesLeft(ar, uint64_t(size), "Mem Create");
    OwnedMem fresh = NewOwnedMem(size_t(size), channels, "Mem Create");
    if (!fresh.mem) {
      // The bytes must be consumed even though they cannot be kept, or whatever is read next from
      // the archive would start in the middle of this data.
      std::vector<uint8_t> skip(static_cast<size_t>(size));
      ar.Read(skip.data(), skip.size());
      return;
    }
    ar.Read(fresh.data, size_t(size));
    const OwnedMem old = std::exchange(m_own, fresh);
    ReleaseOwned(old);
  }

 private:
  // Takes over ownership of fresh; passing an empty OwnedMem clears the component.
  void Replace(const OwnedMem& fresh, int id) {
    const OwnedMem old = std::exchange(m_own, fresh);
    RenewChangeId(id);
    SendOut(this, 0, id);
    ReleaseOwned(old);
  }
  OwnedMem m_own;
};
QV_REGISTER_COMPONENT(CInstMemCreate, 344);

class CInstMemToInt : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "Mem to Integer"; }
  std::string GetHelpText() override { return "Converts a Mem to Address and Size"; }
  void L2R_TriggerId(int id, int in) override {
    if (in != 0) return;
    MemBuffer* m = PinMem(this, 0, NewChangeId());
    // Without a mem the last address and size stay readable and nothing is sent.
    if (!m) return;
    // The 32-bit address is kept as a signed integer, so 0x80000000 and above read as negative
    // numbers. Both fields are set before the first SendOut, so a pull at either output sees a
    // matching pair.
    m_address = int32_t(qv::exec::Addr32(m->m_pData));
    m_size = m->m_size;
    RenewChangeId(id);
    SendOut(this, 0, id);
    SendOut(this, 1, id);
  }
  int32_t R2L_GetInt(int, int out) override { return out == 0 ? m_address : out == 1 ? m_size : 0; }

 private:
  int32_t m_address = 0, m_size = 0;
};
QV_REGISTER_COMPONENT(CInstMemToInt, 341);

class CInstMemToFloatArray : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "Mem to Float Array"; }
  std::string GetHelpText() override { return "Converts a mem buffer to an array of floats"; }
  void L2R_TriggerId(int, int) override {
    // Cleared before the mem is looked at, so a missing mem yields an empty array with count 0,
    // and that is still announced.
    m_list.clear();
    if (MemBuffer* m = PinMem(this, 0, NewChangeId())) {
      const int32_t n = MemFloatCount(m);
      m_list.resize(size_t(n));
      if (n) std::memcpy(m_list.data(), m->m_pData, size_t(n) * 4);
    }
    m_count = int32_t(m_list.size());
    SendOut(this, 0, NewChangeId());
  }
  // Every re-link converts again, linked or not.
  bool WantsLinkChangeTrigger(int) override { return false; }
  void AdoptInputType(int in) override { L2R_TriggerId(NewChangeId(), in); }
  // Hands out the member itself, so a holder of this pointer sees the contents change at the next
  // trigger.
  CFloatArray* R2L_GetFloatArray(int, int) override { return &m_list; }
  int32_t R2L_GetInt(int, int) override { return m_count; }

 private:
  CFloatArray m_list;
  int32_t m_count = 0;
};
QV_REGISTER_COMPONENT(CInstMemToFloatArray, 560);

class CInstFloatArrayToMem : public CInst {
 public:
  CInstFloatArrayToMem(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInst(c, p, s, x, y) { AddToSynthList(); }
  ~CInstFloatArrayToMem() override { ReleaseOwned(std::exchange(m_own, {})); }
  // The mode follows the type of the linked input at the moment of asking, not the component id;
  // with nothing linked it counts as float.
  bool IsInt() { return Input(0) && Input(0)->GetType() == ConnType::IntArray; }
  std::string GetTypeName() override { return IsInt() ? "Int Array to Mem" : "Float Array to Mem"; }
  std::string GetHelpText() override {
    return IsInt() ? "Converts an Int Array to a Mem which can be then read at sampling rate"
                   : "Converts a float Array to a Mem which can be then read at sampling rate";
  }
  void Init() override { L2R_TriggerId(NewChangeId(), 0); }
  MemBuffer* R2L_GetMem(int, int) override { return m_own.mem; }
  void L2R_TriggerId(int id, int) override {
    size_t n = 0;
    CFloatArray* fa = nullptr;
    CIntArray* ia = nullptr;
    if (IsInt()) {
      ia = PinIntArray(this, 0, id);
      n = ia ? ia->size() : 0;
    } else {
      fa = PinFloatArray(this, 0, id);
      n = fa ? fa->size() : 0;
    }
    // An empty or missing array keeps the previous mem and sends nothing.
    if (n < 1) return;
    OwnedMem fresh = NewOwnedMem(n * 4, 1, GetTypeName().c_str());
    if (!fresh.mem) return;
    float* d = static_cast<float*>(fresh.data);
    // With n at least 1, a null fa means ia is set. Integers are converted by value, so those
    // beyond 24 bits may round: 16777217 becomes 16777216.
    if (fa)
      std::memcpy(d, fa->data(), n * 4);
    else
      for (size_t k = 0; k < n; ++k) d[k] = float((*ia)[k]);
    const OwnedMem old = std::exchange(m_own, fresh);
    RenewChangeId(id);
    SendOut(this, 0, id);
    ReleaseOwned(old);
  }

 private:
  OwnedMem m_own;
};
QV_REGISTER_COMPONENT(CInstFloatArrayToMem, 457, 458);

class CInstMemStereoToFloatArray : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "Mem to Float Array Min/Max"; }
  std::string GetHelpText() override {
    return "Converts a buffer to arrays of floats by finding the min and max values over groups of samples.\nThe "
           "size of each group of samples is defined by the Step input.\nIf the Mem contains mono data then the "
           "left and right arrays will return the same data";
  }
  void L2R_TriggerId(int, int in) override {
    if (in == 0 || in == 1) Run();
  }
  bool WantsLinkChangeTrigger(int) override { return false; }
  void AdoptInputType(int in) override { L2R_TriggerId(NewChangeId(), in); }
  // Outputs 0 to 3 are left min, left max, right min and right max; output 4 gives the group count
  // through R2L_GetInt.
  CFloatArray* R2L_GetFloatArray(int, int out) override { return out >= 0 && out < 4 ? &m_lists[out] : nullptr; }
  int32_t R2L_GetInt(int, int out) override { return out == 4 ? m_groups : 0; }

 private:
  void Run() {
    // Emptied first, so a missing mem or a step below 1 ends with empty lists and a count of 0,
    // still sent to all five outputs.
    for (auto& l : m_lists) l.clear();
    MemBuffer* m = PinMem(this, 0, NewChangeId());
    const int32_t step = m ? PinInt(this, 1, NewChangeId()) : 0;
    const int32_t floats = MemFloatCount(m);
    if (m && step >= 1 && floats > 0) {
      const bool mono = m->m_channels == 1;
      // Counted in frames: stereo data interleaves left and right, so a frame takes two floats.
      const int32_t n = mono ? floats : floats / 2;
      // A mem without a whole frame gives no groups (0 / 0 otherwise).
      if (n > 0) {
        // A step longer than the data becomes one group over all of it.
        const int32_t g = std::min(step, n);
        // Rounded up for a short last group: 10 frames with step 4 give 2.5, so 3 groups, closed
        // at frames 3, 7 and 9.
        const size_t groups = size_t(std::ceil(float(n) / float(g)));
        for (auto& l : m_lists) l.assign(groups, 0.0f);
        const float* d = MemFloats(m);
        float lmin = 0, lmax = 0, rmin = 0, rmax = 0;
        size_t group = 0;
        for (int32_t i = 0; i < n; ++i) {
          const float l = mono ? d[i] : d[2 * size_t(i)];
          const float r = mono ? d[i] : d[2 * size_t(i) + 1];
          // Seeds the extremes with the group's first sample; starting from 0 would give a false
          // minimum for data that stays above zero.
          if (i % g == 0) lmin = lmax = l, rmin = rmax = r;
          if (l < lmin) lmin = l;
          if (l > lmax) lmax = l;
          if (r < rmin) rmin = r;
          if (r > rmax) rmax = r;
          if (i % g == g - 1 || i == n - 1) {
            // The float division can come out too low for large counts: 16777217 frames with step
            // 1 estimate 16777216 groups, and the last one needs this growth.
            for (auto& lst : m_lists)
              if (group >= lst.size()) lst.resize(group + 1, 0.0f);
            m_lists[0][group] = lmin;
            m_lists[1][group] = lmax;
            m_lists[2][group] = rmin;
            m_lists[3][group] = rmax;
            ++group;
          }
        }
      }
    }
    m_groups = int32_t(m_lists[0].size());
    for (int o = 0; o < 5; ++o) SendOut(this, o, NewChangeId());
  }
  CFloatArray m_lists[4];
  int32_t m_groups = 0;
};
QV_REGISTER_COMPONENT(CInstMemStereoToFloatArray, 347);

// Holds the element it hands out as a reader, so a mem that dies unannounced is never used.
class CInstMemGetAt : public CInst, public IMemReader {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "Mem Get At"; }
  std::string GetHelpText() override { return "Extracts a memory from an array of memories"; }
  void L2R_TriggerId(int, int in) override {
    // A new index alone does not select again; it takes effect at the next trigger on input 0 or
    // 2.
    if (in != 0 && in != 2) return;
    CMemArray* a = PinMemArray(this, 0, NewChangeId());
    const int32_t index = PinInt(this, 1, NewChangeId());
    MemBuffer* m = nullptr;
    // A negative or too large index leaves m null, which replaces the earlier element and is
    // announced like any other result.
    if (a && index >= 0 && size_t(index) < a->size()) m = (*a)[size_t(index)];
    m_link.Take(m);
    SendOut(this, 0, NewChangeId());
    SendOut(this, 1, NewChangeId());
  }
  MemBuffer* R2L_GetMem(int, int) override { return m_link.Mem(); }
  void ForgetMem(MemBuffer* mem) override { m_link.Forget(mem); }
  // The link is dropped before the base class detaches.
  void Detach() override {
    m_link.Drop();
    CInst::Detach();
  }

 private:
  MemReaderLink m_link{this};
};
QV_REGISTER_COMPONENT(CInstMemGetAt, 346);

// ReadB (378): the byte at an index of a mem, pulled; a trigger at any input is passed on.
class CInstMemReadByte : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "ReadB"; }
  std::string GetHelpText() override { return "Reads a byte from memory"; }
  // Reads afresh on each pull and caches nothing. Valid bytes are 0 to 255, so -9999 (no mem, or
  // another output) and 9999 (index out of range) cannot be mistaken for data.
  int32_t R2L_GetInt(int, int out) override {
    if (out != 0) return -9999;
    const int32_t index = PinInt(this, 1, NewChangeId());
    MemBuffer* m = PinMem(this, 0, NewChangeId());
    if (!m || !m->m_pData) return -9999;
    if (index < 0 || index >= m->m_size) return 9999;
    return static_cast<const uint8_t*>(m->m_pData)[index];
  }
  void L2R_TriggerId(int id, int) override { SendOut(this, 0, id); }
};
QV_REGISTER_COMPONENT(CInstMemReadByte, 378);

// WriteB (380): a trigger at input 3 writes the low 8 bits of Byte at Index.
class CInstMemWriteByte : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "WriteB"; }
  // Writes in place into the linked mem and sends nothing, so readers see the new byte only when
  // they next read.
  void L2R_TriggerId(int, int in) override {
    if (in != 3) return;
    MemBuffer* m = PinMem(this, 0, NewChangeId());
    const int32_t index = PinInt(this, 1, NewChangeId());
    const int32_t value = PinInt(this, 2, NewChangeId());
    if (!m || !m->m_pData || index < 0 || index >= m->m_size) return;
    // Values wrap to a byte: 256 stores 0 and -1 stores 255.
    static_cast<uint8_t*>(m->m_pData)[index] = uint8_t(value & 0xFF);
  }
};
QV_REGISTER_COMPONENT(CInstMemWriteByte, 380);

// Int Array to Int Mem (490): the integers as 32-bit words, for Wave Read Int.
class CInstIntArrayToMem : public CInst {
 public:
  CInstIntArrayToMem(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInst(c, p, s, x, y) { AddToSynthList(); }
  ~CInstIntArrayToMem() override { ReleaseOwned(std::exchange(m_own, {})); }
  std::string GetTypeName() override { return "Int Array to Int Mem"; }
  std::string GetHelpText() override {
    return "Converts an Int Array to a Mem (consisting of ints) which can be then read at sampling rate";
  }
  void Init() override { L2R_TriggerId(NewChangeId(), 0); }
  MemBuffer* R2L_GetMem(int, int) override { return m_own.mem; }
  void L2R_TriggerId(int id, int) override {
    CIntArray* a = PinIntArray(this, 0, id);
    // An empty or missing array leaves the previous mem in use, without a notification.
    if (!a || a->empty()) return;
    OwnedMem fresh = NewOwnedMem(a->size() * 4, 1, "Int Array to Int Mem");
    if (!fresh.mem) return;
    // Copies the bit patterns unchanged, so every integer stays exact, but the result makes sense
    // only to a reader that treats the words as integers, not floats.
    std::memcpy(fresh.data, a->data(), a->size() * 4);
    const OwnedMem old = std::exchange(m_own, fresh);
    RenewChangeId(id);
    SendOut(this, 0, id);
    ReleaseOwned(old);
  }

 private:
  OwnedMem m_own;
};
QV_REGISTER_COMPONENT(CInstIntArrayToMem, 490);
