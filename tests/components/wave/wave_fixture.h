// Fixture of the wave family's tests: the stream fixture's engine and module, plus test
// components that hand out mems and mem arrays, record the triggers they receive, and read
// mems through the reader protocol.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../streams/stream_fixture.h"
#include "core/inst_input.h"
#include "core/membuffer.h"
#include "modules/instcustom.h"
#include "platform/archive.h"

namespace wavetest {

namespace fs = std::filesystem;

// Hands out `mem` on output 0 (Mem) and `array` on output 1 (MemArray).
class MemSource : public CInst {
 public:
  MemSource(CInstCustom* parent, CSymbol* s) : CInst(nullptr, parent, s, 0, 0) {}
  MemBuffer* R2L_GetMem(int, int) override { return mem; }
  CMemArray* R2L_GetMemArray(int, int) override { return array; }
  MemBuffer* mem = nullptr;
  CMemArray* array = nullptr;
};

// Records each trigger with the mem and the int pulled at that moment through input 0.
class Recorder : public CInst {
 public:
  Recorder(CInstCustom* parent, CSymbol* s) : CInst(nullptr, parent, s, 0, 0) {}
  void L2R_TriggerId(int id, int in) override {
    Event e{id, in, nullptr, 0};
    if (Input(in) && Input(in)->GetType() == ConnType::Mem) e.mem = Input(in)->GetMem(NewChangeId());
    if (Input(in) && Input(in)->GetType() == ConnType::Int) e.i = Input(in)->GetInt(NewChangeId());
    events.push_back(e);
  }
  struct Event {
    int id, in;
    MemBuffer* mem;
    int32_t i;
  };
  std::vector<Event> events;
  std::vector<int> Inputs() const {
    std::vector<int> v;
    for (const auto& e : events) v.push_back(e.in);
    return v;
  }
};

// A reader holding one mem through the protocol.
class TestReader : public IMemReader {
 public:
  void ForgetMem(MemBuffer* m) override {
    if (link.Forget(m)) ++forgets;
  }
  MemReaderLink link{this};
  int forgets = 0;
};

class WaveFixture : public streamtest::StreamFixture {
 public:
  MemSource* Source() {
    static CSymbol* s = coretest::KeepSymbol(coretest::MakeSymbol(9960, {}, {ConnType::Mem, ConnType::MemArray}));
    auto* c = new MemSource(M(), s);
    module->AddChild(c);
    return c;
  }
  // A recorder whose inputs have the given types.
  Recorder* Rec(const std::vector<int>& ins) {
    auto* c = new Recorder(M(), coretest::KeepSymbol(coretest::MakeSymbol(9961, ins, {})));
    module->AddChild(c);
    return c;
  }
  coretest::ValueComp* Value(int type) { return Val(type); }
  int Id() { return synth->m_changeId += 7; }
  void Trigger(CInst* c, int in) { c->L2R_TriggerId(Id(), in); }
};

inline std::vector<uint8_t> SaveRecord(CInst* c) {
  qv::CMemFile f;
  qv::CArchive ar(&f, qv::CArchive::store);
  c->SaveProperties(ar);
  ar.Flush();
  return f.bytes();
}

inline void LoadRecord(CInst* c, const std::vector<uint8_t>& bytes, int version = 115) {
  qv::CMemFile f(bytes.data(), bytes.size());
  qv::CArchive ar(&f, qv::CArchive::load);
  c->LoadProperties(ar, version);
}

template <class T>
void Put(std::vector<uint8_t>& v, T x) {
  const auto* p = reinterpret_cast<const uint8_t*>(&x);
  v.insert(v.end(), p, p + sizeof x);
}

inline std::vector<float> Floats(const MemBuffer* m) {
  if (!m || !m->m_pData) return {};
  const float* d = static_cast<const float*>(m->m_pData);
  return std::vector<float>(d, d + m->m_size / 4);
}

// A fresh folder, removed by the caller.
inline fs::path TempDir() {
  char tmpl[] = "/tmp/qv_wave_XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? fs::path(d) : fs::temp_directory_path();
}

// Runs a Python script (python3 of the system) with `dir` as its first argument.
inline void Python(const fs::path& dir, const std::string& script) {
  const fs::path py = dir / "make.py";
  std::ofstream(py) << script;
  const std::string cmd = "/usr/bin/python3 " + py.string() + " " + dir.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0) << script;
}

}  // namespace wavetest
