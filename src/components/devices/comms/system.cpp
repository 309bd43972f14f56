/*
 * Answers triggers for components that report facts about the host (disk serial, MAC addresses,
 * clock, folders, matching file names) or pass work to the desktop and other programs. The
 * namespace functions do the system calls and return plain strings or lists, which the component
 * methods store or hand on. A trigger comes in through L2R_TriggerId, which typically refreshes
 * the stored result and then calls Send on the outputs; the R2L getters answer with that result or
 * compute a folder afresh. Refreshing has to come before sending, because a reader reacting to the
 * Send must find the new value.
 */
#include "components/devices/comms/system.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <errno.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>

#include "components/devices/comms/commstext.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "platform/archive.h"
#include "platform/mainloop.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace comms {

namespace {

// A file that is missing or cannot be read gives an empty string, the same as an empty first line;
// callers treat both as "no value".
std::string ReadLine(const std::string& path) {
  std::ifstream f(path);
  std::string s;
  std::getline(f, s);
  return s;
}

std::string Upper(std::string s) {
  return qv::ToUpper(s);  // ASCII only: keywords match under any locale
}

bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

}  // namespace

// Reduces the file system's UUID to its hex digits in upper case, without leading zeros:
// "00ab-12cd" becomes "AB12CD". Empty when the device cannot be opened or shows no UUID, so an
// empty answer means "try the next device".
std::string VolumeSerial(const std::string& device) {
  blkid_probe pr = blkid_new_probe_from_filename(device.c_str());
  if (!pr) return {};
  blkid_probe_enable_superblocks(pr, 1);
  blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
  std::string uuid, type;
  // Nonzero also covers a device with no known file system or with conflicting signatures; the
  // UUID then stays empty. The looked-up values belong to the probe, so they are copied into
  // strings before it is freed.
  if (blkid_do_safeprobe(pr) == 0) {
    const char* v = nullptr;
    if (blkid_probe_lookup_value(pr, "UUID", &v, nullptr) == 0 && v) uuid = v;
    if (blkid_probe_lookup_value(pr, "TYPE", &v, nullptr) == 0 && v) type = v;
  }
  blkid_free_probe(pr);
  std::string digits;
  for (char c : uuid)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  // Must come before the zero stripping, which answers "0" when it finds no other digit: an absent
  // UUID would otherwise look like a serial made up of zeros.
  if (digits.empty()) return {};
  // NTFS keeps a 64-bit serial; the volume serial is its low 32 bits.
  if (type == "ntfs" && digits.size() == 16) digits = digits.substr(8);
  digits = Upper(digits);
  size_t nz = digits.find_first_not_of('0');
  return nz == std::string::npos ? "0" : digits.substr(nz);
}

// Tries each disk as a whole first, for a file system placed straight on it, then its partitions,
// and returns the first serial found. Empty when no disk yields one.
std::string FirstFixedDiskSerial(const std::string& sysBlock, const std::string& devRoot) {
  std::vector<std::string> disks;
  if (DIR* d = opendir(sysBlock.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n[0] == '.' || StartsWith(n, "loop") || StartsWith(n, "ram") || StartsWith(n, "zram")) continue;
      // Only an explicit "0" counts as fixed; an entry without a readable removable file is
      // skipped too.
      if (ReadLine(sysBlock + "/" + n + "/removable") != "0") continue;
      disks.push_back(n);
    }
    closedir(d);
  }
  // readdir promises no order, so sorting keeps the choice stable between runs. The order is by
  // text: nvme0n1 comes before sda.
  std::sort(disks.begin(), disks.end());
  for (const std::string& disk : disks) {
    std::string s = VolumeSerial(devRoot + "/" + disk);
    if (!s.empty()) return s;
    // The partitions, by number.
    std::vector<std::pair<int, std::string>> parts;
    if (DIR* d = opendir((sysBlock + "/" + disk).c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        // A disk's partitions are subfolders starting with its own name (sda1 under sda); other
        // entries such as queue are passed over here.
        if (!StartsWith(n, disk.c_str())) continue;
        std::string num = ReadLine(sysBlock + "/" + disk + "/" + n + "/partition");
        if (!num.empty()) parts.emplace_back(std::atoi(num.c_str()), n);
      }
      closedir(d);
    }
    // Pairs sort by number first, so sda2 is tried before sda10, which a sort by name would
    // reverse.
    std::sort(parts.begin(), parts.end());
    for (auto& p : parts) {
      s = VolumeSerial(devRoot + "/" + p.second);
      if (!s.empty()) return s;
    }
  }
  return {};
}

// False only when the interface query itself fails; a host without usable addresses gives true and
// an empty list.
bool MacAddresses(std::string* list) {
  list->clear();
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return false;
  for (ifaddrs* i = all; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET) continue;
    auto* ll = reinterpret_cast<sockaddr_ll*>(i->ifa_addr);
    if (ll->sll_halen != 6) continue;
    const uint8_t* a = ll->sll_addr;
    // The loopback interface reports six zero bytes, which identify no device.
    if (std::all_of(a, a + 6, [](uint8_t b) { return b == 0; })) continue;
    std::string text = Format("%02X-%02X-%02X-%02X-%02X-%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    // Interfaces can share an address, which is listed once. A plain substring search is enough:
    // entries all have 17 characters and the comma never occurs inside one, so a hit is a whole
    // entry.
    if (list->empty()) *list = text;
    else if (list->find(text) == std::string::npos) *list += "," + text;
  }
  freeifaddrs(all);
  return true;
}

namespace {

// Only '*' (any run) and '?' (any one character) are wildcards; every other character,
// brackets and backslashes included, stands for itself, without regard to case.
bool WildMatch(const char* p, const char* n) {
  // The latest '*' and the place in the name where the text after it was last tried. Going back to
  // the latest star alone is enough, so no recursion is needed.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*n) {
    if (*p == '*') {
      star = p++;
      resume = n;
    } else if (*p == '?' || (*p && qv::ToLowerAscii(*p) == qv::ToLowerAscii(*n))) {
      ++p;
      ++n;
    } else if (star) {
      // Lets the star swallow one more character and retries. With "a*bc" on "abbc", 'c' fails
      // against the second 'b'; the star then takes the first 'b' and "bc" matches the rest.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == 0;
}

}  // namespace

bool MatchFileName(const std::string& pattern, const std::string& name) {
  if (pattern == "*.*" || pattern == "*") return true;
  if (WildMatch(pattern.c_str(), name.c_str())) return true;
  // "name.*" also finds "name".
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
      name.find('.') == std::string::npos)
    return WildMatch(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
  return false;
}

std::vector<std::string> FindFiles(const std::string& filter) {
  std::vector<std::string> names;
  size_t cut = filter.find_last_of("\\/");
  std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : filter.substr(0, cut);
  std::string pattern = cut == std::string::npos ? filter : filter.substr(cut + 1);
  if (pattern.empty()) return names;
  std::replace(folder.begin(), folder.end(), '\\', '/');
  DIR* d = opendir(folder.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d))
    if (MatchFileName(pattern, e->d_name)) names.push_back(e->d_name);
  closedir(d);
  return names;
}

}  // namespace comms

// ---- System Folders ----

std::string CInstSystemFolders::GetHelpText() {
  return "Gives you the host PC Documents and Application Data folders.\nYou can use these folders to store settings "
         "or user data.\nIn Vista and Windows 7 you can't write to the Program Files folder so you should use these "
         "folders instead";
}

std::string CInstSystemFolders::R2L_GetString(int changeId, int out, void*) {
  switch (out) {
    case 0: return qv::DocumentsFolder();
    case 1: return qv::AppDataFolder();
    case 2: {
      int n = Input(0)->GetInt(changeId);
      return n == -1 ? qv::InstallFolder() : qv::SpecialFolder(n);
    }
    default: return {};
  }
}

void CInstSystemFolders::L2R_TriggerId(int changeId, int in) {
  // Only output 2 depends on the input, so it alone is told of a change.
  if (in == 0) Output(2)->Send(changeId);
}

// ---- Hard Disk Serial ----

void CInstHDSerial::L2R_TriggerId(int changeId, int) {
  // The disks are probed on the calling thread, so the trigger returns only after the devices have
  // been read.
  int id = RenewChangeId(changeId);
  m_serial = comms::FirstFixedDiskSerial();
  Output(0)->Send(id);
}

// ---- MAC Address ----

std::string CInstMAC::GetHelpText() {
  return "Gets the MAC addresses of all network devices on the host PC.\nThe addresses are returned as a comma "
         "separated list.\nWARNING: may not return any addresses on some systems";
}

void CInstMAC::L2R_TriggerId(int changeId, int) {
  // A failed query leaves its text in the list and sends nothing; an empty list counts as success
  // and is sent.
  if (!comms::MacAddresses(&m_list)) {
    m_list = "Not Supported";
    return;
  }
  Output(0)->Send(RenewChangeId(changeId));
}

// ---- Time ----

CInstSystemTime::CInstSystemTime(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(engine, parent, symbol, x, y) {
  // Gives the outputs a valid time before the first trigger; LoadProperties replaces it with the
  // saved one.
  ReadTime();
}

void CInstSystemTime::ReadTime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t;
  localtime_r(&ts.tv_sec, &t);
  // The position here is the output number and also the order in the saved data, so neither can
  // change alone. tm_mon counts from 0 and tm_year from 1900, hence the additions; nanoseconds are
  // cut to 0..999 milliseconds.
  const int v[8] = {t.tm_wday, t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec,
                    int(ts.tv_nsec / 1000000)};
  for (int i = 0; i < 8; ++i) m_time[i] = static_cast<uint16_t>(v[i]);
}

void CInstSystemTime::LoadProperties(qv::CArchive& ar, int) {
  for (uint16_t& v : m_time) ar >> v;
}

void CInstSystemTime::SaveProperties(qv::CArchive& ar) {
  for (uint16_t v : m_time) ar << v;
}

int32_t CInstSystemTime::R2L_GetInt(int, int out) { return out >= 0 && out < 8 ? m_time[out] : 0; }

void CInstSystemTime::L2R_TriggerId(int changeId, int in) {
  if (in != 0 || !IsNewChangeId(changeId, m_handledId)) return;
  int id = RenewChangeId(changeId);
  // One clock reading serves all eight outputs, so the fields belong to the same moment, even
  // across a change of minute or day.
  ReadTime();
  for (int o = 0; o < 8; ++o) Output(o)->Send(id);
}

// ---- Web URL ----

void CInstWebURL::L2R_TriggerId(int changeId, int in) {
  if (in != 1) return;
  std::string url = Input(0)->GetString(changeId);
  // One target for the desktop's opener; a text that reads as an option is refused.
  if (!url.empty() && url[0] != '-') qv::OpenWithDesktop(url);
}

// ---- Shell Execute ----

namespace comms {

std::vector<std::string> ShellCommand(const std::string& path, const std::string& args) {
  // A Path that names an existing file is that file whole, spaces and all; otherwise the
  // Path and the Args are one command line whose first word (quoted or not) is the program.
  std::vector<std::string> argv;
  struct stat st {};
  // A folder does not count as the program, so its path goes through the splitting below. An empty
  // path does too, which makes the first word of the arguments the program.
  if (!path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    argv = qv::SplitCommandLine(args);
    argv.insert(argv.begin(), path);
  } else {
    argv = qv::SplitCommandLine(path + " " + args);
  }
  return argv;
}

// "/usr/bin/ls" gives "/usr/bin", "/ls" gives "/", and a bare "ls" gives an empty string.
std::string ShellFolder(const std::string& program) {
  std::string p = program;
  std::replace(p.begin(), p.end(), '\\', '/');
  const size_t cut = p.find_last_of('/');
  if (cut == std::string::npos) return {};
  return cut == 0 ? std::string("/") : p.substr(0, cut);
}

}  // namespace comms

void CInstShellExecute::L2R_TriggerId(int changeId, int in) {
  if (in != 2) return;
  std::string path = Input(0)->GetString(changeId);
  std::string args = Input(1)->GetString(changeId);
  bool back = Input(3)->GetBoolean(changeId);
  if (path == "open") {
    if (!args.empty() && args[0] != '-') qv::OpenWithDesktop(args);
  } else {
    // The program and its arguments as a list: no shell reads them.
    std::vector<std::string> argv = comms::ShellCommand(path, args);
    // A relative path with a slash is fixed to the current folder before the work folder changes:
    // from /srv, "bin/tool" becomes /srv/bin/tool and runs in /srv/bin, where the relative form
    // would no longer lead to it. A bare name is left as it is.
    if (!argv.empty() && argv[0].find('/') != std::string::npos && argv[0][0] != '/') {
      char cwd[4096];
      if (getcwd(cwd, sizeof cwd)) argv[0] = std::string(cwd) + "/" + argv[0];
    }
    qv::ProcessOptions o;
    // The program's own folder (taken from the program after splitting, never from the raw
    // Path text, which may hold quotes and arguments).
    if (!argv.empty()) o.workDir = comms::ShellFolder(argv[0]);
    o.pipeOutput = !back;  // in the background the output goes nowhere: nobody reads it
    qv::ProcessResult r = qv::StartProcess(argv, o);
    if (!r.started) {
      m_lastError = "cannot start \"" + (argv.empty() ? path : argv[0]) + "\": " + r.error;
      std::fprintf(stderr, "Shell Execute: %s\n", m_lastError.c_str());
    } else {
      m_lastError.clear();
    }
    if (r.started && !back) {
      // Wait for the program (and whatever inherited its output) to close the pipe, then for
      // the program itself to end (the background reaper collects it). An exit signal ends
      // the wait: the program leaves by its exit road and the started one runs on.
      char buf[100];
      // What is read is thrown away; reading keeps the program from blocking on a full pipe. The
      // 50 ms poll limit makes the loop look at the exit signal even when no output arrives, and a
      // read of 0 bytes means that all writers have closed.
      for (;;) {
        if (qv::ExitSignalCaught()) break;
        pollfd p{r.outputFd, POLLIN, 0};
        const int k = poll(&p, 1, 50);
        if (k < 0 && errno != EINTR) break;
        if (k <= 0) continue;
        ssize_t n = read(r.outputFd, buf, sizeof buf);
        if (n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN))) continue;
        break;
      }
      close(r.outputFd);
      // Signal 0 delivers nothing and only tests whether the process exists. An ended process
      // still exists until it is reaped, so the loop waits for that as well.
      while (!qv::ExitSignalCaught() && kill(r.pid, 0) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (qv::ExitSignalCaught()) return;
    }
  }
  // Also reached after a failed start, with the reason in m_lastError; only an exit signal during
  // the wait skips it.
  Output(0)->Send(NewChangeId());
}

// ---- Debug String ----

void CInstDebugString::L2R_TriggerId(int changeId, int in) {
  if (in != 1) return;
  m_text = Input(0)->GetStringFirst(changeId);
  Output(0)->Send(changeId);
}

// ---- Find Files ----

std::string CInstFindFiles::R2L_GetString(int, int out, void*) {
  // Every name ends with CR LF, the last one included. Outputs other than 0 give an empty string.
  std::string s;
  if (out == 0)
    for (const std::string& n : m_names) s += n + "\r\n";
  return s;
}

void CInstFindFiles::L2R_TriggerId(int changeId, int in) {
  if (in != 1) return;
  // The folder is searched only on this trigger; later reads return the stored names, even if
  // files have changed since.
  m_names = comms::FindFiles(Input(0)->GetString(changeId));
  for (int o = 0; o < 3; ++o) Output(o)->Send(NewChangeId());
}

QV_REGISTER_COMPONENT(CInstSystemFolders, 544);
QV_REGISTER_COMPONENT(CInstHDSerial, 531);
QV_REGISTER_COMPONENT(CInstMAC, 530);
QV_REGISTER_COMPONENT(CInstSystemTime, 484);
QV_REGISTER_COMPONENT(CInstWebURL, 455);
QV_REGISTER_COMPONENT(CInstShellExecute, 286);
QV_REGISTER_COMPONENT(CInstDebugString, 279);
QV_REGISTER_COMPONENT(CInstFindFiles, 271);
