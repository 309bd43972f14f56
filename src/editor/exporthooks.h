// The exports the editor's commands reach (a module as a stand-alone program or as a plug-in).
// The export service installs them; while a hook is null its export does nothing.
#pragma once

class CInstCustom;

struct EditorExportHooks {
  // Each answers whether the export was written.
  bool (*exportProgram)(CInstCustom* module) = nullptr;
  bool (*exportPlugin)(CInstCustom* module) = nullptr;
};
EditorExportHooks& GetEditorExportHooks();
