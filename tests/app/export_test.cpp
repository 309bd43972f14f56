// The program export's dialogs on the export road: Cancel in the options dialog writes and
// warns nothing; OK writes the dialog's values back to the settings before anything else.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/exedoc.h"
#include "app/export/exportplugin.h"
#include "app/export/exportprogram.h"
#include "app/schematicdoc.h"
#include "catalogue/catalogue.h"
#include "catalogue/symbol.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "platform/appsettings.h"
#include "platform/checkdialog.h"
#include "platform/dialogkit.h"
#include "platform/msgbox.h"
#include "schematic_bytes.h"

namespace {

struct ExportFixture : ::testing::Test {
  CEXEDoc doc;
  CInstCustom* child = nullptr;
  int checks = 0;
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    qv::ClearRecordedMessageBoxes();
    qv::ClearRecordedDialogs();
    Load(doc, ChildModuleSchematic());
    ASSERT_TRUE(doc.m_pRootModule);
    auto& kids = doc.m_pRootModule->Contents().m_children;
    ASSERT_FALSE(kids.empty());
    child = static_cast<CInstCustom*>(kids.back());
    qv::SetCheckDialogHook([this](qv::CheckDialogContent*) {
      ++checks;
      return true;
    });
  }
  void TearDown() override {
    qv::SetDialogHook(nullptr);
    qv::SetCheckDialogHook(nullptr);
  }
};

}  // namespace

TEST_F(ExportFixture, CancelInTheOptionsDialogWritesNothing) {
  qv::AppSettings& s = qv::GetAppSettings();
  s.lastExeName = "before";
  qv::SetDialogHook([](qv::DialogContent* c) {
    EXPECT_EQ(c->Text(1000), "Child");  // the module's caption as the first name
    return false;
  });
  const auto r = exportprog::ExportStandaloneProgram(child);
  EXPECT_EQ(r.result, 0);
  EXPECT_TRUE(r.target.empty());
  EXPECT_EQ(checks, 0);  // no device-library check
  EXPECT_EQ(s.lastExeName, "before");
  const auto rec = qv::RecordedDialogs();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].templateId, 131);
  EXPECT_TRUE(qv::RecordedMessageBoxes().empty());
}

TEST_F(ExportFixture, OkWritesTheValuesBackAndARelativeFolderIsRefused) {
  qv::AppSettings& s = qv::GetAppSettings();
  s.launchExeOnCompletion = true;
  s.escQuits = true;
  // The folder shown first is kept: one typed that does not exist would be put back to it.
  s.exeFolder = "relative/folder";
  qv::SetDialogHook([](qv::DialogContent* c) {
    EXPECT_EQ(c->Text(1037), "relative/folder");
    c->SetText(1000, "Prog");
    c->SetText(1037, "relative/folder/");
    c->SetValue(1080, 0);
    c->SetValue(1087, 0);
    return true;
  });
  const auto r = exportprog::ExportStandaloneProgram(child);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(checks, 0);  // a child with no device components warns nothing
  EXPECT_EQ(s.lastExeName, "Prog");
  EXPECT_EQ(s.exeFolder, "relative/folder");  // one trailing separator dropped
  EXPECT_FALSE(s.launchExeOnCompletion);
  EXPECT_FALSE(s.escQuits);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_NE(r.messages[0].find("\"relative/folder\""), std::string::npos);
}

TEST(ExportNames, SanitisedNamesAndTargets) {
  EXPECT_EQ(exportprog::SanitiseProgramName("a/b:c*?\"<>|d"), "abcd");
  EXPECT_EQ(exportprog::SanitiseProgramName("x\\y"), "x\\y");
  struct Case { const char* folder; const char* name; const char* target; };
  const Case cases[] = {
      {"/tmp/out", "p", "/tmp/out/p"}, {"/tmp/out/", "..\\..\\z", "/tmp/out/..\\..\\z"},
      {"/tmp/out", "..", ""},          {"/tmp/out", ".", ""},
      {"/tmp/out", "", ""},            {"", "p", ""},
      {"rel", "p", ""},                {"/", "p", "/p"},
  };
  for (const Case& c : cases) EXPECT_EQ(exportprog::ProgramTargetPath(c.folder, c.name), c.target) << c.folder << " " << c.name;
}

// The dialog's texts are code-page texts (the name and folder typed, "\xe9" for the letter
// e acute): the archive's header keeps the name in the code page, and the files are named in
// the file system's UTF-8, in the folder typed (which exists under its UTF-8 name).
TEST_F(ExportFixture, CodePageNamesAndFoldersGiveUtf8FileNames) {
  char tmpl[] = "/tmp/qv_export_cp_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string work = tmpl;
  const std::string stub = work + "/stub";
  std::ofstream(stub, std::ios::binary) << std::string(64, 'S');
  const std::string plain = work + "/plain";
  ASSERT_EQ(mkdir(plain.c_str(), 0777), 0);
  ASSERT_EQ(mkdir((work + "/dossier \xc3\xa9").c_str(), 0777), 0);
  const std::string cpFolder = work + "/dossier \xe9";

  exportprog::ExportEnvironment& env = exportprog::GetExportEnvironment();
  env.stubPath = env.pluginStubPath = stub;
  env.allowLaunch = false;
  qv::AppSettings& s = qv::GetAppSettings();
  s.warnOverwrites = false;
  s.iconPath.clear();
  struct Case {
    bool plugin;
    const char* typed;     // code page
    const char* file;      // UTF-8
  } cases[] = {
      {false, "Mon Appli \xe9", "Mon Appli \xc3\xa9"},
      {true, "Pl\xfcg", "Pl\xc3\xbcg.so"},
  };
  for (const Case& c : cases) {
    s.exeFolder = s.pluginsFolder = plain;
    qv::SetDialogHook([&](qv::DialogContent* d) {
      d->SetText(1000, c.typed);
      d->SetText(1037, cpFolder);
      return true;
    });
    const exportprog::ExportReport r =
        c.plugin ? exportprog::RunVstPluginExport(child) : exportprog::ExportStandaloneProgram(child);
    EXPECT_EQ(r.result, 1002) << c.file;
    EXPECT_EQ(r.target, cpFolder + "/" + c.typed + (c.plugin ? ".so" : "")) << c.file;
    const std::string file = work + "/dossier \xc3\xa9/" + c.file;
    EXPECT_TRUE(std::filesystem::is_empty(plain)) << c.file;
    EXPECT_FALSE(std::filesystem::exists(cpFolder)) << c.file;
    if (!std::filesystem::is_regular_file(file)) {
      ADD_FAILURE() << "no file " << file;
      continue;
    }
    // The header read back as the program and the plug-in read it.
    if (c.plugin) {
      exportprog::ExportedPluginHeader h;
      EXPECT_TRUE(exportprog::ReadExportedPluginHeader(file, &h)) << c.file;
      EXPECT_EQ(h.pluginName, c.typed);
    } else {
      auto back = std::make_unique<CSynth>();
      const SchematicDocument d = LoadSchematicFile(file, back.get(), 115);
      EXPECT_EQ(d.header.appName, c.typed);
      EXPECT_EQ(d.header.appNameCopy, c.typed);
    }
  }
  EXPECT_TRUE(qv::RecordedMessageBoxes().empty());
  env = exportprog::ExportEnvironment();
  std::filesystem::remove_all(work);
}
