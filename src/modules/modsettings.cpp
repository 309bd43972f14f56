/*
 * Holds three process-wide objects, each built on the first call of its accessor and handed out by
 * mutable reference. The settings are copied from the application's once, so a later change there
 * does not reach them by itself.
 */
#include "modules/modsettings.h"

#include "platform/appsettings.h"

#include "core/inst.h"

ModuleAppSettings& ModuleSettings() {
  static ModuleAppSettings s = [] {
    ModuleAppSettings m;
    const qv::AppSettings& a = qv::GetAppSettings();
    m.animateModules = a.animateModules;
    m.animationSpeed = a.moduleAnimationSpeed;
    m.autoCloseProperties = a.autoCloseProperties;
    m.memoryOverSpeed = a.memoryOverSpeed;
    m.advancedMode = a.advancedMode;
    return m;
  }();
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
