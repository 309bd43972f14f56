#include "platform/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

using namespace qv;

namespace {
class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv-settings-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("QV_CONFIG_DIR", dir_.c_str(), 1);
    ReloadSettings();
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    unsetenv("QV_CONFIG_DIR");
    ReloadSettings();
  }
  std::string ReadFile(const std::string& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string dir_;
};
}  // namespace

TEST_F(Settings, EmptyStoreAnswersDefaults) {
  SettingsKey user = UserProductKey();
  EXPECT_TRUE(user.Exists());  // the root itself
  EXPECT_FALSE(SettingsKey(SettingsRoot::CurrentUser, "Software\\Nothing").Exists());
  EXPECT_EQ(user.ReadInt("Trigger Limit", 1000), 1000);
  EXPECT_TRUE(user.ReadBool("Enable Auto Link", true));
  EXPECT_EQ(user.ReadDouble("Default Zoom", 8.0), 8.0);
  EXPECT_EQ(user.ReadString("Plugins Folder", "C:\\Program Files"), "C:\\Program Files");
  char place[44] = {7};
  EXPECT_FALSE(user.ReadBinary("Window Position", place, sizeof place));
  EXPECT_EQ(place[0], 7);
  EXPECT_EQ(user.ValueType("x"), unsigned(kSettingNone));
  EXPECT_EQ(MachineProductKey().ReadString("Install Folder", ""), "");
  EXPECT_EQ(GetProfileInt("Settings", "PreviewPages", 0), 0);
}

TEST_F(Settings, TypedValuesReadBackAndSurviveReload) {
  SettingsKey k(SettingsRoot::CurrentUser, "Software\\Test\\Sub");
  EXPECT_TRUE(k.WriteInt("Int", -5));
  EXPECT_TRUE(k.WriteString("Text", "caf\xE9 \"q\" \\ line\nnext"));
  const uint8_t bin[] = {1, 2, 0, 255};
  EXPECT_TRUE(k.WriteBinary("Bin", bin, sizeof bin));
  EXPECT_TRUE(k.WriteDouble("Zoom", 12.5));
  EXPECT_TRUE(SettingsKey(SettingsRoot::LocalMachine, "").WriteString("Install Folder", "/opt/q"));
  EXPECT_TRUE(WriteProfileString("Recent File List", "File1", "/home/a.zte"));
  ReloadSettings();  // everything comes back from the files
  EXPECT_EQ(k.ReadInt("int", 0), -5);  // names compare case-insensitively
  EXPECT_EQ(k.ValueType("Int"), unsigned(kSettingDword));
  EXPECT_EQ(k.ReadString("Text", ""), "caf\xE9 \"q\" \\ line\nnext");
  EXPECT_EQ(k.ReadBinary("Bin", {}), std::vector<uint8_t>(bin, bin + 4));
  EXPECT_EQ(k.ReadInt("Bin", 0), int32_t(0xFF000201));  // 4 bytes of binary serve an int
  EXPECT_EQ(k.ReadDouble("Zoom", 8.0), 12.5);
  EXPECT_EQ(MachineProductKey().ReadString("Install Folder", ""), "/opt/q");
  EXPECT_EQ(GetProfileString("Recent File List", "File1"), "/home/a.zte");
  EXPECT_TRUE(SettingsKey(SettingsRoot::CurrentUser, "software\\TEST").Exists());
  EXPECT_EQ(SettingsKey(SettingsRoot::CurrentUser, "Software").SubKeyNames(),
            (std::vector<std::string>{"Test", "Local AppWizard-Generated Applications"}));
  // Text is UTF-8 in the file, so people can read it.
  std::string file = ReadFile(SettingsFile(SettingsRoot::CurrentUser));
  EXPECT_NE(file.find("\"Text\"=\"caf\xC3\xA9 \\\"q\\\" \\\\ line\\nnext\""), std::string::npos) << file;
  EXPECT_NE(file.find("\"Int\"=dword:fffffffb"), std::string::npos);
  EXPECT_TRUE(k.DeleteValue("Int"));
  EXPECT_EQ(k.ReadInt("Int", 3), 3);
  EXPECT_TRUE(SettingsKey(SettingsRoot::CurrentUser, "Software\\Test").Delete());
  EXPECT_FALSE(k.Exists());
}

TEST_F(Settings, WrongTypeOrSizeLeavesDefault) {
  SettingsKey k = UserProductKey();
  k.WriteBinary("Plugins Folder", "abc", 3);  // a binary value is no text
  EXPECT_EQ(k.ReadString("Plugins Folder", "dflt"), "dflt");
  k.WriteString("Trigger Limit", "1");  // a text is no number
  EXPECT_EQ(k.ReadInt("Trigger Limit", 1000), 1000);
  float f = 12.0f;
  k.WriteBinary("Default Zoom", &f, 4);  // 4 bytes are no double
  EXPECT_EQ(k.ReadDouble("Default Zoom", 8.0), 8.0);
  k.WriteDouble("Default Zoom", 12.0);
  EXPECT_EQ(float(k.ReadDouble("Default Zoom", 8.0)), 12.0f);
  k.WriteInt("Advanced Mode", 0);
  EXPECT_FALSE(k.ReadBool("Advanced Mode", true));
  const uint8_t eight[8] = {1};
  k.WriteBinary("Output Device", eight, 8);  // too long for an int
  EXPECT_EQ(k.ReadInt("Output Device", 4), 4);
  const uint8_t two[2] = {0x34, 0x12};  // short values are zero-filled
  k.WriteBinary("PC Kekbd MIDI Channel", two, 2);
  EXPECT_EQ(k.ReadInt("PC Kekbd MIDI Channel", 1), 0x1234);
  char place[44];
  k.WriteBinary("Window Position", "x", 1);
  EXPECT_FALSE(k.ReadBinary("Window Position", place, sizeof place));
  k.WriteString("Long", std::string(300, 'a'));
  EXPECT_EQ(k.ReadString("Long", "d"), "d");  // longer than the reader's limit
  EXPECT_EQ(k.ReadString("Long", "d", 300), std::string(300, 'a'));
}

TEST_F(Settings, HandEditedAndDamagedFilesAreRead) {
  {
    std::ofstream f(SettingsFile(SettingsRoot::CurrentUser));
    f << "; written by hand\n[]\n\"Default Zoom\"=hex:00,00,00,00,00,00,28,40\n"
         "\"Bad\"=dword:zz\n\"Cut\"=\"no end\ngarbage line\n[Software\\X\n\"Lost\"=dword:1\n"
         "[Software\\Y]\r\n  \"Ok\"=dword:0000002a\r\n@=\"unnamed\"\n";
  }
  ReloadSettings();
  SettingsKey root = UserProductKey();
  EXPECT_EQ(root.ReadDouble("Default Zoom", 8.0), 12.0);
  EXPECT_EQ(root.ReadInt("Bad", 9), 9);
  EXPECT_EQ(root.ValueType("Cut"), unsigned(kSettingNone));
  SettingsKey y(SettingsRoot::CurrentUser, "Software\\Y");
  EXPECT_EQ(y.ReadInt("Ok", 0), 42);
  EXPECT_EQ(y.ReadString("", ""), "unnamed");
  EXPECT_FALSE(SettingsKey(SettingsRoot::CurrentUser, "Software\\X").Exists());
}

TEST_F(Settings, TestEnvironmentKeepsTheStoreInMemory) {
  unsetenv("QV_CONFIG_DIR");
  setenv("QV_BINARY_DIR", dir_.c_str(), 1);
  const char* oldHome = getenv("HOME");
  std::string home = oldHome ? oldHome : "";
  const char* oldXdg = getenv("XDG_CONFIG_HOME");
  std::string xdg = oldXdg ? oldXdg : "";
  setenv("HOME", dir_.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  ReloadSettings();
  EXPECT_TRUE(SettingsInMemory());
  SettingsKey k = UserProductKey();
  EXPECT_EQ(k.ReadInt("Trigger Limit", 1000), 1000);
  EXPECT_TRUE(k.WriteInt("Trigger Limit", 1));
  EXPECT_EQ(k.ReadInt("Trigger Limit", 1000), 1);
  EXPECT_EQ(SettingsFolder(), dir_ + "/.config/quorvane");
  EXPECT_NE(access(SettingsFile(SettingsRoot::CurrentUser).c_str(), F_OK), 0);  // no file written
  // With a folder given, the files count again.
  setenv("QV_CONFIG_DIR", dir_.c_str(), 1);
  EXPECT_FALSE(SettingsInMemory());
  EXPECT_EQ(k.ReadInt("Trigger Limit", 1000), 1000);
  if (oldHome) setenv("HOME", home.c_str(), 1);
  if (oldXdg) setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
}
