/*
 * Checks the path parser and the free path functions against literal texts. The parser takes its
 * text once, in the constructor, and the tests then ask for its parts, or for a joined path when a
 * base folder is passed. Forward slashes come back as backslashes from the parser, so the expected
 * folders are written that way. The last group works on a real temporary folder, since it looks at
 * files, folders and disk space.
 */
#include "platform/pathparse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <fstream>

using qv::CParsePath;

TEST(PathParse, SplitsDriveFolderNameAndExtension) {
  CParsePath p("C:\\data\\waves\\kick.wav");
  EXPECT_EQ(p.Drive(), "C:");
  EXPECT_EQ(p.FolderText(), "\\data\\waves\\");
  EXPECT_EQ(p.FolderLevelCount(), 2);
  EXPECT_EQ(p.GetFolder(0), "data");
  EXPECT_EQ(p.GetFolder(1), "waves");
  // Valid levels are 0 and 1 here. The index equal to the count gives an empty text, and -1 stands
  // for the whole folder text.
  EXPECT_EQ(p.GetFolder(2), "");
  EXPECT_EQ(p.GetFolder(-1), "\\data\\waves\\");
  EXPECT_EQ(p.Name(), "kick");
  EXPECT_EQ(p.ExtensionText(), "wav");
  EXPECT_FALSE(p.IsRelative());
  EXPECT_EQ(p.GetDirectory(), "C:\\data\\waves\\");
  EXPECT_EQ(p.GetFileName(), "kick.wav");
  // The path has a drive and so is not relative; the base is ignored and the answer is empty.
  EXPECT_EQ(p.GetAbsolutePath("C:\\x"), "");
}

TEST(PathParse, RelativePathsAndAbsoluteForms) {
  struct Row {
    const char* path;
    const char* base;
    const char* folder;
    const char* name;
    const char* ext;
    bool relative;
    const char* absolute;
  } rows[] = {
      {"waves/loop.01.wav", "C:\\proj", "waves\\", "loop.01", "wav", true, "C:\\proj\\waves\\loop.01.wav"},
      {"..\\snd\\a.wav", "C:\\proj\\sub", "..\\snd\\", "a", "wav", true, "C:\\proj\\snd\\a.wav"},
      {"a.wav", "C:\\proj", "", "a", "wav", false, ""},
      {"a.tar.gz", "", "", "a.tar", "gz", false, ""},
      {"sub/x.wav", "", "sub\\", "x", "wav", true, ""},
      {"sub/x.wav", "/home/u/proj", "sub\\", "x", "wav", true, "\\home\\u\\proj\\sub\\x.wav"},
      {"\"C:\\a b\\c.txt\"", "", "\\a b\\", "c", "txt", false, ""},
      {"..\\..\\x", "rel", "..\\..\\", "x", "", true, ""},
  };
  // A bare name such as "a.wav" has no folder part and does not count as relative, so it gets no
  // absolute form even with a base. A ".." takes one level off the base: "..\snd\a.wav" on
  // "C:\proj\sub" drops "sub" and gives "C:\proj\snd\a.wav". An empty base, or "rel", which is not
  // absolute itself, gives an empty result.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    CParsePath p(r.path);
    EXPECT_EQ(p.FolderText(), r.folder);
    EXPECT_EQ(p.Name(), r.name);
    EXPECT_EQ(p.ExtensionText(), r.ext);
    EXPECT_EQ(p.IsRelative(), r.relative);
    EXPECT_EQ(p.GetAbsolutePath(r.base), r.absolute);
  }
}

TEST(PathParse, NetworkPathsAndFolderJoin) {
  CParsePath net("\\\\server\\share\\x.wav");
  ASSERT_EQ(net.FolderLevelCount(), 2);
  EXPECT_EQ(net.GetFolder(0), "server");
  EXPECT_EQ(net.GetFolder(1), "share");
  // The second argument says that the text is a folder as a whole, so the dot in "My.Folder"
  // starts no extension and a closing backslash is added.
  CParsePath dir("C:\\My.Folder", true);
  EXPECT_EQ(dir.FolderText(), "\\My.Folder\\");
  EXPECT_EQ(dir.Name(), "");
  EXPECT_EQ(dir.ExtensionText(), "");
}

TEST(PathParse, Arguments) {
  // The third argument asks for the command-line tail to be split off. A switch and the value
  // after it share one entry, so four words give two entries.
  CParsePath p("C:\\prog.exe /o \"my file.txt\" -v 3", false, true);
  EXPECT_EQ(p.GetFileName(), "prog.exe");
  ASSERT_EQ(p.Arguments().size(), 2u);
  EXPECT_EQ(p.Arguments()[0].m_switch, '/');
  EXPECT_EQ(p.GetArgument(0, true), "o");
  EXPECT_EQ(p.GetArgument(0), "my file.txt");
  EXPECT_EQ(p.Arguments()[1].m_switch, '-');
  EXPECT_EQ(p.GetArgument(1, true), "v");
  EXPECT_EQ(p.GetArgument(1), "3");
  EXPECT_EQ(p.GetArgument(2), "");
  // Index -1 gives the tail as it was written, with switch characters and quotes.
  EXPECT_EQ(p.GetArgument(-1), "/o \"my file.txt\" -v 3");
  // A switch followed directly by another one ends its entry with an empty value.
  CParsePath flags("x.exe /a /b", false, true);
  ASSERT_EQ(flags.Arguments().size(), 2u);
  EXPECT_EQ(flags.GetArgument(0, true), "a");
  EXPECT_EQ(flags.GetArgument(1, true), "b");
  EXPECT_EQ(flags.GetArgument(1), "");
}

// A long path is taken whole up to the system's PATH_MAX; a longer one names no file at all,
// never a cut name (a 276-character path once became a file named "t").
TEST(PathParse, LongPathsWholeOverlongRefused) {
  // Builds a folder text of exactly the given length from 121-character levels and a shorter last
  // one: 237 gives one level of 121, then a backslash and 115 letters. The length must not be a
  // multiple of 121, because the last subtraction would wrap below zero.
  auto folderOf = [](size_t length) {
    std::string f;
    while (f.size() + 121 <= length) f += "\\" + std::string(120, 'd');
    return f + "\\" + std::string(length - f.size() - 1, 'e');
  };
  for (size_t length : {size_t(259), size_t(276), size_t(4000), qv::kMaxPathText}) {
    const std::string folder = folderOf(length - 22);
    const std::string path = folder + "\\take-file-name.txt";
    // The folder is 22 short of the length and the backslash with the file name adds 19, which
    // leaves 3: for 259 the path has 256 characters.
    ASSERT_EQ(path.size(), length - 3);
    CParsePath p(path);
    EXPECT_EQ(p.GetFileName(), "take-file-name.txt") << length;
    EXPECT_EQ(p.GetFullPath(), path) << length;
    // Relative names beside a schematic in a long folder.
    CParsePath r("sub\\kick.wav");
    EXPECT_EQ(r.GetAbsolutePath(folder), folder + "\\sub\\kick.wav") << length;
  }
  // The limit is inclusive: a name of exactly kMaxPathText characters is kept, and one character
  // more gives empty answers below.
  CParsePath exact(std::string(qv::kMaxPathText - 4, 'a') + ".wav");
  EXPECT_EQ(exact.GetFileName().size(), qv::kMaxPathText);
  for (size_t length : {qv::kMaxPathText + 1, size_t(8000)}) {
    CParsePath p(std::string(length - 4, 'a') + ".wav");
    EXPECT_EQ(p.GetFileName(), "") << length;
    EXPECT_EQ(p.GetFullPath(), "") << length;
    CParsePath r("kick.wav");
    EXPECT_EQ(r.GetAbsolutePath(std::string(length, 'f')), "") << length;
  }
}

TEST(PathServices, FolderFileNameAndExtension) {
  EXPECT_EQ(qv::GetFolderOfPath("C:\\a\\b.txt"), "C:\\a");
  EXPECT_EQ(qv::GetFolderOfPath("b.txt"), "");
  EXPECT_EQ(qv::GetFileNameOfPath("C:\\a\\"), "");
  EXPECT_EQ(qv::GetFileNameOfPath("b.txt"), "b.txt");
  EXPECT_EQ(qv::GetFileNameOfPath("/tmp/b.txt"), "b.txt");
  std::string p = "x.tar.gz";
  // The extension is cut from the argument itself and returned with its dot. Just the last dot
  // counts, and a dot in a folder name, as in "dir.d/noext", does not.
  EXPECT_EQ(qv::SplitFileExtension(p), ".gz");
  EXPECT_EQ(p, "x.tar");
  std::string q = "dir.d/noext";
  EXPECT_EQ(qv::SplitFileExtension(q), "");
  EXPECT_EQ(q, "dir.d/noext");
  EXPECT_EQ(qv::EnsureTrailingSlash("a"), "a\\");
  EXPECT_EQ(qv::EnsureTrailingSlash("a/", true), "a/");
  EXPECT_EQ(qv::EnsureTrailingSlash(""), "");
}

TEST(PathServices, UniqueClippingNamesAndFolders) {
  char tmpl[] = "/tmp/qvclipXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  std::ofstream(dir + "/ab.png") << "x";
  std::ofstream(dir + "/ab-1.png") << "x";
  std::string name = "a/b";
  qv::MakeUniqueClippingPath(dir, name, ".png");
  // The slash is dropped from "a/b", and as "ab.png" and "ab-1.png" exist, the first free name is
  // "ab-2".
  EXPECT_EQ(name, "ab-2");
  // The result tells whether the folder was there before: false for one just made, as the stat
  // shows, and true on the second call.
  EXPECT_FALSE(qv::CreateFolderPath(dir + "\\x\\y"));
  struct stat st;
  EXPECT_EQ(stat((dir + "/x/y").c_str(), &st), 0);
  EXPECT_TRUE(qv::CreateFolderPath(dir + "/x/y"));
  int32_t kb = -1, mb = -1;
  float gb = -1;
  EXPECT_TRUE(qv::GetFreeDiskSpaceKB(dir, &kb, &mb, &gb));
  EXPECT_GE(kb, 0);
  EXPECT_EQ(mb, kb / 1024);
  // The free space is what an ordinary user may fill: blocks kept for root do not count
  // (a margin for other writers on the same disk between the two looks).
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs(dir.c_str(), &vfs), 0);
  // The result is a 32-bit count of KB, so the expected value is capped at the largest such number
  // before comparing. The allowed difference of 65536 KB is 64 MiB.
  const double avail = std::min(double(vfs.f_bavail) * double(vfs.f_frsize) / 1024, 2147483647.0);
  EXPECT_NEAR(double(kb), avail, 65536.0) << "free blocks " << vfs.f_bfree << ", available " << vfs.f_bavail;
  EXPECT_FALSE(qv::GetFreeDiskSpaceKB(dir + "/missing/none", &kb, &mb, &gb));
  std::system(("rm -rf " + dir).c_str());
}
