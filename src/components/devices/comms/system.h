// The system and shell components: System Folders (544), Hard Disk Serial (531), MAC
// Address (530), Time (484), Web URL (455), Shell Execute (286), Debug String (279) and
// Find Files (271). They work on the main thread when triggered; none runs threads.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/inst.h"

namespace comms {

// A filesystem's serial as upper-case hexadecimal digits without leading zeros: the UUID's
// digits (FAT and NTFS: the volume serial); empty when the device holds no filesystem with one.
std::string VolumeSerial(const std::string& device);
// The serial of the first filesystem on the first fixed disk: disks of sysBlock (by name;
// not removable, not loop, ram or zram devices), then each disk's partitions in order, the
// devices found under devRoot.
std::string FirstFixedDiskSerial(const std::string& sysBlock = "/sys/block", const std::string& devRoot = "/dev");
// The adapters' hardware addresses, "%02X-..." each once, joined by ","; false when the
// interfaces cannot be listed.
bool MacAddresses(std::string* list);
// Case-insensitive match of a file name with Windows rules: only "*" and "?" are wildcards
// ("*.*" matches every name, and "name.*" also a name without a dot).
bool MatchFileName(const std::string& pattern, const std::string& name);
// The entries of a "folder/pattern" filter (the folder before the last "\" or "/"; none:
// the current folder), in the order the file system gives them.
std::vector<std::string> FindFiles(const std::string& filter);
// Shell Execute's program and arguments: a Path naming an existing file is the program as
// it stands, followed by the split Args; else "Path Args" split as one command line.
std::vector<std::string> ShellCommand(const std::string& path, const std::string& args);
// The folder a program runs in: the part of its path before the last "/" or "\\" (empty
// for a bare name: the caller's folder).
std::string ShellFolder(const std::string& program);

}  // namespace comms

class CInstSystemFolders : public CInst {
 public:
  using CInst::CInst;
  std::string R2L_GetString(int changeId, int out, void* extra) override;
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "System Folders"; }
  std::string GetHelpText() override;
};

class CInstHDSerial : public CInst {
 public:
  using CInst::CInst;
  std::string R2L_GetString(int, int, void*) override { return m_serial; }
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "Hard Disk Serial"; }
  std::string GetHelpText() override { return "Returns the serial for the first hard disk on the host PC"; }

 private:
  std::string m_serial;
};

class CInstMAC : public CInst {
 public:
  using CInst::CInst;
  std::string R2L_GetString(int, int, void*) override { return m_list; }
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "MAC Address"; }
  std::string GetHelpText() override;

 private:
  std::string m_list;
};

class CInstSystemTime : public CInst {
 public:
  CInstSystemTime(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y);
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  int32_t R2L_GetInt(int changeId, int out) override;
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "Time"; }
  std::string GetHelpText() override { return "Gets the current system time"; }
  // Day of week, day, month, year, hour, minute, second, millisecond.
  uint16_t m_time[8] = {};
  int32_t m_handledId = -1;

 private:
  void ReadTime();
};

class CInstWebURL : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "Web URL"; }
  std::string GetHelpText() override { return "Opens a given URL in the default browser for the local machine"; }
};

class CInstShellExecute : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int changeId, int in) override;
  bool WantsLinkChangeTrigger(int in) override { return in != 2; }
  std::string GetTypeName() override { return "Shell Execute"; }
  std::string GetHelpText() override { return "Executes a program given a path and optional parameters"; }
  // Why the last start failed (empty after a start that worked).
  const std::string& LastError() const { return m_lastError; }

 private:
  std::string m_lastError;
};

class CInstDebugString : public CInst {
 public:
  using CInst::CInst;
  std::string R2L_GetString(int, int, void*) override { return m_text; }
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "Debug String"; }
  std::string GetHelpText() override { return "Used to look at a component's debug information."; }

 private:
  std::string m_text;
};

class CInstFindFiles : public CInst {
 public:
  using CInst::CInst;
  int32_t R2L_GetInt(int, int) override { return static_cast<int32_t>(m_names.size()); }
  std::string R2L_GetString(int changeId, int out, void* extra) override;
  CStringArray* R2L_GetStringArray(int, int) override { return &m_names; }
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "Find Files"; }
  std::string GetHelpText() override { return "Find all files in the specified folder."; }

 private:
  CStringArray m_names;
};
