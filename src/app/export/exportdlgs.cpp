/*
 * Builds the export's dialogs as lists of numbered controls, runs them and copies the answers into
 * member fields. The two option dialogs work in stages: the constructor loads some defaults from
 * the settings, the caller may overwrite fields, and DoModal fills what is still empty, shows the
 * dialog and, on OK only, writes the fields back to the settings. They share the folder check and
 * the browse button, which CVSTDlg provides as static functions. The progress dialog is modeless,
 * and its Cancel raises a flag on the engine's counter, which the running export reads.
 */
#include "app/export/exportdlgs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "compiler/crand.h"
#include "core/synth.h"
#include "platform/appsettings.h"
#include "platform/codepage.h"
#include "platform/dialogkit.h"
#include "platform/mainloop.h"
#include "platform/filedialog.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/textfile.h"

using qv::DlgControl;
using qv::DlgKind;

namespace {
DlgControl Ctl(int id, DlgKind kind, const std::string& caption, const std::string& text = {}, int value = 0) {
  DlgControl c;
  c.id = id;
  c.kind = kind;
  c.caption = caption;
  c.text = text;
  c.value = value;
  return c;
}
int Bool(bool b) { return b ? 1 : 0; }
}  // namespace

// On a cancelled or empty answer `path` keeps its former value, so callers need no copy of their
// own.
bool ChooseFolder(std::string* path) {
  qv::FileDialogQuestion q;
  q.chooseFolder = true;
  q.title = "Please select a folder and press 'OK'.";
  auto a = qv::AskFileName(q);
  if (!a || a->empty()) return false;
  *path = *a;
  return true;
}

void CVSTDlg::CheckFolder(qv::DialogContent* d, std::string* folder) {
  const std::string kept = *folder;
  *folder = d->Text(1037);
  // Only one separator is removed: "/home/a//" becomes "/home/a/", while a lone "/" becomes empty
  // and is then replaced by the kept text below.
  if (!folder->empty() && (folder->back() == '\\' || folder->back() == '/')) {
    folder->pop_back();
    d->SetText(1037, *folder);
  }
  struct stat st;
  // The field holds code-page text and the file system wants UTF-8, hence the conversion for this
  // test alone; `folder` itself stays in the code page.
  if (folder->empty() || stat(qv::CodePageToUtf8(*folder).c_str(), &st) != 0) {
    *folder = kept;
    d->SetText(1037, kept);
  }
}

// The handlers keep the raw `folder` pointer, so the string must outlive the dialog's content.
// Both callers pass their own m_folder and run the dialog before returning.
void CVSTDlg::AttachFolderCheck(qv::DialogContent* c, std::string* folder) {
  c->onLeave = [folder](qv::DialogContent* d, int id) {
    if (id == 1037) CheckFolder(d, folder);
  };
  // Leaving the field may not have happened yet when OK is given, so the check runs again. It
  // corrects the field instead of refusing it, and OK goes ahead.
  c->onOk = [folder](qv::DialogContent* d) {
    CheckFolder(d, folder);
    return true;
  };
}

void CVSTDlg::BrowseFolder(qv::DialogContent* d) {
  std::string chosen;
  if (ChooseFolder(&chosen)) d->SetText(1037, chosen);
}

// The same seed gives the same id, because the generator is seeded again on each call.
std::string CVSTDlg::GenerateUniqueId(uint32_t seed) {
  MsSrand(seed);
  std::string id(4, ' ');
  for (char& ch : id) {
    int c;
    do {
      // Scales a draw of 0 to 32767 onto the codes 32 to 125. A draw of 0 gives 32, a blank, and
      // is drawn again; 16384 gives about 78.5, cut to 78, which is "N"; 32767 gives 125, which is
      // "}".
      const float q = float(MsRand()) / 32767.0f;
      const float p = q * 93.0f;
      c = int(p + 32.0f);
    } while (std::strchr(" !\"%&<>", c));
    ch = char(c);
  }
  return id;
}

std::string CVSTDlg::GenerateUniqueId() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&t, &utc);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // Minute, second and millisecond take separate decimal places: 12 min 34 s 567 ms gives 1200000
  // + 34000 + 567 = 1234567. The hour and the date are left out, so the seeds repeat every hour.
  return GenerateUniqueId(uint32_t(utc.tm_min) * 100000u + uint32_t(utc.tm_sec) * 1000u + uint32_t(ms));
}

CVSTDlg::CVSTDlg() {
  const qv::AppSettings& s = qv::GetAppSettings();
  m_folder = s.pluginsFolder;
  m_saveSse = Bool(s.saveSseWithPlugin);
  m_waveTables = Bool(s.createWaveTableFiles);
  m_logo = s.madeWithLogo;
}

// Only empty fields are filled, so a value the caller set before DoModal wins over the remembered
// one. The last id is offered again, and a new one is made only when none is remembered.
void CVSTDlg::OnInitDialog() {
  const qv::AppSettings& s = qv::GetAppSettings();
  if (m_name.empty()) m_name = s.lastPluginName;
  if (m_name.empty()) m_name = "VST";
  if (m_id.empty()) m_id = s.lastPluginId;
  if (m_id.empty()) m_id = GenerateUniqueId();
  if (m_vendor.empty()) m_vendor = s.lastVendorName;
  if (m_version.empty()) m_version = std::to_string(s.lastPluginVersion);
}

bool CVSTDlg::DoModal() {
  OnInitDialog();
  qv::DialogContent c;
  c.templateId = IDD;
  c.title = "Create VST Plugin";
  c.controls = {
      Ctl(1091, DlgKind::SectionHeader, "Plugin"),
      Ctl(1000, DlgKind::Text, "Name", m_name),
      Ctl(1037, DlgKind::Text, "Folder", m_folder),
      Ctl(1038, DlgKind::Button, "Browse..."),
      Ctl(1047, DlgKind::Text, "Unique ID", m_id),
      Ctl(1039, DlgKind::Button, "New ID"),
      Ctl(1049, DlgKind::Radio, "Effect", {}, m_kind == 0 ? 1 : 0),
      Ctl(1050, DlgKind::Radio, "Instrument", {}, m_kind == 1 ? 1 : 0),
      Ctl(1001, DlgKind::Text, "Vendor", m_vendor),
      Ctl(1002, DlgKind::Text, "Version", m_version),
      Ctl(1092, DlgKind::SectionHeader, "Options"),
      Ctl(1005, DlgKind::Check, "Save compiled code", {}, m_saveSse),
      Ctl(1083, DlgKind::Check, "Create wave-table cache files", {}, m_waveTables),
      Ctl(1048, DlgKind::Progress, ""),
  };
  // Sharing a group number ties the two radio buttons together as one choice.
  c.Find(1049)->group = c.Find(1050)->group = 1;
  c.Find(1048)->hidden = true;
  c.onButton = [](qv::DialogContent* d, int id) {
    if (id == 1038) BrowseFolder(d);
    if (id == 1039) d->SetText(1047, GenerateUniqueId());
  };
  AttachFolderCheck(&c, &m_folder);
  // Cancel returns before any setting is written, though m_folder may already hold a folder
  // accepted when its field was left.
  if (!qv::RunDialog(&c)) return false;
  m_name = c.Text(1000);
  m_folder = c.Text(1037);
  m_id = c.Text(1047);
  m_kind = c.Value(1050) ? 1 : 0;
  m_vendor = c.Text(1001);
  m_version = c.Text(1002);
  m_saveSse = c.Value(1005);
  m_waveTables = c.Value(1083);

  qv::AppSettings& s = qv::GetAppSettings();
  s.lastPluginName = m_name;
  s.pluginsFolder = m_folder;
  s.lastPluginId = m_id;
  s.lastVendorName = m_vendor;
  // The setting is a whole number while m_version keeps the text as typed: "2.5" is remembered as
  // 2, and text without leading digits as 0.
  s.lastPluginVersion = int32_t(std::strtol(m_version.c_str(), nullptr, 10));
  s.saveSseWithPlugin = m_saveSse == 1;
  s.createWaveTableFiles = m_waveTables == 1;
  s.madeWithLogo = m_logo;
  m_created = true;
  return true;
}

CEXEDlg::CEXEDlg() {
  const qv::AppSettings& s = qv::GetAppSettings();
  m_folder = s.exeFolder;
  m_saveSse = Bool(s.saveSseWithPlugin);
  m_fullScreen = Bool(s.startExeFullScreen);
  m_loadingScreen = Bool(s.exeLoadingScreen);
  m_logo = s.madeWithLogo;
  m_waveTables = Bool(s.createWaveTableFiles);
}

std::string CEXEDlg::DefaultIconPath() { return qv::Utf8ToCodePage(qv::InstallFolder()) + "/icon.ico"; }

// The product folder name is empty here, so the last resort is " Application".
std::string CEXEDlg::DefaultName() { return " Application"; }

// The text fields are filled only when empty, but the five checks below are set from the settings
// every time, so values a caller gave them before DoModal are lost. The checks loaded in the
// constructor can still be changed in between.
void CEXEDlg::OnInitDialog() {
  const qv::AppSettings& s = qv::GetAppSettings();
  if (m_name.empty()) m_name = s.lastExeName;
  if (m_name.empty()) m_name = DefaultName();
  if (m_vendor.empty()) m_vendor = s.lastVendorName;
  if (m_version.empty()) m_version = std::to_string(s.lastExeVersion);
  if (m_about.empty()) m_about = s.aboutText;
  if (m_iconPath.empty()) m_iconPath = s.iconPath;
  m_launch = Bool(s.launchExeOnCompletion);
  m_devicesMenu = Bool(s.showDeviceMenus);
  m_contextMenu = Bool(s.showContextMenu);
  m_defaultAudio = Bool(s.startDefaultAudio);
  m_escQuits = Bool(s.escQuits);
}

bool CEXEDlg::DoModal() {
  OnInitDialog();
  qv::DialogContent c;
  c.templateId = IDD;
  c.title = "Create Standalone Application";
  c.controls = {
      Ctl(1091, DlgKind::SectionHeader, "Application"),
      Ctl(1000, DlgKind::Text, "Name", m_name),
      Ctl(1037, DlgKind::Text, "Folder", m_folder),
      Ctl(1038, DlgKind::Button, "Browse..."),
      Ctl(1009, DlgKind::Picture, "", m_iconPath.empty() ? DefaultIconPath() : m_iconPath),
      Ctl(1040, DlgKind::Button, "Choose Icon..."),
      Ctl(1042, DlgKind::Button, "Default Icon"),
      Ctl(1092, DlgKind::SectionHeader, "Options"),
      Ctl(1080, DlgKind::Check, "Launch on completion", {}, m_launch),
      Ctl(1005, DlgKind::Check, "Save compiled code", {}, m_saveSse),
      Ctl(1081, DlgKind::Check, "Start full screen", {}, m_fullScreen),
      Ctl(1082, DlgKind::Check, "Loading screen", {}, m_loadingScreen),
      Ctl(1083, DlgKind::Check, "Create wave-table cache files", {}, m_waveTables),
      Ctl(1084, DlgKind::Check, "MIDI and audio devices menu", {}, m_devicesMenu),
      Ctl(1085, DlgKind::Check, "Right-click menu", {}, m_contextMenu),
      Ctl(1086, DlgKind::Check, "Start the default audio", {}, m_defaultAudio),
      Ctl(1087, DlgKind::Check, "Esc quits", {}, m_escQuits),
      Ctl(1048, DlgKind::Progress, ""),
  };
  c.Find(1048)->hidden = true;
  // The choice is held in a local copy, so Cancel leaves m_iconPath alone. An empty string stands
  // for the default icon, whose path is then shown but not stored. The button handler refers to
  // this local, which must therefore live until RunDialog returns.
  std::string icon = m_iconPath;
  c.onButton = [&icon](qv::DialogContent* d, int id) {
    if (id == 1038) {
      CVSTDlg::BrowseFolder(d);
    } else if (id == 1040) {
      qv::FileDialogQuestion q;
      q.ext = "ico";
      q.name = "myicon.ico";
      q.filter = "Icon Files (*.ico)|*.ico||";
      q.title = "Select an icon for your application";
      if (auto a = qv::AskFileName(q)) {
        // Checked without opening: a FIFO or a device chosen as the icon is refused at once.
        const std::string file = qv::CodePageToUtf8(*a);
        const std::string problem = qv::RegularFileProblem(file, 64ull << 20);
        // Both tests must pass before the choice changes; a refused file leaves the earlier icon
        // and its picture in place. The code-page name is the one kept, and the UTF-8 one serves
        // only the file calls.
        if (problem.empty() && ::access(file.c_str(), R_OK) == 0) {
          icon = *a;
          d->SetText(1009, icon);
        } else {
          qv::MessageBox(problem.empty() ? "Cannot open \"" + *a + "\": " + std::strerror(errno) : problem, "Quorvane",
                         qv::MB_ICONWARNING);
        }
      }
    } else if (id == 1042) {
      icon.clear();
      d->SetText(1009, DefaultIconPath());
    }
  };
  CVSTDlg::AttachFolderCheck(&c, &m_folder);
  if (!qv::RunDialog(&c)) return false;
  m_name = c.Text(1000);
  m_folder = c.Text(1037);
  m_iconPath = icon;
  m_launch = c.Value(1080);
  m_saveSse = c.Value(1005);
  m_fullScreen = c.Value(1081);
  m_loadingScreen = c.Value(1082);
  m_waveTables = c.Value(1083);
  m_devicesMenu = c.Value(1084);
  m_contextMenu = c.Value(1085);
  m_defaultAudio = c.Value(1086);
  m_escQuits = c.Value(1087);

  qv::AppSettings& s = qv::GetAppSettings();
  s.lastExeName = m_name;
  s.exeFolder = m_folder;
  // Vendor, version and About text have no control in this dialog, so what is stored here is what
  // the caller or OnInitDialog put in them.
  s.lastVendorName = m_vendor;
  s.lastExeVersion = int32_t(std::strtol(m_version.c_str(), nullptr, 10));
  s.aboutText = m_about;
  s.iconPath = m_iconPath;
  s.launchExeOnCompletion = m_launch == 1;
  s.saveSseWithPlugin = m_saveSse == 1;
  s.startExeFullScreen = m_fullScreen == 1;
  s.exeLoadingScreen = m_loadingScreen == 1;
  s.madeWithLogo = m_logo;
  s.createWaveTableFiles = m_waveTables == 1;
  s.showDeviceMenus = m_devicesMenu == 1;
  s.showContextMenu = m_contextMenu == 1;
  s.startDefaultAudio = m_defaultAudio == 1;
  s.escQuits = m_escQuits == 1;
  m_created = true;
  return true;
}

bool COverwriteFileDlg::DoModal() {
  qv::DialogContent c;
  c.templateId = IDD;
  c.title = "Overwrite";
  c.controls = {
      Ctl(1001, DlgKind::Label, "The file " + m_target + " exists. Overwrite it?"),
      Ctl(1010, DlgKind::Check, "Don't warn me again", {}, m_dontWarn),
  };
  const bool ok = qv::RunDialog(&c);
  // Read whatever the answer was, so the caller also learns of a tick made before the question was
  // declined.
  m_dontWarn = c.Value(1010);
  return ok;
}

CProgressDlg::CProgressDlg(CSynth* engine) : m_pSynth(engine) {}

CProgressDlg::~CProgressDlg() { Destroy(); }

void CProgressDlg::Create(const std::string& text) {
  qv::DialogContent c;
  c.templateId = IDD;
  c.title = "Progress";
  c.controls = {Ctl(1006, DlgKind::Label, "", text), Ctl(1048, DlgKind::Progress, "")};
  // While the module is saved nothing else may edit it: the dialog alone takes input.
  c.applicationModal = true;
  m_dlg = std::make_unique<qv::ModelessDialog>(std::move(c));
  // The handler captures the engine, not the dialog, and looks up the counter when Cancel is
  // pressed. With no engine or no registered counter the press sets nothing.
  CSynth* engine = m_pSynth;
  m_dlg->onCancel = [engine]() {
    if (engine && engine->m_pProgress) engine->m_pProgress->m_stopped = true;
  };
  m_dlg->Show();
}

// May be called repeatedly, and the destructor calls it too. Afterwards SetRange32 and SetPos find
// no dialog and do nothing, as they do before Create.
void CProgressDlg::Destroy() { m_dlg.reset(); }

// Static, so that its address can be given to the counter as a plain function pointer.
void CProgressDlg::Pump() { qv::ProcessPaintTimerAndInputEvents(); }

void CProgressDlg::SetRange32(int low, int high) {
  if (m_dlg) m_dlg->SetProgressRange(1048, low, high);
}

void CProgressDlg::SetPos(int position) {
  if (m_dlg) m_dlg->SetProgressPos(1048, position);
}
