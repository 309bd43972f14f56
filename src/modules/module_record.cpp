// The module record, the contents record and the link record, read and written.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/optionselector.h"
#include "core/synth.h"
#include "modules/autopanel.h"
#include "modules/borders.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "platform/archive.h"
#include "platform/msgbox.h"

namespace {

// Smallest bytes one record can take, for checking counts against what remains.
constexpr uint64_t kMinComponentRecord = 2;  // the type id
uint64_t MinLinkRecord(int v) { return 7 + (v >= 62 ? 2 : 0); }

[[noreturn]] void LoadError(const std::string& what) { throw SchematicLoadError(what); }

void CheckCount(qv::CArchive& ar, uint64_t count, uint64_t each, const char* what) {
  if (count * each > ar.Remaining()) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "Schematic Load: %s count %llu does not fit the %llu bytes that remain", what,
                  static_cast<unsigned long long>(count), static_cast<unsigned long long>(ar.Remaining()));
    LoadError(buf);
  }
}

// Replacement of audio and voice components between the partner-host mode and the others.
int ReplacementType(int type) {
  if (RunningModeFlags::partnerHost) {
    if (type == 169 || type == 160) return 487;
    if (type == 158) return 500;
    return 0;
  }
  switch (type) {
    case 487: return 169;
    case 486: return 365;
    case 1019: return 492;
    case 500: return 158;
    default: return 0;
  }
}

int ConnectorPosition(const std::vector<CLink*>& links, CLink* l) {
  auto it = std::find(links.begin(), links.end(), l);
  return it == links.end() ? 0 : int(it - links.begin());
}

// A link's place in a connector's list. A short list is searched; a long one is indexed
// once, on the first of its links asked for, so a level is written in linear time.
class ConnectorPositions {
 public:
  int Of(const std::vector<CLink*>& links, CLink* l) {
    if (links.size() <= 256) return ConnectorPosition(links, l);
    auto it = m_index.find(l);
    if (it == m_index.end()) {
      for (size_t i = 0; i < links.size(); ++i) m_index.emplace(links[i], int(i));
      it = m_index.find(l);
    }
    return it == m_index.end() ? 0 : it->second;
  }

 private:
  std::unordered_map<const CLink*, int> m_index;
};

// The loader keeps the record order of a connector's links where their one-byte positions
// cannot order them (more than 256): the links of such a connector are written in its order,
// each taking the places in the record its links had. Outputs first (the order triggers
// visit them); then inputs, moving only links whose output keeps its order by positions.
void WriteLongListsInTheirOrder(std::vector<CLink*>& links) {
  std::unordered_map<const CLink*, size_t> slot;
  std::vector<const void*> longOuts, longIns;
  std::unordered_set<const void*> seen;
  for (CLink* l : links) {
    if (!l->GetStart() || !l->GetEnd()) continue;
    if (l->GetStart()->Links().size() > 256 && seen.insert(l->GetStart()).second) longOuts.push_back(l->GetStart());
    if (l->GetEnd()->Links().size() > 256 && seen.insert(l->GetEnd()).second) longIns.push_back(l->GetEnd());
  }
  if (longOuts.empty() && longIns.empty()) return;
  for (size_t i = 0; i < links.size(); ++i) slot.emplace(links[i], i);
  auto reorder = [&](const std::vector<CLink*>& list, bool inputs) {
    std::vector<size_t> places;
    std::vector<CLink*> members;
    for (CLink* l : list) {
      auto it = slot.find(l);
      if (it == slot.end() || (inputs && l->GetStart()->Links().size() > 256)) continue;
      places.push_back(it->second);
      members.push_back(l);
    }
    std::sort(places.begin(), places.end());
    for (size_t k = 0; k < members.size(); ++k) {
      links[places[k]] = members[k];
      slot[members[k]] = places[k];
    }
  };
  for (const void* o : longOuts) reorder(static_cast<const CInstOutput*>(o)->Links(), false);
  for (const void* i : longIns) reorder(static_cast<const CInstInput*>(i)->Links(), true);
}

// The progress step at the start of a module record: true when the counter is stopped
// (the record is then neither read nor written).
bool ProgressStopped(CSynth* s, bool step) {
  if (!s || !s->m_pProgress) return false;
  if (s->m_pProgress->m_stopped) return true;
  if (step) s->m_pProgress->Step(true);
  return false;
}

// Nesting depth of module records being read on this thread. Each level reads through the
// stack, so a file nesting modules without end is refused rather than overflowing it.
thread_local int t_loadDepth = 0;
struct DepthGuard {
  DepthGuard() {
    if (++t_loadDepth > kMaxModuleNesting) {
      --t_loadDepth;
      throw SchematicLoadError("Schematic Load: modules are nested deeper than " + std::to_string(kMaxModuleNesting) +
                               " levels");
    }
  }
  ~DepthGuard() { --t_loadDepth; }
};

// The limits of a contents record, checked on the children and links it would write. A
// child's list index is 16-bit: past 32767 it reads negative, and a link to it cannot be
// written.
std::string Named(const std::string& caption) {
  return caption.empty() ? std::string("A module") : "Module \"" + caption + "\"";
}

std::string CountMessage(const std::string& caption, const char* what, size_t limit) {
  return Named(caption) + " cannot hold more than " + std::to_string(limit) + " " + what + ".";
}

std::string LinkedIndexMessage(const std::string& caption, const CInst* c) {
  return Named(caption) + " cannot hold a link to its component " +
         std::to_string(int(uint16_t(c->GetListIndex()))) + ": links reach only its first " +
         std::to_string(kMaxLinkedChildIndex + 1) + " components.";
}

std::string LimitMessage(const std::string& caption, size_t children, const std::vector<CLink*>& links) {
  if (children > kMaxModuleChildren) return CountMessage(caption, "components", kMaxModuleChildren);
  if (links.size() > kMaxModuleLinks) return CountMessage(caption, "links", kMaxModuleLinks);
  for (CLink* l : links) {
    for (const CInst* c : {l->GetStart() ? l->GetStart()->GetOwner() : nullptr, l->GetEnd() ? l->GetEnd()->GetOwner() : nullptr})
      if (c && c->GetListIndex() < 0) return LinkedIndexMessage(caption, c);
  }
  return {};
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Contents record

std::string CModuleContents::RecordLimitMessage() const {
  return LimitMessage(m_pOwner->GetCaption(), m_children.size(), m_links);
}

std::string CModuleContents::RecordLimitMessageWithLink(const CInst* a, const CInst* b, bool added) const {
  std::string m = RecordLimitMessage();
  if (!m.empty()) return m;
  if (added && m_links.size() + 1 > kMaxModuleLinks) return CountMessage(m_pOwner->GetCaption(), "links", kMaxModuleLinks);
  for (const CInst* c : {a, b})
    if (c && c->GetListIndex() < 0) return LinkedIndexMessage(m_pOwner->GetCaption(), c);
  return {};
}

std::string CModuleContents::RecordLimitMessageAdding(size_t children) const {
  if (m_children.size() + children > kMaxModuleChildren)
    return CountMessage(m_pOwner->GetCaption(), "components", kMaxModuleChildren);
  return {};
}

std::string CModuleContents::TreeRecordLimitMessage() const {
  std::vector<const CModuleContents*> todo{this};
  while (!todo.empty()) {
    const CModuleContents* c = todo.back();
    todo.pop_back();
    std::string m = c->RecordLimitMessage();
    if (!m.empty()) return m;
    for (CInst* k : c->m_children)
      if (k && k->IsModule()) todo.push_back(&static_cast<CInstCustom*>(k)->Contents());
  }
  return {};
}

std::string ModuleNestingLimitMessage() {
  return "Modules cannot be nested deeper than " + std::to_string(kMaxModuleNesting) + " levels.";
}

int CModuleContents::NestingDepth() const {
  int deepest = 0;
  std::vector<std::pair<const CModuleContents*, int>> todo{{this, 1}};
  while (!todo.empty()) {
    const auto [c, depth] = todo.back();
    todo.pop_back();
    deepest = std::max(deepest, depth);
    for (CInst* k : c->m_children)
      if (k && k->IsModule()) todo.emplace_back(&static_cast<CInstCustom*>(k)->Contents(), depth + 1);
  }
  return deepest;
}

void CModuleContents::Save(qv::CArchive& ar) {
  const size_t n = m_children.size();
  // While the engine writes an export, modules marked as excluded become placeholders and
  // the links that touch them are left out.
  CSynth* synth = m_pOwner->m_pSynth;
  const bool exporting = synth && synth->m_exportSave;
  auto excluded = [&](CInst* c) {
    return exporting && c && c->IsModule() && (static_cast<CInstCustom*>(c)->GetFlags() & kModuleExcludedFromExport);
  };
  std::vector<CLink*> links;
  links.reserve(m_links.size());
  for (CLink* l : m_links) {
    CInst* s = l->GetStart() ? l->GetStart()->GetOwner() : nullptr;
    CInst* e = l->GetEnd() ? l->GetEnd()->GetOwner() : nullptr;
    if (!excluded(s) && !excluded(e)) links.push_back(l);
  }
  // A level its record cannot hold is not written at all (the counts would wrap and the
  // links be lost or misread).
  const std::string limit = LimitMessage(m_pOwner->GetCaption(), n, links);
  if (!limit.empty()) throw SchematicSaveError(limit);
  WriteLongListsInTheirOrder(links);
  if (n < 255) {
    ar << uint8_t(n);
  } else {
    ar << uint8_t(255) << uint16_t(n);
  }
  for (CInst* c : m_children) {
    if (excluded(c)) ar << kExcludedModulePlaceholder;
    else c->SaveBin(ar);
  }
  ar << uint16_t(links.size());
  ConnectorPositions outPositions, inPositions;
  for (CLink* l : links) {
    CBendPoints* bp = l->GetBendPoints();
    const int nb = bp ? std::min(bp->GetCount(), 255) : 0;
    ar << uint8_t(nb);
    for (int i = 0; i < nb; ++i) ar << bp->GetX(i) << bp->GetY(i);
    CInstOutput* s = l->GetStart();
    CInstInput* e = l->GetEnd();
    ar << int16_t(s && s->GetOwner() ? s->GetOwner()->GetListIndex() : -1) << uint8_t(s ? s->GetIndex() : 0);
    ar << int16_t(e && e->GetOwner() ? e->GetOwner()->GetListIndex() : -1) << uint8_t(e ? e->GetIndex() : 0);
    ar << uint8_t(s ? outPositions.Of(s->Links(), l) : 0) << uint8_t(e ? inPositions.Of(e->Links(), l) : 0);
  }
}

void CModuleContents::Load(qv::CArchive& ar, int v) {
  CInstCustom* owner = m_pOwner;
  CSynth* synth = owner->m_pSynth;
  uint8_t c8 = 0;
  ar >> c8;
  uint32_t n = c8;
  if (c8 == 255 && v >= 107) {
    uint16_t c16 = 0;
    ar >> c16;
    n = c16;
  }
  CheckCount(ar, n, kMinComponentRecord, "component");
  m_children.assign(n, nullptr);
  std::vector<size_t> placeholders;
  CInst* voices = nullptr;
  // Stand-alone Multi Voices made from the host's: its MIDI input comes first, so the host
  // component's input k is its input k + 1.
  std::unordered_set<CInst*> inputsFromOne;
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t type = 0;
    ar >> type;
    if (type == kExcludedModulePlaceholder) {
      placeholders.push_back(i);
      continue;
    }
    CInst* child = owner->CreateChildByType(synth, owner, int16_t(type), 0, 0);
    if (!child) {
      // The box shows the message as it stands; where it happened travels with the load
      // error (the program writes it to standard error).
      char buf[160];
      std::snprintf(buf, sizeof buf, "Schematic Load: Type not found (type id %d, component %u of module \"%s\")",
                    int(int16_t(type)), i, owner->GetCaption().c_str());
      qv::MessageBox("Schematic Load: Type not found", "Quorvane", qv::MB_OK);
      m_children.resize(i);
      LoadError(buf);
    }
    // A child dropped during the load leaves the lists its construction joined first: the
    // level's start and stop list would otherwise keep it after it is gone.
    auto discard = [synth](CInst* c) {
      c->RemoveFromModuleList();
      if (synth) synth->RemovePostLoadInst(c);
      delete c;
    };
    try {
      child->LoadBin(ar, v);
    } catch (...) {
      m_children.resize(i);
      discard(child);
      throw;
    }
    if (synth) {
      if (const int to = ReplacementType(child->GetTypeId())) {
        const int from = child->GetTypeId();
        if (CInst* repl = owner->CreateChildByType(synth, owner, to, child->GetGridX(), child->GetGridY())) {
          discard(child);
          child = repl;
          if (to == 365 || to == 492) voices = child;
          if (from == 1019) inputsFromOne.insert(child);
          // The new DirectSound output starts on its first device.
          if (to == 169)
            if (auto* sel = dynamic_cast<CInstOptionSelector*>(child)) sel->ToggleOption(0);
        }
      }
    }
    child->SetListIndex(int(i));
    m_children[i] = child;
    if (ProgressStopped(synth, false)) {
      // A stopped load keeps what it has read, without links.
      m_children.resize(i + 1);
      for (auto it = placeholders.rbegin(); it != placeholders.rend(); ++it)
        m_children.erase(m_children.begin() + long(*it));
      Renumber();
      return;
    }
  }

  uint32_t nl = 0;
  if (v >= 78) {
    uint16_t l16 = 0;
    ar >> l16;
    nl = l16;
  } else {
    uint8_t l8 = 0;
    ar >> l8;
    nl = l8;
  }
  CheckCount(ar, nl, MinLinkRecord(v), "link");
  m_links.reserve(m_links.size() + nl);
  // Each link reads its own record and resolves its ends from the list indices, placeholders
  // still in place. A link left without a start or an end (index out of range, missing
  // component, connector index beyond the component's connectors) is dropped; it was never
  // attached to a connector list.
  const size_t firstLink = m_links.size();
  for (uint32_t k = 0; k < nl; ++k) {
    auto link = std::make_unique<CLink>(owner);
    link->LoadBin(ar, v, true);
    if (link->m_pStart && link->m_pEnd && !inputsFromOne.empty()) {
      CInst* end = link->m_pEnd->GetOwner();
      if (inputsFromOne.count(end)) {
        int in = 0;
        while (in < end->GetInputCount() && end->Input(in) != link->m_pEnd) ++in;
        CInstInput* moved = in + 1 < end->GetInputCount() ? end->Input(in + 1) : nullptr;
        link->m_pEnd->RemoveLink(link.get());
        link->m_pEnd = moved;
        if (moved) {
          if (v >= 62) moved->AppendLoadedLink(link.get());
          else moved->AddLink(link.get(), false, false);
        } else {
          link->m_pStart->RemoveLink(link.get());
          link->m_pStart = nullptr;
        }
      }
    }
    if (link->m_pStart && link->m_pEnd) m_links.push_back(link.release());
  }
  // Each connector's list ordered once, by the stored positions (or in record order where a
  // list is longer than they can number).
  if (v >= 62) {
    std::unordered_set<const void*> ordered;
    for (size_t k = firstLink; k < m_links.size(); ++k) {
      CLink* l = m_links[k];
      if (ordered.insert(l->m_pStart).second) l->m_pStart->OrderLoadedLinks();
      if (ordered.insert(l->m_pEnd).second) l->m_pEnd->OrderLoadedLinks();
    }
  }

  for (auto it = placeholders.rbegin(); it != placeholders.rend(); ++it) m_children.erase(m_children.begin() + long(*it));
  Renumber();

  if (voices) {
    if (CInst* sel = owner->CreateChildByType(synth, owner, 144, 2, 6)) {
      AddComponent(sel);
      if (sel->Output(0) && voices->Input(0)) {
        auto* link = new CLink(owner);
        link->m_outputPosition = 0;
        link->m_inputPosition = 0;
        link->SetEnd(voices->Input(0));
        link->SetStart(sel->Output(0));
        m_links.push_back(link);
      }
      if (auto* opt = dynamic_cast<CInstOptionSelector*>(sel)) opt->ToggleOption(0);
      else if (auto hook = GetEngineHooks().toggleMidiInOption0) hook(sel);
    }
  }
}

// ------------------------------------------------------------------------------------------
// Module record

void CInstCustom::SaveBin(qv::CArchive& ar) {
  if (ProgressStopped(m_pSynth, true)) return;
  ar << int16_t((m_flags & kModuleLocked) ? kLockedModuleTypeId : kModuleTypeId);
  ar << m_zoom << m_viewX << m_viewY;
  ar.WriteString(GetCaption());
  ar << m_x << m_y;
  m_pContents->Save(ar);
  ar << int32_t(GetSymbolWidth()) << int32_t(GetSymbolHeight());
  if (m_syncId != 0) ar << uint8_t(1) << m_syncId;
  else ar << uint8_t(0);
  const bool props = PanelIsProperties();
  ar << uint8_t(!m_pPanelComponent ? 0 : props ? (m_pModuleGui ? 3 : 1) : 2);
  ar << HasAutoGui();
  if (HasAutoGui()) m_pAutoGui->Save(ar);
  ar << HasAutoProperties();
  if (HasAutoProperties()) m_pAutoProps->Save(ar);
  ar << uint8_t(m_flags & ~kModuleInfiniteLoop);
  if (props) ar << m_propsShiftX << m_propsShiftY;
  bool initAfterLoad = props;
  if (m_pSynth)
    for (CInstAllIn* b : m_inBorders)
      if (b && (b->IsFixedPolyMono() || b->IsFixedBoolPolyMono())) initAfterLoad = true;
  ar << initAfterLoad;
}

void CInstCustom::LoadBin(qv::CArchive& ar, int v) {
  DepthGuard depth;
  if (ProgressStopped(m_pSynth, true)) return;
  if (m_pSynth) {
    if (RunningModeFlags::partnerHost && m_pSynth->m_partnerHostCallback && m_pSynth->m_partnerHostContext)
      m_pSynth->m_partnerHostCallback(m_pSynth->m_partnerHostContext, 10, nullptr);
    if (RunningModeFlags::exportedProgram && m_pSynth->m_hostCallback && m_pSynth->m_hostContext)
      m_pSynth->m_hostCallback(m_pSynth->m_hostContext, 10, nullptr);
  }
  if (v == 1) {
    ar >> m_createdVersion;
  } else {
    float z;
    ar >> z >> m_viewX >> m_viewY;
    SetZoom(z);
  }
  SetCaption(ar.ReadString());
  ar >> m_x >> m_y;
  m_pContents->Load(ar, v);
  if (ProgressStopped(m_pSynth, false)) return;
  int32_t w = 6, h = 3;
  ar >> w >> h;
  w = ClampSymbolSize(w);
  h = ClampSymbolSize(h);
  m_symbolWidth = w;
  m_symbolHeight = h;
  if (v < 53) {
    if (auto* p = dynamic_cast<CInstModStart*>(m_pPanelComponent)) {
      p->m_symbolWidth = w;
      p->m_symbolHeight = h;
      m_symbolWidth = 6;
      m_symbolHeight = std::max(2 * std::max(GetInputCount(), GetOutputCount()) + 2, 3);
    }
  }
  if (v >= 3) {
    uint8_t sync = 0;
    ar >> sync;
    if (sync & 1) ar >> m_syncId;
  }
  if (v >= 12 && v <= 54) {
    uint8_t pf = 0;
    ar >> pf;
    auto* p = dynamic_cast<CInstModStart*>(m_pPanelComponent);
    if ((pf & 0x0F) == 0x0F) {
      if ((pf & 0x10) && p) p->SetArea(-1.0f, 0.0f, float(p->m_symbolWidth), float(p->m_symbolHeight), true);
    } else {
      float area[4];
      ar >> area[0] >> area[1] >> area[2] >> area[3];
      if (p) p->SetArea(area[0], area[1], area[2], area[3], true);
    }
  }
  uint8_t kind = 0;
  if (v >= 54) ar >> kind;
  m_panelKind = kind;
  if (v >= 57) {
    bool autoGui = false;
    ar >> autoGui;
    if (autoGui) {
      if (!EnableAutoGui() || !m_pAutoGui->m_enabled)
        LoadError("Schematic Load: the automatic front panel of module \"" + GetCaption() + "\" cannot be made");
      m_pAutoGui->Load(ar, v);
    }
  }
  if (v >= 67) {
    bool autoProps = false;
    ar >> autoProps;
    if (autoProps) {
      if (!EnableAutoProperties() || !m_pAutoProps->m_enabled)
        LoadError("Schematic Load: the automatic properties panel of module \"" + GetCaption() + "\" cannot be made");
      m_pAutoProps->Load(ar, v);
    }
  }
  if (v >= 54) {
    m_pModuleGui = nullptr;
    if (kind == 0) {
      m_pPanelComponent = nullptr;
    } else if (kind == 1 || kind == 3) {
      m_pPanelComponent = FindPropertiesComponent();
      if (kind == 3) m_pModuleGui = FindPanelComponent();
      CreatePropertyLinks();
    } else {
      m_pPanelComponent = m_pModuleGui = FindPanelComponent();
    }
  }
  if (v >= 67) {
    ar >> m_flags;
    m_flags &= uint8_t(~kModuleInfiniteLoop);
  }
  if (v >= 69 && PanelIsProperties()) ar >> m_propsShiftX >> m_propsShiftY;
  LayoutConnectors();
  ConnectorTypeLoading() = true;
  UpdateInputTypes();
  UpdateOutputTypes();
  ConnectorTypeLoading() = false;
  SetPanelSize(float(GetSymbolWidth() + 2), float(GetSymbolHeight()));
  if (v >= 101) {
    bool initAfter = false;
    ar >> initAfter;
    if (initAfter && m_pSynth) AddToSynthList();
  }
}
