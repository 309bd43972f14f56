// The plug-in export and what it shares with the program export: refused by the build flag;
// with the flag clear, the options dialog filled from the settings and from a "VST Plugin
// Info" component, the id generator, the folder check, and the header read back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/exedoc.h"
#include "app/export/exportdlgs.h"
#include "app/export/exportplugin.h"
#include "app/export/exportprogram.h"
#include "catalogue/catalogue.h"
#include "catalogue/symbol.h"
#include "core/inst_input.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "platform/appsettings.h"
#include "platform/checkdialog.h"
#include "platform/dialogkit.h"
#include "platform/msgbox.h"
#include "schematic_bytes.h"

namespace {

// mkdtemp writes the chosen name into the array it is given, so the pattern is a local array and
// not a string literal; the return copies the name before that array goes.
std::string TempFolder() {
  char tmpl[] = "/tmp/qv-export-plugin-XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "/tmp";
}

// Gives each test a loaded schematic with a child module to export, a temporary folder, known
// settings and hooks that answer the dialogs. Tests steer a run by replacing `answer` and then
// look at `shown`, the settings and the files in `dir`.
struct PluginExport : ::testing::Test {
  CEXEDoc doc;
  CInstCustom* child = nullptr;
  std::string dir = TempFolder();
  // Built from `dir`, so it has to stay declared after it: members are initialised in the order of
  // declaration.
  std::string stub = dir + "/stub.so";
  std::vector<qv::DialogContent> shown;
  // True closes the dialog as OK, false as Cancel. The default accepts what the dialog was filled
  // with.
  std::function<bool(qv::DialogContent*)> answer = [](qv::DialogContent*) { return true; };
  int row = 0;

  void SetUp() override {
    // The recorded boxes and dialogs outlive a single test, and some tests expect those lists to
    // be empty or search them, so each test starts with them cleared.
    qv::SetMessageBoxesHeadless(true);
    qv::ClearRecordedMessageBoxes();
    qv::ClearRecordedDialogs();
    Load(doc, ChildModuleSchematic());
    ASSERT_TRUE(doc.m_pRootModule);
    // The cast is unchecked: it relies on the schematic's last top-level component being a module.
    child = static_cast<CInstCustom*>(doc.m_pRootModule->Contents().m_children.back());
    qv::SetCheckDialogHook([](qv::CheckDialogContent*) { return true; });
    // The copy is taken before `answer` runs, so `shown` holds what the export filled in, even
    // when `answer` then edits the dialog.
    qv::SetDialogHook([this](qv::DialogContent* c) {
      shown.push_back(*c);
      return answer(c);
    });
    FILE* f = std::fopen(stub.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("ELF stand-in of the plug-in stub", f);
    std::fclose(f);
    exportprog::GetExportEnvironment().pluginStubPath = stub;
    qv::AppSettings& s = qv::GetAppSettings();
    // The settings are shared by the whole process; assigning a fresh object drops what an earlier
    // test's export stored before the values looked for below are set.
    s = qv::AppSettings();
    s.lastPluginName = "Last";
    s.lastPluginId = "ABCD";
    s.lastVendorName = "Vendor";
    s.lastPluginVersion = 3;
    s.pluginsFolder = dir;
    s.exeFolder = dir;
  }
  void TearDown() override {
    // The dialog hook captures this fixture, so it must be gone before the fixture is destroyed.
    qv::SetDialogHook(nullptr);
    qv::SetCheckDialogHook(nullptr);
    exportprog::GetExportEnvironment().pluginStubPath.clear();
    std::filesystem::remove_all(dir);
  }

  // A component of the child module; `props` writes its record after the type id (x, y,
  // caption, its own fields), loaded as a schematic loads it.
  CInst* Add(int type, const std::function<void(qv::CArchive&)>& props = nullptr) {
    // Components are placed four units apart: the first at y 2, the second at 6. The byte holds
    // this up to the 64th (y 254); the next would wrap back to 2.
    CInst* c = child->CreateChildByType(child->GetSynth(), child, type, 2, uint8_t(2 + 4 * row++));
    EXPECT_NE(c, nullptr) << type;
    if (!c) return nullptr;
    child->Contents().AddComponent(c);
    if (props) {
      qv::CMemFile mem;
      {
        // The casts matter: the type of each value picks how many bytes are written, and LoadBin
        // reads them back in the same order. The storing archive is flushed and closed before the
        // memory file is rewound for reading.
        qv::CArchive ar(&mem, qv::CArchive::store);
        ar << uint8_t(30) << uint8_t(2 + 4 * row);
        ar.WriteString("");
        props(ar);
        ar.Flush();
      }
      mem.SeekToBegin();
      qv::CArchive in(&mem, qv::CArchive::load);
      // The same number is expected as `fileVersion` in the exported header further down.
      c->LoadBin(in, 115);
    }
    return c;
  }
  // A String box (88) holding `text`, linked to input `in` of `target`.
  void LinkText(CInst* target, int in, const std::string& text) {
    CInst* box = Add(88, [&](qv::CArchive& ar) {
      ar << 10.0f << uint8_t(0) << uint8_t(0);
      ar.WriteString(text);
    });
    ASSERT_TRUE(child->AddLink(box, target, 0, in));
  }
  // An Int box (29) holding `v`, linked to input `in` of `target`.
  void LinkInt(CInst* target, int in, int32_t v) {
    // `v` has to stay an int32_t, since its type decides the width of the last field in the
    // record.
    CInst* box = Add(29, [&](qv::CArchive& ar) { ar << 8.0f << uint8_t(0) << uint8_t(0) << v; });
    ASSERT_TRUE(child->AddLink(box, target, 0, in));
  }
};

}  // namespace

// The refusal sits in ExportVstPlugin, which returns 0 before a dialog or message box appears. The
// tests below call RunVstPluginExport, which does the export in this same build.
TEST_F(PluginExport, RefusedByTheBuildFlagWithoutAWord) {
  ASSERT_TRUE(exportprog::kPluginExportRefused);
  EXPECT_EQ(exportprog::ExportVstPlugin(child), 0);
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(qv::RecordedDialogs().empty());
  EXPECT_TRUE(qv::RecordedMessageBoxes().empty());
}

TEST_F(PluginExport, TheDialogStartsFromTheSettings) {
  // Cancel: the filled dialog is still recorded in `shown`, but the export ends with result 0 and
  // no file is expected.
  answer = [](qv::DialogContent*) { return false; };
  const auto r = exportprog::RunVstPluginExport(child);
  EXPECT_EQ(r.result, 0);
  ASSERT_EQ(shown.size(), 1u);
  const qv::DialogContent& c = shown[0];
  EXPECT_EQ(c.templateId, 109);
  // The module's caption first; "Last Plugin Name" only fills an empty name.
  EXPECT_EQ(c.Text(1000), "Child");
  EXPECT_EQ(c.Text(1037), dir);
  EXPECT_EQ(c.Text(1047), "ABCD");
  EXPECT_EQ(c.Text(1001), "Vendor");
  EXPECT_EQ(c.Text(1002), "3");
  EXPECT_EQ(c.Value(1049), 1);
  EXPECT_EQ(c.Value(1050), 0);
  EXPECT_EQ(c.Value(1005), 1);
  EXPECT_EQ(c.Value(1083), 1);
  EXPECT_TRUE(c.Find(1048)->hidden);
  EXPECT_EQ(qv::GetAppSettings().lastPluginName, "Last");  // Cancel writes nothing back
}

// An input without a link must not count as an empty text or a zero: the version stays "3" and the
// id "ABCD", both from the settings, while the linked name replaces the module's caption.
TEST_F(PluginExport, InfoWithOnlyNameLinkedChangesOnlyTheName) {
  CInst* info = Add(427);
  ASSERT_TRUE(info);
  LinkText(info, 1, "From Info");
  answer = [](qv::DialogContent*) { return false; };
  exportprog::RunVstPluginExport(child);
  // Run second, so its dialog is shown[1]. Both exports are cancelled, which leaves the settings
  // as SetUp made them for the second one too.
  exportprog::ExportStandaloneProgram(child);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].Text(1000), "From Info");
  EXPECT_EQ(shown[0].Text(1037), dir);
  EXPECT_EQ(shown[0].Text(1047), "ABCD");
  EXPECT_EQ(shown[0].Text(1001), "Vendor");
  EXPECT_EQ(shown[0].Text(1002), "3");
  EXPECT_EQ(shown[0].Value(1049), 1);
  EXPECT_EQ(shown[1].templateId, 131);
  EXPECT_EQ(shown[1].Text(1000), "From Info");
  EXPECT_EQ(shown[1].Text(1037), dir);
}

TEST_F(PluginExport, InfoFieldsFillTheDialogAndItsFolderLeavesTheSetting) {
  CInst* info = Add(427);
  ASSERT_TRUE(info);
  const std::string folder = dir + "/from-info";
  // Inputs of the component as the checks below show them: 0 instrument, 1 name, 2 vendor, 3
  // version, 4 folder, 5 unique id.
  LinkInt(info, 0, 1);
  LinkText(info, 1, "Info Plug");
  LinkText(info, 2, "Info Vendor");
  LinkInt(info, 3, 42);
  LinkText(info, 4, folder);
  LinkText(info, 5, "WXYZ");
  answer = [](qv::DialogContent* c) {
    // What is typed wins over the component: the dialog opens with 42, the text becomes "abc", and
    // both the settings and the header end up with 0.
    c->SetText(1002, "abc");  // not a number: version 0
    return true;
  };
  const auto r = exportprog::RunVstPluginExport(child);
  ASSERT_EQ(shown.size(), 1u);
  const qv::DialogContent& c = shown[0];
  EXPECT_EQ(c.Text(1000), "Info Plug");
  EXPECT_EQ(c.Text(1001), "Info Vendor");
  EXPECT_EQ(c.Text(1002), "42");
  EXPECT_EQ(c.Text(1037), folder);
  EXPECT_EQ(c.Text(1047), "WXYZ");
  EXPECT_EQ(c.Value(1050), 1);
  ASSERT_EQ(r.result, 1002) << (r.messages.empty() ? "" : r.messages[0]);
  // The test never creates this folder, so a file in it also shows that the export made the
  // folder.
  EXPECT_EQ(r.target, folder + "/Info Plug.so");
  // The component's folder was used but "Plugins Folder" keeps the user's value.
  const qv::AppSettings& s = qv::GetAppSettings();
  EXPECT_EQ(s.pluginsFolder, dir);
  EXPECT_EQ(s.lastPluginName, "Info Plug");
  EXPECT_EQ(s.lastPluginId, "WXYZ");
  EXPECT_EQ(s.lastPluginVersion, 0);
  exportprog::ExportedPluginHeader h;
  // Read from the written file and not from the export's own variables, so this covers writing and
  // reading the header together.
  ASSERT_TRUE(exportprog::ReadExportedPluginHeader(r.target, &h));
  EXPECT_EQ(h.pluginName, "Info Plug");
  EXPECT_EQ(h.vendorName, "Info Vendor");
  EXPECT_EQ(h.uniqueId, "WXYZ");
  EXPECT_EQ(h.isInstrument, 1);
  EXPECT_EQ(h.version, 0);
  EXPECT_EQ(h.fileVersion, 115);
  EXPECT_TRUE(qv::RecordedMessageBoxes().empty());
}

// The path names a file that is never created. The export has to fail with 1003, give one message
// that names the target, and leave no partly written target behind.
TEST_F(PluginExport, AMissingStubIsSaidOnceAndWritesNothing) {
  exportprog::GetExportEnvironment().pluginStubPath = dir + "/no-stub.so";
  const auto r = exportprog::RunVstPluginExport(child);
  EXPECT_EQ(r.result, 1003);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_NE(r.messages[0].find(dir + "/Child.so"), std::string::npos);
  EXPECT_NE(access((dir + "/Child.so").c_str(), F_OK), 0);
}

// The progress box of both roads names the file being written.
TEST_F(PluginExport, TheProgressBoxNamesTheTarget) {
  // Finds the text of the first recorded progress box. The fallback is a readable text, so a
  // missing box shows up plainly in the failed comparison.
  const auto progressText = [] {
    for (const auto& d : qv::RecordedDialogs())
      if (d.modeless && d.templateId == 181)
        for (const auto& c : d.controls)
          if (c.id == 1006) return c.text;
    return std::string("(no progress box)");
  };
  auto r = exportprog::RunVstPluginExport(child);
  EXPECT_EQ(r.result, 1002);
  EXPECT_EQ(progressText(), "Creating VST plugin...\n" + dir + "/Child.so");
  // Without this the search would find the plug-in export's box again, as it returns the first
  // match.
  qv::ClearRecordedDialogs();
  qv::GetAppSettings().warnOverwrites = false;
  exportprog::ExportEnvironment& env = exportprog::GetExportEnvironment();
  env.stubPath = stub;
  // The stub is a line of text and no real program, so the exported file must not be started. Both
  // fields are shared by the process and are put back before the checks.
  env.allowLaunch = false;
  r = exportprog::ExportStandaloneProgram(child);
  env.stubPath.clear();
  env.allowLaunch = true;
  EXPECT_EQ(r.result, 1002);
  EXPECT_EQ(progressText(), "Creating standalone application...\n" + dir + "/Child");
}

// The run-time generator of the C library this format comes from, written out here.
static std::string ReferenceId(uint32_t seed) {
  uint32_t state = seed;
  std::string id;
  while (id.size() < 4) {
    state = state * 214013u + 2531011u;
    const int r = int((state >> 16) & 0x7FFF);
    // The arithmetic stays in single precision because the cut to int could fall on another
    // character otherwise. The result is at least 32, so strchr is never asked for the terminating
    // zero, which it would find.
    const int c = int(float(float(r) / 32767.0f) * 93.0f + 32.0f);
    if (!std::strchr(" !\"%&<>", c)) id += char(c);
  }
  return id;
}

TEST(PluginIds, FourPrintableCharactersNeverOfTheExcludedSet) {
  for (uint32_t seed = 0; seed < 1000; ++seed) {
    const uint32_t s = seed * 59000u + seed % 1000u;  // minute x 100000 + second x 1000 + ms spread
    const std::string id = CVSTDlg::GenerateUniqueId(s);
    ASSERT_EQ(id.size(), 4u);
    for (char ch : id) {
      EXPECT_GE(ch, 32) << s;
      EXPECT_LE(ch, 125) << s;
      EXPECT_EQ(std::strchr(" !\"%&<>", ch), nullptr) << s << " " << id;
    }
    EXPECT_EQ(id, ReferenceId(s)) << s;
  }
  // Without a given seed the id can't be foretold, so only its length is checked.
  EXPECT_EQ(CVSTDlg::GenerateUniqueId().size(), 4u);
}

// CheckFolder must leave the dialog's text and the member equal: the typed path less one trailing
// separator if it exists, else the kept one.
TEST(PluginFolders, CheckFolderKeepsAnExistingFolderLessOneSeparator) {
  const std::string dir = TempFolder();
  const std::string file = dir + "/plain-file";
  std::fclose(std::fopen(file.c_str(), "w"));
  struct Case {
    std::string kept, typed, result;
  };
  // Only one separator goes, so two slashes leave one. A missing or empty path falls back to
  // "/kept", which is not itself tested for existence. A plain file passes, since existing is
  // enough.
  const Case cases[] = {
      {"/kept", dir + "/", dir},        {"/kept", dir + "\\", dir},    {"/kept", dir, dir},
      {"/kept", dir + "//", dir + "/"}, {"/kept", dir + "/none", "/kept"},
      {"/kept", "", "/kept"},           {"/kept", file, file},
  };
  for (const Case& c : cases) {
    qv::DialogContent d;
    qv::DlgControl folder;
    folder.id = 1037;
    folder.kind = qv::DlgKind::Text;
    folder.text = c.typed;
    d.controls.push_back(folder);
    std::string member = c.kept;
    CVSTDlg::CheckFolder(&d, &member);
    EXPECT_EQ(member, c.result) << c.typed;
    EXPECT_EQ(d.Text(1037), c.result) << c.typed;
  }
  std::filesystem::remove_all(dir);
}

// The same component feeds the program export, where input 6 also drives control 1005. The default
// answer accepts the dialog, so the values reach the settings.
TEST_F(PluginExport, InfoFieldsFillTheProgramExport) {
  CInst* info = Add(427);
  ASSERT_TRUE(info);
  const std::string folder = dir + "/programs";
  LinkText(info, 1, "Info App");
  LinkText(info, 2, "Info Vendor");
  LinkInt(info, 3, 42);
  LinkText(info, 4, folder);
  LinkInt(info, 6, 0);  // SSE: off
  exportprog::GetExportEnvironment().stubPath = stub;
  exportprog::GetExportEnvironment().allowLaunch = false;
  const auto r = exportprog::ExportStandaloneProgram(child);
  exportprog::GetExportEnvironment().stubPath.clear();
  exportprog::GetExportEnvironment().allowLaunch = true;
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Text(1000), "Info App");
  EXPECT_EQ(shown[0].Text(1037), folder);  // shown before OK
  EXPECT_EQ(shown[0].Value(1005), 0);
  const qv::AppSettings& s = qv::GetAppSettings();
  EXPECT_EQ(s.lastVendorName, "Info Vendor");
  EXPECT_EQ(s.lastExeVersion, 42);
  // Unlike the plug-in export, which leaves `pluginsFolder` alone, this one stores the component's
  // folder as the new setting.
  EXPECT_EQ(s.exeFolder, folder);
  EXPECT_FALSE(s.saveSseWithPlugin);
  EXPECT_EQ(r.result, 1002) << (r.messages.empty() ? "" : r.messages[0]);
  EXPECT_EQ(r.target, folder + "/Info App");
}

// Programs exported at the same moment by several processes (two editors open, say): each
// builds from a stub copy of its own, so none fails because another removed the copy it was
// reading; and a copy a killed export left in the data folder goes with the next export.
TEST_F(PluginExport, ExportsAtOnceInSeveralProcessesEachSucceed) {
  const std::string data = dir + "/data";
  const char* oldData = std::getenv("XDG_DATA_HOME");
  // setenv may invalidate the pointer from getenv, so the value is copied first; `oldData` then
  // only tells whether the variable was set.
  const std::string keep = oldData ? oldData : "";
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  exportprog::GetExportEnvironment().stubPath = stub;
  exportprog::GetExportEnvironment().allowLaunch = false;
  const std::string folder = data + "/quorvane";
  std::filesystem::create_directories(folder);
  // A copy of a process that is gone.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const std::string left = folder + "/.exesrc.tmp" + std::to_string(gone) + "-0";
  { std::FILE* f = std::fopen(left.c_str(), "wb"); ASSERT_TRUE(f); std::fclose(f); }

  constexpr int kProcesses = 4, kRounds = 12;
  std::vector<pid_t> kids;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = fork();
    // Each child has its own copy of the settings and the environment but shares the data folder
    // on disk, so only the stub copies can collide: 4 processes times 12 rounds make 48 exports.
    if (pid == 0) {
      const std::string out = dir + "/out" + std::to_string(i);
      std::filesystem::create_directories(out);
      int failed = 0;
      for (int round = 0; round < kRounds; ++round) {
        qv::GetAppSettings().exeFolder = out;
        if (exportprog::ExportStandaloneProgram(child).result != 1002) ++failed;
      }
      // _exit keeps the child from running on into the parent's checks and the test runner's
      // cleanup. The count is at most 12, so it fits an exit status.
      _exit(failed);
    }
    ASSERT_GT(pid, 0);
    kids.push_back(pid);
  }
  for (size_t i = 0; i < kids.size(); ++i) {
    int status = -1;
    ASSERT_EQ(waitpid(kids[i], &status, 0), kids[i]);
    // False when a signal ended the child, in which case the exit status below would mean nothing.
    EXPECT_TRUE(WIFEXITED(status)) << i;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "exports that failed in process " << i;
    EXPECT_TRUE(std::filesystem::exists(dir + "/out" + std::to_string(i) + "/Child")) << i;
  }
  exportprog::GetExportEnvironment().stubPath.clear();
  exportprog::GetExportEnvironment().allowLaunch = true;
  if (oldData) setenv("XDG_DATA_HOME", keep.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
  std::vector<std::string> copies;
  // Looked at only after every child has been waited for, so a name found here is a leftover and
  // not a copy in use. The match covers both the planted file and the children's copies.
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string().find("exesrc") != std::string::npos) copies.push_back(e.path().string());
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(copies.empty()) << copies.front();
}
