// The program's edit-snapshot keeper on virtual timers: a value changed without an edit is
// written within a second; a run of edits costs one write; nothing changed, nothing saved;
// a change made just before the keeper ends is written by its end; checks wait while the
// window is busy; a document without its root keeps the last file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "app/editsnapshot.h"
#include "app/exedoc.h"
#include "core/inst.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "platform/mainloop.h"
#include "schematic_bytes.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct Keeper : ::testing::Test {
  void SetUp() override {
    path = ::testing::TempDir() + "/editsnapshot_test.tqs";
    std::remove(path.c_str());
    setenv("QV_EDIT_SNAPSHOT", path.c_str(), 1);
    InitSymbolLibrary();
    std::unique_ptr<CInstCustom> r(NewRootModule(nullptr));
    CInst* f = r->CreateChildByType(nullptr, r.get(), 11, 4, 4);
    r->Contents().AddComponent(f);
    ExportedAppHeader h;
    Load(doc, SchematicBytes(r.get(), h));
    ASSERT_TRUE(doc.m_pRootModule);
    value = doc.m_pRootModule->Contents().m_children.at(0);
  }
  void TearDown() override { unsetenv("QV_EDIT_SNAPSHOT"); }
  void Set(const char* text) { value->ApplyPropertyValue({text}); }
  qv::ScopedVirtualTimers timers;
  CEXEDoc doc;
  CInst* value = nullptr;
  std::string path;
};

TEST_F(Keeper, ValuesEditsAndTheEnd) {
  auto k = EditSnapshotKeeper::Start(doc.Synth(), &doc.m_header, &doc.m_pRootModule);
  ASSERT_TRUE(k);
  // The schematic as it opened is no change.
  timers->Advance(3000);
  k->Finish();  // waits for the writer (nothing to wait for)
  EXPECT_EQ(k->Writes(), 0);
  EXPECT_TRUE(ReadAll(path).empty());
  k.reset();
  k = EditSnapshotKeeper::Start(doc.Synth(), &doc.m_header, &doc.m_pRootModule);
  // A value changed without an edit: written within a second.
  Set("2.5");
  timers->Advance(1000);
  EXPECT_EQ(k->HandedOver(), 1);
  k->Finish();
  EXPECT_EQ(k->Writes(), 1);
  const std::string first = ReadAll(path);
  EXPECT_FALSE(first.empty());
  k.reset();
  k = EditSnapshotKeeper::Start(doc.Synth(), &doc.m_header, &doc.m_pRootModule);
  // A run of edits: one save handed to the writer, shortly after the first.
  Set("3.5");
  for (int i = 0; i < 50; ++i) k->Changed();
  timers->Advance(250);
  EXPECT_EQ(k->HandedOver(), 1);
  Set("4.5");
  for (int i = 0; i < 50; ++i) k->Changed();
  timers->Advance(250);
  EXPECT_EQ(k->HandedOver(), 2);
  // While the window is busy (a drag) the checks wait.
  bool busy = true;
  k->m_deferWhile = [&busy]() { return busy; };
  Set("5.5");
  k->Changed();
  timers->Advance(2500);
  EXPECT_EQ(k->HandedOver(), 2);
  busy = false;
  timers->Advance(1000);
  EXPECT_EQ(k->HandedOver(), 3);
  // A change just before the end: written by the end.
  Set("6.5");
  k.reset();
  const std::string last = ReadAll(path);
  EXPECT_NE(last, first);
  // The file holds the last value: the document's bytes now.
  qv::CMemFile mem;
  SaveSchematicStream(mem, doc.Synth(), doc.m_pRootModule, doc.m_header, false);
  EXPECT_EQ(last, std::string(reinterpret_cast<const char*>(mem.data()), size_t(mem.GetLength())));
}

// At rest the keeper saves nothing; each kind of change still reaches the file in time: a
// value set without an edit, an edit that sends no value (a move), such an edit made while a
// drag runs (kept once it ends), and a value set on another thread under the GUI lock, as MIDI
// delivery sets them.
TEST_F(Keeper, AtRestNothingIsSavedAndEachKindOfChangeIsKept) {
  auto k = EditSnapshotKeeper::Start(doc.Synth(), &doc.m_header, &doc.m_pRootModule);
  ASSERT_TRUE(k);
  bool busy = false;
  k->m_deferWhile = [&busy]() { return busy; };
  timers->Advance(10000);
  EXPECT_EQ(k->Saves(), 0);
  struct Case {
    const char* what;
    std::function<void()> change;
    unsigned within;  // ms
  };
  const Case cases[] = {
      {"a value set", [&]() { Set("2.5"); }, 1000},
      {"a move", [&]() { value->MoveBy(8, 0, 8.0f); k->Changed(); }, 250},
      {"a move during a drag",
       [&]() {
         busy = true;
         value->MoveBy(8, 0, 8.0f);
         k->Changed();
         timers->Advance(2500);
         busy = false;
       },
       1000},
      {"a value set on another thread",
       [&]() {
         std::thread([&]() {
           GuiLockGuard gui(doc.Synth());
           Set("3.5");
         }).join();
       },
       1000},
  };
  int handed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = ReadAll(path);
    c.change();
    timers->Advance(c.within);
    EXPECT_EQ(k->HandedOver(), ++handed);
    k->Finish();  // waits for the writer; the keeper goes on (Finish only ends its timers)
    EXPECT_NE(ReadAll(path), before);
    k.reset();
    k = EditSnapshotKeeper::Start(doc.Synth(), &doc.m_header, &doc.m_pRootModule);
    k->m_deferWhile = [&busy]() { return busy; };
    handed = 0;
    // At rest again: no save at all.
    timers->Advance(5000);
    EXPECT_EQ(k->Saves(), 0);
  }
}

TEST_F(Keeper, ADocumentWithoutItsRootKeepsTheLastFile) {
  auto k = EditSnapshotKeeper::Start(doc.Synth(), &doc.m_header, &doc.m_pRootModule);
  ASSERT_TRUE(k);
  Set("7.5");
  timers->Advance(1000);
  k->Finish();
  const std::string kept = ReadAll(path);
  ASSERT_FALSE(kept.empty());
  k.reset();
  CInstCustom* root = doc.m_pRootModule;
  k = EditSnapshotKeeper::Start(doc.Synth(), &doc.m_header, &doc.m_pRootModule);
  doc.m_pRootModule = nullptr;
  Set("8.5");
  k->Changed();
  timers->Advance(2000);
  k.reset();
  EXPECT_EQ(ReadAll(path), kept);
  doc.m_pRootModule = root;
}

// A level its file record cannot hold (here a link to a component past index 32767, made
// outside the editor) is not written: the last file stays and the reason is said once.
TEST_F(Keeper, ALevelItsRecordCannotHoldKeepsTheLastFile) {
  auto k = EditSnapshotKeeper::Start(doc.Synth(), &doc.m_header, &doc.m_pRootModule);
  ASSERT_TRUE(k);
  Set("7.5");
  timers->Advance(1000);
  k->Finish();
  const std::string kept = ReadAll(path);
  ASSERT_FALSE(kept.empty());
  k.reset();
  k = EditSnapshotKeeper::Start(doc.Synth(), &doc.m_header, &doc.m_pRootModule);
  CInstCustom* root = doc.m_pRootModule;
  while (root->Contents().m_children.size() < 32768)
    root->Contents().AddComponent(root->CreateChildByType(root->m_pSynth, root, 1, 2, 2));
  CInst* far = root->CreateChildByType(root->m_pSynth, root, 11, 4, 8);
  root->Contents().AddComponent(far);
  ASSERT_TRUE(root->AddLink(value, far, 0, 0));
  testing::internal::CaptureStderr();
  Set("8.5");
  k->Changed();
  timers->Advance(2000);
  k.reset();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ReadAll(path), kept);
  const std::string reason = "cannot hold a link to its component 32768";
  ASSERT_NE(said.find(reason), std::string::npos) << said;
  EXPECT_EQ(said.find(reason), said.rfind(reason)) << said;
}

}  // namespace
