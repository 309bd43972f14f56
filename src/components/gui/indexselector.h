// The Index Selector: an option list built from a comma-separated text, optionally sorted
// and selectable by name; outputs the index and the text of the selection. Property
// enabled: bound without a link to a property-panel drop list.
#pragma once
#include <string>

#include "core/optionselector.h"

class CPropertyBinding;

// Owns the binding and, through it, the panel module. Output 0 is the index, 1 the selected text
// and 3 the comma-joined list.
class CInstIndexSelector : public CInstOptionSelector {
 public:
  CInstIndexSelector(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y);
  ~CInstIndexSelector() override;
  void DrawOverlay(qv::Graphics* g, float x, float y, float zoom) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  void Init() override;
  int32_t R2L_GetInt(int changeId, int out) override;
  std::string R2L_GetString(int changeId, int out, void* extra = nullptr) override;
  void L2R_TriggerId(int changeId, int in) override;
  void Detach() override;
  void Reattach() override;
  void ApplyPropertyValue(const std::vector<std::string>& args) override;
  void Stop() override;
  void Start() override;
  bool IsProperty() override { return true; }
  void OnPropertyTrigger(int changeId, int value) override;
  bool IsPropertyBound() override { return m_propertyEnabled; }
  CPropertyBinding* GetPropertyLink() override { return m_pBinding; }
  void RefreshProperty() override;
  void CreatePropertyLink() override;
  void SendProperty() override;
  void ReleasePropertyLink() override;
  void FillOptions() override { RebuildOptions(); }
  int Select(int n, int flag) override;
  int GetRowCount() override;
  std::string GetTypeName() override { return "Index Selector"; }
  std::string GetHelpText() override {
    return "Allows you to create a list of options for selecting an index. The index can then be used to drive "
           "switching elements or other parts of your schematic\nThis component is property enabled and, when "
           "enabled, will appear on a property panel as a drop-list";
  }
  // Reads inputs 0 to 2, keeps the selection in range and records in m_changed whether the text or
  // the selection moved.
  void RebuildOptions();
  // Makes the binding at most once and without a panel, which CreatePropertyLink adds.
  void CreateBinding();
  void SendToTarget(int changeId);
  void RebindPropertiesView();

  int32_t m_lastChangeId = -1;
  // Can be false while m_pBinding still exists, since switching off keeps the binding.
  bool m_propertyEnabled = false;
  // Null until CreateBinding runs; deleted by the destructor.
  CPropertyBinding* m_pBinding = nullptr;
  // The text m_options was built from, as read from input 0.
  std::string m_listText;
  // Written afresh by each RebuildOptions and cleared by L2R_TriggerId before it sends the change
  // on.
  bool m_changed = false;
};
