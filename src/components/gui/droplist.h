// Drop List Control: a pop-up menu of texts, with nested sub-menus ("<<" opens one level,
// ">>" closes it) and column breaks, opened at a point of a front panel.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/inst.h"
#include "platform/window.h"

class CInstGuiDropList : public CInst {
 public:
  using CInst::CInst;
  static constexpr int kFirstCommand = 64000;

  void Init() override;
  void L2R_TriggerId(int changeId, int in) override;
  int32_t R2L_GetInt(int changeId, int out) override;
  std::string R2L_GetString(int changeId, int out, void* extra = nullptr) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  std::string GetTypeName() override { return "Drop List Control"; }
  std::string GetHelpText() override {
    return "Allows you to put a drop list control on the front panel of a module";
  }

  // Parses the list text of input 3; with takeSelection the selection becomes the Int of
  // input 5 (0 without a link, 0 when not below the number of entries, none when negative).
  void ParseList(int changeId, bool takeSelection);
  // The text of the selected entry (empty when nothing is selected).
  std::string SelectedText() const;
  // The menu for the entries: `breakEvery` entries a column (0: no breaks); the entry
  // `checked` (when below the number of entries) carries the check mark.
  std::shared_ptr<qv::Menu> BuildMenu(int breakEvery, int checked) const;
  // Entries per column for a style text (0: no breaks).
  int ColumnBreakCount(const std::string& style) const;
  // Opens the menu (the trigger of input 4).
  void OpenMenu(int changeId);
  // The menu's answer: index among the selectable entries.
  void OnMenuResult(int index);

  int32_t m_selected = 0;
  std::vector<std::string> m_entries;
  std::vector<int32_t> m_depths;
  std::vector<int32_t> m_headerOffsets;
};
