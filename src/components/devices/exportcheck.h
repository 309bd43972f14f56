// The export's check for device libraries: before a module is exported as a program or a
// plug-in, the module is walked for components of the families that need an optional
// library, and each family found is warned about once, in a CDLLWarningDlg, telling that
// the exported program needs the library on the target machine. A user who ticks the box
// is not warned about that family again in this program run (devlib::DontWarnAtExport).
//
// Families, mask bits and warning templates, in the order tested on each component:
//   1 image processing (CInst::IsOpenCV) 208, 2 Phidgets (CInst::IsPhidgets) 207,
//   4 game pads (CInst::IsGamePad) 211, 8 X10 (type 594) 212, 16 video stream input (661)
//   213, 32 LabJack (1013) 215, 64 Ximea camera (1024) 216.
#pragma once
#include <string>
#include <vector>

class CInst;
class CInstCustom;

namespace devices {

// Builds the mask from the don't-warn flags, walks the module (into sub-modules) while some
// family is still unmarked, and answers whether any family is marked (warned about now or
// earlier ticked away). Main thread.
bool CheckDeviceLibrariesForExport(CInstCustom* module);

// The family bits (see above) of one component, in test order.
int DeviceFamilyBits(CInst* component);

// The family bits of every component in the module and its sub-modules.
int DeviceFamiliesInModule(CInstCustom* module);

// The warning dialog: the platform's check dialog on a template id, with a text and a line
// naming the library and, where one exists, the Debian package. DoModal answers true for
// OK; m_check is the don't-show-again box (control 1094). Headless (no answer scripted
// through qv::SetCheckDialogHook) it answers with the box unticked.
class CDLLWarningDlg {
 public:
  static constexpr int kCheckControl = 1094;
  explicit CDLLWarningDlg(int templateId) : m_templateId(templateId) {}
  bool DoModal();
  int m_templateId;
  int m_check = 0;
};

// The texts of a warning template (title, text, library line); empty for unknown ids.
struct DllWarningTexts {
  std::string title;
  std::string text;
  std::string linkText;
};
DllWarningTexts WarningTexts(int templateId);

// Every showing of a warning in this run, in order: template id and the box as closed.
struct DllWarningShowing {
  int templateId;
  bool ticked;
};
std::vector<DllWarningShowing> RecordedDllWarnings();
void ClearRecordedDllWarnings();

}  // namespace devices
