// The schematic window's context menus and their commands, the action buttons, the edit
// notifications of edit boxes and code editors, the name editor's end and the values chosen
// in dialogs: each edit becomes one undoable action.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "catalogue/symbol.h"
#include "core/factory.h"
#include "core/editnotify.h"
#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/synth.h"
#include "editor/actions.h"
#include "editor/actions_extra.h"
#include "editor/exporthooks.h"
#include "editor/schematicwnd.h"
#include "modules/instcustom.h"
#include "platform/cursor.h"
#include "platform/keyboard.h"
#include "platform/mainloop.h"
#include "platform/locks.h"

using namespace qv;

namespace {

enum Command {
  kDeleteLink = 32843,
  kDeleteBendPoint = 32844,
  kStraightenLink = 32845,
  kAddBendPoint = 32846,
  kDeleteSelection = 32900,
  kMakeModule = 32901,
  kMoveIntoModule = 32902,
};

// Grid point of a connector's centre.
void ConnectorGrid(CInst* c, int number, float* x, float* y) {
  InstRef r(c);
  r.GetConnectorCentre(number, 1.0f, x, y);
}

// The help text a component of a type gives (the body of its tool tip in the schematic), read
// once per type from a component made in a scratch module without an engine.
const std::string& TypeHelpText(int id) {
  static std::map<int, std::string> known;
  auto it = known.find(id);
  if (it != known.end()) return it->second;
  std::string help;
  std::unique_ptr<CInst> owner(CreateInstanceByType(nullptr, nullptr, nullptr, 1, 0, 0));
  if (auto* module = dynamic_cast<CInstCustom*>(owner.get())) {
    if (CInst* c = CreateInstanceByType(module, nullptr, module, id, 0, 0)) {
      help = c->GetHelpText();
      auto& children = module->Contents().m_children;
      if (std::find(children.begin(), children.end(), c) == children.end()) module->Contents().AddComponent(c);
    }
  }
  return known.emplace(id, std::move(help)).first->second;
}

// The level menu: the catalogue's families (alphabetical) as popups, each holding its types
// by name, each with its type's help text as its tool tip. Only types this program can make
// are offered, and no superseded one. A name that two types of a family share is told apart by
// the connector types (first output, else first input), then by the type id.
std::shared_ptr<Menu> CatalogueMenu() {
  struct Entry {
    std::string text;
    int id;
  };
  std::map<std::string, std::vector<Entry>> families;
  CSymbol* const* all = SymbolCatalogue();
  const int n = GetTypeCount();
  for (int i = 0; all && i < n; ++i) {
    CSymbol* s = all[i];
    if (!s || s->HasTag("sup") || !RegisteredClassName(s->GetTypeId())) continue;
    std::string family = s->GetCategory();
    if (family.empty()) family = "Other";
    families[family].push_back({s->GetName(), s->GetTypeId()});
  }
  auto menu = std::make_shared<Menu>();
  for (auto& [family, entries] : families) {
    auto popup = std::make_shared<Menu>();
    std::map<std::string, int> count;
    for (const Entry& e : entries) ++count[e.text];
    for (Entry& e : entries) {
      if (count[e.text] < 2) continue;
      CSymbol* s = GetTypeSymbol(e.id);
      int t = -1;
      if (s && s->GetOutputCount() > 0) t = s->GetOutput(0)->GetType();
      else if (s && s->GetInputCount() > 0) t = s->GetInput(0)->GetType();
      const std::string type = t >= 0 ? GetConnTypeNameOfId(t) : std::string();
      e.text += " (" + (type.empty() ? std::string("none") : type) + ")";
    }
    count.clear();
    for (const Entry& e : entries) ++count[e.text];
    for (Entry& e : entries)
      if (count[e.text] > 1) e.text += " #" + std::to_string(e.id);
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.text < b.text; });
    for (const Entry& e : entries) {
      popup->AppendItem(CSchematicWnd::kInsertCommand + e.id, e.text);
      popup->Items().back().toolTip = TypeHelpText(e.id);
    }
    menu->AppendPopup(family, popup);
  }
  return menu;
}

}  // namespace

// ---- Menus

std::shared_ptr<Menu> CSchematicWnd::EditorMenu(int k) {
  auto m = std::make_shared<Menu>();
  switch (k) {
    case 1:
    case 3:
      m->AppendItem(kDeleteSelection, "Delete");
      m->AppendItem(kMakeModule, "Make Module");
      break;
    case 2:
      m->AppendItem(kDeleteSelection, "Delete");
      m->AppendItem(kMakeModule, "Make Module");
      m->AppendItem(kMoveIntoModule, "Move Into Module");
      break;
    case 4:
      m->AppendItem(kAddBendPoint, "Add Bend Point");
      m->AppendItem(kDeleteBendPoint, "Delete Bend Point");
      m->AppendItem(kStraightenLink, "Remove All Bend Points");
      m->AppendSeparator();
      m->AppendItem(kDeleteLink, "Delete Link");
      break;
    case 0:
      return CatalogueMenu();
    default:
      return nullptr;  // 5: the panel editor's own
  }
  return m;
}

int CSchematicWnd::ShowContextMenu(int k, int x, int y) {
  std::shared_ptr<Menu> menu = EditorMenu(k);
  if (!menu) return 0;
  m_menuShown = true;
  m_menuPoint[0] = x;
  m_menuPoint[1] = y;
  if (k == 0) {
    // What the insertion rules refuse in the shown module is offered greyed.
    for (Menu::Item& family : menu->Items())
      if (family.sub)
        for (Menu::Item& it : family.sub->Items())
          if (!it.separator && !it.sub && !m_modifier.IsTypeAllowed(int16_t(it.id - kInsertCommand)))
            it.flags |= Menu::kDisabled;
  }
  if (k == 4) {
    m_hoverLink = false;
    const int bend = FindHoveredBendPoint();
    CBendPoints* bp = m_hoveredLink ? m_hoveredLink->GetBendPoints() : nullptr;
    menu->EnableItem(kAddBendPoint, bend < 0);
    menu->EnableItem(kDeleteBendPoint, bend >= 0);
    menu->EnableItem(kStraightenLink, bp && bp->GetCount() > 0);
  }
  int id = 0;
  if (m_trackMenu) id = m_trackMenu(*menu, x, y);
  else if (m_wnd) id = m_wnd->TrackPopupMenu(*menu, x, y);
  if (!id || !menu->FindItem(id) || !menu->IsEnabled(id)) return 0;
  OnCommand(id);
  return id;
}

void CSchematicWnd::OnCommand(int id) {
  switch (id) {
    case kDeleteLink: OnDeleteLinkCommand(); break;
    case kDeleteBendPoint: DeleteBendPoint(); break;
    case kStraightenLink: StraightenLink(); break;
    case kAddBendPoint: AddBendPoint(); break;
    case kDeleteSelection: DeleteSelected(); break;
    case kMakeModule: MakeModuleFromSelection(); break;
    case kMoveIntoModule: EnterOrStep(); break;
    case 32880: case 32881: case 32882: case 32883: PanelCommand(id); break;  // panel item order
    default:
      if (id > kInsertCommand && id < kInsertCommand + 0x8000 && CanEdit()) {
        // The level menu's type, made where the menu was opened.
        float sx = 0, sy = 0;
        m_modifier.ToSchematicPoint(float(m_menuPoint[0]), float(m_menuPoint[1]), &sx, &sy);
        const float L = 255 * m_modifier.GetZoom() - m_modifier.GetZoom();
        sx = std::min(sx, L);
        sy = std::min(sy, L);
        InsertComponentAt(int16_t(id - kInsertCommand), sx, sy);
      }
      break;
  }
}

// ---- Links and bend points

int CSchematicWnd::FindHoveredBendPoint() const {
  CBendPoints* bp = m_hoveredLink ? m_hoveredLink->GetBendPoints() : nullptr;
  if (!bp) return -1;
  const float z = m_modifier.GetZoom();
  float sx = 0, sy = 0;
  m_modifier.ToSchematicPoint(float(m_lastPoint[0]), float(m_lastPoint[1]), &sx, &sy);
  for (int i = 0; i < bp->GetCount(); ++i) {
    const float dx = float(bp->GetX(i)) * z - sx, dy = float(bp->GetY(i)) * z - sy;
    if (std::sqrt(dx * dx + dy * dy) <= z / 2) return i;
  }
  return -1;
}

void CSchematicWnd::DeleteBendPoint() {
  const int i = FindHoveredBendPoint();
  if (i < 0) return;
  const float z = m_modifier.GetZoom();
  std::vector<PixelPoint> before = ActChangeLinkPoints::PointsOf(m_hoveredLink, z), after = before;
  after.erase(after.begin() + i);
  DoAction(new ActChangeLinkPoints(&m_modifier, m_hoveredLink, before, after));
  RepaintAll();
  UpdateNow();
}

void CSchematicWnd::StraightenLink() {
  CBendPoints* bp = m_hoveredLink ? m_hoveredLink->GetBendPoints() : nullptr;
  if (!bp || bp->GetCount() == 0) return;
  const float z = m_modifier.GetZoom();
  DoAction(new ActChangeLinkPoints(&m_modifier, m_hoveredLink, ActChangeLinkPoints::PointsOf(m_hoveredLink, z), {}));
  RepaintAll();
  UpdateNow();
}

void CSchematicWnd::AddBendPoint() {
  CLink* l = m_hoveredLink;
  if (!l || !l->GetStart() || !l->GetEnd()) return;
  const float z = m_modifier.GetZoom();
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  const float gx = std::trunc((float(m_lastPoint[0]) + ox) / z + 0.5f);
  const float gy = std::trunc((float(m_lastPoint[1]) + oy) / z + 0.5f);
  std::vector<PixelPoint> before = ActChangeLinkPoints::PointsOf(l, z), after = before;
  // The new point goes where it lengthens the link's path the least.
  std::vector<std::pair<float, float>> path;
  float x = 0, y = 0;
  CInst* s = l->GetStart()->GetOwner();
  ConnectorGrid(s, s->GetInputCount() + l->GetStart()->GetIndex(), &x, &y);
  path.emplace_back(x, y);
  for (const PixelPoint& p : before) path.emplace_back(p.x / z, p.y / z);
  ConnectorGrid(l->GetEnd()->GetOwner(), l->GetEnd()->GetIndex(), &x, &y);
  path.emplace_back(x, y);
  auto dist = [](std::pair<float, float> a, std::pair<float, float> b) {
    return std::hypot(a.first - b.first, a.second - b.second);
  };
  size_t best = 0;
  float bestCost = 1e30f;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    const float cost = dist(path[i], {gx, gy}) + dist({gx, gy}, path[i + 1]) - dist(path[i], path[i + 1]);
    if (cost < bestCost) {
      bestCost = cost;
      best = i;
    }
  }
  after.insert(after.begin() + long(best), PixelPoint{gx * z, gy * z});
  DoAction(new ActChangeLinkPoints(&m_modifier, l, before, after));
  RepaintAll();
  UpdateNow();
}

// ---- Action buttons

void CSchematicWnd::MakeModuleFromSelection() {
  if (m_modifier.Selection().empty() || !CanEdit()) return;
  DoAction(new ActmakeModule(&m_modifier));
  UpdateNow();
}

void CSchematicWnd::ToggleAutoProperties() {
  // Only where the button is offered: a toggle that changes nothing records no edit.
  if (m_modifier.Selection().size() == 1 && m_modifier.Selection()[0].CanToggleAutoProperties())
    DoAction(new ActToggleAutoGUI(&m_modifier, m_modifier.Selection()[0], true));
  UpdateNow();
}

void CSchematicWnd::ToggleAutoPanel() {
  if (m_modifier.Selection().size() == 1 && m_modifier.Selection()[0].CanToggleAutoGui())
    DoAction(new ActToggleAutoGUI(&m_modifier, m_modifier.Selection()[0], false));
  UpdateNow();
}

void CSchematicWnd::ToggleMinimised() {
  const auto& sel = m_modifier.Selection();
  if (sel.empty() || !sel[0].IsModule() || !sel[0].HasListedItems()) return;
  if (sel.size() == 1 && sel[0].IsPanelProperties()) return;
  UpdateNow();
  sel[0].SetPanelGeometry();
}

void CSchematicWnd::LinkSelected() {
  m_autoLinkProposals = m_modifier.GetLinkSelectedCandidates();
  m_autoLinkCandidates = m_autoLinkProposals;
  m_autoLinkLive = false;
  KillLinkTimer();
  m_autoLinkTicks = 2;
  SetLinkTimer(2, 50);
}

bool CSchematicWnd::RunActionButtonCode(int code) {
  if (code < 0) return false;
  if (m_autoLinkCandidates.empty() && code != 6 && code != 7 && code != 11) {
    m_hoveredButton = -1;
    m_buttonHighlight = Rect();
    m_buttonHighlightShown = false;
  }
  if (!CanEdit() && !(CanEditPanel() && (code == 2 || code == 15))) return false;
  switch (code) {
    case 0: DeleteSelected(); return true;
    case 1:
      UpdateNow();
      if (!m_modifier.Selection().empty()) {
        OpenNameEditor(m_modifier.Selection()[0]);
      }
      return false;
    case 2: EnterOrStep(); return true;
    case 3: MakeModuleFromSelection(); return true;
    case 4: LinkSelected(); return true;
    case 5: {  // "Add to Toolbox": nothing while no toolbox is attached
      int sx = 0, sy = 0;
      qv::GetCursorPos(sx, sy);
      AddSelectionToToolbox(sx, sy);
      return true;
    }
    case 6:
      m_modifier.ToggleSelectionPanelMouse();
      UpdateNow();
      return true;
    case 7:
      m_modifier.ToggleSelectionPanelItemVisible();
      UpdateNow();
      return true;
    case 8: ToggleAutoProperties(); return true;
    case 12: ToggleAutoPanel(); return true;
    case 13: ToggleMinimised(); return true;
    case 9:
    case 10:  // the one selected module as a plug-in, where the host installed an exporter
      if (GetEditorExportHooks().exportPlugin && m_modifier.Selection().size() == 1)
        m_modifier.Selection()[0].ExportAsPlugin();
      return true;
    case 14: ExportSelectedModule(); return true;
    default: return true;  // 11: nothing; 15: partner hosts only
  }
}

bool CSchematicWnd::RunActionButton(int index) { return RunActionButtonCode(m_modifier.GetActionButtonCode(index)); }

// ---- Notifications

bool CSchematicWnd::NotifyEditChange(const CEditChangeNotify& n) { return OnNotify(int(n.id), &n); }

// The pointer in the window's client pixels (the last point seen when there is no window
// or no real display to ask): where an edit ended by a press replays it.
static void CursorClientPoint(CSchematicWnd& w, int* x, int* y) {
  *x = w.m_lastPoint[0];
  *y = w.m_lastPoint[1];
  int cx = 0, cy = 0;
  if (w.Wnd() && !IsHeadlessDisplay() && GetCursorPos(cx, cy)) {
    w.Wnd()->ScreenToClient(&cx, &cy);
    *x = cx;
    *y = cy;
  }
}

static void ReleaseCaptureItem(CSchematicWnd& w) {
  CSynth* s = w.Synth();
  if (!s || !s->m_pCaptureHolder) w.m_captureSet = false;
}

bool CSchematicWnd::OnNotify(int w, const CEditChangeNotify* n) {
  if (w == 999) {
    RepaintAll();
    if (m_wnd) m_wnd->Invalidate();
    return true;
  }
  if (!n || (w != 100 && w != 101)) return false;
  InstRef c(n->component);
  if (w == 100) {
    if (n->oldText != n->newText) DoAction(MakeActChangeEdit(&m_modifier, c, n->oldText, n->newText));
    if (n->nextEdit) {
      ReleaseCaptureItem(*this);
      if (n->nextEdit == 3 || (n->nextEdit == 1 && IsKeyDown(VK_SHIFT))) m_modifier.SelectPreviousEdit(n->component);
      else m_modifier.SelectNextEdit(n->component);
      // Repainted in full once the selection has moved to the next box (a repaint before the
      // move left the old selection drawn).
      RepaintAll();
    } else if (n->replayPress) {
      ReleaseCaptureItem(*this);
      int x = 0, y = 0;
      CursorClientPoint(*this, &x, &y);
      RepaintAll();
      OnLButtonDown(0, x, y);
      m_leftDown = false;
    } else {
      UpdateNow();
    }
    return true;
  }
  RepaintAll();
  if (n->oldText != n->newText) {
    // The GUI lock before the engine lock, in the order every other holder of both takes them
    // (the action's settle takes the GUI lock again).
    GuiLockGuard gui(Synth());
    LockEngine();
    DoAction(MakeActChangeCode(&m_modifier, c, n->oldText, n->newText));
    UnlockEngine();
  }
  if (n->replayPress) {
    ReleaseCaptureItem(*this);
    m_swallowNextPress = true;
    int x = 0, y = 0;
    CursorClientPoint(*this, &x, &y);
    OnLButtonDown(0, x, y);
    m_leftDown = false;
  } else {
    UpdateNow();
  }
  return true;
}

// ---- The name editor

void CSchematicWnd::OnNameEditEnd(const std::string& newName, bool byTab, bool byPress) {
  m_nameEditOpen = false;
  OnLabelEditEnd(m_labelTarget, newName);  // renamed when the text changed
  if (byTab) {
    m_captureSet = false;
    if (IsKeyDown(VK_SHIFT) || m_labelEdit.m_shiftTab) RenamePreviousComponent();
    else RenameNextComponent();
    return;
  }
  m_labelTarget.Clear();
  if (byPress) {
    m_captureSet = false;
    m_labelHover = false;
    UpdateNow();
    int x = 0, y = 0;
    CursorClientPoint(*this, &x, &y);
    OnMouseMove(0, x, y);
    OnLButtonDown(0, x, y);
    m_leftDown = false;
  } else {
    UpdateNow();
  }
}

void CSchematicWnd::RenameNextComponent() {
  m_labelTarget = m_modifier.NextComponent(m_labelTarget.Get());
  UpdateNow();
  if (m_labelTarget) OpenNameEditor(m_labelTarget);
}

void CSchematicWnd::RenamePreviousComponent() {
  m_labelTarget = m_modifier.PreviousComponent(m_labelTarget.Get());
  UpdateNow();
  if (m_labelTarget) OpenNameEditor(m_labelTarget);
}

// ---- Values chosen in dialogs

void CSchematicWnd::SetTextFromFileDialog(const InstRef& c, const std::string& oldText, const std::string& newText, int) {
  DoAction(MakeActFileDialog(&m_modifier, c, oldText, newText));
  UpdateNow();
}

bool CSchematicWnd::SetTextFromFileDialog(CInst* c, const std::string& oldPath, const std::string& newPath) {
  if (!c) return false;
  SetTextFromFileDialog(InstRef(c), oldPath, newPath, 0);
  return true;
}

bool CSchematicWnd::SetColourFromDialog(CInst* c, uint32_t oldValue, uint32_t newValue) {
  if (!c) return false;
  DoAction(new ActColourDialog(&m_modifier, InstRef(c), oldValue, newValue));
  UpdateNow();
  return true;
}
