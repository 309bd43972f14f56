/*
 * Checks that settings written through keys come back with the right type, from files in a
 * temporary folder. The fixture points QV_CONFIG_DIR at a fresh folder before each test, and
 * ReloadSettings makes later reads come from the files there. Tests either write through keys,
 * reload and read back, or put a file in place by hand and reload. The environment and the loaded
 * store are shared by the whole process, so a test that changes the folder or the file behind the
 * store's back has to keep that order.
 */
#include "platform/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

using namespace qv;

namespace {
class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv-settings-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The variable has to be set before the reload, or the store would be read from the previous
    // place.
    setenv("QV_CONFIG_DIR", dir_.c_str(), 1);
    ReloadSettings();
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    // Unset and reloaded after the folder is gone, so the next test does not start with this one's
    // values.
    unsetenv("QV_CONFIG_DIR");
    ReloadSettings();
  }
  // Gives the raw bytes of a file, past the settings code; a file that cannot be opened gives an
  // empty string.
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
  // The 7 is a marker: a failed read must leave the caller's buffer untouched.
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
  // The low byte comes first: 0x01 + 0x02 * 0x100 + 0x00 * 0x10000 + 0xFF * 0x1000000 =
  // 0xFF000201, negative as an int32_t.
  EXPECT_EQ(k.ReadInt("Bin", 0), int32_t(0xFF000201));  // 4 bytes of binary serve an int
  EXPECT_EQ(k.ReadDouble("Zoom", 8.0), 12.5);
  EXPECT_EQ(MachineProductKey().ReadString("Install Folder", ""), "/opt/q");
  EXPECT_EQ(GetProfileString("Recent File List", "File1"), "/home/a.zte");
  EXPECT_TRUE(SettingsKey(SettingsRoot::CurrentUser, "software\\TEST").Exists());
  // The order counts and is not alphabetical: Test, written first, stands ahead of Local.
  EXPECT_EQ(SettingsKey(SettingsRoot::CurrentUser, "Software").SubKeyNames(),
            (std::vector<std::string>{"Test", "Local AppWizard-Generated Applications"}));
  // Text is UTF-8 in the file, so people can read it.
  std::string file = ReadFile(SettingsFile(SettingsRoot::CurrentUser));
  // The single byte E9 is stored as C3 A9, quotes and backslashes get a backslash in front, and
  // the newline becomes \n so that the value stays on one line.
  EXPECT_NE(file.find("\"Text\"=\"caf\xC3\xA9 \\\"q\\\" \\\\ line\\nnext\""), std::string::npos) << file;
  // A dword holds the 32-bit two's complement: 0x100000000 - 5 = fffffffb.
  EXPECT_NE(file.find("\"Int\"=dword:fffffffb"), std::string::npos);
  EXPECT_TRUE(k.DeleteValue("Int"));
  EXPECT_EQ(k.ReadInt("Int", 3), 3);
  // Deleting the parent takes Sub with it, which is why k no longer exists.
  EXPECT_TRUE(SettingsKey(SettingsRoot::CurrentUser, "Software\\Test").Delete());
  EXPECT_FALSE(k.Exists());
}

// Each stored value differs from the default passed to the read, so a wrong conversion would show
// up in the result.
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
  // Low byte first with the two upper bytes zero, so 0x34, 0x12 reads as 0x00001234.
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
    // The eight hex bytes are the double 0x4028000000000000, low byte first, which is 12.0. The
    // rest mixes damage (a bad number, an unclosed text, a stray line, a section without its
    // bracket) with a sound section that has \r\n ends and indentation. Damage must cost only the
    // lines it touches: Ok still reads 0x2a = 42, and @ is the value with the empty name.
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
  // Copied before setenv below, since changing the variable may invalidate the pointer from
  // getenv. Later the pointer only tells whether the variable was set.
  std::string home = oldHome ? oldHome : "";
  const char* oldXdg = getenv("XDG_CONFIG_HOME");
  std::string xdg = oldXdg ? oldXdg : "";
  // HOME points into the test folder, so a store written by mistake would land there and not in
  // the user's own settings.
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
  // The same key object now answers from the empty folder, without a ReloadSettings call: the 1
  // kept in memory must not carry over.
  EXPECT_EQ(k.ReadInt("Trigger Limit", 1000), 1000);
  if (oldHome) setenv("HOME", home.c_str(), 1);
  if (oldXdg) setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
}

// Two processes writing keys at once: every write answered as saved is in the file after.
TEST_F(Settings, WritersInTwoProcessesLoseNoSavedUpdate) {
  constexpr int kKeys = 150;
  int pipes[2][2];
  pid_t kids[2];
  for (int w = 0; w < 2; ++w) {
    ASSERT_EQ(pipe(pipes[w]), 0);
    kids[w] = fork();
    ASSERT_GE(kids[w], 0);
    if (kids[w] == 0) {
      // The child starts with a copy of the parent's loaded store, so it reads afresh before
      // writing.
      ReloadSettings();
      std::string saved;
      for (int i = 0; i < kKeys; ++i)
        saved += UserProductKey().WriteInt("w" + std::to_string(w) + "_" + std::to_string(i), i) ? '1' : '0';
      (void)!write(pipes[w][1], saved.data(), saved.size());
      // Ends the child at once; returning would run the rest of the tests and the fixture's
      // cleanup a second time, deleting the folder under the other writer.
      _exit(0);
    }
    // With the parent's write end closed, a child that dies early gives end of file below, not an
    // endless wait. Closing it before the next fork also keeps the second child from holding it.
    close(pipes[w][1]);
  }
  for (int w = 0; w < 2; ++w) {
    std::string saved(kKeys, '?');
    size_t got = 0;
    // A read may return fewer bytes than asked for, so it repeats until all 150 answers are in or
    // the pipe ends.
    for (ssize_t n; got < saved.size() && (n = read(pipes[w][0], &saved[got], saved.size() - got)) > 0;) got += size_t(n);
    close(pipes[w][0]);
    int status = 0;
    ASSERT_EQ(waitpid(kids[w], &status, 0), kids[w]);
    ASSERT_EQ(got, saved.size());
    ReloadSettings();
    int lost = 0;
    // Key i holds the value i, so the default -1 can never pass for a saved value. Writes answered
    // '0' are not counted as lost.
    for (int i = 0; i < kKeys; ++i)
      if (saved[size_t(i)] == '1' && UserProductKey().ReadInt("w" + std::to_string(w) + "_" + std::to_string(i), -1) != i)
        ++lost;
    EXPECT_EQ(lost, 0) << "writer " << w << " answered " << saved;
  }
}

// A store file that is not a readable regular file of sensible size is not read (nothing
// blocks, nothing grows) and not replaced: defaults are answered and writes fail.
TEST_F(Settings, StoreThatIsNoRegularFileIsRefusedWithoutBlocking) {
  const std::string file = SettingsFile(SettingsRoot::CurrentUser);
  struct Case {
    const char* what;
    // An ASSERT in here leaves only the lambda; if the file was not made, the lstat after it stops
    // the test.
    std::function<void()> make;
  } cases[] = {
      {"FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }},
      {"endless device", [&] { ASSERT_EQ(symlink("/dev/zero", file.c_str()), 0); }},
      {"folder", [&] { ASSERT_EQ(mkdir(file.c_str(), 0700), 0); }},
      {"sparse 4 GB file", [&] {
         // Widening before the shift keeps 4 << 30 = 4294967296 from overflowing an int; ftruncate
         // sets that length without writing data.
         int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(ftruncate(fd, off_t(4) << 30), 0);
         close(fd);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string cmd = "rm -rf '" + file + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    c.make();
    ReloadSettings();
    struct stat before {};
    // lstat looks at the link itself, not at /dev/zero behind it. A file swapped in by renaming
    // would show another inode.
    ASSERT_EQ(lstat(file.c_str(), &before), 0);
    EXPECT_EQ(UserProductKey().ReadInt("Trigger Limit", 1000), 1000);
    EXPECT_FALSE(UserProductKey().WriteInt("Trigger Limit", 5));
    struct stat after {};
    ASSERT_EQ(lstat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
  std::string cmd = "rm -rf '" + file + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

// Writing goes through a linked store file to its target and keeps the file's mode; a file
// of many sections (some repeated) reads whole; an empty text is kept as such.
TEST_F(Settings, LinkedStoreIsWrittenThroughAndManySectionsRead) {
  const std::string target = dir_ + "/real.ini";
  {
    std::ofstream f(target);
    // Each of the 20000 sections comes twice, first with v0 and then with v1. For i = 39999 that
    // is S19999 with v1 = 9c3f. Going back to std::dec keeps the next section number decimal.
    for (int i = 0; i < 40000; ++i) f << "[Software\\S" << i % 20000 << "]\n\"v" << i / 20000 << "\"=dword:" << std::hex << i << std::dec << "\n";
  }
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(symlink(target.c_str(), SettingsFile(SettingsRoot::CurrentUser).c_str()), 0);
  ReloadSettings();
  EXPECT_EQ(SettingsKey(SettingsRoot::CurrentUser, "software\\s19999").ReadInt("V1", 0), 39999);
  EXPECT_EQ(SettingsKey(SettingsRoot::CurrentUser, "Software\\S3").ReadInt("v0", 0), 3);
  EXPECT_TRUE(UserProductKey().WriteString("Username", ""));
  ReloadSettings();
  // The default "d" tells a stored empty text from a missing value.
  EXPECT_EQ(UserProductKey().ReadString("Username", "d"), "");
  EXPECT_EQ(UserProductKey().ValueType("Username"), unsigned(kSettingString));
  struct stat st {};
  // lstat shows that the link is still a link, then stat follows it to check the target's
  // permission bits.
  ASSERT_EQ(lstat(SettingsFile(SettingsRoot::CurrentUser).c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(ReadFile(target).find("\"Username\"=\"\""), std::string::npos);
}
