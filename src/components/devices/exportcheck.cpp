/*
 * Finds which optional device libraries a module's components depend on and shows one warning per
 * family. CheckDeviceLibrariesForExport seeds a bit mask from the don't-warn flags; Walk then
 * descends the module tree, shows a dialog for a family whose bit is still clear, stores the box's
 * state and sets the bit. WarningTexts supplies the wording by template id, and DoModal adds each
 * showing to g_showings under g_lock.
 */
#include "components/devices/exportcheck.h"

#include <mutex>

#include "core/inst.h"
#include "core/libprobes.h"
#include "modules/instcustom.h"
#include "platform/checkdialog.h"

namespace devices {
namespace {

// Ties a family to its bit in DeviceFamilyBits and its template id in WarningTexts. A new family
// needs an entry here, a case in both functions and a larger kAllFamilies.
struct FamilyTest {
  devlib::Family family;
  int bit;
  int templateId;
};
// In the order the walk tests them.
constexpr FamilyTest kFamilies[] = {
    {devlib::Family::OpenCV, 1, 208},  {devlib::Family::Phidgets, 2, 207}, {devlib::Family::XInput, 4, 211},
    {devlib::Family::ActiveHome, 8, 212}, {devlib::Family::VLC, 16, 213},   {devlib::Family::LabJack, 32, 215},
    {devlib::Family::Ximea, 64, 216},
};
// The sum of the seven bits, 1 + 2 + 4 + 8 + 16 + 32 + 64; a mask that reaches it leaves nothing
// to warn about.
constexpr int kAllFamilies = 127;

std::mutex g_lock;
std::vector<DllWarningShowing> g_showings;

// The mask is passed by reference through the recursion, so a family met in one sub-module is not
// warned about again in the next.
void Walk(CInstCustom* module, int& mask) {
  // A copy: a dialog's modal loop must not see the list change under it.
  const std::vector<CInst*> children = module->Contents().m_children;
  for (CInst* child : children) {
    if (mask >= kAllFamilies) return;
    if (!child) continue;
    if (child->IsModule()) {
      Walk(static_cast<CInstCustom*>(child), mask);
      continue;
    }
    const int bits = DeviceFamilyBits(child);
    for (const FamilyTest& f : kFamilies) {
      // With mask 2 and a component of bits 3, family 1 is shown and family 2 skipped; the mask is
      // then 3.
      if ((mask & f.bit) || !(bits & f.bit)) continue;
      CDLLWarningDlg dlg(f.templateId);
      dlg.DoModal();
      devlib::SetDontWarnAtExport(f.family, dlg.m_check != 0);
      // Set even when the box stays unticked, which limits the warning to once per export.
      mask |= f.bit;
    }
  }
}

}  // namespace

int DeviceFamilyBits(CInst* c) {
  if (!c) return 0;
  int bits = 0;
  if (c->IsOpenCV()) bits |= 1;
  if (c->IsPhidgets()) bits |= 2;
  if (c->IsGamePad()) bits |= 4;
  switch (c->GetTypeId()) {
    case 594: bits |= 8; break;
    case 661: bits |= 16; break;
    case 1013: bits |= 32; break;
    case 1024: bits |= 64; break;
    default: break;
  }
  return bits;
}

// Iterates the live child list, unlike Walk, since no dialog runs inside this loop.
int DeviceFamiliesInModule(CInstCustom* module) {
  int bits = 0;
  if (!module) return bits;
  for (CInst* child : module->Contents().m_children) {
    if (!child) continue;
    bits |= child->IsModule() ? DeviceFamiliesInModule(static_cast<CInstCustom*>(child)) : DeviceFamilyBits(child);
  }
  return bits;
}

bool CheckDeviceLibrariesForExport(CInstCustom* module) {
  int mask = 0;
  for (const FamilyTest& f : kFamilies)
    if (devlib::DontWarnAtExport(f.family)) mask |= f.bit;
  // With all seven families ticked away the mask is already 127 and the walk is skipped. Without a
  // module the answer rests on the flags alone.
  if (mask < kAllFamilies && module) Walk(module, mask);
  return mask > 0;
}

DllWarningTexts WarningTexts(int templateId) {
  auto make = [](const char* what, const char* needs, const char* line) {
    DllWarningTexts t;
    t.title = "Device libraries";
    t.text = std::string("This module contains ") + what + ". The exported program will only use them on a "
             "computer that has " + needs + " installed.";
    t.linkText = line;
    return t;
  };
  switch (templateId) {
    case 208:
      return make("image processing components", "the OpenCV libraries",
                  "Linux: OpenCV 4 (Debian packages libopencv-core406 and libopencv-imgproc406)");
    case 207:
      return make("Phidgets components", "the Phidgets library",
                  "Linux: libphidget21.so.0 from the board maker (the \"Phidgets Library\" setting)");
    case 211:
      return make("game pad components", "SDL 2", "Linux: SDL 2 (Debian package libsdl2-2.0-0)");
    case 212:
      return make("an X10 component", "an X10 scripting back end", "Linux: no X10 back end is shipped");
    case 213:
      return make("video stream components", "the VLC library", "Linux: libvlc (Debian package libvlc5)");
    case 215:
      return make("LabJack components", "the LabJack driver library",
                  "Linux: the LabJack UD library from the board maker (the \"LabJack Library\" setting)");
    case 216:
      return make("a Ximea camera component", "the Ximea camera library",
                  "Linux: libm3api.so.2 from the camera maker (the \"Ximea Library\" setting)");
    default: return {};
  }
}

bool CDLLWarningDlg::DoModal() {
  qv::CheckDialogContent content;
  const DllWarningTexts t = WarningTexts(m_templateId);
  content.title = t.title;
  content.text = t.text;
  content.linkText = t.linkText;
  content.checkText = "Don't show this message again";
  content.templateId = m_templateId;
  content.checked = m_check != 0;
  const bool ok = qv::RunCheckDialog(&content);
  if (ok) m_check = content.checked ? 1 : 0;  // the OK handler transfers the box
  {
    // Locked only after the dialog has closed, so the record can be read while one is open.
    std::lock_guard<std::mutex> g(g_lock);
    g_showings.push_back({m_templateId, m_check != 0});
  }
  return ok;
}

std::vector<DllWarningShowing> RecordedDllWarnings() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_showings;
}

void ClearRecordedDllWarnings() {
  std::lock_guard<std::mutex> g(g_lock);
  g_showings.clear();
}

}  // namespace devices
