// The editor's forwarding operations on components (InstRef), continued: identity, the
// caption rectangle, wireless rebinding, module contents, exports, entering a module and
// the wireless resends; and the small geometry helpers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/quietrelinks.h"
#include "core/drawhelpers.h"
#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/synth.h"
#include "catalogue/symbol.h"
#include "editor/exporthooks.h"
#include "editor/instref.h"
#include "modules/instcustom.h"
#include "modules/wireless.h"
#include "platform/appsettings.h"
#include "platform/codepage.h"
#include "platform/draw/draw.h"
#include "platform/pathparse.h"

// Forwards editor requests to the component, or to its module form when AsModule answers one, and
// gives a neutral answer or does nothing otherwise. Geometry is built from grid positions times
// the zoom, with caption sizes coming from a small per-thread cache. Exports prepare the folder
// and then run a function pointer from the one shared hooks object, which has to be filled in
// before an export can succeed. Wireless rebinding and resends act on the component's first
// connector or on the whole module.
EditorExportHooks& GetEditorExportHooks() {
  static EditorExportHooks h;
  return h;
}

bool InstRef::IsEditBase() const { return m_pInst && m_pInst->IsEditBase(); }
void InstRef::UpdateEdit() const {
  if (m_pInst) m_pInst->UpdateEdit();
}
bool InstRef::HasWirelessOutputs() const { return AsModule() && AsModule()->HasWirelessOutputs(); }
bool InstRef::CanExportAsPlugin() const { return AsModule() && AsModule()->CanBeExportedAsPlugin(); }
// A module with no panel component at all lacks one; so does a module whose current panel is the
// properties panel when FindPanelComponent finds nothing else.
bool InstRef::LacksFrontPanel() const {
  CInstCustom* m = AsModule();
  if (!m) return false;
  if (!m->m_pPanelComponent) return true;
  return m->PanelIsProperties() && !m->FindPanelComponent();
}
bool InstRef::IsPanelProperties() const { return AsModule() && AsModule()->PanelIsProperties(); }
bool InstRef::GetFrontPanelFlag(int i) const { return AsModule() && i >= 0 && i <= 3 && AsModule()->GetFrontPanelFlag(i); }
// Counting stops at the second template connector, since only "more than one" matters.
bool InstRef::HasSeveralTemplates() const {
  int n = 0;
  for (int c = 0; c < GetConnectorCount() && n < 2; ++c)
    if (IsTemplateConnector(c)) ++n;
  return n > 1;
}
// The tests cross over: inputs are asked for an output border and outputs for an input border.
// Exactly one match over both sides is required, so none or two answer false.
bool InstRef::IsSingleBorder() const {
  if (!m_pInst) return false;
  int n = 0;
  for (int i = 0; i < GetInputCount(); ++i)
    if (m_pInst->IsOutputBorder(QvWord(i))) ++n;
  for (int o = 0; o < GetOutputCount(); ++o)
    if (m_pInst->IsInputBorder(QvWord(o))) ++n;
  return n == 1;
}
CSynth* InstRef::GetSynth() const { return m_pInst ? m_pInst->GetSynth() : nullptr; }
bool InstRef::IsPanelItemVisible() const { return AsModule() && AsModule()->IsPanelItemVisible(); }
void InstRef::TogglePanelItemVisible() const {
  if (CInstCustom* m = AsModule()) m->TogglePanelItemVisible();
}
void InstRef::TogglePanelMouseOff() const {
  if (CInstCustom* m = AsModule()) m->m_panelMouseOff = m->m_panelMouseOff ? 0 : 1;
}
// AsModule is used here without a null test, so CanToggleAutoGui must stay false for anything that
// is not a module.
void InstRef::ToggleAutoGui() const {
  if (CanToggleAutoGui()) AsModule()->ToggleAutoGui();
}
void InstRef::ToggleAutoProperties() const {
  if (CanToggleAutoProperties()) AsModule()->ToggleAutoProperties();
}
void InstRef::TogglePropertiesPanel() const {
  CInstCustom* m = AsModule();
  if (m && m->HasPropertiesComponent()) m->ShowPropertiesPanel();
}
void InstRef::SetPanelGeometry() const {
  if (CInstCustom* m = AsModule()) m->ShowFrontPanel();
}
// Each value keeps its low byte only: 1, 2, 3, 4 packs to 0x01020304, and -1 is stored as 0xFF.
// The shifts are done unsigned so that a high first byte does not overflow a signed int.
int32_t InstRef::GetOutputPinArea(int number) const {
  constexpr int32_t kNone = INT32_MIN;
  if (!IsOutputNumber(number)) return kNone;
  CInstOutput* out = m_pInst->Output(number - GetInputCount());
  int x = 0, y = 0, w = 0, h = 0;
  if (!out || !out->GetPin() || !out->GetPinColour(x, y, w, h)) return kNone;
  return int32_t((uint32_t(x & 0xFF) << 24) | (uint32_t(y & 0xFF) << 16) | (uint32_t(w & 0xFF) << 8) | uint32_t(h & 0xFF));
}

PixelRect InstRef::GetRect() const {
  PixelRect r;
  if (!m_pInst) return r;
  int l = 0, t = 0, w = 0, h = 0;
  m_pInst->GetRect(l, t, w, h, 1.0f);
  r.x = float(l), r.y = float(t), r.w = float(w), r.h = float(h);
  return r;
}

PixelRect InstRef::GetTopLinkSourceRect(int index, float zoom) const {
  // IsInputNumber also covers the empty reference, whose input count is 0, so m_pInst is not null
  // after it.
  if (!IsInputNumber(index) || !m_pInst->Input(index)) return PixelRect();
  CInstInput* in = m_pInst->Input(index);
  if (in->GetLinkCount() == 0) return PixelRect();
  CLink* top = in->GetLink(in->GetLinkCount() - 1);
  CInstOutput* o = top ? top->GetStart() : nullptr;
  if (!o || !o->GetOwner()) return PixelRect();
  InstRef src(o->GetOwner());
  // Output indices start at 0 but connector numbers count inputs first: output 1 of a source with
  // 2 inputs is connector 3.
  return src.GetConnectorRect(src.GetInputCount() + o->GetIndex(), zoom);
}

namespace {

// Text measured in the caption font (Arial, 1.1 x zoom, regular, layout width 1000). A
// measure depends only on the text and the zoom: a level's names, measured many times per
// picture and per hit test, are kept for the last four zooms (up to 65,536 names each, then
// measured afresh).
qv::RectF MeasureCaption(qv::Graphics* g, const std::string& text, float zoom) {
  struct Kept {
    float zoom = -1;
    unsigned long long used = 0;
    std::unordered_map<std::string, qv::RectF> sizes;
  };
  // One cache per thread, so no lock is needed; the clock orders the slots by last use within that
  // thread.
  thread_local Kept kept[4];
  thread_local unsigned long long clock = 0;
  Kept* k = &kept[0];
  // Ends on the slot holding this exact zoom, or else on the one used longest ago. Unused slots
  // have used = 0 and are therefore taken before a filled one is given up.
  for (Kept& e : kept)
    if (e.zoom == zoom) {
      k = &e;
      break;
    } else if (e.used < k->used) {
      k = &e;
    }
  // Sizes from another zoom must not survive in a reused slot, so it is emptied before taking the
  // new zoom. A full slot is emptied the same way.
  if (k->zoom != zoom || k->sizes.size() >= 65536) {
    k->sizes.clear();
    k->zoom = zoom;
  }
  k->used = ++clock;
  auto it = k->sizes.find(text);
  if (it != k->sizes.end()) return it->second;
  qv::RectF r;
  MeasureTextRect(&r, g, text, "Arial", 1.1f * zoom, 0, 1000.0f);
  k->sizes.emplace(text, r);
  return r;
}

}  // namespace

qv::Graphics* EditorMeasureSurface() {
  // Never destroyed: it must not outlive the windowing system's teardown order.
  static qv::Graphics* g = new qv::Graphics(new qv::Bitmap(1, 1, qv::PixelFormat32bppARGB));
  return g;
}

// Example for a plain component at grid (5, 4), zoom 10, 60 pixels wide, with a caption measuring
// 80 x 12 and H = 12: x starts at 50 and moves left by (80 - 60) / 2 to 40, y is 25 - 3.6 = 21.4,
// the width is 80 + 7.2 = 87.2 and the height 16.8. Without a caption the width would be 60 - 20 =
// 40.
PixelRect InstRef::GetCaptionRect(qv::Graphics* g, float zoom) const {
  PixelRect r;
  if (!m_pInst) return r;
  if (!g) g = EditorMeasureSurface();
  // A fixed sample text gives the height, so the frame's top and height do not vary with the
  // letters of the caption.
  const float H = MeasureCaption(g, "Dummy", zoom).Height;
  const PixelRect R = GetRectAtZoom(zoom);
  const bool module = IsModule();
  r.x = zoom * (float(m_pInst->GetGridX()) - (module ? 1.0f : 0.0f));
  r.y = zoom * (float(m_pInst->GetGridY()) - 1.5f) - 0.3f * H;
  r.w = R.w - 2 * zoom;
  r.h = 1.4f * H;
  const std::string caption = m_pInst->GetCaption();
  if (!caption.empty()) {
    const qv::RectF T = MeasureCaption(g, caption, zoom);
    // A module's caption is centred on its symbol width rather than on its whole rectangle. Only a
    // text wider than this reference shifts x; a shorter one keeps the left edge.
    const float ref = module ? float(AsModule()->GetSymbolWidth()) * zoom : R.w;
    if (T.Width > ref) r.x -= (T.Width - ref) / 2;
    r.w = std::max(T.Width, ref) + 0.6f * T.Height;  // the tag as drawn: at least the reference wide
  }
  return r;
}

bool InstRef::HitCaption(qv::Graphics* g, float x, float y, float zoom) const {
  return m_pInst && GetCaptionRect(g, zoom).Contains(x, y);
}

// The offset is subtracted: with an identity transform, dx = 300 brings level pixel 300 to 0. The
// saved transform is put back because the caller goes on drawing with the same surface.
void InstRef::DrawAt(qv::Graphics* g, float zoom, float dx, float dy) const {
  if (!m_pInst || !g) return;
  CDrawQualityScope quality(g);
  qv::Matrix saved;
  g->GetTransform(&saved);
  g->TranslateTransform(-dx, -dy);
  m_pInst->Draw(g, zoom);
  g->SetTransform(&saved);
}

void InstRef::RebindWireless(int prevType, const std::string& prevLabel) const {
  if (m_pInst && m_pInst->GetParent()) wireless::RebindWireless(m_pInst->GetParent(), m_pInst, prevType, prevLabel);
}

// The first input decides, and the first output is looked at only when there are no inputs. A
// declared type of 3 on a connector now of type 5 passes 3; if both are 3 it passes -1. Without a
// symbol or pin the declared type counts as 0.
void InstRef::RebindWirelessByCaption() const {
  if (!m_pInst) return;
  // The declared type is the symbol's pin type; -1 when the connector still has it.
  int type = -1;
  CSymbol* sym = m_pInst->GetSymbol();
  if (GetInputCount() > 0) {
    const int declared = sym && sym->GetInput(0) ? sym->GetInput(0)->GetType() : 0;
    type = declared == GetConnectorType(0) ? -1 : declared;
  } else if (GetOutputCount() > 0) {
    const int declared = sym && sym->GetOutput(0) ? sym->GetOutput(0)->GetType() : 0;
    type = declared == GetConnectorType(GetInputCount()) ? -1 : declared;
  }
  RebindWireless(type, GetEditorCaption());
}

void InstRef::RebindWirelessOutputs() const {
  if (CInstCustom* m = AsModule()) wireless::RebindWirelessOutputs(m);
}

// Either pointer may be null. For anything but a module the counts are set to 0 and the answer is
// false, so a caller does not read stale numbers.
bool InstRef::CountContents(int* items, int* links) const {
  CInstCustom* m = AsModule();
  if (!m) {
    if (items) *items = 0;
    if (links) *links = 0;
    return false;
  }
  ModuleStatistics s;
  m->Contents().CountItems(s, true, true, true, true);
  if (items) *items = s.modules + s.components;
  if (links) *links = s.links;
  return true;
}

namespace {

bool RunExport(CInstCustom* m, const std::string& folder, bool (*fn)(CInstCustom*)) {
  if (!m) return false;
  // An empty or relative folder is not made here (the export refuses it with a message).
  if (!folder.empty() && folder[0] == '/') qv::CreateFolderPath(qv::CodePageToUtf8(folder));
  return fn ? fn(m) : false;
}

}  // namespace

bool InstRef::ExportAsPlugin() const {
  return RunExport(AsModule(), qv::GetAppSettings().pluginsFolder, GetEditorExportHooks().exportPlugin);
}

bool InstRef::ExportAsProgram() const {
  return RunExport(AsModule(), qv::GetAppSettings().exeFolder, GetEditorExportHooks().exportProgram);
}

// The module test comes first, so the reference route is taken only by components that are not
// modules. Without a synth, or for any other component, nothing is entered and the answer is
// false.
bool InstRef::EnterAsCurrent(void* window, float zoom, int x, int y) const {
  CSynth* s = GetSynth();
  if (!s) return false;
  if (CInstCustom* m = AsModule()) {
    s->SetCurrentModule(m, window, zoom, x, y);
    return true;
  }
  if (IsReference()) {
    s->EnterModule(m_pInst, window, zoom, x, y);
    return true;
  }
  return false;
}

// Acts only on type id 402, and sends only if output 0 has links. The new change id marks the send
// as a fresh change.
void InstRef::ResendWirelessIn() const {
  if (!m_pInst || m_pInst->IsModule() || m_pInst->GetTypeId() != 402 || GetOutputCount() < 1) return;
  CInstOutput* o = m_pInst->Output(0);
  if (o && !o->Links().empty()) o->Send(m_pInst->NewChangeId());
}

// The counterpart for type id 401: it triggers input 0 as if a message had arrived there, provided
// something is linked to it. The delivery is noted before the trigger runs.
void InstRef::RetriggerWirelessOut() const {
  if (!m_pInst || m_pInst->IsModule() || m_pInst->GetTypeId() != 401 || GetInputCount() < 1) return;
  CInstInput* in = m_pInst->Input(0);
  if (in && in->GetLinkCount() > 0) {
    NoteTriggerDelivery(m_pInst, 0);
    m_pInst->L2R_TriggerId(m_pInst->NewChangeId(), 0);
  }
}

// Either result pointer may be null. A null link, or one missing that end, stores an empty
// reference, so old contents do not remain.
void LinkEndRefs(CLink* link, InstRef* start, InstRef* end) {
  CInstOutput* o = link ? link->GetStart() : nullptr;
  CInstInput* i = link ? link->GetEnd() : nullptr;
  if (start) *start = InstRef(o ? o->GetOwner() : nullptr);
  if (end) *end = InstRef(i ? i->GetOwner() : nullptr);
}

void RectFCentre(const PixelRect& r, float* x, float* y) {
  *x = r.x + r.w / 2;
  *y = r.y + r.h / 2;
}

bool RectFContains(const PixelRect& o, const PixelRect& i) {
  return i.x >= o.x && i.y >= o.y && i.x + i.w <= o.x + o.w && i.y + i.h <= o.y + o.h;
}

// The comparisons are strict, so rectangles that only share an edge, such as x 0 to 10 and x 10 to
// 20, do not overlap.
bool RectFOverlaps(const PixelRect& a, const PixelRect& b) {
  return a.x + a.w > b.x && b.x + b.w > a.x && a.y + a.h > b.y && b.y + b.h > a.y;
}

// Converts edges to position and size: 10, 20, 30, 50 becomes x 10, y 20, width 20, height 30.
// Swapped edges give a negative size, which Empty() reports as empty.
PixelRect RectFFromRect(int left, int top, int right, int bottom) {
  PixelRect r;
  r.x = float(left), r.y = float(top), r.w = float(right - left), r.h = float(bottom - top);
  return r;
}

void PointFRound(float x, float y, int* ix, int* iy) {
  *ix = int(x + 0.5f);
  *iy = int(y + 0.5f);
}
