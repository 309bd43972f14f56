// Compiled-code records at every file version the readers distinguish, written by the test's
// own encoder; text forms; patching and copying.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include <cmath>

#include "compiler/code.h"
#include "compiler/comp.h"
#include "compiler/userasm.h"
#include "compiler/var.h"
#include "compiler/wavetables.h"
#include "platform/archive.h"
#include "platform/exec/exec.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Writes a record in the layout of file version v.
struct Enc {
  int v;
  qv::CMemFile f;
  // Members are built in declaration order, so f has to stay above ar, which is handed a pointer
  // to it.
  qv::CArchive ar{&f, qv::CArchive::store};
  explicit Enc(int version) : v(version) {}
  // A connector list is a count byte, then a type byte and a name for each connector. Inputs and
  // outputs use the same form, inputs first.
  void Conns(std::vector<std::pair<int, std::string>> c) {
    ar << uint8_t(c.size());
    for (auto& x : c) ar << uint8_t(x.first) << x.second;
  }
  void Refs(std::vector<std::array<int, 3>> refs) {  // offset, stage, addend
    ar << uint16_t(refs.size());
    for (auto& r : refs) {
      // Reference offsets are 16 bits wide before version 39 and 32 bits from then on. The count
      // in front stays 16 bits, and stage and addend stay one byte each.
      if (v < 39) ar << uint16_t(r[0]); else ar << uint32_t(r[0]);
      ar << uint8_t(r[1]) << uint8_t(r[2]);
    }
  }
  void Float(const std::string& n, float val, int32_t addr, std::vector<std::array<int, 3>> refs) {
    // The kind byte exists only from version 36. Older records hold nothing but floats, so a tag
    // written there would be read as part of the name.
    if (v >= 36) ar << uint8_t(1);
    ar << n << val << addr;
    Refs(refs);
  }
  void Int(const std::string& n, int32_t val, int32_t addr) {
    ar << uint8_t(3) << n << val << addr;
    Refs({});
  }
  void Double(const std::string& n, double val, int32_t addr) {
    ar << uint8_t(4) << n << val << addr;
    Refs({});
  }
  void Array(const std::string& n, int32_t count, int mode, float a, float b) {
    ar << uint8_t(2) << n << count << int32_t(0);
    Refs({{1, 1, 3}});
    // From version 38 an array ends with its initialiser mode: mode 1 is followed by one value,
    // mode 2 by the low and high bounds, and mode 0 by nothing. Earlier records stop after the
    // references.
    if (v >= 38) {
      ar << uint8_t(mode);
      if (mode == 1) ar << a;
      if (mode == 2) ar << a << b;
    }
  }
  // A stage is a 32-bit byte count followed by that many bytes, so an empty stage is just four
  // zero bytes.
  void Stage(Bytes b) {
    ar << uint32_t(b.size());
    if (!b.empty()) ar.Write(b.data(), b.size());
  }
  // A wave-table use is an id byte and a 16-bit offset. The id packs stage and table as 50 *
  // (stage - 1) + table, so 102 means table 2 in stage index 3.
  void TableRefs(std::vector<std::pair<int, int>> r) {
    ar << uint8_t(r.size());
    for (auto& x : r) ar << uint8_t(x.first) << uint16_t(x.second);
  }
  Bytes bytes() const { return f.bytes(); }
};

Bytes Stage(const CCode& c, int i) { return Bytes(c.GetStage(i), c.GetStage(i) + c.GetStageSize(i)); }

// The fixture every version can hold.
Bytes Fixture(int v) {
  Enc e(v);
  e.Conns({{39, "in0"}, {5, "poly"}});
  e.Conns({{6, "out0"}});
  // Before version 36 only the float can be written, so the count must drop to 1 to match the
  // variables that follow.
  int nvars = v >= 36 ? 4 : 1;
  e.ar << uint16_t(nvars);
  e.Float("gain", 1.5f, 48, {{3, 1, 0}, {2, 3, 2}});
  if (v >= 36) {
    e.Int("n", -7, 64);
    e.Double("d", 0.125, 80);
    e.Array("arr", 3, 2, -1.0f, 1.0f);
  }
  // Stage index 0 is part of the record only from version 37. Its four zero bytes after 0xB8 are
  // the slot that the {1, 1} table use below fills with the address of table 1.
  if (v >= 37) e.Stage({0xB8, 0, 0, 0, 0, 0xC3});
  e.Stage(Bytes(8, 0x11));
  e.Stage({});
  // Thirty bytes leave room for the table address at offset 24, which ends at 28. The filler 0x33
  // makes it visible whether loading really overwrote those four bytes.
  e.Stage(Bytes(30, 0x33));
  e.TableRefs({{102, 24}});
  // Table uses of stage index 0 have a list of their own, present from version 92. Here the id is
  // the plain table number.
  if (v >= 92) e.TableRefs({{1, 1}});
  return e.bytes();
}

// Loads into a fresh CCode and lets an archive exception pass through, which the damage tests rely
// on.
std::unique_ptr<CCode> LoadBytes(const Bytes& b, int v) {
  qv::CMemFile f(b.data(), b.size());
  qv::CArchive ar(&f, qv::CArchive::load);
  auto c = std::make_unique<CCode>();
  c->Load(ar, v);
  return c;
}

// Store takes no version: it writes one layout, which the tests read back as version 115.
Bytes StoreBytes(const CCode& c) {
  qv::CMemFile f;
  qv::CArchive ar(&f, qv::CArchive::store);
  c.Store(ar);
  return f.bytes();
}
}  // namespace

TEST(Records, EveryVersionLoadsAndSavesAt115) {
  // The versions sit at the layout changes: 36 adds kinds, 37 stage index 0, 38 array
  // initialisers, 39 wide offsets and 92 the second table list. 30 and 91 cover the layouts before
  // a change, and 115 is what Store writes.
  for (int v : {30, 36, 37, 38, 39, 91, 92, 115}) {
    SCOPED_TRACE(v);
    auto c = LoadBytes(Fixture(v), v);
    EXPECT_EQ(c->m_inputNames, (std::vector<std::string>{"in0", "poly"}));
    EXPECT_EQ(c->m_inputTypes, (std::vector<uint16_t>{39, 5}));
    EXPECT_EQ(c->m_outputNames, (std::vector<std::string>{"out0"}));
    ASSERT_EQ(c->Vars().size(), v >= 36 ? 4u : 1u);
    auto* g = dynamic_cast<CVarFloat*>(c->FindVar("gain"));
    ASSERT_NE(g, nullptr);
    EXPECT_FLOAT_EQ(g->m_value, 1.5f);
    EXPECT_EQ(g->GetAddress(), 48);
    ASSERT_EQ(g->GetRefCount(), 2);
    EXPECT_EQ(g->GetRefOffset(1), 2u);
    EXPECT_EQ(g->GetRefStage(1), 3);
    EXPECT_EQ(g->GetRefAddend(1), 2);
    if (v >= 36) {
      EXPECT_EQ(dynamic_cast<CVarInt*>(c->FindVar("n"))->m_value, -7);
      EXPECT_DOUBLE_EQ(dynamic_cast<CVarDouble*>(c->FindVar("d"))->m_value, 0.125);
      auto* a = dynamic_cast<CVarFloatArray*>(c->FindVar("arr"));
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->m_count, 3);
      // A version 36 or 37 record carries no initialiser, so the array has to come out with mode 0
      // rather than with leftover data.
      EXPECT_EQ(a->m_initMode, v >= 38 ? 2 : 0);
    }
    EXPECT_EQ(c->GetStageSize(0), v >= 37 ? 6 : 0);
    EXPECT_EQ(c->GetStageSize(1), 8);
    EXPECT_EQ(c->GetStageSize(3), 30);
    // id 102: the sawtooth table's address at byte 24 of stage index 3
    uint32_t at;
    // Copied with memcpy because an address inside code bytes need not be aligned for a 32-bit
    // read.
    std::memcpy(&at, c->GetStage(3) + 24, 4);
    EXPECT_EQ(at, WaveTableAddress(2));
    EXPECT_NE(at, 0u);
    ASSERT_EQ(c->m_tableRefIds.size(), 1u);
    EXPECT_EQ(c->m_initTableRefIds.size(), v >= 92 ? 1u : 0u);
    if (v >= 92) {
      std::memcpy(&at, c->GetStage(0) + 1, 4);
      EXPECT_EQ(at, WaveTableAddress(1));
    }
    // Saved back: the newest layout, the loaded contents.
    Bytes saved = StoreBytes(*c);
    auto again = LoadBytes(saved, 115);
    // The saved bytes cannot be compared with an old fixture, whose layout differs. Instead a
    // second save must reproduce the first byte for byte, and the dumps must show that no content
    // was lost on the way.
    EXPECT_EQ(StoreBytes(*again), saved);
    EXPECT_EQ(again->Dump(), c->Dump());
  }
}

TEST(Records, OldRecordKeepsStage0) {
  CCode c(nullptr, 4, 0, 0, 0);
  // A version 30 record has no bytes for stage index 0, so loading must leave what the object
  // already held there. The 0x90 is the mark that has to survive.
  c.GetStage(0)[0] = 0x90;
  c.SetStageSize(0, 1);
  Bytes b = Fixture(30);
  qv::CMemFile f(b.data(), b.size());
  qv::CArchive ar(&f, qv::CArchive::load);
  c.Load(ar, 30);
  EXPECT_EQ(Stage(c, 0), Bytes{0x90});
}

TEST(Records, DamagedRecordsAreRefusedAndChangeNothing) {
  // stage1Size is the number of bytes really written and declared1 the size the record claims, so
  // the two can be made to disagree. The other two arguments place a variable reference and a
  // table use in stage index 1.
  auto build = [](int stage1Size, int declared1, int refOffset, int tableOff) {
    Enc e(115);
    e.Conns({});
    e.Conns({});
    e.ar << uint16_t(1);
    e.Float("x", 1, 0, {{refOffset, 1, 0}});
    e.Stage({});
    e.ar << uint32_t(declared1);
    Bytes body(size_t(stage1Size), 0x90);
    if (!body.empty()) e.ar.Write(body.data(), body.size());
    e.Stage({});
    e.Stage({});
    e.TableRefs({{1, tableOff}});
    e.TableRefs({});
    return e.bytes();
  };
  // sound: loads
  EXPECT_NO_THROW(LoadBytes(build(16, 16, 12, 4), 115));
  // Each patched slot is 4 bytes wide, so in a 16-byte stage offset 12 is the last that fits (12 +
  // 4 = 16), while 13 and 14 run over the end. The table offset 0x8000 counts as negative because
  // it is read as a signed 16-bit number.
  struct Bad {
    const char* what;
    Bytes rec;
  } bad[] = {
      {"stage size beyond the record", build(16, 100000, 0, 0)},
      {"reference outside its stage", build(16, 16, 13, 0)},
      {"reference far outside", build(16, 16, 0x7FFFFFF0, 0)},
      {"table offset negative", build(16, 16, 0, 0x8000)},
      {"table offset beyond the stage", build(16, 16, 0, 14)},
  };
  for (auto& b : bad) {
    SCOPED_TRACE(b.what);
    CCode c(nullptr, 0, 3, 0, 0);
    // The target starts with one known byte in stage index 1, so a load that fails halfway and had
    // already replaced something would show up in the checks after the catch.
    c.GetStage(1)[0] = 0xC3;
    c.SetStageSize(1, 1);
    qv::CMemFile f(b.rec.data(), b.rec.size());
    qv::CArchive ar(&f, qv::CArchive::load);
    // A plain try block is used instead of EXPECT_THROW so that the cause and the message text can
    // be examined too.
    try {
      c.Load(ar, 115);
      ADD_FAILURE() << "loaded";
    } catch (const qv::CArchiveException& e) {
      EXPECT_EQ(e.m_cause, qv::CArchiveException::badSchema);
      EXPECT_NE(std::string(e.what()).find("CCode::Load>"), std::string::npos);
    }
    EXPECT_EQ(Stage(c, 1), Bytes{0xC3});
    EXPECT_TRUE(c.Vars().empty());
  }
  // truncated: end of file
  Bytes t = build(16, 16, 0, 0);
  // The last five bytes are the two table lists: count, id and 16-bit offset (4 bytes) plus the
  // empty list's count (1 byte). The record therefore breaks off right after the stages.
  t.resize(t.size() - 5);
  EXPECT_THROW(LoadBytes(t, 115), qv::CArchiveException);
}

TEST(Records, SetVarAddressPatchesInsideStagesOnly) {
  CCode c(nullptr, 8, 0, 0, 8);
  c.SetStageSize(0, 8);
  c.SetStageSize(3, 8);
  auto v = std::make_unique<CVarFloat>("v", 0.0f);
  // The arguments are offset, addend and stage index. The addend counts 4-byte elements, so this
  // slot receives 100 + 4 * 1 = 104.
  v->AddReference(2, 1, 0);
  v->AddReference(4, 0, 3);
  v->AddReference(6, 0, 3);   // would reach past the stage's bytes
  v->AddReference(0, 0, 7);   // no such stage
  c.AddVar(std::move(v));
  EXPECT_EQ(c.SetVarAddress("v", 100), 1);
  int32_t a, b;
  std::memcpy(&a, c.GetStage(0) + 2, 4);
  std::memcpy(&b, c.GetStage(3) + 4, 4);
  EXPECT_EQ(a, 104);
  EXPECT_EQ(b, 100);
  // A second call must store the new address outright. Adding it to the slot's old content would
  // give 300 instead of 200.
  c.SetVarAddress("v", 200);
  std::memcpy(&b, c.GetStage(3) + 4, 4);
  EXPECT_EQ(b, 200);
  // The return value tells whether the variable was found, not how many slots were patched: the
  // call above returns 1 although two of its four references were skipped.
  EXPECT_EQ(c.SetVarAddress("none", 5), 0);
}

TEST(Records, TableReferenceIds) {
  CCode c;
  // The arguments are table name, offset and stage index. Triangle is table 3, so in stage 3 the
  // id is 50 * 2 + 3 = 103. A name that is no table counts as 0 and gives 50 in stage 2, and a use
  // in stage 0 goes to the separate list with id 1.
  c.AddTableReference("triangle", 40, 3);
  c.AddTableReference("sine", 8, 0);
  c.AddTableReference("other", 2, 2);
  EXPECT_EQ(c.m_tableRefIds, (std::vector<uint16_t>{103, 50}));
  EXPECT_EQ(c.m_initTableRefIds, (std::vector<uint16_t>{1}));
}

TEST(Records, DumpFormat) {
  CCode c(nullptr, 0, 25, 2, 0);
  c.m_inputNames = {"in0"};
  c.m_inputTypes = {39};
  for (int i = 0; i < 25; ++i) c.GetStage(1)[i] = uint8_t(i);
  c.SetStageSize(1, 25);
  c.GetStage(2)[0] = 0xAB;
  c.SetStageSize(2, 1);
  auto v = std::make_unique<CVarFloat>("x", 0.5f);
  v->AddReference(3, 0, 1);
  v->AddReference(17, 2, 1);
  c.AddVar(std::move(v));
  auto a = std::make_unique<CVarFloatArray>("a", 4);
  c.AddVar(std::move(a));
  // The headings follow the stage names of the source text, not the array index: "stage1" shows
  // index 2 (the single AB) and "stage2" shows index 1 (the 25 bytes). Bytes are printed ten to a
  // line behind a decimal offset, hence 000, 010 and 020.
  std::string expect =
      "----- inputs -----\r\ntype=39 name=in0\r\n----- outputs -----\r\n----- vars -----\r\n"
      "x=0.500000\r\n  1.3,1.17,\r\na[4]=Zero\r\n"
      "----- stageInit -----\r\nsize=0"
      "\r\n----- stage1 -----\r\nsize=1\r\n000--AB "
      "\r\n----- stage2 -----\r\nsize=25\r\n000--00 01 02 03 04 05 06 07 08 09 \r\n010--0A 0B 0C 0D 0E 0F 10 11 12 13 "
      "\r\n020--14 15 16 17 18 "
      "\r\n----- stage3 -----\r\nsize=0";
  EXPECT_EQ(c.Dump(), expect);
}

TEST(Records, VariableTextsAndSizes) {
  CVarFloatArray a("w", 5);
  // An element takes 16 bytes, so five need 80.
  EXPECT_EQ(a.GetDataSize(), 80);
  EXPECT_EQ(CVarFloatArray("z", 0).GetDataSize(), 0);
  a.m_initMode = 2;
  a.m_rangeLow = -1;
  a.m_rangeHigh = 1;
  EXPECT_EQ(a.GetString(), "w[5]=rand(-1.000000,1.000000)\r\n");
  a.m_initMode = 1;
  a.m_value = 3;
  EXPECT_EQ(a.GetString(), "w[5]=3.000000\r\n");
  EXPECT_EQ(CVarInt("i", 4).GetString(), "i=4\r\n");
  EXPECT_EQ(CVarDouble("d", 2).GetDataSize(), 32);
  CVarFloat f("f", 0);
  // The text form is stage:offset:addend, an order different from the arguments of AddReference.
  f.AddReferenceFromText("2:17:4");
  EXPECT_EQ(f.GetRefStage(0), 2);
  EXPECT_EQ(f.GetRefOffset(0), 17u);
  EXPECT_EQ(f.GetRefAddend(0), 4);
  // random fill: values in range, element stride 16
  float buf[20] = {};
  a.m_initMode = 2;
  // The buffer's 20 floats are exactly the 80 bytes of five elements. The loop looks at the first
  // float of each element.
  a.GetValue(buf);
  for (int i = 0; i < 5; ++i) {
    EXPECT_GE(buf[4 * i], -1.0f);
    EXPECT_LE(buf[4 * i], 1.0f);
  }
}

TEST(Records, CloneAndStaticSource) {
  CCode c(nullptr, 0, 41, 3, 2);
  // Forty-one bytes are one more than a source line holds, which forces a second line. The last
  // byte is 0x80 + 40 = 0xA8, the value looked for below.
  for (int i = 0; i < 41; ++i) c.GetStage(1)[i] = uint8_t(0x80 + i);
  c.SetStageSize(1, 41);
  c.GetStage(2)[0] = 1;
  c.SetStageSize(2, 1);
  c.GetStage(3)[0] = 2;
  c.SetStageSize(3, 1);
  auto v = std::make_unique<CVarFloat>("g", 2.0f);
  v->AddReference(5, 1, 1);
  v->SetAddress(64);
  c.AddVar(std::move(v));
  auto k = c.Clone(nullptr);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(Stage(*k, i), Stage(c, i));
  EXPECT_EQ(k->FindVar("g")->GetAddress(), 64);
  EXPECT_EQ(k->FindVar("g")->GetRefOffset(0), 5u);
  std::string src = c.WriteCppSource("t");
  // The generated text holds name, value and references (stage 1, offset 5, addend 1), but not the
  // address 64 set above.
  EXPECT_NE(src.find("\t\t\tsVar=\"g,2.000000,1:5:1,\";\r\n\t\t\tm_pStaticCode->AddSVar(sVar);"), std::string::npos);
  // 41 bytes: 40 on the first continuation line, 1 on the second
  size_t p = src.find("sCode1+=\"");
  ASSERT_NE(p, std::string::npos);
  // The search text is 9 characters long, and 40 bytes make 80 hex digits.
  std::string line1 = src.substr(p + 9, 80);
  size_t p2 = src.find("sCode1+=\"", p + 1);
  ASSERT_NE(p2, std::string::npos);
  EXPECT_EQ(src.substr(p2 + 9, 3), "A8\"");
  std::string hex = line1 + "A8";
  CCode d;
  // Feeding the digits back through AddSCode1 must rebuild the stage, which ties the writer's
  // format to the reader's.
  d.AddSCode1(hex);
  EXPECT_EQ(Stage(d, 1), Stage(c, 1));
  d.AddSVar("h,1.5,2:17:4,1:3:0,");
  EXPECT_EQ(d.FindVar("h")->GetRefCount(), 2);
}

TEST(Records, EventVariablesAndHandlers) {
  CCode c;
  EXPECT_EQ(c.GetEventVar("x"), 0.0f);
  c.SetEventVar("x", 2.5f);
  // Setting a known name again replaces its value, so the list keeps one entry. A name never set
  // reads as 0.
  c.SetEventVar("x", 3.5f);
  EXPECT_EQ(c.m_eventVars.size(), 1u);
  EXPECT_EQ(c.GetEventVar("x"), 3.5f);
  c.m_eventGlobals = "input a;";
  c.AddEventHandler("trigger", "a", "x=1;");
  c.AddEventHandler("midievent", "m", "");
  EXPECT_EQ(c.GetEventCodeText(), "input a;\r\n***** a.trigger *****\r\nx=1;\r\n***** m.midievent *****\r\n");
  EXPECT_EQ(c.FindEventHandlerText("trigger", "b"), "");
  c.FireEventTrigger("b");  // no handler, no interpreter: nothing happens
  c.RemoveEventHandlers();
  EXPECT_TRUE(c.m_eventHandlers.empty());
}

// An integer initialised with a wave table is stored as the table's stored value and names
// the table again when loaded, so it takes the table's current address: save, forget the
// tables (they are built again with other contents), load, run.
namespace {
float g_marker = 0;
void MarkerTables(int n, float* t, size_t count) {
  // Table 1 gets a real sine, while the others carry only g_marker plus their number in element 0.
  // The triangle thus reads 43 after the first build and 73 after the second, which tells which
  // build the code saw.
  if (n == 1)
    for (size_t i = 0; i < count; ++i) t[i] = static_cast<float>(std::sin(2.0 * M_PI * double(i) / double(count)));
  else
    t[0] = g_marker + float(n);
}
}  // namespace

TEST(Records, TableIntegerIsResolvedAfterSaveResetAndLoad) {
  g_marker = 40;
  SetWaveTableBuilder(&MarkerTables);
  // Tables may already have been built by earlier tests, so they are dropped after the builder is
  // installed.
  ResetWaveTables();
  auto code = CompileAsmText(
      "int s=sine; int w=triangle; int k=7; float o=0;\n"
      "mov eax,s[0]; add eax,65536; fld [eax]; fstp o[0];\n"  // sine[16384]
      "mov eax,w[0]; fld [eax]; fstp o[1];");
  ASSERT_TRUE(code);
  // Stored values are the same in every run; they are the addresses themselves when the
  // arena lies at its preferred place.
  uint32_t before = WaveTableAddress(3);
  // The arena may lie elsewhere in this process. Stored values then differ from live addresses, so
  // equality is demanded only when it sits at its preferred place.
  bool preferred = qv::exec::Addr32(qv::exec::FixedData(0, 16)) == qv::exec::PreferredFixedAddress(0);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_GT(WaveTableStoredValue(n), qv::exec::PreferredFixedAddress(0));
    if (preferred) { EXPECT_EQ(WaveTableStoredValue(n), WaveTableAddress(n)); }
  }
  Bytes saved = StoreBytes(*code);

  g_marker = 70;
  ResetWaveTables();  // the tables are built again, with other contents
  EXPECT_EQ(WaveTableAddress(3), before);  // rebuilt in place
  auto loaded = LoadBytes(saved, 115);
  auto* s = static_cast<CVarInt*>(loaded->FindVar("s"));
  auto* w = static_cast<CVarInt*>(loaded->FindVar("w"));
  auto* k = static_cast<CVarInt*>(loaded->FindVar("k"));
  ASSERT_TRUE(s && w && k);
  EXPECT_EQ(uint32_t(w->m_value), WaveTableStoredValue(3));  // the record holds the stored value
  EXPECT_EQ(s->m_waveTable, 1);
  EXPECT_EQ(w->m_waveTable, 3);
  EXPECT_EQ(k->m_waveTable, 0);
  EXPECT_EQ(k->m_value, 7);
  EXPECT_EQ(StoreBytes(*loaded), saved);  // and saves back unchanged

  CSectionRoutines r(4096);
  ASSERT_TRUE(r.Build({loaded.get()}));
  r.Run(0);
  // A variable's address is an offset from the start of the section's data, so it can be used only
  // after Build.
  const float* o = reinterpret_cast<const float*>(r.Data() + loaded->FindVar("o")->GetAddress());
  EXPECT_FLOAT_EQ(o[0], 1.0f);
  EXPECT_FLOAT_EQ(o[1], 73.0f);  // the triangle bank as built after the reset

  // A value that names no table (an address of another process) stays a plain integer.
  CVarInt plain("p", 0x12345670);
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    plain.Store(ar);
  }
  Bytes b = f.bytes();
  qv::CMemFile g(b.data(), b.size());
  qv::CArchive ar(&g, qv::CArchive::load);
  uint8_t kind = 0;
  // Store writes the kind byte in front but Load expects it already consumed, so it has to be
  // taken off here first.
  ar >> kind;
  CVarInt back("", 0);
  back.Load(ar, 115);
  EXPECT_EQ(back.m_waveTable, 0);
  EXPECT_EQ(back.m_value, 0x12345670);

  // Takes the marker builder out and drops its tables, so later tests in the same process do not
  // read them.
  SetWaveTableBuilder(nullptr);
  ResetWaveTables();
}
