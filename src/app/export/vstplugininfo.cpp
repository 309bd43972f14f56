/*
 * Collects the export defaults that a type 427 component inside a module offers. ReadPluginInfo
 * reads its inputs into a plain struct, whose flags let ApplyPluginInfo leave the dialog's other
 * values alone.
 */
#include "app/export/vstplugininfo.h"

#include "core/factory.h"
#include "core/inst_input.h"
#include "modules/instcustom.h"

CInstVSTPluginInfo::~CInstVSTPluginInfo() = default;

QV_REGISTER_COMPONENT(CInstVSTPluginInfo, 427);

namespace exportprog {

PluginInfoDefaults ReadPluginInfo(CInstCustom* module) {
  PluginInfoDefaults d;
  CInst* info = module ? module->FindChildByType(427) : nullptr;
  if (!info) return d;
  d.found = true;
  const int id = info->NewChangeId();
  // Numbers and switches have no empty value, so a link marks them as given: a linked 0 still
  // yields version "0". Texts count when not empty.
  auto linked = [info](int i) { return info->Input(i) && info->Input(i)->GetLinkCount() > 0; };
  auto text = [&](int i, bool* has, std::string* out) {
    if (!info->Input(i)) return;
    *out = info->Input(i)->GetString(id);
    *has = !out->empty();
  };
  if (linked(0)) {
    d.hasType = true;
    d.instrument = info->Input(0)->GetInt(id) != 0;
  }
  text(1, &d.hasName, &d.name);
  text(2, &d.hasVendor, &d.vendor);
  if (linked(3)) {
    d.hasVersion = true;
    d.version = std::to_string(info->Input(3)->GetInt(id));
  }
  text(4, &d.hasFolder, &d.folder);
  text(5, &d.hasId, &d.id);
  if (linked(6)) {
    d.hasSse = true;
    d.saveSse = info->Input(6)->GetBoolean(id);
  }
  return d;
}

}  // namespace exportprog
