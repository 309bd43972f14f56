// The schematic window's edit commands that are not gestures: deleting the hovered link and
// exporting the selected module.
#include <algorithm>

#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "editor/actions.h"
#include "editor/schematicwnd.h"
#include "modules/instcustom.h"
#include "platform/window.h"

namespace {

// True when the link is still one of the shown module's links (hover links are there).
bool IsLiveLink(CInstCustom* shown, CLink* link) {
  if (!link || !shown) return false;
  const auto& links = shown->Contents().m_links;
  if (std::find(links.begin(), links.end(), link) == links.end()) return false;
  return link->GetStart() && link->GetEnd() && link->GetStart()->GetOwner() && link->GetEnd()->GetOwner();
}

}  // namespace

void CSchematicWnd::DeleteHoveredLink() {
  CLink* link = IsLiveLink(m_modifier.GetCurrentModule().AsModule(), m_hoveredLink) ? m_hoveredLink : nullptr;
  m_hoveredLink = nullptr;
  m_hoverLink = false;
  InstRef start, end;
  int outputNumber = -1, inputIndex = -1;
  if (link) {
    LinkEndRefs(link, &start, &end);
    outputNumber = start.GetInputCount() + link->GetStart()->GetIndex();
    inputIndex = link->GetEnd()->GetIndex();
  }
  RepaintAll();
  if (m_wnd) m_wnd->Invalidate();
  if (start && end) DoAction(new ActDeleteLink(&m_modifier, start, outputNumber, end, inputIndex));
}

void CSchematicWnd::OnDeleteLinkCommand() {
  DeleteHoveredLink();
  m_screenBuffer.Release();
  m_levelBuffer.Release();
  if (m_wnd) m_wnd->Invalidate();
  UpdateNow();
}

void CSchematicWnd::ExportSelectedModule() {
  const std::vector<InstRef>& sel = m_modifier.Selection();
  if (sel.size() != 1 || !sel[0].IsModule()) return;
  sel[0].ExportAsProgram();
}
