// Variables of compiled code: references, text forms, records.
#include "compiler/var.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/time.h>

#include "compiler/crand.h"
#include "compiler/wavetables.h"
#include "platform/archive.h"

namespace {
// Implements the variable classes: reference bookkeeping, initial values, dump and source text,
// and archive records. A reference is spread over three parallel vectors, so one index must mean
// the same reference in all of them. Store writes the kind byte, the name and the value or count,
// then StoreRefs adds the address and references. LoadVarRecord consumes the kind byte, creates
// the matching object and lets its Load read the rest in that same order.
std::string Fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// The first pass formats into the stack buffer and learns the full length. Up to 511 characters
// are returned from there; longer text is formatted again into a string of the exact size, with
// one extra byte for the terminator that the final resize drops.
std::string Fmt(const char* f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  int n = std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  if (n < 0) return std::string();
  if (size_t(n) < sizeof buf) return std::string(buf, size_t(n));
  std::string s(size_t(n) + 1, '\0');
  // The first vsnprintf used up the argument list, so it has to be started again.
  va_start(ap, f);
  std::vsnprintf(s.data(), s.size(), f, ap);
  va_end(ap);
  s.resize(size_t(n));
  return s;
}

// Reports bad record contents with the same exception type that Load throws on truncated input, so
// one handler covers both.
[[noreturn]] void Damaged(const std::string& what) {
  throw qv::CArchiveException(qv::CArchiveException::badSchema, what);
}
}  // namespace

// Addend and stage keep only their low 16 bits. All three vectors must grow together.
void CVar::AddReference(int offset, int addend, int stage) {
  m_refOffsets.push_back(static_cast<uint32_t>(offset));
  m_refAddends.push_back(static_cast<uint16_t>(addend));
  m_refStages.push_back(static_cast<uint16_t>(stage));
}

// "1:52:2" becomes v = {1, 52, 2}, that is stage 1, offset 52, addend 2. Fields missing at the end
// stay 0, so "3:8" has addend 0; text after a third colon is ignored.
void CVar::AddReferenceFromText(const std::string& text) {
  int v[3] = {0, 0, 0};
  size_t start = 0;
  for (int k = 0; k < 3; ++k) {
    size_t colon = text.find(':', start);
    v[k] = std::atoi(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start).c_str());
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // The text puts the stage first, while AddReference takes it last.
  AddReference(v[1], v[2], v[0]);
}

void CVar::ClearReferences() {
  m_refOffsets.clear();
  m_refAddends.clear();
  m_refStages.clear();
}

// A reference at stage 1, offset 52 gives "  1.52," and a line end. The addend is not shown.
std::string CVar::RefsText() const {
  if (m_refOffsets.empty()) return std::string();
  std::string s = "  ";
  for (size_t i = 0; i < m_refOffsets.size(); ++i) s += Fmt("%d.%d,", m_refStages[i], int(m_refOffsets[i]));
  return s + "\r\n";
}

std::string CVar::GetString() const { return "CVar::GetString\r\n"; }
std::string CVar::GetSourceLine() const { return std::string(); }
void CVar::Store(qv::CArchive&) const {}
void CVar::Load(qv::CArchive&, int) {}

void CVar::StoreRefs(qv::CArchive& ar) const {
  // The record holds the address, then the references; counts above 32767 cannot be read
  // back (the reader compares them as signed 16-bit values), so at most 32767 are written.
  ar << static_cast<int32_t>(m_address);
  size_t n = m_refOffsets.size() > 32767 ? 32767 : m_refOffsets.size();
  ar << static_cast<uint16_t>(n);
  for (size_t i = 0; i < n; ++i) {
    ar << static_cast<uint32_t>(m_refOffsets[i]);
    ar << static_cast<uint8_t>(m_refStages[i]);
    // The record has one byte for the addend, so larger values are clamped: 300 is written as 255,
    // not wrapped to 44.
    ar << static_cast<uint8_t>(m_refAddends[i] > 255 ? 255 : m_refAddends[i]);
  }
}

// Replaces the references already held, so loading into a used variable does not append to them.
void CVar::LoadRefs(qv::CArchive& ar, int version) {
  int32_t addr;
  ar >> addr;
  m_address = addr;
  int16_t n;
  ar >> n;
  ClearReferences();
  // The count is a signed 16-bit value: stored bytes FF FF read as -1 and end the load here.
  if (n < 0) Damaged("CVar::Load> reference count " + std::to_string(n) + " of variable " + m_name);
  for (int i = 0; i < n; ++i) {
    uint32_t off;
    // Records before version 39 hold signed 16-bit offsets, later ones 32-bit. Reading the wrong
    // width would shift every field that follows.
    if (version < 39) {
      int16_t o16;
      ar >> o16;
      off = static_cast<uint32_t>(static_cast<int32_t>(o16));
    } else {
      ar >> off;
    }
    uint8_t stage, addend;
    ar >> stage >> addend;
    AddReference(static_cast<int>(off), addend, stage);
  }
}

// Leaves out name and kind, which the constructor called in each Clone has already set.
void CVar::CopyBaseTo(CVar& o) const {
  o.m_refOffsets = m_refOffsets;
  o.m_refAddends = m_refAddends;
  o.m_refStages = m_refStages;
  o.m_address = m_address;
}

// --- float -----------------------------------------------------------------------------
std::string CVarFloat::GetString() const { return Fmt("%s=%f\r\n", m_name.c_str(), double(m_value)) + RefsText(); }
void CVarFloat::GetValue(void* d) const { std::memcpy(d, &m_value, 4); }
void CVarFloat::Store(qv::CArchive& ar) const {
  ar << uint8_t(kVarFloat) << m_name << m_value;
  StoreRefs(ar);
}
void CVarFloat::Load(qv::CArchive& ar, int version) {
  ar >> m_name >> m_value;
  LoadRefs(ar, version);
}
std::unique_ptr<CVar> CVarFloat::Clone() const {
  auto v = std::make_unique<CVarFloat>(m_name, m_value);
  CopyBaseTo(*v);
  return v;
}

// Writes "stage:offset:addend," per reference, the field order AddReferenceFromText reads.
static std::string SourceRefs(const CVar& v) {
  std::string s;
  for (int i = 0; i < v.GetRefCount(); ++i)
    s += Fmt("%d:%d:%d,", v.GetRefStage(i), int(v.GetRefOffset(i)), v.GetRefAddend(i));
  return s;
}

std::string CVarFloat::GetSourceLine() const {
  return "\t\t\tsVar=\"" + m_name + "," + Fmt("%f", double(m_value)) + "," + SourceRefs(*this) + "\";\r\n";
}

// --- integer ---------------------------------------------------------------------------
std::string CVarInt::GetString() const { return Fmt("%s=%d\r\n", m_name.c_str(), m_value) + RefsText(); }
void CVarInt::GetValue(void* d) const {
  int32_t v = m_value;
  if (m_waveTable) v = static_cast<int32_t>(WaveTableAddress(m_waveTable));
  std::memcpy(d, &v, 4);
}
void CVarInt::Store(qv::CArchive& ar) const {
  int32_t v = m_waveTable ? static_cast<int32_t>(WaveTableStoredValue(m_waveTable)) : m_value;
  ar << uint8_t(kVarInt) << m_name << v;
  StoreRefs(ar);
}
void CVarInt::Load(qv::CArchive& ar, int version) {
  ar >> m_name >> m_value;
  m_waveTable = WaveTableFromStoredValue(m_value);  // a table's stored value names the table
  LoadRefs(ar, version);
}
std::unique_ptr<CVar> CVarInt::Clone() const {
  auto v = std::make_unique<CVarInt>(m_name, m_value);
  // The constructor takes only name and value. Without this line the copy would write m_value as a
  // plain integer instead of the table's address.
  v->m_waveTable = m_waveTable;
  CopyBaseTo(*v);
  return v;
}
std::string CVarInt::GetSourceLine() const {
  return "\t\t\tsVar=\"" + m_name + "," + Fmt("%d", m_value) + "," + SourceRefs(*this) + "\";\r\n";
}

// --- double ----------------------------------------------------------------------------
std::string CVarDouble::GetString() const { return Fmt("%s=%f\r\n", m_name.c_str(), m_value) + RefsText(); }
void CVarDouble::GetValue(void* d) const { std::memcpy(d, &m_value, 8); }
void CVarDouble::Store(qv::CArchive& ar) const {
  ar << uint8_t(kVarDouble) << m_name << m_value;
  StoreRefs(ar);
}
void CVarDouble::Load(qv::CArchive& ar, int version) {
  ar >> m_name >> m_value;
  LoadRefs(ar, version);
}
std::unique_ptr<CVar> CVarDouble::Clone() const {
  auto v = std::make_unique<CVarDouble>(m_name, m_value);
  CopyBaseTo(*v);
  return v;
}
std::string CVarDouble::GetSourceLine() const {
  return "\t\t\tsVar=\"" + m_name + "," + Fmt("%f", m_value) + "," + SourceRefs(*this) + "\";\r\n";
}

// --- float array -----------------------------------------------------------------------
std::string CVarFloatArray::GetString() const {
  std::string s = Fmt("%s[%d]", m_name.c_str(), m_count);
  if (m_initMode == kConstant)
    s += Fmt("=%f\r\n", double(m_value));
  else if (m_initMode == kRandom)
    s += Fmt("=rand(%f,%f)\r\n", double(m_rangeLow), double(m_rangeHigh));
  else
    s += "=Zero\r\n";
  return s + RefsText();
}

// Writes 4 bytes at each 16-byte step: three elements go to offsets 0, 16 and 32, and the 12 bytes
// after each are left untouched.
void CVarFloatArray::GetValue(void* d) const {
  auto* out = static_cast<uint8_t*>(d);
  if (m_initMode == kRandom) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm t;
    time_t secs = tv.tv_sec;
    gmtime_r(&secs, &t);
    // Reseeds on every call from the time within the hour: minute 2, second 5, 250 ms gives 250 +
    // 5000 + 200000 = 205250. Calls in the same millisecond use the same seed.
    MsSrand(static_cast<uint32_t>(tv.tv_usec / 1000 + 1000 * t.tm_sec + 100000 * t.tm_min));
  }
  float range = m_rangeHigh - m_rangeLow;
  for (int i = 0; i < m_count; ++i) {
    float v = 0.0f;
    if (m_initMode == kConstant) {
      v = m_value;
    } else if (m_initMode == kRandom) {
      // Scales the draw to a fraction of the range. With limits -1 and 1 the range is 2, so a draw
      // of 0 gives -1 and a draw of 32767 gives 1.
      float r = static_cast<float>(MsRand()) / 32767.0f;
      r = r * range;
      v = r + m_rangeLow;
    }
    std::memcpy(out + 16 * size_t(i), &v, 4);
  }
}

// The initialiser follows the references, and its length depends on the mode: one float for
// constant, two for random, none otherwise. Load must branch the same way.
void CVarFloatArray::Store(qv::CArchive& ar) const {
  ar << uint8_t(kVarFloatArray) << m_name << m_count;
  StoreRefs(ar);
  ar << static_cast<uint8_t>(m_initMode);
  if (m_initMode == kConstant) ar << m_value;
  if (m_initMode == kRandom) ar << m_rangeLow << m_rangeHigh;
}

void CVarFloatArray::Load(qv::CArchive& ar, int version) {
  ar >> m_name >> m_count;
  if (m_count < 0) Damaged("CVarFloatArray::Load> element count " + std::to_string(m_count));
  LoadRefs(ar, version);
  // Records before version 38 have no mode byte, so their arrays start as zeros whatever mode the
  // object had before.
  m_initMode = kZero;
  if (version >= 38) {
    uint8_t mode;
    ar >> mode;
    // An unknown mode is kept but acts as zero: no values are read or stored for it, and GetValue
    // writes 0.0.
    m_initMode = mode;
    if (mode == kConstant) ar >> m_value;
    if (mode == kRandom) ar >> m_rangeLow >> m_rangeHigh;
  }
}

std::unique_ptr<CVar> CVarFloatArray::Clone() const {
  auto v = std::make_unique<CVarFloatArray>(m_name, m_count);
  v->m_initMode = m_initMode;
  v->m_value = m_value;
  v->m_rangeLow = m_rangeLow;
  v->m_rangeHigh = m_rangeHigh;
  CopyBaseTo(*v);
  return v;
}

std::string CVarFloatArray::GetSourceLine() const {
  return "\t\t\tsVar[\"" + m_name + "," + Fmt("%d]", m_count) + "," + SourceRefs(*this) + "\";\r\n";
}

std::unique_ptr<CVar> LoadVarRecord(qv::CArchive& ar, int version) {
  std::unique_ptr<CVar> v;
  // Records before version 36 carry no kind byte and are floats, so this default picks the class
  // for them.
  uint8_t kind = kVarFloat;
  if (version >= 36) ar >> kind;
  switch (kind) {
    // The name "load" and the zero value or count are placeholders that Load overwrites.
    case kVarFloat: v = std::make_unique<CVarFloat>("load", 0.0f); break;
    case kVarFloatArray: v = std::make_unique<CVarFloatArray>("load", 0); break;
    case kVarInt: v = std::make_unique<CVarInt>("load", 0); break;
    case kVarDouble: v = std::make_unique<CVarDouble>("load", 0.0); break;
    default: return nullptr;
  }
  v->Load(ar, version);
  return v;
}
