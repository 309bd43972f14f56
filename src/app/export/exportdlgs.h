// The export's dialogs: the program options (template 131), the plug-in options (109), the
// overwrite question (133) and the modeless progress dialog (181), built on the platform's
// dialog kit.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "core/inst.h"

namespace qv {
class ModelessDialog;
struct DialogContent;
}
class CSynth;

// The folder chooser ("Please select a folder and press 'OK'."): false when cancelled.
bool ChooseFolder(std::string* path);

// Program options. The folder, the vendor-independent checks and the logo kind start from the
// settings in the constructor; name, vendor, version, About text and icon path, when still
// empty, and the launch and four option checks in OnInitDialog. OK checks the folder and
// writes every field back to the settings in memory.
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
  // The name used when neither the module nor "Last Exe Name" gives one.
  static std::string DefaultName();
  // The default icon file: "icon.ico" in the install folder.
  static std::string DefaultIconPath();

 private:
  void OnInitDialog();
};

// Plug-in options: name, folder, four-character id, kind, vendor, version, the save-compiled-
// code and wave-table checks and the logo kind.
class CVSTDlg {
 public:
  enum { IDD = 109 };
  std::string m_name;     // 1000
  std::string m_folder;   // 1037
  std::string m_id;       // 1047
  int m_kind = 0;         // radio group 1049 (effect), 1050 (instrument)
  std::string m_vendor;   // 1001
  std::string m_version;  // 1002
  int m_saveSse = 0;      // 1005
  int m_waveTables = 0;   // 1083
  int m_logo = 0;
  bool m_created = false;

  CVSTDlg();
  bool DoModal();
  // A new id from the clock (button 1039).
  static std::string GenerateUniqueId();
  // Four characters from 32 to 125 drawn from the run-time generator seeded with `seed`,
  // never a blank, "!", double quote, "%", "&", "<" or ">".
  static std::string GenerateUniqueId(uint32_t seed);
  // Both dialogs: the folder field (1037) loses one trailing separator; a folder that does not
  // exist is replaced by the text kept in `folder` (the field's last accepted value), which
  // then holds the result.
  static void CheckFolder(qv::DialogContent* d, std::string* folder);
  // Both dialogs: the folder check when the folder field is left and on OK.
  static void AttachFolderCheck(qv::DialogContent* c, std::string* folder);
  // Both dialogs (button 1038): a chosen folder becomes the folder field.
  static void BrowseFolder(qv::DialogContent* d);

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
  // The export's progress pump (CProgressCounter::m_pfnPump): repaints, timers and the
  // input of this application-modal dialog, so that its Cancel and Escape are seen.
  static void Pump();
  void SetRange32(int low, int high) override;
  void SetPos(int position) override;

 private:
  CSynth* m_pSynth;
  std::unique_ptr<qv::ModelessDialog> m_dlg;
};
