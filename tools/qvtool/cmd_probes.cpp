// qvtool probes [--setting NAME=VALUE]... [--export SCHEMATIC] --json
// Runs every device-library probe once (showing its message, once per run; headless: the
// boxes are recorded) and, with --export, the export's device-library walk on the
// schematic's root (warning dialogs answered unticked). Prints
// {"families": [{"family", "library", "present", "missingSymbol", "messages"}...] in the
// walk's bit order with MCC last, "exportWarnings": [template ids in showing order],
// "result": the walk's answer, or null without --export}.
// Exit 0; 1 load failure; 2 bad argument.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/schematicdoc.h"
#include "catalogue/catalogue.h"
#include "components/devices/exportcheck.h"
#include "core/libprobes.h"
#include "core/synth.h"
#include "jsontext.h"
#include "platform/codepage.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "platform/runmode.h"
#include "qvtool.h"

namespace {

int Run(const std::vector<std::string>& args) {
  std::string exportFile;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--json") continue;
    if (args[i] == "--setting" && i + 1 < args.size()) {
      const std::string& kv = args[++i];
      const size_t eq = kv.find('=');
      if (eq == std::string::npos || eq == 0) {
        return qvtool::Misuse("--setting needs NAME=VALUE: " + kv);
      }
      devlib::SetDeviceSettingOverride(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (args[i] == "--export" && i + 1 < args.size()) {
      exportFile = args[++i];
    } else {
      return qvtool::Misuse("unexpected argument " + args[i]);
    }
  }
  qv::SetMessageBoxesHeadless(true);
  qv::ClearRecordedMessageBoxes();

  std::string families = "[";
  for (int i = 0; i < devlib::kFamilyCount; ++i) {
    const devlib::Family f = devlib::Family(i);
    const size_t before = qv::RecordedMessageBoxes().size();
    devlib::CheckDeviceLibrary(f, true, true);
    const auto boxes = qv::RecordedMessageBoxes();
    std::vector<std::string> shown;
    for (size_t k = before; k < boxes.size(); ++k) shown.push_back(boxes[k].text);
    const devlib::Status st = devlib::GetStatus(f);
    families += std::string(i ? ", " : "") + "{\"family\": " + qvtool::JsonString(devlib::FamilyName(f)) +
                ", \"library\": " +
                (devlib::IsRunTimeFamily(f) ? qvtool::JsonCodePageString(st.library) : std::string("null")) +
                ", \"present\": " + (st.present ? "true" : "false") + ", \"missingSymbol\": " +
                (st.missingSymbol.empty() ? std::string("null") : qvtool::JsonString(st.missingSymbol)) +
                ", \"messages\": " + qvtool::JsonCodePageList(shown) + "}";
  }
  families += "]";

  std::string warnings = "[", result = "null";
  if (!exportFile.empty()) {
    qv::ScopedVirtualTimers timers;
    InitSymbolLibrary();
    auto engine = std::make_unique<CSynth>();
    try {
      LoadSchematicFile(exportFile, engine.get(), 115);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    devices::ClearRecordedDllWarnings();
    result = devices::CheckDeviceLibrariesForExport(engine->m_pRootModule) ? "true" : "false";
    const auto shown = devices::RecordedDllWarnings();
    for (size_t k = 0; k < shown.size(); ++k) warnings += (k ? ", " : "") + std::to_string(shown[k].templateId);
    engine.reset();
  }
  warnings += "]";
  std::printf("{\"families\": %s, \"exportWarnings\": %s, \"result\": %s}\n", families.c_str(), warnings.c_str(),
              result.c_str());
  return 0;
}

qvtool::Command reg("probes",
                    "[--setting NAME=VALUE]... [--export SCHEMATIC] --json  the device-library probes and the "
                    "export's device walk",
                    "--setting=text --export=text --json", &Run);

}  // namespace
