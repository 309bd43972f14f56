// qvtool export SCHEMATIC --module I,J,...|/ --folder DIR [--name N] [--icon ICO] [--stub PATH]
//              [--setting "NAME=VALUE"]... [--keys none|shift|ctrl] [--answer ok|cancel]...
//              [--cancel-progress] [--plugin]
// Loads the schematic as `qvtool eval` does and exports the module at the child-index path
// as a stand-alone program, on the editor's export road. Settings come from the store, then
// each --setting (value names of the settings store, for this run only). The options dialog
// is answered with its initial values (--folder, --name, --icon fill theirs: given in UTF-8,
// they reach the dialog in its code page, as do text settings; a letter the code page lacks
// is refused); each --answer answers the next overwrite question; --keys holds Shift or Ctrl
// while the archive is written; --cancel-progress presses Cancel in the progress dialog. Never launches.
// --plugin runs the plug-in export as it runs with the run-time build flag clear ("Plugins
// Folder", "<name>.so", the entry "mod.vst"); its "header" holds the plug-in header's fields.
// Output, one line: {"result", "target", "icon", "desktop", "entries", "header", "warnings",
// "messages"}. Exit 0 when the program was written, 1 otherwise, 2 on a bad argument.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "app/export/exportplugin.h"
#include "app/export/exportprogram.h"
#include "app/schematicdoc.h"
#include "catalogue/catalogue.h"
#include "catalogue/symbol.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "modules/package.h"
#include "platform/appsettings.h"
#include "platform/checkdialog.h"
#include "platform/codepage.h"
#include "platform/dialogkit.h"
#include "platform/msgbox.h"
#include "jsontext.h"
#include "qvtool.h"

namespace {

int Fail(const std::string& text) {
  std::fprintf(stderr, "qvtool export: %s\n", text.c_str());
  return 2;
}

// The export's settings by their store names.
// Answers "" when applied, else the reason.
std::string ApplySetting(const std::string& name, const std::string& value) {
  qv::AppSettings& s = qv::GetAppSettings();
  const bool on = value == "1" || value == "true" || value == "on";
  long long whole = 0;
  const bool isWhole = qvtool::ParseInt(value, INT32_MIN, INT32_MAX, &whole);
  const int n = int(whole);
  // Text settings are held in the code page, as the settings store reads them.
  const std::string text = qv::Utf8ToCodePage(value);
  if (!isWhole && (name == "Last Exe Version" || name == "Made with logo" || name == "Last Plugin Version"))
    return name + " takes a whole number, not \"" + value + "\"";
  const std::map<std::string, std::function<void()>> table = {
      {"Exe Folder", [&] { s.exeFolder = text; }},
      {"Last Exe Name", [&] { s.lastExeName = text; }},
      {"Last Vendor Name", [&] { s.lastVendorName = text; }},
      {"Last Exe Version", [&] { s.lastExeVersion = n; }},
      {"Launch Exe on Completion", [&] { s.launchExeOnCompletion = on; }},
      {"Save SSE with plugin", [&] { s.saveSseWithPlugin = on; }},
      {"Start exe full screen", [&] { s.startExeFullScreen = on; }},
      {"Exe loading screen", [&] { s.exeLoadingScreen = on; }},
      {"Warn Overwrites", [&] { s.warnOverwrites = on; }},
      {"Made with logo", [&] { s.madeWithLogo = n; }},
      {"Create wavetable dat files", [&] { s.createWaveTableFiles = on; }},
      {"Show MIDI and Audio devices menu", [&] { s.showDeviceMenus = on; }},
      {"Show the right click menu", [&] { s.showContextMenu = on; }},
      {"Start the default audio on launch", [&] { s.startDefaultAudio = on; }},
      {"Allow ESC key to quit exported exe", [&] { s.escQuits = on; }},
      {"Icon Path", [&] { s.iconPath = text; }},
      {"About Text", [&] { s.aboutText = text; }},
      {"File Compression", [&] { s.fileCompression = on; }},
      {"Plugins Folder", [&] { s.pluginsFolder = text; }},
      {"Last Plugin Name", [&] { s.lastPluginName = text; }},
      {"Last Plugins ID", [&] { s.lastPluginId = text; }},
      {"Last Plugin Version", [&] { s.lastPluginVersion = n; }},
  };
  auto it = table.find(name);
  if (it == table.end()) return "unknown setting: " + name;
  it->second();
  return {};
}

template <class T> std::string JsonField(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return qvtool::JsonCodePageString(v);
  } else if constexpr (std::is_same_v<T, double>) {
    return qvtool::JsonNumber(v);
  } else {
    return std::to_string(v);
  }
}

int Run(const std::vector<std::string>& args) {
  std::string file, modulePath, folder, name, icon, stub, keys = "none";
  bool haveFolder = false, haveName = false, haveIcon = false, cancelProgress = false, plugin = false;
  std::deque<bool> answers;
  std::vector<std::pair<std::string, std::string>> settings;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--module") {
      if (!next(&modulePath)) return Fail("--module needs I,J,...");
    } else if (a == "--folder") {
      if (!next(&folder)) return Fail("--folder needs DIR");
      haveFolder = true;
    } else if (a == "--name") {
      if (!next(&name)) return Fail("--name needs N");
      haveName = true;
    } else if (a == "--icon") {
      if (!next(&icon)) return Fail("--icon needs ICO");
      haveIcon = true;
    } else if (a == "--stub") {
      if (!next(&stub)) return Fail("--stub needs PATH");
    } else if (a == "--setting") {
      if (!next(&v)) return Fail("--setting needs NAME=VALUE");
      const size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0) return Fail("--setting needs NAME=VALUE: " + v);
      settings.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (a == "--keys") {
      if (!next(&keys) || (keys != "none" && keys != "shift" && keys != "ctrl")) return Fail("--keys none|shift|ctrl");
    } else if (a == "--answer") {
      if (!next(&v) || (v != "ok" && v != "cancel")) return Fail("--answer ok|cancel");
      answers.push_back(v == "ok");
    } else if (a == "--cancel-progress") {
      cancelProgress = true;
    } else if (a == "--plugin") {
      plugin = true;
    } else if (file.empty() && a.rfind("--", 0) != 0) {
      file = a;
    } else {
      return Fail("unknown argument: " + a);
    }
  }
  if (file.empty() || modulePath.empty() || !haveFolder) return Fail("usage: qvtool export SCHEMATIC --module I,J,...|/ --folder DIR ...");
  // The dialog's texts are code-page texts, as the editor's dialog gives them: the arguments
  // (UTF-8) are converted here, once; a letter the code page lacks is refused.
  for (const auto& [text, given, option] : {std::tuple{&folder, true, "--folder"}, std::tuple{&name, haveName, "--name"},
                                            std::tuple{&icon, haveIcon, "--icon"}}) {
    if (!given) continue;
    const std::string cp = qv::Utf8ToCodePage(*text);
    if (qv::CodePageToUtf8(cp) != *text) return Fail(std::string(option) + " holds letters outside the code page: " + *text);
    *text = cp;
  }
  for (auto& [k, v] : settings)
    if (const std::string why = ApplySetting(k, v); !why.empty()) return Fail(why);

  qv::SetMessageBoxesHeadless(true);
  qv::ClearRecordedMessageBoxes();
  qv::ClearRecordedDialogs();
  InitSymbolLibrary();
  auto engine = std::make_unique<CSynth>();
  SchematicDocument doc;
  try {
    doc = LoadSchematicFile(file, engine.get(), 115);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  engine->SetTriggerLimitMode(doc.header.linkDepthMode);

  // "/" names the file's root (what the editor's EXE button on the root exports), "I,J,..." a
  // module below it.
  CInstCustom* m = engine->m_pRootModule;
  size_t pos = 0;
  if (modulePath == "/") pos = modulePath.size() + 1;
  while (m && pos <= modulePath.size()) {
    size_t e = modulePath.find(',', pos);
    if (e == std::string::npos) e = modulePath.size();
    char* end = nullptr;
    const long idx = std::strtol(modulePath.c_str() + pos, &end, 10);
    if (end != modulePath.c_str() + e) return Fail("bad --module " + modulePath);
    auto& ch = m->Contents().m_children;
    if (idx < 0 || size_t(idx) >= ch.size() || !ch[size_t(idx)]->IsModule()) return Fail("no module at " + modulePath);
    m = static_cast<CInstCustom*>(ch[size_t(idx)]);
    pos = e + 1;
  }

  std::vector<int> warnings;
  qv::SetCheckDialogHook([&](qv::CheckDialogContent* c) {
    warnings.push_back(c->templateId);
    return true;
  });
  qv::SetDialogHook([&](qv::DialogContent* c) {
    if (c->templateId == 131 || c->templateId == 109) {
      c->SetText(1037, folder);
      if (haveName) c->SetText(1000, name);
      if (haveIcon) c->SetText(1009, icon);
      return true;
    }
    if (c->templateId == 133) {
      if (answers.empty()) return true;
      const bool ok = answers.front();
      answers.pop_front();
      return ok;
    }
    return true;
  });
  qv::SetModelessDialogHook([&](const qv::DialogContent& c) { return cancelProgress && c.templateId == 181; });
  if (haveIcon) qv::GetAppSettings().iconPath = icon;
  // The folder field's first value (a folder typed into the dialog that does not exist yet
  // would be refused by the dialog's folder check).
  (plugin ? qv::GetAppSettings().pluginsFolder : qv::GetAppSettings().exeFolder) = folder;

  exportprog::ExportEnvironment& env = exportprog::GetExportEnvironment();
  env.stubPath = stub;
  env.pluginStubPath = stub;
  env.allowLaunch = false;
  env.modifierDown = [&keys]() { return keys != "none"; };
  const exportprog::ExportReport r =
      plugin ? exportprog::RunVstPluginExport(m) : exportprog::ExportStandaloneProgram(m);

  std::string o = "{\"result\": " + std::to_string(r.result) + ", \"target\": " + qvtool::JsonCodePageString(r.target);
  namespace fs = std::filesystem;
  std::error_code ec;
  const bool written = r.result == 1002;
  o += ", \"icon\": " + (written && fs::exists(r.file + ".png", ec) ? qvtool::JsonCodePageString(r.target + ".png") : "null");
  o += ", \"desktop\": " +
       (written && fs::exists(r.file + ".desktop", ec) ? qvtool::JsonCodePageString(r.target + ".desktop") : "null");
  o += ", \"entries\": [";
  std::string header = "{}";
  if (written) {
    PayloadReader reader;
    if (reader.ReadPayloadTrailer(r.file) == kPackageDone) {
      for (int i = 0; i < reader.GetCount(); ++i) {
        const PackageEntry& e = reader.GetEntry(i);
        if (i) o += ", ";
        o += "{\"name\": " + qvtool::JsonCodePageString(e.m_name) + ", \"offset\": " + std::to_string(e.m_offset) +
             ", \"length\": " + std::to_string(e.m_length) + "}";
      }
    }
    auto fields = [&header](const auto& h) {
      header = "{";
      bool first = true;
      h.ForEachField([&](const char* n, const auto& v) {
        if (!first) header += ", ";
        first = false;
        header += std::string("\"") + n + "\": " + JsonField(v);
      });
      header += "}";
    };
    try {
      if (plugin) {
        exportprog::ExportedPluginHeader h;
        if (exportprog::ReadExportedPluginHeader(r.file, &h)) fields(h);
      } else {
        // Read back as the program reads its package: into an engine, whose export flag
        // tells the code components that their records carry no source.
        auto back = std::make_unique<CSynth>();
        fields(LoadSchematicFile(r.file, back.get(), 115).header);
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "qvtool export: the file does not read back: %s\n", e.what());
    }
  }
  o += "], \"header\": " + header + ", \"warnings\": [";
  for (size_t i = 0; i < warnings.size(); ++i) o += (i ? ", " : "") + std::to_string(warnings[i]);
  o += "], \"messages\": " + qvtool::JsonCodePageList(r.messages) + "}";
  std::printf("%s\n", o.c_str());
  qv::SetDialogHook(nullptr);
  qv::SetModelessDialogHook(nullptr);
  qv::SetCheckDialogHook(nullptr);
  return written ? 0 : 1;
}

qvtool::Command reg("export",
                    "SCHEMATIC --module I,J,...|/ --folder DIR [--name N] [--icon ICO] [--stub PATH] "
                    "[--setting NAME=VALUE]... [--keys none|shift|ctrl] [--answer ok|cancel]... [--cancel-progress] [--plugin]  "
                    "export a module as a stand-alone program (or, with --plugin, as a plug-in)",
                    "#1 --module=text! --folder=text! --name=text --icon=text --stub=text --setting=text --keys=text --answer=text --cancel-progress --plugin", &Run);

}  // namespace
