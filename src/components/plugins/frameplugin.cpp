/*
 * Connects a plug-in library to the synth as a component. A left press on the empty face opens a
 * file list, and LoadPlugin loads the chosen library, calls its entry function with a host record
 * and builds connectors from what the plug-in reports. From then on frame processing, state
 * allocation, lane initialisation and triggers are forwarded to it. The frame calls are gated by
 * m_loaded, which changes under the engine lock and is set only after the connectors exist.
 */
#include "components/plugins/frameplugin.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "components/plugins/vstplugin.h"
#include "core/drawhelpers.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/mousemsg.h"
#include "core/synth.h"
#include "catalogue/catalogue.h"
#include "platform/draw/draw.h"
#include "platform/dynlib.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/pluginselect.h"

CInstZTPlugin::CInstZTPlugin(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstFrameBase(c, p, s, x, y) {}

CInstZTPlugin::~CInstZTPlugin() {
  {
    EngineLockGuard lock;  // the audio thread may be inside ProcessFrame
    m_loaded = false;
  }
  // Deleted after the lock is released: with m_loaded false, ProcessFrameOf returns before
  // touching the plug-in. The plug-in goes before the host record, because it was given the
  // record's address.
  delete m_plugin;
  delete m_hostRecord;
  // The library stays loaded for the rest of the process.
}

int CInstZTPlugin::OutputOffsetOf(void* component, int index) {
  auto* self = static_cast<CInstZTPlugin*>(component);
  const auto& offs = self->OutOffsets();
  // The sign is tested first, since a negative index cast to size_t would become huge.
  if (index < 0 || size_t(index) >= offs.size()) return 0;
  return offs[size_t(index)];
}

int CInstZTPlugin::InputOffsetOf(void* component, int index) {
  auto* self = static_cast<CInstZTPlugin*>(component);
  CInstInput* in = self->Input(index);
  return in ? in->GetOffset() : 0;
}

bool CInstZTPlugin::LoadPlugin(const std::string& name) {
  std::string path;
  if (!ResolvePluginPath(qv::InstallFolder() + "/ZTPlugins", name, &path)) {
    EngineMessageBox("error loading " + name);
    return false;
  }
  void* lib = qv::LoadLibrary(path);
  if (!lib) {
    EngineMessageBox("error loading " + path);
    return false;
  }
  auto entry = reinterpret_cast<ZTPluginEntry>(qv::GetLibrarySymbol(lib, "main"));
  if (!entry) {
    // Nothing from the library is in use yet, so it can be released here.
    qv::FreeLibrary(lib);
    m_libraryOk = false;
    EngineMessageBox("error trying to find plugin's main");
    return false;
  }
  m_library = lib;
  m_libraryOk = true;
  // The record has to outlive the plug-in that received it, so it is kept in m_hostRecord and
  // freed with it.
  auto* record = new ZTPluginHostRecord{&OutputOffsetOf, &InputOffsetOf, this};
  ZTPluginInterface* plugin = entry(record);
  ZTPluginInterface* oldPlugin = nullptr;
  ZTPluginHostRecord* oldRecord = nullptr;
  {
    EngineLockGuard lock;
    // Only the pointers are swapped under the lock; the old objects are deleted after it, which
    // keeps the audio thread's wait short. m_loaded stays false until the connectors are built.
    oldPlugin = m_plugin;
    oldRecord = m_hostRecord;
    m_plugin = plugin;
    m_hostRecord = record;
    m_loaded = false;
  }
  delete oldPlugin;
  delete oldRecord;
  BuildConnectors();
  if (CSynth* e = GetSynth()) e->InvalidateView(this);
  EngineLockGuard lock;
  m_loaded = m_plugin != nullptr;
  return true;
}

void CInstZTPlugin::BuildConnectors() {
  if (!m_plugin) return;
  const int ins = m_plugin->InputCount(), outs = m_plugin->OutputCount();
  for (int i = 0; i < ins; ++i) {
    // The count before the push serves as index and sets the height: the first connector sits at
    // 3, the next at 5, then 7.
    const int k = GetInputCount();
    auto* in = new CInstInput(this, 0, 2 * k + 3);
    in->SetIndex(k);
    in->m_yOffset = static_cast<int16_t>(2 * k + 3);
    in->SetPin(GetInputPinTemplate(m_plugin->InputType(i)));
    const char* label = m_plugin->InputName(i);
    // A null name from the plug-in becomes an empty label, as a std::string cannot be built from
    // null.
    in->m_label = label ? label : "";
    m_inputs.push_back(in);
  }
  for (int i = 0; i < outs; ++i) {
    const int k = GetOutputCount();
    auto* out = new CInstOutput(this, 8, 2 * k + 3);
    out->SetIndex(k);
    out->m_yOffset = static_cast<uint8_t>(2 * k + 3);
    out->SetPin(GetOutputPinTemplate(m_plugin->OutputType(i)));
    const char* label = m_plugin->OutputName(i);
    out->m_label = label ? label : "";
    m_outputs.push_back(out);
  }
}

void CInstZTPlugin::ProcessFrame() { ProcessFrameOf(CurrentFrameData()); }

void CInstZTPlugin::ProcessFrameOf(uint8_t* block) {
  if (!m_loaded || !m_plugin || !block) return;
  int32_t active[4];
  // The block holds one 32-bit flag per voice lane at this offset; a lane is processed when its
  // flag is not zero.
  std::memcpy(active, block + 4176, sizeof active);
  for (int lane = 0; lane < 4; ++lane)
    if (active[lane] != 0) m_plugin->Process(block, kFrameLength, lane);
}

void CInstZTPlugin::AllocateFrameData(int* nextOffset) {
  // Without a loaded plug-in the offset is not advanced, so no frame state is reserved.
  if (m_loaded && m_plugin) m_plugin->AllocateFrameState(nextOffset);
}

void CInstZTPlugin::InitFrameLane(uint8_t* block, int lane) {
  if (m_loaded && m_plugin) m_plugin->InitFrameLane(block, lane);
}

void CInstZTPlugin::L2R_TriggerId(int changeId, int in) {
  if (m_plugin) m_plugin->Trigger(changeId, in);
}

bool CInstZTPlugin::PanelHitTest(float x, float y) {
  // The face accepts the mouse only while no plug-in is present. With a face of 6 by 6 it spans 1
  // to 7 both ways, matching the box in Draw.
  return !m_plugin && x >= 1 && x <= m_faceW + 1 && y >= 1 && y <= m_faceH + 1;
}

void CInstZTPlugin::OnPanelEvent(CMouseMsg* ev) {
  if (!ev || ev->m_kind != CMouseMsg::LeftDown) return;
  qv::CDlgVstSelect dlg;
  dlg.m_items = ListPluginFiles(qv::InstallFolder() + "/ZTPlugins");
  // Cancelling or choosing nothing leaves the component as it was.
  if (dlg.DoModal() == qv::IDOK && !dlg.m_strSel.empty()) LoadPlugin(dlg.m_strSel);
}

void CInstZTPlugin::GetRect(int& left, int& top, int& width, int& height, float zoom) {
  const float X = GetGridX(), Y = GetGridY();
  left = int(std::trunc((X - 1) * zoom));
  top = int(std::trunc(Y * zoom));
  width = int(std::trunc((m_faceW + 4) * zoom));
  // The tallest of the two connector columns and the face decides. At zoom 10, five inputs need
  // 120 pixels, more than the 80 of the face.
  height = std::max({int(std::trunc((2 * GetInputCount() + 2) * zoom)), int(std::trunc((2 * GetOutputCount() + 2) * zoom)),
                     int(std::trunc((m_faceH + 2) * zoom))});
}

void CInstZTPlugin::Draw(qv::Graphics* g, float zoom, CInst*, const float*) {
  const float X = GetGridX(), Y = GetGridY();
  if (!m_plugin) {
    const uint32_t fill = 0x80FFFFFFu;
    FillRoundRectColour(g, &fill, (X + 1) * zoom, (Y + 1) * zoom, m_faceW * zoom, m_faceH * zoom, zoom);
    DrawTextInRect(g, "<browse>", "Arial Black", zoom, 0x80FF0000u, 1, 1,
                   qv::RectF((X + 1) * zoom, (Y + 1) * zoom, m_faceW * zoom, m_faceH * zoom), 0, true);
  }
  DrawConnectors(g, zoom);
}

QV_REGISTER_COMPONENT(CInstZTPlugin, 150);
