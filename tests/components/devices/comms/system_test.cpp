// The system and shell components: folders, disk serial on filesystem images made with
// mkfs, MAC addresses against /sys/class/net, time, the desktop opener's headless record,
// /bin/sh scripts run by Shell Execute, and folder listings.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "components/devices/comms/system.h"
#include "comms_bench.h"
#include "platform/archive.h"
#include "platform/paths.h"

namespace {

class System : public commstest::CommsBench {
 protected:
  void SetUp() override {
    CommsBench::SetUp();
    char tmpl[] = "/tmp/qvsystemXXXXXX";
    dir = mkdtemp(tmpl);
    qv::ClearRecordedDesktopOpens();
  }
  void TearDown() override {
    CommsBench::TearDown();
    std::system(("rm -rf " + dir).c_str());
  }
  void Write(const std::string& name, const std::string& text, bool exec = false) {
    std::ofstream(dir + "/" + name) << text;
    if (exec) chmod((dir + "/" + name).c_str(), 0755);
  }
  bool Exists(const std::string& name) {
    struct stat st;
    return stat((dir + "/" + name).c_str(), &st) == 0;
  }
  std::string dir;
};

TEST_F(System, Folders) {
  CInst* c = Add(544);
  auto* n = SourceTo(c, 0, ConnType::Int);
  auto* custom = RecordFrom(c, 2);
  EXPECT_EQ(c->R2L_GetString(0, 0, nullptr), qv::DocumentsFolder());
  EXPECT_EQ(c->R2L_GetString(0, 1, nullptr), qv::AppDataFolder());
  n->i = -1;
  EXPECT_EQ(c->R2L_GetString(0, 2, nullptr), qv::InstallFolder());
  n->i = 0x7ff;
  EXPECT_EQ(c->R2L_GetString(0, 2, nullptr), "");
  n->i = qv::kFolderPersonal;
  c->L2R_TriggerId(c->NewChangeId(), 0);
  EXPECT_EQ(custom->texts, std::vector<std::string>{qv::DocumentsFolder()});
}

TEST_F(System, DiskSerialFromFilesystemImages) {
  std::string img = dir + "/disk.img";
  ASSERT_EQ(std::system(("truncate -s 8M " + img + " && mkfs.ext4 -q -F -U 00c0ffee-1234-5678-9abc-def012345678 " + img +
                         " >/dev/null 2>&1").c_str()),
            0);
  EXPECT_EQ(comms::VolumeSerial(img), "C0FFEE123456789ABCDEF012345678");
  std::string blank = dir + "/blank.img";
  ASSERT_EQ(std::system(("truncate -s 1M " + blank).c_str()), 0);
  EXPECT_EQ(comms::VolumeSerial(blank), "");
  EXPECT_EQ(comms::VolumeSerial(dir + "/missing"), "");
  // A block tree: a removable disk, a loop device, then a fixed disk whose first partition
  // has no filesystem and whose second has one.
  std::string sys = dir + "/sys", dev = dir + "/dev";
  for (const char* d : {"/sys/loop0", "/sys/sdb", "/sys/vda/vda1", "/sys/vda/vda2", "/dev"})
    std::system(("mkdir -p " + dir + d).c_str());
  std::ofstream(sys + "/loop0/removable") << "0\n";
  std::ofstream(sys + "/sdb/removable") << "1\n";
  std::ofstream(sys + "/vda/removable") << "0\n";
  std::ofstream(sys + "/vda/vda1/partition") << "1\n";
  std::ofstream(sys + "/vda/vda2/partition") << "2\n";
  for (const char* d : {"loop0", "sdb", "vda2"}) symlink(img.c_str(), (dev + "/" + d).c_str());
  symlink(blank.c_str(), (dev + "/vda").c_str());
  symlink(blank.c_str(), (dev + "/vda1").c_str());
  EXPECT_EQ(comms::FirstFixedDiskSerial(sys, dev), "C0FFEE123456789ABCDEF012345678");
  EXPECT_EQ(comms::FirstFixedDiskSerial(dir + "/none", dev), "");
  // The component sends its text even when it is empty.
  CInst* c = Add(531);
  auto* r = RecordFrom(c, 0);
  c->L2R_TriggerId(c->NewChangeId(), 0);
  EXPECT_EQ(r->texts.size(), 1u);
}

TEST_F(System, MacAddressesEachOnce) {
  std::set<std::string> want;
  if (DIR* d = opendir("/sys/class/net")) {
    while (dirent* e = readdir(d)) {
      std::string a;
      std::ifstream(std::string("/sys/class/net/") + e->d_name + "/address") >> a;
      if (a.size() != 17 || a == "00:00:00:00:00:00") continue;
      for (char& ch : a) ch = ch == ':' ? '-' : char(std::toupper(static_cast<unsigned char>(ch)));
      want.insert(a);
    }
    closedir(d);
  }
  CInst* c = Add(530);
  auto* r = RecordFrom(c, 0);
  c->L2R_TriggerId(c->NewChangeId(), 0);
  ASSERT_EQ(r->texts.size(), 1u);
  std::set<std::string> got;
  size_t count = 0;
  std::string list = r->texts[0];
  for (size_t start = 0; !list.empty() && start <= list.size();) {
    size_t comma = list.find(',', start);
    got.insert(list.substr(start, comma - start));
    ++count;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(count, got.size());
}

TEST_F(System, TimeOncePerChangeIdAndSaved) {
  auto* c = dynamic_cast<CInstSystemTime*>(Add(484));
  ASSERT_NE(c, nullptr);
  auto* month = RecordFrom(c, 2);
  auto* year = RecordFrom(c, 3);
  int id = c->NewChangeId();
  c->L2R_TriggerId(id, 0);
  c->L2R_TriggerId(id, 0);
  ASSERT_EQ(month->texts.size(), 1u);
  time_t now = time(nullptr);
  tm t;
  localtime_r(&now, &t);
  EXPECT_EQ(month->texts[0], std::to_string(t.tm_mon + 1));
  EXPECT_EQ(year->texts[0], std::to_string(t.tm_year + 1900));
  EXPECT_EQ(c->R2L_GetInt(0, 8), 0);
  // The time is saved: sixteen bytes, read back the same.
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    c->m_time[2] = 1;
    c->SaveProperties(ar);
    ar.Flush();
  }
  EXPECT_EQ(f.GetLength(), 16u);
  f.SeekToBegin();
  auto* d = dynamic_cast<CInstSystemTime*>(Add(484));
  qv::CArchive in(&f, qv::CArchive::load);
  d->LoadProperties(in, 0);
  EXPECT_EQ(d->R2L_GetInt(0, 2), 1);  // January is 1
  EXPECT_EQ(d->R2L_GetInt(0, 3), c->R2L_GetInt(0, 3));
}

TEST_F(System, WebUrlAndOpenGoToTheDesktopOpener) {
  CInst* w = Add(455);
  auto* u = SourceTo(w, 0, ConnType::String);
  for (const char* text : {"https://example.org/a b", "", "--help", "x; rm -rf /"}) {
    u->s = text;
    w->L2R_TriggerId(w->NewChangeId(), 1);
  }
  CInst* s = Add(286);
  auto* path = SourceTo(s, 0, ConnType::String);
  auto* args = SourceTo(s, 1, ConnType::String);
  auto* done = SinkFrom(s, 0);
  path->s = "open";
  args->s = dir + "/my doc.txt";
  s->L2R_TriggerId(s->NewChangeId(), 2);
  EXPECT_EQ(done->count, 1);
  EXPECT_EQ(qv::RecordedDesktopOpens(),
            (std::vector<std::string>{"https://example.org/a b", "x; rm -rf /", dir + "/my doc.txt"}));
}

TEST_F(System, ShellExecute) {
  CInst* s = Add(286);
  auto* path = SourceTo(s, 0, ConnType::String);
  auto* args = SourceTo(s, 1, ConnType::String);
  auto* back = SourceTo(s, 3, ConnType::Boolean);
  auto* done = SinkFrom(s, 0);
  // Back false: Done only after the program ended; it ran in its own folder, with its
  // arguments as given (no shell reads them).
  Write("slow.sh", "#!/bin/sh\nsleep 0.3\nprintf '%s|' \"$@\" > args.txt\npwd > where.txt\necho out; echo err >&2\n", true);
  path->s = dir + "/slow.sh";
  args->s = "\"a b\" $HOME ; |x";
  s->L2R_TriggerId(s->NewChangeId(), 2);
  EXPECT_EQ(done->count, 1);
  ASSERT_TRUE(Exists("args.txt"));
  std::string got;
  std::getline(std::ifstream(dir + "/args.txt"), got);
  EXPECT_EQ(got, "a b|$HOME|;||x|");
  std::getline(std::ifstream(dir + "/where.txt"), got);
  EXPECT_EQ(got, dir);
  // Back true: Done at once; a program writing more than a pipe holds still ends.
  Write("loud.sh", "#!/bin/sh\nhead -c 300000 /dev/zero\nsleep 0.2\ntouch finished\n", true);
  path->s = dir + "/loud.sh";
  args->s = "";
  back->b = true;
  s->L2R_TriggerId(s->NewChangeId(), 2);
  EXPECT_EQ(done->count, 2);
  EXPECT_FALSE(Exists("finished"));
  EXPECT_TRUE(WaitFor([&] { return Exists("finished"); }, 5000));
  // Back false with that much output: drained, ends.
  std::remove((dir + "/finished").c_str());
  back->b = false;
  s->L2R_TriggerId(s->NewChangeId(), 2);
  EXPECT_TRUE(Exists("finished"));
  // A missing program and unbalanced quotes: Done all the same.
  for (const char* p : {"/no/such/program", "\"unbalanced"}) {
    path->s = p;
    args->s = "\"x";
    s->L2R_TriggerId(s->NewChangeId(), 2);
  }
  EXPECT_EQ(done->count, 5);
  // Other inputs trigger nothing.
  s->L2R_TriggerId(s->NewChangeId(), 0);
  EXPECT_EQ(done->count, 5);
}

// A program in a folder whose name holds spaces: the Path as it stands (the file exists) or
// quoted, its arguments whole, run in its own folder; a missing program is reported, and
// Done is sent all the same.
TEST_F(System, ShellExecuteInAFolderWithSpaces) {
  const std::string spaced = dir + "/my tools";
  ASSERT_EQ(mkdir(spaced.c_str(), 0755), 0);
  const std::string prog = spaced + "/run me.sh";
  std::ofstream(prog) << "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(pwd)/args.txt\"\n";
  chmod(prog.c_str(), 0755);
  auto* s = static_cast<CInstShellExecute*>(Add(286));
  auto* path = SourceTo(s, 0, ConnType::String);
  auto* args = SourceTo(s, 1, ConnType::String);
  auto* done = SinkFrom(s, 0);
  struct Case {
    std::string path, args, got;
  };
  const Case cases[] = {
      {prog, "\"first arg\" second", "first arg|second|"},
      {"\"" + prog + "\"", "\"first arg\" second", "first arg|second|"},
      {"\"" + prog + "\" \"in path\"", "x", "in path|x|"},
      {prog, "", "|"},
  };
  int sent = 0;
  for (const Case& c : cases) {
    std::remove((spaced + "/args.txt").c_str());
    path->s = c.path;
    args->s = c.args;
    s->L2R_TriggerId(s->NewChangeId(), 2);
    EXPECT_EQ(done->count, ++sent) << c.path;
    EXPECT_EQ(s->LastError(), "") << c.path;
    std::string got = "(not run)";
    std::ifstream f(spaced + "/args.txt");  // written in the program's own folder
    if (f) std::getline(f, got);
    EXPECT_EQ(got, c.got) << c.path << " " << c.args;
  }
  // Missing: reported with the program's name (unquoted, a path that names no file ends at
  // its first space); Done all the same.
  struct Missing {
    std::string path, named;
  };
  for (const Missing& m : {Missing{spaced + "/missing prog", dir + "/my"},
                           Missing{"\"" + spaced + "/missing prog\"", spaced + "/missing prog"}}) {
    path->s = m.path;
    args->s = "x";
    s->L2R_TriggerId(s->NewChangeId(), 2);
    EXPECT_EQ(done->count, ++sent) << m.path;
    EXPECT_EQ(s->LastError().rfind("cannot start \"" + m.named + "\": ", 0), 0u) << s->LastError();
  }
  // The split and the folder alone.
  EXPECT_EQ(comms::ShellCommand(prog, "a \"b c\""), (std::vector<std::string>{prog, "a", "b c"}));
  EXPECT_EQ(comms::ShellCommand("\"" + prog + "\" z", "y"), (std::vector<std::string>{prog, "z", "y"}));
  EXPECT_EQ(comms::ShellFolder(prog), spaced);
  EXPECT_EQ(comms::ShellFolder("C:\\Tools\\x.exe"), "C:/Tools");
  EXPECT_EQ(comms::ShellFolder("/x"), "/");
  EXPECT_EQ(comms::ShellFolder("prog"), "");
}

TEST_F(System, DebugString) {
  CInst* c = Add(279);
  auto* a = SourceTo(c, 0, ConnType::String);
  auto* r = RecordFrom(c, 0);
  a->s = "first";
  auto* b = SourceTo(c, 0, ConnType::String);
  b->s = "second";
  // The text of the far end of the first link only.
  c->L2R_TriggerId(c->NewChangeId(), 1);
  EXPECT_EQ(r->texts, std::vector<std::string>{"first"});
  c->L2R_TriggerId(c->NewChangeId(), 0);
  EXPECT_EQ(r->texts.size(), 1u);
}

TEST_F(System, FindFiles) {
  Write("a.txt", "");
  Write("B.TXT", "");
  Write("noext", "");
  Write("a[1].txt", "");
  Write("a1.txt", "");
  mkdir((dir + "/sub").c_str(), 0755);
  CInst* c = Add(271);
  auto* filter = SourceTo(c, 0, ConnType::String);
  auto* count = RecordFrom(c, 1);
  auto* done = SinkFrom(c, 2);
  auto Find = [&](const std::string& f) {
    filter->s = f;
    c->L2R_TriggerId(c->NewChangeId(), 1);
    CStringArray* names = c->R2L_GetStringArray(0, 0);
    std::set<std::string> s(names->begin(), names->end());
    EXPECT_EQ(s.size(), names->size());
    return s;
  };
  struct Case {
    std::string filter;
    std::set<std::string> want;
  };
  const Case cases[] = {
      {dir + "/*.*", {".", "..", "a.txt", "B.TXT", "noext", "sub", "a[1].txt", "a1.txt"}},
      {dir + "\\*.txt", {"a.txt", "B.TXT", "a[1].txt", "a1.txt"}},
      {dir + "/noext.*", {"noext"}},
      {dir + "/s?b", {"sub"}},
      // Only * and ? are wildcards: brackets and backslashes stand for themselves.
      {dir + "/a[1].txt", {"a[1].txt"}},
      {dir + "/?[1]*", {"a[1].txt"}},
      {dir + "/[ab]*", {}},
      {dir + "/missing/*.*", {}},
      {dir + "/", {}},
  };
  for (const Case& k : cases) EXPECT_EQ(Find(k.filter), k.want) << k.filter;
  EXPECT_EQ(done->count, 9);
  EXPECT_EQ(count->texts.back(), "0");
  Find(dir + "/a.*");
  EXPECT_EQ(c->R2L_GetString(0, 0, nullptr), "a.txt\r\n");
  EXPECT_EQ(c->R2L_GetInt(0, 1), 1);
  // No folder part: the current folder.
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(dir.c_str()), 0);
  EXPECT_EQ(Find("*.txt"), (std::set<std::string>{"a.txt", "B.TXT", "a[1].txt", "a1.txt"}));
  ASSERT_EQ(chdir(cwd), 0);
  // Ten thousand entries.
  std::system(("mkdir " + dir + "/many && cd " + dir + "/many && seq 1 10000 | xargs touch").c_str());
  EXPECT_EQ(Find(dir + "/many/*").size(), 10002u);
}

}  // namespace
