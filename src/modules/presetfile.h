// Preset Section (192), a pass-through on Preset links, and Preset Text File (191), which
// writes the programs of the parameters it reaches to a tab-separated text file and reads
// such a file (or the older column layout) back into them.
#pragma once
#include <string>
#include <vector>

#include "core/inst.h"

namespace qv {
class TextFileReader;
class TextFileWriter;
}  // namespace qv
class CInstPresetBase;

class CInstPresetSection : public CInst {
 public:
  using CInst::CInst;
  void L2R_GetPresetInsts(CInstList* list, int in) override;
  void L2R_SetNProgs(int count, int in) override;
  void L2R_SetCurrentProg(int prog, int in, int force) override;
  std::string GetTypeName() override { return "Preset Section"; }
};

class CInstPresetSave : public CInst {
 public:
  using CInst::CInst;

  static constexpr const char* kTableHeader = "Preset Table Format";
  static constexpr const char* kTableHeaderWithOrder = "Preset Table Format with Ordering";

  // The trigger handlers read the inputs and call these. SaveTo answers whether the file
  // was opened, LoadFrom likewise.
  void Save();
  void Load(int changeId);
  bool SaveTo(const std::string& path, bool currentOnly, bool order, const std::string* names);
  bool LoadFrom(const std::string& path, bool currentOnly, bool order, int options, int changeId);

  void L2R_TriggerId(int changeId, int in) override;
  std::string R2L_GetString(int changeId, int out, void* extra = nullptr) override;
  bool WantsLinkChangeTrigger(int in) override { return false; }
  std::string GetTypeName() override { return "Preset Text File"; }
  std::string GetHelpText() override { return "Allows you to save preset data to or load data from a text file"; }

  std::vector<std::string> m_saveNames;
  std::string m_loadedNames;
  bool m_table = true;
  bool m_currentOnly = false;
  bool m_order = false;
  bool m_fileHasOrder = false;

 private:
  void WriteTable(qv::TextFileWriter& w, const std::vector<CInstPresetBase*>& params);
  void ReadTableRow(qv::TextFileReader& r, CInstPresetBase* c, const std::string& rest);
  void ReadColumnEntry(qv::TextFileReader& r, CInstPresetBase* c);
  CInstList Collect();
};
