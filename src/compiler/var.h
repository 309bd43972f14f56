// Variables of compiled code (CVar family), event variables and colour spans.
//
// A variable is a named item of the data block that generated code addresses as
// [ebp + disp32]. Each code reference is the offset of such a 32-bit displacement inside one
// stage buffer, with an addend counted in 4-byte lanes and the stage index (0 init, 1-3).
// When the variable gets its data address, every referenced field receives address + 4*addend
// (CCode::SetVarAddress). Every value has four voice lanes: float and integer 16 bytes,
// double 32 bytes, float array 16 bytes per element.
#pragma once
#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {
class CArchive;
}

// Kinds, as stored in the record's kind byte.
enum CVarKind : int { kVarFloat = 1, kVarFloatArray = 2, kVarInt = 3, kVarDouble = 4 };

class CVar {
 public:
  explicit CVar(int kind, const std::string& name) : m_name(name), m_kind(kind) {}
  virtual ~CVar() = default;

  int GetKind() const { return m_kind; }
  const std::string& GetName() const { return m_name; }
  void SetName(const std::string& n) { m_name = n; }
  int32_t GetAddress() const { return m_address; }
  void SetAddress(int32_t a) { m_address = a; }

  // Dump text: "%s=%f\r\n" (float) and the like, then "  " and "%d.%d," per reference
  // (stage, offset) and "\r\n" when there are references.
  virtual std::string GetString() const;
  // Writes the initial value of one lane at dest (float: f32, int: i32, double: f64,
  // float array: one f32 per element at dest + 16*i).
  virtual void GetValue(void* dest) const { (void)dest; }
  // Bytes of the data block: 16 float/int, 32 double, 16 per element for an array (an
  // array too large for an int answers the largest multiple of 16 an int holds; VarDataBytes
  // gives the exact size).
  virtual int GetDataSize() const { return 16; }
  // Record after the kind byte (Store writes the kind byte too).
  virtual void Store(qv::CArchive& ar) const;
  // Reads the record after the kind byte at a schematic file version. Throws
  // qv::CArchiveException on truncated input.
  virtual void Load(qv::CArchive& ar, int version);
  // New variable of the same class: name, value (array: count and initialiser), address,
  // references.
  virtual std::unique_ptr<CVar> Clone() const = 0;
  // Line of the static-code source form (three tabs, sVar=..., "\r\n").
  virtual std::string GetSourceLine() const;

  void AddReference(int offset, int addend, int stage);
  // "stage:offset:addend" (each read as by atoi).
  void AddReferenceFromText(const std::string& text);
  int GetRefCount() const { return static_cast<int>(m_refOffsets.size()); }
  uint32_t GetRefOffset(int i) const { return m_refOffsets[i]; }
  uint16_t GetRefAddend(int i) const { return m_refAddends[i]; }
  uint16_t GetRefStage(int i) const { return m_refStages[i]; }
  void ClearReferences();

 protected:
  void StoreRefs(qv::CArchive& ar) const;
  void LoadRefs(qv::CArchive& ar, int version);
  std::string RefsText() const;
  void CopyBaseTo(CVar& other) const;
  std::vector<uint32_t> m_refOffsets;
  std::vector<uint16_t> m_refAddends;
  std::vector<uint16_t> m_refStages;
  std::string m_name;
  int32_t m_address = 0;
  int m_kind;
};

class CVarFloat : public CVar {
 public:
  CVarFloat(const std::string& name, float value) : CVar(kVarFloat, name), m_value(value) {}
  std::string GetString() const override;
  void GetValue(void* dest) const override;
  void Store(qv::CArchive& ar) const override;
  void Load(qv::CArchive& ar, int version) override;
  std::unique_ptr<CVar> Clone() const override;
  std::string GetSourceLine() const override;
  float m_value;
};

class CVarInt : public CVar {
 public:
  CVarInt(const std::string& name, int32_t value) : CVar(kVarInt, name), m_value(value) {}
  std::string GetString() const override;
  void GetValue(void* dest) const override;
  void Store(qv::CArchive& ar) const override;
  void Load(qv::CArchive& ar, int version) override;
  std::unique_ptr<CVar> Clone() const override;
  std::string GetSourceLine() const override;
  int32_t m_value;
  // Wave table (1 sine, 2 sawtooth, 3 triangle) whose address this integer holds ("int x =
  // sine;"), 0 for a plain integer. The value is resolved again to the table's current
  // address whenever the initial value is written (GetValue). The record holds the table's
  // stored value (WaveTableStoredValue), and loading that value sets the table again.
  int m_waveTable = 0;
};

class CVarDouble : public CVar {
 public:
  CVarDouble(const std::string& name, double value) : CVar(kVarDouble, name), m_value(value) {}
  std::string GetString() const override;
  void GetValue(void* dest) const override;
  int GetDataSize() const override { return 32; }
  void Store(qv::CArchive& ar) const override;
  void Load(qv::CArchive& ar, int version) override;
  std::unique_ptr<CVar> Clone() const override;
  std::string GetSourceLine() const override;
  double m_value;
};

class CVarFloatArray : public CVar {
 public:
  enum InitMode { kZero = 0, kConstant = 1, kRandom = 2 };
  CVarFloatArray(const std::string& name, int32_t count) : CVar(kVarFloatArray, name), m_count(count) {}
  std::string GetString() const override;
  void GetValue(void* dest) const override;
  int GetDataSize() const override {
    return m_count > 0 ? int(std::min<int64_t>(16 * int64_t(m_count), INT32_MAX & ~15)) : 0;
  }
  void Store(qv::CArchive& ar) const override;
  void Load(qv::CArchive& ar, int version) override;
  std::unique_ptr<CVar> Clone() const override;
  std::string GetSourceLine() const override;
  int32_t m_initMode = kZero;
  float m_value = 0.0f;
  float m_rangeLow = 1.0f;
  float m_rangeHigh = 1.0f;
  int32_t m_count;
};

// The most elements a float array of a section may have (more is refused when the section
// is built).
constexpr int32_t kMaxFloatArrayCount = int32_t(1) << 24;

// Bytes a variable takes in a data block, in 64 bits; INT64_MAX for an array of more than
// kMaxFloatArrayCount elements (no section holds it).
inline int64_t VarDataBytes(const CVar& v) {
  const auto* a = dynamic_cast<const CVarFloatArray*>(&v);
  if (!a) return v.GetDataSize();
  const int32_t n = a->m_count;
  if (n > kMaxFloatArrayCount) return INT64_MAX;
  return n > 0 ? 16 * int64_t(n) : 0;
}

// Reads a variable record with its kind byte (version >= 36) or a bare float record (older).
// Answers null and leaves the archive where it stopped for an unknown kind byte.
std::unique_ptr<CVar> LoadVarRecord(qv::CArchive& ar, int version);

// Event variables of event code: one float in storage of their own.
class CEventVarBase {
 public:
  virtual ~CEventVarBase() = default;
  int m_kind = 0;  // 0 = float, the only kind
  std::string m_name;
  std::unique_ptr<float> m_storage;
  void SetValue(float v) {
    if (m_storage && m_kind == 0) *m_storage = v;
  }
  float GetValue() const { return (m_storage && m_kind == 0) ? *m_storage : 0.0f; }
};

class CEventVarFloat : public CEventVarBase {
 public:
  CEventVarFloat(const std::string& name, float value) {
    m_name = name;
    m_storage = std::make_unique<float>(value);
  }
};

// A colour span of a syntax colourer: characters [start, end) get colour
// red | green << 8 | blue << 16 (each component's low 8 bits).
class CFormat {
 public:
  CFormat(int start, int end, int red, int green, int blue)
      : m_start(start), m_end(end), m_color(uint32_t(red & 0xFF) | uint32_t(green & 0xFF) << 8 | uint32_t(blue & 0xFF) << 16) {}
  int m_start;
  int m_end;
  uint32_t m_color;
  // The rich-edit character format the span stands for: size 60, mask "colour only".
  static constexpr uint32_t kCbSize = 60;
  static constexpr uint32_t kMaskColor = 0x40000000;
};
