#include "platform/safefile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <csignal>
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

// A signal that ends a writer at any point of its open leaves no temporary: the temporary is
// listed before it is made. A child opens and aborts writers in a loop, its SIGTERM handler
// removes the listed temporaries as the tools' handlers do; each round ends it at another moment.
TEST(SafeFile, ASignalAtAnyPointOfAnOpenLeavesNoTemporary) {
  TempDir d;
  int left = 0, rounds = 0;
  for (int round = 0; round < 60 && left == 0; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      struct sigaction sa {};
      sa.sa_handler = [](int) {
        qv::RemoveLiveTemporaries();
        _exit(0);
      };
      sigaction(SIGTERM, &sa, nullptr);
      close(ready[0]);
      for (bool told = false;; told = true) {
        qv::SafeFileWriter w;
        if (!w.Open(d / "target.bin")) _exit(2);
        if (!told && write(ready[1], "r", 1) != 1) _exit(3);
        w.Abort();
      }
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);  // the loop runs
    close(ready[0]);
    // A different moment each round: a short spin of a varying length.
    for (volatile int i = 0; i < (round * 7919) % 20000; i = i + 1) {
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ++rounds;
    left += d.Listing().empty() ? 0 : 1;
    std::system(("rm -f '" + d.path + "'/.t* '" + d.path + "'/t*").c_str());
  }
  EXPECT_EQ(left, 0) << "a temporary outlived the signal within " << rounds << " rounds";
}

// A writer killed outright (SIGKILL, no handler runs) leaves its temporary; the next write of
// the same target removes it, and only what is its own: temporaries of other targets, of a
// process that still runs, of another user, and names that merely look alike all stay.
TEST(SafeFile, NextWriteRemovesTheTemporaryOfAKilledRun) {
  TempDir d;
  Put(d / "song.zte", "old");
  auto killedWriter = [&](const std::string& target) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      qv::SafeFileWriter w(target);
      const std::string name = w.TempPath().substr(w.TempPath().find_last_of('/') + 1);
      if (!w.Write("half") || write(ready[1], name.data(), name.size()) != ssize_t(name.size())) _exit(2);
      close(ready[1]);
      for (;;) pause();
    }
    close(ready[1]);
    std::string name;
    char buf[256];
    for (ssize_t n; (n = read(ready[0], buf, sizeof buf)) > 0;) name.append(buf, size_t(n));
    close(ready[0]);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    return std::make_pair(pid, name);
  };
  const auto [dead, left] = killedWriter(d / "song.zte");
  const std::string otherLeft = killedWriter(d / "other.zte").second;
  ASSERT_EQ(left.rfind(".song.zte.tmp" + std::to_string(dead) + "-", 0), 0u) << left;
  ASSERT_EQ(d.Listing(), otherLeft + "\n" + left + "\nsong.zte\n");
  const std::string d2 = std::to_string(dead);
  // Look-alikes that stay: a live process's (init answers, alive), another extension, extra
  // text, a link and a folder of the leftover's shape, and (as root) another user's file.
  const std::vector<std::string> kept = {".song.zte.tmp1-0.zte", ".song.zte.tmp" + d2 + "-0.wav",
                                         ".song.zte.tmp" + d2 + "-0.zte.bak", ".song.zte.tmp" + d2 + "x-0.zte",
                                         ".song.zte.tmp" + d2 + "-.zte"};
  for (const std::string& k : kept) Put(d / k, "x");
  ASSERT_EQ(symlink("song.zte", (d / (".song.zte.tmp" + d2 + "-7.zte")).c_str()), 0);
  ASSERT_EQ(mkdir((d / (".song.zte.tmp" + d2 + "-8.zte")).c_str(), 0700), 0);
  const bool root = geteuid() == 0;
  const std::string foreign = ".song.zte.tmp" + d2 + "-9.zte";
  if (root) {
    Put(d / foreign, "theirs");
    ASSERT_EQ(chown((d / foreign).c_str(), 65534, 65534), 0);
  }
  std::string err;
  ASSERT_TRUE(qv::ReplaceFileContents(d / "song.zte", "new", 3, &err)) << err;
  EXPECT_EQ(Read(d / "song.zte"), "new");
  auto listed = [&](const std::string& name) { return ("\n" + d.Listing()).find("\n" + name + "\n") != std::string::npos; };
  EXPECT_FALSE(listed(left)) << d.Listing();
  EXPECT_TRUE(listed(otherLeft));
  for (const std::string& k : kept) EXPECT_TRUE(listed(k)) << k;
  EXPECT_TRUE(listed(".song.zte.tmp" + d2 + "-7.zte"));
  EXPECT_TRUE(listed(".song.zte.tmp" + d2 + "-8.zte"));
  if (root) {
    EXPECT_EQ(Read(d / foreign), "theirs");
  }
  // The other target's next write clears its own.
  ASSERT_TRUE(qv::ReplaceFileContents(d / "other.zte", "o", 1, &err)) << err;
  EXPECT_FALSE(listed(otherLeft));
}

// Links in a sticky folder everyone may write (/tmp): one owned by another user (not the
// folder's owner) is refused, as the kernel refuses to follow it, and its target stays
// byte-identical with its mode; links the user owns, and links in other folders, are written
// through. Another owner needs root (lchown); without it those rows are skipped.
TEST(SafeFile, FollowsLinksOnlyAsTheKernelWould) {
  TempDir victim, shared;
  ASSERT_EQ(chmod(shared.path.c_str(), 01777), 0);
  ASSERT_EQ(mkdir((shared / "open").c_str(), 0777), 0);
  ASSERT_EQ(chmod((shared / "open").c_str(), 0777), 0);
  const bool root = geteuid() == 0;
  const uid_t other = 65534;
  const struct {
    const char* link;
    bool foreign;  // owned by another user
    bool refused;
  } cases[] = {
      {"song.txt", true, true},          // in the sticky folder, another user's
      {"mine.txt", false, false},        // in the sticky folder, the user's own
      {"open/song.txt", true, false},    // in a folder without the sticky bit: the kernel follows it
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    if (c.foreign && !root) continue;
    const std::string target = victim / ("notes" + std::to_string(n++) + ".txt");
    Put(target, "the victim's notes");
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(symlink(target.c_str(), (shared / c.link).c_str()), 0);
    if (c.foreign) ASSERT_EQ(lchown((shared / c.link).c_str(), other, other), 0);
    std::string err;
    const bool wrote = qv::ReplaceFileContents(shared / c.link, "2 MiB of table data", 19, &err);
    EXPECT_EQ(wrote, !c.refused) << err;
    EXPECT_EQ(qv::ReplaceTargetProblem(shared / c.link).empty(), !c.refused);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(Read(target), c.refused ? "the victim's notes" : "2 MiB of table data");
    if (c.refused) EXPECT_NE(err.find("owned by another user in a shared folder"), std::string::npos) << err;
    ASSERT_EQ(lstat((shared / c.link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
  EXPECT_EQ(victim.Listing(), n == 3 ? "notes0.txt\nnotes1.txt\nnotes2.txt\n" : "notes0.txt\n");
  if (!root) GTEST_SKIP() << "links of another owner need root (lchown); the user's own link was checked";
}

// SetMode on a replaced file adds no group or other permission the old one lacked (an export
// over a private file stays private); a new file gets the mode asked for.
TEST(SafeFile, ReplacedFileModeNeverWidens) {
  TempDir d;
  Put(d / "prog", "old");
  ASSERT_EQ(chmod((d / "prog").c_str(), 0600), 0);
  const struct {
    std::string path;
    unsigned mode, expect;
  } cases[] = {{d / "prog", 0755, 0700}, {d / "new", 0755, 0755}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    qv::SafeFileWriter w(c.path);
    w.SetMode(c.mode);
    ASSERT_TRUE(w.Write("program") && w.Commit()) << w.Error();
    struct stat st {};
    ASSERT_EQ(stat(c.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expect);
  }
}

// The user's file in a folder they cannot write (a root-owned 0755 folder): no temporary can
// be made beside it, so the file is written in place, keeping its owner, mode and the link
// to it; a writer that gives up before writing leaves it whole; a file that is not writable
// either fails with a reason that says why. Run in a child as user 65534 when root.
TEST(SafeFile, WritesInPlaceWhereTheFolderRefusesATemporary) {
  TempDir d;
  const bool root = geteuid() == 0;
  const uid_t user = root ? 65534 : geteuid();
  Put(d / "shared.txt", "the old text, longer than the new");
  Put(d / "locked.txt", "locked");
  ASSERT_EQ(chmod((d / "shared.txt").c_str(), 0640), 0);
  ASSERT_EQ(chmod((d / "locked.txt").c_str(), 0444), 0);
  ASSERT_EQ(symlink("shared.txt", (d / "link.txt").c_str()), 0);
  if (root) {
    ASSERT_EQ(chown((d / "shared.txt").c_str(), user, user), 0);
    ASSERT_EQ(chown((d / "locked.txt").c_str(), user, user), 0);
    ASSERT_EQ(chmod(d.path.c_str(), 0755), 0);
  } else {
    ASSERT_EQ(chmod(d.path.c_str(), 0555), 0);
  }
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (root && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)) _exit(10);
    {
      qv::SafeFileWriter w(d / "shared.txt");  // abandoned before writing: nothing changes
      if (!w.IsOpen() || !w.InPlace()) _exit(11);
    }
    qv::SafeFileWriter w(d / "link.txt");
    if (!(w.Write("new ") && w.Write("text") && w.Commit())) _exit(12);
    qv::SafeFileWriter l(d / "locked.txt");
    if (l.Open(d / "locked.txt")) _exit(13);
    if (l.Error().find("the folder allows no new file") == std::string::npos) _exit(14);
    std::string err;
    if (qv::ReplaceFileContents(d / "new.txt", "x", 1, &err) || err.find("the folder allows no new file") == std::string::npos)
      _exit(15);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  chmod(d.path.c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read(d / "shared.txt"), "new text");
  EXPECT_EQ(Read(d / "locked.txt"), "locked");
  struct stat st {};
  ASSERT_EQ(stat((d / "shared.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, user);
  ASSERT_EQ(lstat((d / "link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(d.Listing(), "link.txt\nlocked.txt\nshared.txt\n");
}

// A read-only file in a folder that takes new files is not replaced by the rename either: the
// write fails, says why, and leaves the file and the folder as they were. Run in a child as user
// 65534 when root (root may write any file).
TEST(SafeFile, RefusesToReplaceAReadOnlyFile) {
  TempDir d;
  const bool root = geteuid() == 0;
  const uid_t user = root ? 65534 : geteuid();
  Put(d / "locked.txt", "locked");
  ASSERT_EQ(chmod((d / "locked.txt").c_str(), 0444), 0);
  if (root) {
    ASSERT_EQ(chown(d.path.c_str(), user, user), 0);
    ASSERT_EQ(chown((d / "locked.txt").c_str(), user, user), 0);
  }
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (root && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)) _exit(10);
    std::string err;
    if (qv::ReplaceFileContents(d / "locked.txt", "new", 3, &err)) _exit(11);
    if (err.find("read-only") == std::string::npos) _exit(12);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read(d / "locked.txt"), "locked");
  EXPECT_EQ(d.Listing(), "locked.txt\n");
}

}  // namespace
