// "VST Plugin Info" (type 427): a passive component with eight inputs from which both exports
// take their defaults (type, name, vendor, version, folder, id, save-compiled-code).
#pragma once
#include <string>

#include "core/inst.h"

class CInstCustom;

class CInstVSTPluginInfo : public CInst {
 public:
  using CInst::CInst;
  ~CInstVSTPluginInfo() override;
  std::string GetTypeName() override { return "VST Plugin Info"; }
  std::string GetHelpText() override {
    return "Provides default VST plugin information for a module. This is optional but is helpful if you want to "
           "use the same information every time you export a plugin. Any data not provided will use the global "
           "setting";
  }
};

namespace exportprog {

// What a module's first "VST Plugin Info" (depth-first) supplies; a "has" flag is false for an
// input that gives nothing (unlinked, or an empty text).
struct PluginInfoDefaults {
  bool found = false;
  bool hasType = false, hasName = false, hasVendor = false, hasVersion = false, hasFolder = false, hasId = false,
       hasSse = false;
  bool instrument = false;
  std::string name, vendor, version, folder, id;
  bool saveSse = false;
};
PluginInfoDefaults ReadPluginInfo(CInstCustom* module);

// The defaults both export dialogs take from the component: name, vendor, version, folder
// and the save-compiled-code check.
template <class Dialog> void ApplyPluginInfo(const PluginInfoDefaults& info, Dialog* dlg) {
  if (info.hasName) dlg->m_name = info.name;
  if (info.hasVendor) dlg->m_vendor = info.vendor;
  if (info.hasVersion) dlg->m_version = info.version;
  if (info.hasFolder) dlg->m_folder = info.folder;
  if (info.hasSse) dlg->m_saveSse = info.saveSse ? 1 : 0;
}

}  // namespace exportprog
