// The export's dialogs: the program options (template 131), the overwrite question (133)
// and the modeless progress dialog (181), built on the platform's dialog kit.
#pragma once
#include <memory>
#include <string>

#include "core/inst.h"

namespace qv {
class ModelessDialog;
}
class CSynth;

// Program options. Fields start from the settings (OnInitDialog) unless set before DoModal;
// OK writes them back to the settings in memory.
class CEXEDlg {
 public:
  enum { IDD = 131 };
  std::string m_name;       // 1000
  std::string m_folder;     // 1037
  std::string m_vendor;
  std::string m_version;
  std::string m_about;
  std::string m_iconPath;
  int m_launch = 0;         // 1080
  int m_saveSse = 0;        // 1005
  int m_fullScreen = 0;     // 1081
  int m_loadingScreen = 0;  // 1082
  int m_logo = 0;
  int m_waveTables = 0;     // 1083
  int m_devicesMenu = 0;    // 1084
  int m_contextMenu = 0;    // 1085
  int m_defaultAudio = 0;   // 1086
  int m_escQuits = 0;       // 1087
  bool m_created = false;

  CEXEDlg();
  // True on OK.
  bool DoModal();
  // The default icon file: "icon.ico" in the install folder.
  static std::string DefaultIconPath();

 private:
  void OnInitDialog();
};

// "Warn Overwrites" question; m_dontWarn (control 1010) is the don't-warn-again box.
class COverwriteFileDlg {
 public:
  enum { IDD = 133 };
  explicit COverwriteFileDlg(const std::string& target) : m_target(target) {}
  int m_dontWarn = 0;
  bool DoModal();

 private:
  std::string m_target;
};

// Modeless progress (1006 text, 1048 bar). Cancel sets the engine's registered counter's
// cancelled flag and closes the dialog.
class CProgressDlg : public CProgressWindow {
 public:
  enum { IDD = 181 };
  explicit CProgressDlg(CSynth* engine);
  ~CProgressDlg() override;
  void Create(const std::string& text);
  void Destroy();
  void SetRange32(int low, int high) override;
  void SetPos(int position) override;

 private:
  CSynth* m_pSynth;
  std::unique_ptr<qv::ModelessDialog> m_dlg;
};
