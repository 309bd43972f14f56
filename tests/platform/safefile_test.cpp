#include "platform/safefile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct TempDir {
  std::string path;
  TempDir() {
    char t[] = "/tmp/qvsafefileXXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string operator/(const std::string& n) const { return path + "/" + n; }
  // The folder's entries, sorted, one per line.
  std::string Listing() const {
    std::string out;
    FILE* p = popen(("ls -A '" + path + "'").c_str(), "r");
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    if (p) pclose(p);
    return out;
  }
};

std::string Read(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void Put(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(SafeFile, ReplacesWholeKeepsModeAndWritesThroughLinks) {
  TempDir d;
  // A new file.
  std::string err;
  ASSERT_TRUE(qv::ReplaceFileContents(d / "a.txt", "first", 5, &err)) << err;
  EXPECT_EQ(Read(d / "a.txt"), "first");
  // An old file keeps its permission bits.
  chmod((d / "a.txt").c_str(), 0640);
  ASSERT_TRUE(qv::ReplaceFileContents(d / "a.txt", "second!", 7, &err)) << err;
  EXPECT_EQ(Read(d / "a.txt"), "second!");
  struct stat st {};
  ASSERT_EQ(stat((d / "a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // A link stays a link; its target gets the text.
  ASSERT_EQ(symlink("a.txt", (d / "link.txt").c_str()), 0);
  ASSERT_TRUE(qv::ReplaceFileContents(d / "link.txt", "third", 5, &err)) << err;
  ASSERT_EQ(lstat((d / "link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Read(d / "a.txt"), "third");
  EXPECT_EQ(d.Listing(), "a.txt\nlink.txt\n");
}

TEST(SafeFile, RefusesSpecialTargetsWithoutBlocking) {
  TempDir d;
  ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((d / "folder").c_str(), 0700), 0);
  const struct {
    std::string path;
    const char* says;
  } cases[] = {
      {d / "fifo", "FIFO"},
      {d / "folder", "folder"},
      {"/dev/null", "device"},
      {d / "missing/x.txt", "No such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    qv::SafeFileWriter w;
    EXPECT_FALSE(w.Open(c.path));
    EXPECT_NE(w.Error().find(c.says), std::string::npos) << w.Error();
    EXPECT_FALSE(w.Commit());
    EXPECT_EQ(qv::ReplaceTargetProblem(c.path).empty(), std::string(c.says) == "No such file");
  }
  EXPECT_EQ(d.Listing(), "fifo\nfolder\n");
}

TEST(SafeFile, FailedWriteLeavesTheOldFileAndNoTemporary) {
  TempDir d;
  const std::string old(3000, 'o');
  Put(d / "keep.bin", old);
  // A child with a 1 KiB file-size limit: the write fails with EFBIG (the signal is ignored
  // while writing), Commit reports it and the old file stays.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct rlimit lim {1024, 1024};
    setrlimit(RLIMIT_FSIZE, &lim);
    qv::SafeFileWriter w(d / "keep.bin");
    const std::string big(4096, 'n');
    const bool wrote = w.Write(big);
    const bool committed = w.Commit();
    const bool said = w.Error().find("File too large") != std::string::npos;
    _exit(!wrote && !committed && said ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read(d / "keep.bin"), old);
  EXPECT_EQ(d.Listing(), "keep.bin\n");
  // An abandoned writer leaves nothing either.
  {
    qv::SafeFileWriter w(d / "keep.bin");
    ASSERT_TRUE(w.Write("partial"));
  }
  EXPECT_EQ(Read(d / "keep.bin"), old);
  EXPECT_EQ(d.Listing(), "keep.bin\n");
}

TEST(SafeFile, HeaderWrittenLastAndTemporaryByName) {
  TempDir d;
  qv::SafeFileWriter w(d / "take.bin");
  ASSERT_TRUE(w.Write("....body"));
  ASSERT_TRUE(w.WriteAt(0, "HEAD", 4));
  ASSERT_TRUE(w.Commit()) << w.Error();
  EXPECT_EQ(Read(d / "take.bin"), "HEADbody");
  // A library writes the temporary by name; CommitPath moves it into place.
  qv::SafeFileWriter v(d / "clip.avi");
  ASSERT_TRUE(v.IsOpen());
  EXPECT_EQ(v.TempPath().substr(v.TempPath().size() - 4), ".avi");  // the format is chosen by it
  Put(v.TempPath(), "frames");
  ASSERT_TRUE(v.CommitPath()) << v.Error();
  EXPECT_EQ(Read(d / "clip.avi"), "frames");
  EXPECT_EQ(d.Listing(), "clip.avi\ntake.bin\n");
}

// A process ended by a signal removes the temporaries it was writing: RemoveLiveTemporaries
// (called from a signal handler) unlinks a writer's open temporary and a listed file, and
// nothing that was committed, aborted or taken off the list.
TEST(SafeFile, LiveTemporariesGoAtASignal) {
  TempDir d;
  {
    std::ofstream(d / "old.txt") << "old";
    qv::SafeFileWriter open, committed, aborted;
    ASSERT_TRUE(open.Open(d / "old.txt") && open.Write("new"));
    ASSERT_TRUE(committed.Open(d / "done.txt") && committed.Write("done") && committed.Commit());
    ASSERT_TRUE(aborted.Open(d / "gone.txt"));
    aborted.Abort();
    std::ofstream(d / "copy") << "copy";
    std::ofstream(d / "kept") << "kept";
    const int listed = qv::RegisterTemporary(d / "copy");
    qv::UnregisterTemporary(qv::RegisterTemporary(d / "kept"));
    ASSERT_GE(listed, 0);
    // In a child, as a handler would: the parent's list stays for the writers' own ends.
    const pid_t pid = fork();
    if (pid == 0) {
      qv::RemoveLiveTemporaries();
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(d.Listing(), "done.txt\nkept\nold.txt\n");
    EXPECT_EQ(Read(d / "old.txt"), "old");
    qv::UnregisterTemporary(listed);
  }
  // The list is bounded: a full list answers -1 and frees its entries again.
  std::vector<int> entries;
  for (int i = 0; i < 40; ++i) entries.push_back(qv::RegisterTemporary(d / ("t" + std::to_string(i))));
  EXPECT_EQ(entries.back(), -1);
  for (int e : entries) qv::UnregisterTemporary(e);
  const int again = qv::RegisterTemporary(d / "again");
  EXPECT_GE(again, 0);
  qv::UnregisterTemporary(again);
  EXPECT_EQ(qv::RegisterTemporary(std::string(5000, 'a')), -1);
}

}  // namespace
