// The one opener of files that schematics name: regular files only (a FIFO, a device or a
// directory is refused at once, never waited on), the text writer replaces a file whole or
// leaves it as it was, and the reader ("\r\n" written, a trailing "\r" taken off on reading).
#include "platform/textfile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct Dir {
  Dir() {
    path = std::filesystem::temp_directory_path() / ("qv_textfile_" + std::to_string(::getpid()));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~Dir() { std::filesystem::remove_all(path); }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
  std::filesystem::path path;
};

std::string Slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(TextFile, OnlyRegularFilesOpen) {
  Dir d;
  const std::string fifo = d / "fifo", file = d / "file.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    std::ofstream(file) << "old contents";
  }
  struct Row {
    std::string path;
    bool read, write;
  } rows[] = {
      {file, true, true}, {d / "missing.txt", false, true}, {d.path.string(), false, false},
      {fifo, false, false}, {"/dev/null", false, false},     {"", false, false},
  };
  for (const Row& r : rows) {
    const int rd = qv::OpenRegularFileForReading(r.path);
    EXPECT_EQ(rd >= 0, r.read) << r.path;
    if (rd >= 0) ::close(rd);
    qv::TextFileWriter w;
    EXPECT_EQ(w.Open(r.path), r.write) << r.path;
    if (r.write) {
      w.WriteLine("new");
      EXPECT_TRUE(w.Close()) << w.Error();
    }
  }
  EXPECT_EQ(Slurp(file), "new\r\n");
  EXPECT_EQ(Slurp(d / "missing.txt"), "new\r\n");
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// A write that fails (here: /dev/full has no room, so the file-size limit stands in) or a
// writer dropped before Close leaves the old file byte-identical and no temporary beside it.
TEST(TextFile, FailedOrAbandonedWriteKeepsTheOldFile) {
  Dir d;
  const std::string file = d / "keep.txt";
  std::ofstream(file) << "old contents";
  {
    qv::TextFileWriter w;
    ASSERT_TRUE(w.Open(file));
    w.WriteLine("abandoned");
  }
  EXPECT_EQ(Slurp(file), "old contents");
  {
    qv::TextFileWriter w;
    ASSERT_TRUE(w.Open(file));
    for (int i = 0; i < 4096; ++i) w.WriteLine(std::string(100, 'x'));
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const bool ok = w.Close();
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(ok);
    EXPECT_NE(w.Error().find("File too large"), std::string::npos) << w.Error();
  }
  EXPECT_EQ(Slurp(file), "old contents");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path), {}), 1);
}

TEST(TextFile, LinesRoundTripWithCrLf) {
  Dir d;
  const std::string cp = d / "sub\\..\\lines.txt";  // '\' is a separator
  qv::TextFileWriter w;
  ASSERT_TRUE(w.Open(d / "lines.txt"));
  w.WriteLine("one");
  w.WriteLine("");
  w.WriteLine("three");
  ASSERT_TRUE(w.Close());
  EXPECT_EQ(Slurp(d / "lines.txt"), "one\r\n\r\nthree\r\n");
  std::filesystem::create_directories(d.path / "sub");
  qv::TextFileReader r;
  ASSERT_TRUE(r.Open(cp));
  std::string line;
  std::vector<std::string> got;
  while (r.ReadLine(line)) got.push_back(line);
  EXPECT_EQ(got, (std::vector<std::string>{"one", "", "three"}));
  qv::TextFileReader fifoReader;
  ASSERT_EQ(::mkfifo((d / "f").c_str(), 0600), 0);
  EXPECT_FALSE(fifoReader.Open(d / "f"));
}


TEST(TextFile, WholeFilesAreReadWithinABound) {
  Dir d;
  const std::string fifo = d / "fifo", small = d / "small.txt", sparse = d / "sparse.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(small) << "twelve bytes";
  {
    // A sparse file far above the bound costs nothing to make and must cost nothing to refuse.
    std::ofstream s(sparse, std::ios::binary);
    s.seekp((std::streamoff(4) << 30) - 1);
    s.put('x');
  }
  struct Row {
    std::string path;
    size_t bound;
    bool ok;
    const char* says;
  } rows[] = {
      {small, 12, true, ""},
      {small, 11, false, "larger than 11 bytes"},
      {sparse, 1 << 20, false, "larger than"},
      {fifo, 1 << 20, false, "FIFO"},
      {d.path.string(), 1 << 20, false, "folder"},
      {"/dev/zero", 1 << 20, false, "not a regular file"},
      {d / "missing", 1 << 20, false, "No such file"},
  };
  for (const Row& r : rows) {
    std::string text = "stale", error;
    EXPECT_EQ(qv::ReadRegularFile(r.path, r.bound, text, &error), r.ok) << r.path;
    if (r.ok) {
      EXPECT_EQ(text, "twelve bytes");
    } else {
      EXPECT_TRUE(text.empty());
      EXPECT_NE(error.find(r.says), std::string::npos) << error;
      EXPECT_EQ(qv::RegularFileProblem(r.path, r.bound).empty(), false) << r.path;
    }
  }
}

// A schematic's path text converts once, at the file system: the code-page text becomes
// UTF-8, the native folder it joins stays as it is (a folder outside the code page keeps its
// name), and a name longer than the system takes is refused, never cut.
TEST(SchematicNativePath, ConvertsTheTextOnceAndJoinsTheNativeFolder) {
  const std::string japanese = "/p/\xe6\x97\xa5\xe6\x9c\xac \xc3\xa9";  // "/p/日本 é" in UTF-8
  const std::string long276 = "/" + std::string(120, 'd') + "/" + std::string(120, 'e') + "/take-file-name-x.txt";
  struct Row {
    std::string text, folder, want;
  } rows[] = {
      {"kick.wav", japanese, japanese + "/kick.wav"},
      {"waves\\kick.wav", japanese + "/", japanese + "/waves/kick.wav"},
      {"..\\x\\.\\k.wav", japanese, "/p/x/k.wav"},
      {"\xe9-text.txt", "/tmp", "/tmp/\xc3\xa9-text.txt"},         // "é" in the code page
      {"/abs/\xe9.txt", japanese, "/abs/\xc3\xa9.txt"},            // rooted: not joined
      {"..\\..\\..\\k.wav", "/p", "/k.wav"},                     // the root holds
      {"..\\..\\k.wav", "rel", ""},                               // climbs above a relative folder
      {"k.wav", "", "k.wav"},
      {"", "/tmp", ""},
      {long276, "/tmp", long276},
      {std::string(4095, 'a'), "", std::string(4095, 'a')},
      {std::string(4096, 'a'), "", ""},
      {std::string(4000, 'a'), "/" + std::string(200, 'f'), ""},       // joined, too long
      {"-take.txt", "/tmp", "/tmp/-take.txt"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(qv::SchematicNativePath(r.text, r.folder), r.want) << r.text.substr(0, 40) << " in " << r.folder;
  EXPECT_EQ(qv::TextFileNativePath(std::string(4095, 'b')).size(), 4095u);
  EXPECT_EQ(qv::TextFileNativePath(std::string(4096, 'b')), "");
}

}  // namespace
