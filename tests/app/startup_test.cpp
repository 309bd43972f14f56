// The start-up road: the package of the program file, the early header read and its
// fallbacks; the exported-application header's 22 fields.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <fstream>

#include "app/exeheader.h"
#include "app/schematicdoc.h"
#include "app/selfextractor.h"
#include "app/startup.h"
#include "catalogue/catalogue.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "platform/msgbox.h"

namespace {

std::string Tmp(const std::string& n) { return std::string(QV_TEST_TMP) + "/app_" + n; }

std::string Program(const std::string& name, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries) {
  const std::string stub = Tmp("stub"), out = Tmp(name);
  std::ofstream(stub, std::ios::binary) << std::string(500, '\x90');
  if (entries.empty()) {
    std::ofstream(out, std::ios::binary) << std::string(500, '\x90');
    return out;
  }
  CSelfExtractor x;
  for (const auto& [n, bytes] : entries) {
    auto mem = std::make_shared<qv::CMemFile>();
    if (!bytes.empty()) mem->Write(bytes.data(), bytes.size());
    x.AddEntry(mem, n);
  }
  EXPECT_EQ(x.Build(stub, out), kPackageDone);
  return out;
}

std::vector<uint8_t> Schematic(const ExportedAppHeader& h, bool zip) {
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  root->SetCaption("r");
  qv::CMemFile out;
  SaveSchematicStream(out, nullptr, root.get(), h, zip);
  return out.bytes();
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    qv::ClearRecordedMessageBoxes();
    InitSymbolLibrary();
  }
};

}  // namespace

TEST_F(Startup, WithoutPackageInvalidSignatureAndDefaultWindow) {
  LoadAppendedPayload(Program("bare", {}));
  EXPECT_EQ(AppStartup().windowWidth, 200);
  EXPECT_EQ(AppStartup().windowHeight, 100);
  EXPECT_FALSE(AppStartup().packageFile);
  auto boxes = qv::RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Invalid signature");
  // The program's own start-up puts the sentence of what it expects in that box.
  qv::ClearRecordedMessageBoxes();
  LoadAppendedPayload(Program("bare", {}), "Give a schematic file.");
  boxes = qv::RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Invalid signature\n\nGive a schematic file.");
}

TEST_F(Startup, ReadsTheFirstHeaderFields) {
  for (bool zip : {false, true}) {
    ExportedAppHeader h;
    h.windowWidth = 640;
    h.windowHeight = 480;
    h.startFullScreen = 1;
    h.options = OPT_ESC_QUITS;
    h.aboutText = std::string(3000, 'a');  // enough for the zip to be smaller
    LoadAppendedPayload(Program("hdr", {{"mod.zte", Schematic(h, zip)}}));
    const AppStartupState& st = AppStartup();
    EXPECT_EQ(st.windowWidth, 640);
    EXPECT_EQ(st.windowHeight, 480);
    EXPECT_TRUE(st.startFullScreen);
    EXPECT_EQ(st.options, OPT_ESC_QUITS);
    ASSERT_TRUE(st.packageFile);
    EXPECT_EQ(st.packageFile->GetPosition(), 0u);
    // The whole document loads from the kept entry.
    SchematicDocument doc = LoadSchematicStream(*st.packageFile, nullptr);
    EXPECT_EQ(doc.wasZip, zip);
    EXPECT_EQ(doc.ownedRoot->GetCaption(), "r");
  }
  // Width and height 0 fall back to 200 x 100; full screen only for exactly 1.
  ExportedAppHeader z;
  z.startFullScreen = 2;
  LoadAppendedPayload(Program("zero", {{"mod.zte", Schematic(z, false)}}));
  EXPECT_EQ(AppStartup().windowWidth, 200);
  EXPECT_EQ(AppStartup().windowHeight, 100);
  EXPECT_FALSE(AppStartup().startFullScreen);
}

TEST_F(Startup, ShortOrDamagedEntriesAreReportedNotThrown) {
  for (const auto& bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>{7}, std::vector<uint8_t>{1, 2, 3, 4, 5}}) {
    qv::ClearRecordedMessageBoxes();
    EXPECT_NO_THROW(LoadAppendedPayload(Program("short", {{"mod.zte", bytes}})));
    EXPECT_EQ(AppStartup().windowWidth, 200);
    EXPECT_EQ(AppStartup().windowHeight, 100);
    EXPECT_FALSE(AppStartup().packageFile);
    EXPECT_FALSE(AppStartup().error.empty());
    EXPECT_EQ(qv::RecordedMessageBoxes().size(), 1u);
  }
}

TEST_F(Startup, HeaderHasTwentyTwoFieldsInOrder) {
  ExportedAppHeader h;
  h.windowWidth = 1;
  h.windowHeight = 2;
  h.startFullScreen = 3;
  h.options = 4;
  h.moduleZoom = 5.5f;
  h.defaultZoom = 6.5f;
  h.appName = "seven";
  h.appNameCopy = "eight";
  h.reserved9 = 9;
  h.aboutText = "ten";
  h.loadStepCount = 11;
  h.debugFlag = 12;
  h.showSplash = 13;
  h.noWaveTableCacheFiles = 14;
  h.maxCodeSize = 15;
  h.reserved16 = 16;
  h.exportDay = 17;
  h.exportMonth = 18;
  h.exportYear = 19;
  h.reserved20 = 20;
  h.linkDepthMode = 21;
  h.fileVersion = 22;
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    h.Write(ar);
  }
  // 4+4+1+4+4+4 + (1+5)+(1+5) + 4 + (1+3) + 4+4+1+1+4+1 + 2+2+2+1+4+2
  EXPECT_EQ(f.GetLength(), 21u + 12 + 4 + 4 + 15 + 13);
  f.SeekToBegin();
  qv::CArchive ar(&f, qv::CArchive::load);
  ExportedAppHeader r;
  r.Read(ar);
  int n = 0;
  std::vector<std::string> got, want;
  r.ForEachField([&](const char* name, const auto& v) {
    ++n;
    using T = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<T, std::string>) got.push_back(v);
    else got.push_back(std::to_string(v));
  });
  h.ForEachField([&](const char*, const auto& v) {
    using T = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<T, std::string>) want.push_back(v);
    else want.push_back(std::to_string(v));
  });
  EXPECT_EQ(n, 22);
  EXPECT_EQ(got, want);
  // A header cut short raises the archive's error.
  qv::CMemFile cut(f.data(), 30);
  qv::CArchive ar2(&cut, qv::CArchive::load);
  ExportedAppHeader r2;
  EXPECT_THROW(r2.Read(ar2), qv::CArchiveException);
}

TEST_F(Startup, NegativePresetPathCountIsRefused) {
  ExportedAppHeader h;
  auto bytes = Schematic(h, false);
  // The stream ends with the preset path count (int32 0): make it -1.
  for (int i = 1; i <= 4; ++i) bytes[bytes.size() - size_t(i)] = 0xFF;
  qv::CMemFile f(bytes.data(), bytes.size());
  EXPECT_THROW(LoadSchematicStream(f, nullptr), SchematicLoadError);
}

TEST_F(Startup, DocumentLoadsIntoAnEngine) {
  ExportedAppHeader h;
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  root->SetCaption("engine root");
  CInst* a = root->CreateChildByType(nullptr, root.get(), 3, 2, 2);
  root->Contents().AddComponent(a);
  CInst* m = root->CreateChildByType(nullptr, root.get(), 1, 8, 2);
  root->Contents().AddComponent(m);
  root->AddLink(a, m, 0, 0);  // no module input yet: refused, nothing linked
  qv::CMemFile out;
  SaveSchematicStream(out, nullptr, root.get(), h, true);
  CSynth engine;
  SchematicDocument doc = LoadSchematicStream(out, &engine);
  ASSERT_TRUE(engine.m_pRootModule);
  EXPECT_FALSE(doc.ownedRoot);
  auto* r = static_cast<CInstCustom*>(ModuleOps::AsInst(engine.m_pRootModule));
  EXPECT_EQ(r->GetCaption(), "engine root");
  EXPECT_EQ(r->Contents().m_children.size(), 2u);
  EXPECT_EQ(engine.m_collecting, 0);
  EXPECT_TRUE(engine.m_postLoadList.empty());
  // A damaged stream leaves the engine's root as it was.
  auto bytes = out.bytes();
  bytes.resize(bytes.size() / 2);
  qv::CMemFile half(bytes.data(), bytes.size());
  EXPECT_ANY_THROW(LoadSchematicStream(half, &engine));
  EXPECT_EQ(static_cast<CInstCustom*>(ModuleOps::AsInst(engine.m_pRootModule))->GetCaption(), "engine root");
}

namespace {

// A file named on the command line is recognised as a schematic before any of its fields is
// used: a text line, random bytes and a folder are refused with a reason and leave the
// default window; a schematic (plain or zip) gives its header's window.
TEST_F(Startup, StartFileIsRecognisedBeforeItsFieldsAreUsed) {
  auto write = [](const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string p = Tmp(name);
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (f) {
      if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return p;
  };
  const std::string line = "hello, this is not a schematic\n";
  std::vector<uint8_t> noise(4096);
  uint32_t seed = 27;
  for (uint8_t& b : noise) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
  struct Case {
    std::string path;
    const char* reason;
  } refused[] = {{write("note.txt", std::vector<uint8_t>(line.begin(), line.end())), "it is not a schematic"},
                 {write("noise.bin", noise), "it is not a schematic"},
                 {std::string(QV_TEST_TMP), "it is a folder"}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.path);
    qv::ClearRecordedMessageBoxes();
    std::string why;
    EXPECT_FALSE(OpenStartFile(c.path, &why));
    EXPECT_EQ(why.rfind(c.reason, 0), 0u) << why;
    EXPECT_FALSE(AppStartup().packageFile);
    EXPECT_EQ(AppStartup().windowWidth, 200);
    EXPECT_EQ(AppStartup().windowHeight, 100);
    EXPECT_TRUE(qv::RecordedMessageBoxes().empty());
  }
  ExportedAppHeader h;
  h.windowWidth = 320;
  h.windowHeight = 240;
  for (bool zip : {false, true}) {
    std::string why;
    ASSERT_TRUE(OpenStartFile(write(zip ? "s.zip.tqz" : "s.tqz", Schematic(h, zip)), &why)) << why;
    EXPECT_EQ(AppStartup().windowWidth, 320);
    EXPECT_EQ(AppStartup().windowHeight, 240);
    ASSERT_TRUE(AppStartup().packageFile);
    EXPECT_EQ(AppStartup().packageFile->GetPosition(), 0u);
  }
}

}  // namespace

// Files that are no regular file are named for what they are without being opened for reading
// (a FIFO without a writer would block an ordinary open); a large foreign file is refused from
// its first bytes and its trailer, read where it lies: the peak memory does not grow by its size.
TEST_F(Startup, OddAndLargeStartFilesAreRefusedWithoutReadingThem) {
  const std::string fifo = Tmp("fifo");
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = Tmp("zeros");
  {
    std::FILE* f = std::fopen(large.c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(::ftruncate(::fileno(f), off_t(1) << 30), 0);  // 1 GB of zeros, sparse
    std::fclose(f);
  }
  // 3 GB that start with a whole plain schematic, or with a zip's first record, the rest
  // sparse: refused for its size before it is read, not read whole into memory.
  auto hugeFile = [](const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_TRUE(f);
    if (!f) return path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    EXPECT_EQ(::ftruncate(::fileno(f), off_t(3) << 30), 0);
    std::fclose(f);
    return path;
  };
  const std::string hugePlain = hugeFile(Tmp("huge-plain"), Schematic(ExportedAppHeader(), false));
  const std::string hugeZip = hugeFile(Tmp("huge-zip"), {'P', 'K', 3, 4});
  struct rusage before {};
  ::getrusage(RUSAGE_SELF, &before);
  struct Case {
    std::string path;
    const char* reason;
  } refused[] = {{fifo, "it is a FIFO (named pipe), not a schematic file"},
                 {"/dev/zero", "it is a character device, not a schematic file"},
                 {Tmp("no-such-file"), "No such file or directory"},
                 {large, "it is not a schematic (it holds no root module)"},
                 {hugePlain, "it is not a schematic (it is a file too large for one)"},
                 {hugeZip, "it is not a schematic (it is a zip file too large for one)"}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.path);
    std::string why;
    EXPECT_FALSE(OpenStartFile(c.path, &why));
    EXPECT_EQ(why, c.reason);
    EXPECT_FALSE(AppStartup().packageFile);
  }
  struct rusage after {};
  ::getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KB more at the peak";
  ::unlink(fifo.c_str());
  ::unlink(large.c_str());
  ::unlink(hugePlain.c_str());
  ::unlink(hugeZip.c_str());
}
