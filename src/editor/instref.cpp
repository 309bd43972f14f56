/*
 * Wraps a component pointer for the editor and answers questions about its place, type, sync group
 * and panel. An empty reference is an ordinary state, so the pointer is tested before use.
 * References are stored as a path of child indices from a root module, which Save writes, Load
 * resolves and MapToCopy replays in a copied module. SaveComponent and LoadComponent instead carry
 * the component's whole content. The geometry methods take window pixels and a zoom, the number of
 * pixels per grid unit.
 */
#include "editor/instref.h"

#include "core/inst.h"
#include "core/mousemsg.h"
#include "core/recordedchange.h"
#include "core/synth.h"
#include "modules/borders.h"
#include "modules/instcustom.h"
#include "modules/instpath.h"
#include "modules/propbinding.h"
#include "platform/archive.h"

bool InstRef::IsModule() const { return m_pInst && m_pInst->IsModule(); }

CInstCustom* InstRef::AsModule() const { return IsModule() ? static_cast<CInstCustom*>(m_pInst) : nullptr; }

InstRef InstRef::GetParent() const { return InstRef(m_pInst ? m_pInst->GetParent() : nullptr); }

// An empty reference gives -1, and a module gives 1 whatever its own GetTypeId would say.
int16_t InstRef::GetTypeId() const {
  if (!m_pInst) return -1;
  if (m_pInst->IsModule()) return 1;
  return int16_t(m_pInst->GetTypeId());
}

InstRef InstRef::AutoGuiComponent() const { return InstRef(instpath::AutoPanelComponent(AsModule(), 0)); }
InstRef InstRef::AutoPropertiesComponent() const { return InstRef(instpath::AutoPanelComponent(AsModule(), 1)); }
InstRef InstRef::AutoGuiWirelessIn() const { return InstRef(instpath::AutoPanelComponent(AsModule(), 2)); }
InstRef InstRef::AutoGuiWirelessOut() const { return InstRef(instpath::AutoPanelComponent(AsModule(), 3)); }
InstRef InstRef::AutoPropertiesWirelessOut() const { return InstRef(instpath::AutoPanelComponent(AsModule(), 4)); }

bool InstRef::GetPath(CInstCustom* root, std::vector<int32_t>& path) const {
  path.clear();
  if (!m_pInst) return false;
  return instpath::GetPath(m_pInst, root, path);
}

// The first entry is the count and the indices follow it. A failed lookup leaves both the
// reference and its mark as they were.
bool InstRef::ResolvePath(CInstCustom* root, const int32_t* indices) {
  if (!root || !indices) return false;
  if (indices[0] <= 0) {
    m_pInst = root;  // the root itself, highlight kept
    return true;
  }
  CInst* c = instpath::ResolvePath(root, indices);
  if (!c) return false;
  m_pInst = c;
  m_mark = 0;
  return true;
}

void InstRef::Save(qv::CArchive& ar) const {
  CSynth* s = m_pInst ? m_pInst->GetSynth() : nullptr;
  std::vector<int32_t> path;
  if (!m_pInst || !s || !GetPath(s->m_pRootModule, path)) {
    ar << int32_t(-1);  // no place to name: reads back as an empty reference
    return;
  }
  // A path of 3 and 1 is written as 2, 3, 1. A count of 0 stands for the root, as Load reads it.
  ar << int32_t(path.size());
  for (int32_t i : path) ar << i;
}

void InstRef::Load(qv::CArchive& ar, CInstCustom* root) {
  int32_t n = 0;
  ar >> n;
  if (n < 0) {
    m_pInst = nullptr;
    m_mark = 0;
    return;
  }
  if (n == 0) {
    m_pInst = root;
    return;
  }
  // Checked before the vector is sized, so a damaged count cannot ask for a huge allocation. Each
  // index takes 4 bytes, and the product is formed in 64 bits so that it cannot wrap.
  if (uint64_t(n) * 4 > ar.Remaining()) throw qv::CArchiveException(qv::CArchiveException::endOfFile, "a reference's path is longer than its record");
  std::vector<int32_t> v(static_cast<size_t>(n) + 1);
  v[0] = n;
  for (int32_t i = 1; i <= n; ++i) ar >> v[size_t(i)];
  ResolvePath(root, v.data());
}

InstRef InstRef::MapToCopy(CInstCustom* source, CInstCustom* target) const {
  if (!m_pInst || !source || !target) return InstRef();
  if (m_pInst == source) return InstRef(target);
  std::vector<int32_t> path;
  CSynth* s = source->GetSynth();
  // The path is replayed in the target by position, so the children must be counted the same way
  // on both sides. The flag is cleared just for this lookup and then put back.
  const uint8_t hide = s ? s->m_exportSave : 0;
  if (s) s->m_exportSave = 0;  // copies count every child
  const bool ok = instpath::GetPath(m_pInst, source, path);
  if (s) s->m_exportSave = hide;
  if (!ok) return InstRef();
  return InstRef(instpath::ResolvePath(target, path));
}

void InstRef::SaveComponent(qv::CArchive& ar) const {
  if (!m_pInst) return;
  CSynth* s = m_pInst->GetSynth();
  const uint8_t old = s ? s->m_useBitmapStore : 0;
  if (s) s->m_useBitmapStore = 0;  // images go into the record itself
  // The synth's flag is shared state, so it is restored on failure too before the exception goes
  // on.
  try {
    m_pInst->SaveBin(ar);
  } catch (...) {
    if (s) s->m_useBitmapStore = old;
    throw;
  }
  if (s) s->m_useBitmapStore = old;
  // The list index closes the record. LoadComponent reads it after LoadBin, so the two orders have
  // to stay in step.
  ar << int16_t(m_pInst->GetListIndex());
}

void InstRef::LoadComponent(qv::CArchive& ar, CInstCustom* module) {
  if (!ar.IsLoading()) throw qv::CArchiveException(qv::CArchiveException::writeOnly, "the archive is not loading");
  if (!module) return;
  int16_t type = 0;
  ar >> type;
  CSynth* s = module->GetSynth();
  CInst* c = module->CreateChildByType(s, module, type, 0, 0);
  if (!c) throw qv::CArchiveException(qv::CArchiveException::badClass, "Type not found: " + std::to_string(type));
  try {
    c->LoadBin(ar, 115);
    int16_t index = 0;
    ar >> index;
    // The reference itself is assigned at the very end, so a record that fails here deletes the
    // new component and leaves the old target in place.
    c->SetListIndex(index);
  } catch (...) {
    delete c;
    throw;
  }
  // ReInit runs with the loading flag raised. The earlier value is put back, not 0, so a load
  // already in progress keeps its state.
  const uint8_t oldLoading = s ? s->m_loading : 0;
  if (s) s->m_loading = 1;
  c->ReInit();
  if (s) s->m_loading = oldLoading;
  m_pInst = c;
  m_mark = 0;
}

InstRef InstRef::GetSyncModule() const {
  // The search starts at the component itself and goes outwards, so the innermost module with a
  // sync id wins; the mark is carried over.
  for (CInst* c = m_pInst; c; c = c->GetParent())
    if (c->IsModule() && static_cast<CInstCustom*>(c)->ContainsSyncId()) return InstRef(c, m_mark);
  return InstRef();
}

// The first property forwarder among the topmost module's children settles the answer. Asking also
// has an effect: that forwarder's binding, if it has one, gets m_keepModule set.
bool InstRef::IsInPropertySubSchematic() const {
  if (!m_pInst) return false;
  CInst* top = m_pInst;
  while (top->GetParent()) top = top->GetParent();
  if (!top->IsModule()) return false;
  for (CInst* c : static_cast<CInstCustom*>(top)->Contents().m_children) {
    if (!c) continue;
    CPropertyBinding* b = nullptr;
    if (auto* in = dynamic_cast<CInstAllIn*>(c); in && in->IsPropertyForwarder())
      b = static_cast<CInstAllInProp*>(in)->m_pBinding;
    else if (auto* out = dynamic_cast<CInstAllOut*>(c); out && out->IsPropertyForwarder())
      b = static_cast<CInstAllOutProp*>(out)->m_pBinding;
    else
      continue;
    if (b) b->m_keepModule = 1;
    return true;
  }
  return false;
}

int16_t InstRef::GetSyncId() const {
  CInstCustom* m = AsModule();
  return m && m->m_syncId > 0 ? m->m_syncId : 0;
}

void InstRef::SetSyncId(int16_t id) const {
  if (CInstCustom* m = AsModule()) m->m_syncId = id;
}

void InstRef::EnsureSyncId() const {
  CInstCustom* m = AsModule();
  // An id that is already positive is kept, so calling this again does not move the module to
  // another group.
  if (m && m->m_syncId <= 0 && m->GetSynth()) m->m_syncId = int16_t(m->GetSynth()->NewSyncId());
}

bool InstRef::SameSyncGroup(const InstRef& o) const {
  // The test for a positive id keeps two modules without one, both answering 0, from counting as a
  // group.
  return GetSyncId() > 0 && GetSyncId() == o.GetSyncId();
}

int InstRef::CountSyncCopies() const {
  CInstCustom* m = AsModule();
  return m && m->m_syncId > 0 ? m->CountSyncCopies() : 0;
}

bool InstRef::SendPanel(int kind, int px, int py, float zoom, qv::Graphics* g) const {
  // Written as a negated comparison so that a NaN zoom is refused along with zero and negative
  // ones, before the divisions below.
  if (!m_pInst || !(zoom > 0)) return false;
  int32_t point[2] = {px, py};
  // The window's one road to its items' faces: a press, release or drag may set a value the
  // file keeps (a Slider, an envelope, a check box); a plain move changes nothing kept.
  if (kind != CMouseMsg::Move) MarkRecordedChange();
  CMouseMsg msg(kind, float(px) / zoom, float(py) / zoom, zoom, g);
  // The message carries the raw pixels beside the scaled position. The array is local, so the
  // pointer holds good only during this call.
  msg.m_pPoint = point;
  m_pInst->OnPanelEvent(&msg);
  return msg.IsHandled();
}

bool InstRef::HitTest(float px, float py, float zoom) const {
  if (!m_pInst || !(zoom > 0)) return false;
  // The component's origin is taken off in pixels, then the rest is scaled to grid units: at grid
  // x 10 and zoom 6, pixel 75 becomes (75 - 60) / 6 = 2.5.
  return m_pInst->PanelHitTest((px - float(m_pInst->GetGridX()) * zoom) / zoom,
                               (py - float(m_pInst->GetGridY()) * zoom) / zoom);
}

bool InstRef::PanelContains(float px, float py, float zoom) const {
  if (!m_pInst || !(zoom > 0)) return false;
  return m_pInst->PanelContains((px - float(m_pInst->GetGridX()) * zoom) / zoom,
                                (py - float(m_pInst->GetGridY()) * zoom) / zoom);
}

int InstRef::GetPanelCursor(float px, float py) const {
  if (!m_pInst) return 0;
  return m_pInst->GetPanelItemAt(px, py) == 1 ? 169 : 104;
}

PixelRect InstRef::GetRectAtZoom(float zoom) const {
  PixelRect r;
  if (!m_pInst) return r;
  int l = 0, t = 0, w = 0, h = 0;
  // Measured at zoom 1 and scaled afterwards, so fractions survive: a width of 7 at zoom 1.5 gives
  // 10.5.
  m_pInst->GetRect(l, t, w, h, 1.0f);
  r.x = float(l) * zoom;
  r.y = float(t) * zoom;
  r.w = float(w) * zoom;
  r.h = float(h) * zoom;
  return r;
}

bool InstRef::HitResizeCorner(float px, float py, float zoom) const {
  if (!m_pInst || !m_pInst->HasPanel()) return false;
  const PixelRect r = GetRectAtZoom(zoom);
  // The corner is the last grid unit plus one pixel: with the right edge at 180 and zoom 6 it
  // starts at 174 and is 7 wide.
  PixelRect c{r.x + r.w - zoom, r.y + r.h - zoom, zoom + 1, zoom + 1};
  return c.Contains(px, py);
}

bool InstRef::HitPropertiesBox(float px, float py, float zoom) const {
  if (!IsModule() || !static_cast<CInstCustom*>(m_pInst)->HasPropertiesComponent()) return false;
  const PixelRect r = GetRectAtZoom(zoom);
  // The box is two units square, on the bottom edge and one unit in from the right. With the same
  // numbers it runs from 162 to 174, ending where the resize corner begins.
  PixelRect c{r.x + r.w - 3 * zoom, r.y + r.h - 2 * zoom, 2 * zoom, 2 * zoom};
  return c.Contains(px, py);
}

PixelRect InstRef::GetFrontPanelRect(float zoom) const {
  PixelRect r;
  if (!IsModule()) return r;
  auto* m = static_cast<CInstCustom*>(m_pInst);
  // A module without a panel component gives the same empty rectangle as a reference that is no
  // module.
  if (!m->FindPanelComponent()) return r;
  r.x = m->GetFrontPanelX() * zoom;
  r.y = m->GetFrontPanelY() * zoom;
  r.w = m->GetFrontPanelWidth() * zoom;
  r.h = m->GetFrontPanelHeight() * zoom;
  return r;
}
