/*
 * Checks where the program finds its folders, how it starts other processes, how it splits a
 * command line and what it records when asked to open something. The folder and process tests
 * share a fixture that points the home and settings variables at a fresh temporary folder, then
 * has the settings read again, so results depend on that folder and not on the user's own. Tests
 * that change the environment further rely on the fixture to put it back.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <fstream>

#include "platform/settings.h"

using namespace qv;

namespace {
class Paths : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv-paths-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "QV_CONFIG_DIR"}) {
      const char* o = getenv(v);
      // A variable that was unset is kept apart from one set to an empty text, so that TearDown
      // can unset it again instead of leaving it defined.
      saved_.push_back({v, o ? o : "", o != nullptr});
    }
    setenv("HOME", dir_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    setenv("QV_CONFIG_DIR", (dir_ + "/cfg").c_str(), 1);
    // Must come after the variables are changed, so that the settings are read with the new
    // values; TearDown keeps the same order.
    ReloadSettings();
  }
  void TearDown() override {
    for (auto& s : saved_) {
      if (s.set) setenv(s.name.c_str(), s.value.c_str(), 1);
      else unsetenv(s.name.c_str());
    }
    ReloadSettings();
    EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  static bool IsDir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  struct Saved { std::string name, value; bool set; };
  std::vector<Saved> saved_;
  std::string dir_;
};
}  // namespace

TEST_F(Paths, ProgramPathAndInstallFolder) {
  std::string p = ProgramPath();
  ASSERT_FALSE(p.empty());
  // Ties the test to the name of its executable: building it under another name makes this line
  // fail.
  EXPECT_EQ(p.substr(p.rfind('/') + 1), "test_platform_paths_test");
  EXPECT_EQ(ProgramFolder(), p.substr(0, p.rfind('/')));
  EXPECT_EQ(InstallFolder(), ProgramFolder());  // nothing set: the program's own folder
  // A stored value wins over the program's own folder.
  SettingsKey(SettingsRoot::LocalMachine, "").WriteString("Install Folder", "/opt/quorvane");
  EXPECT_EQ(InstallFolder(), "/opt/quorvane");
}

TEST_F(Paths, KnownFoldersFollowXdg) {
  EXPECT_EQ(DocumentsFolder(), dir_ + "/Documents");
  EXPECT_TRUE(IsDir(dir_ + "/Documents"));  // created
  EXPECT_EQ(AppDataFolder(), dir_ + "/.local/share");
  EXPECT_EQ(DataFolder(), dir_ + "/.local/share/quorvane");
  EXPECT_TRUE(IsDir(DataFolder()));
  mkdir((dir_ + "/.config").c_str(), 0755);
  // The file appears after the first lookups, and the next call already follows it. $HOME is
  // expanded, an absolute entry is taken as it stands, and a folder without an entry, such as the
  // pictures, keeps its default.
  std::ofstream(dir_ + "/.config/user-dirs.dirs")
      << "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_MUSIC_DIR=\"/abs/music\"\n";
  EXPECT_EQ(SpecialFolder(kFolderPersonal | kFolderFlagCreate), dir_ + "/Dokumente");
  EXPECT_EQ(SpecialFolder(kFolderMyMusic, false), "/abs/music");
  EXPECT_EQ(SpecialFolder(kFolderMyPictures, false), dir_ + "/Pictures");
  EXPECT_FALSE(IsDir(dir_ + "/Pictures"));
  EXPECT_EQ(SpecialFolder(kFolderProfile), dir_);
  EXPECT_EQ(SpecialFolder(0x3f), "");  // no counterpart
  setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
  EXPECT_EQ(SpecialFolder(kFolderAppData), dir_ + "/data");
}

// Without a home (HOME unset, a uid without a passwd entry) no user folder falls back to a
// shared one ("/" or the temporary folder): the settings have no store and the data folder is
// a private one of the run. Run in a child as uid 54321 (needs root).
TEST_F(Paths, NoHomeMeansNoSharedFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "a uid without a passwd entry needs root (setuid)";
  const std::string tmp = dir_ + "/tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 01777), 0);
  // mkdir applies the umask to the mode, so the full 01777 has to be set again.
  ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
  // mkdtemp makes the folder with mode 0700; the child's uid could not pass through it to reach
  // tmp.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // Test assertions in the child would not reach the parent's report, so each step that fails ends
  // with its own exit code, 10 to 15, and the parent checks for 0.
  if (pid == 0) {
    for (const char* v : {"HOME", "QV_CONFIG_DIR", "QV_BINARY_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) unsetenv(v);
    setenv("TMPDIR", tmp.c_str(), 1);
    // The group goes first: after setuid the process has no right left to change it.
    if (setgid(54321) != 0 || setuid(54321) != 0) _exit(10);
    if (!UserHomeFolder().empty() || !SettingsFolder().empty()) _exit(11);
    if (!SettingsInMemory()) _exit(12);
    if (!DocumentsFolder().empty() || !SpecialFolder(kFolderProfile).empty() || !AppDataFolder().empty()) _exit(13);
    const std::string data = DataFolder();
    struct stat st {};
    if (data.rfind(tmp + "/quorvane-", 0) != 0 || stat(data.c_str(), &st) != 0) _exit(14);
    if ((st.st_mode & 07777) != 0700 || st.st_uid != 54321) _exit(15);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Paths, ProcessesRunWithoutShell) {
  // Arguments reach the program as they are: no shell interprets the ';' or the spaces.
  ProcessOptions o;
  o.wait = true;
  o.workDir = dir_;
  ProcessResult r = StartProcess({"touch", "a b;c", "$HOME"}, o);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(access((dir_ + "/a b;c").c_str(), F_OK), 0);
  EXPECT_EQ(access((dir_ + "/$HOME").c_str(), F_OK), 0);
  EXPECT_EQ(StartProcess({"/bin/sh", "-c", "exit 3"}, o).exitCode, 3);
  // A program that cannot be run is reported as not started, not as an exit code; an empty
  // argument list is treated the same way.
  EXPECT_FALSE(StartProcess({"/no/such/program"}, o).started);
  EXPECT_FALSE(StartProcess({}, o).started);
  // Not waiting returns at once: well before the child's 10 s (a busy machine may take a
  // while to start it).
  auto t0 = std::chrono::steady_clock::now();
  ProcessResult bg = StartProcess({"sleep", "10"});
  EXPECT_TRUE(bg.started);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  // The guard matters because kill with 0 or -1 would signal a whole group of processes instead of
  // one.
  if (bg.pid > 0) kill(bg.pid, SIGTERM);
}

TEST_F(Paths, ProcessOutputThroughOnePipe) {
  // Output and errors share the pipe; input is empty; the read end ends when the child does.
  ProcessOptions o;
  o.pipeOutput = true;
  o.workDir = dir_;
  // cat ends at once because its input is empty; with an open input it would wait, and the read
  // loop below would not finish.
  ProcessResult r = StartProcess({"/bin/sh", "-c", "echo out; echo err >&2; cat; pwd"}, o);
  ASSERT_TRUE(r.started) << r.error;
  ASSERT_GE(r.outputFd, 0);
  EXPECT_NE(fcntl(r.outputFd, F_GETFD) & FD_CLOEXEC, 0);
  std::string got;
  char buf[100];
  // read answers 0 once no process holds the write end, so this also shows that the parent kept no
  // copy of it.
  for (ssize_t n; (n = read(r.outputFd, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  close(r.outputFd);
  EXPECT_EQ(got, "out\nerr\n" + dir_ + "\n");
  ProcessResult missing = StartProcess({"/no/such/program"}, o);
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.outputFd, -1);
}

TEST(CommandLine, SplitsLikeThePlatform) {
  struct Case { const char* line; std::vector<std::string> args; };
  const Case cases[] = {
      {"", {}},
      {"  a  b ", {"a", "b"}},
      {"\"C:\\Program Files\\x.exe\" -v", {"C:\\Program Files\\x.exe", "-v"}},
      {"a\\\\b \\\"q\\\"", {"a\\\\b", "\"q\""}},
      {"\"a\\\\\" b", {"a\\", "b"}},
      {"say \"hello \"\"you\"\"\"", {"say", "hello \"you\""}},
      {"x\"y z\"w", {"xy zw"}},
  };
  // Backslashes are special just before a quote: two of them and a quote give one backslash and a
  // closing quote, while a\\b keeps both. Inside quotes a doubled quote gives one literal quote,
  // and quotes in the middle of a word join its parts, as in "xy zw".
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

TEST(Desktop, HeadlessOpenIsRecorded) {
  // The record outlives a single call, so it is emptied first. The refused empty target leaves no
  // entry in it.
  ClearRecordedDesktopOpens();
  EXPECT_FALSE(OpenWithDesktop(""));
  EXPECT_TRUE(OpenWithDesktop("https://example.org/"));
  EXPECT_TRUE(OpenWithDesktop("/tmp/doc.txt"));
  EXPECT_EQ(RecordedDesktopOpens(), (std::vector<std::string>{"https://example.org/", "/tmp/doc.txt"}));
}
