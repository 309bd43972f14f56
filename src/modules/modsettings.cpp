#include "modules/modsettings.h"

#include "core/inst.h"

ModuleAppSettings& ModuleSettings() {
  static ModuleAppSettings s;
  return s;
}

ModuleWirelessQueries& WirelessQueries() {
  static ModuleWirelessQueries q{[](CInst* c) { return c && c->GetTypeId() == 419; }, [](CInst*) { return false; }};
  return q;
}

ModuleViewQueries& ViewQueries() {
  static ModuleViewQueries q;
  return q;
}
