/*
 * Builds, switches and stores two kinds of hidden panel record for a module. Create makes the
 * wireless components first, since they can fail, then the panel component, joins them with links
 * and registers the panel with the module. SetEnabled takes components and links out of use or
 * brings them back without deleting them, and Suspend does the same while remembering that the
 * panel had been on. Save and Load keep one field order, and the file version decides which fields
 * Load expects.
 */
#include "modules/autopanel.h"

#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "modules/wireless.h"
#include "platform/archive.h"

namespace {

constexpr int kViewType = 7;

CLink* MakeLink(CInstCustom* m, CInstOutput* from, CInstInput* to) {
  // A missing connector gives no link, and the record then holds null, which is why later code
  // tests each link before using it.
  if (!from || !to) return nullptr;
  auto* l = new CLink(m);
  l->SetEnd(to);
  l->SetStart(from);
  return l;
}

// The record's links stay out of the module's link list: the components are not children.
void Reactivate(CInstCustom* m, CLink* l) {
  if (!l) return;
  l->Activate();
  m->Contents().RemoveLink(l);
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Automatic front panel

CModuleAutoGui* CModuleAutoGui::Create(CInstCustom* m) {
  CSynth* s = m->m_pSynth;
  CInst* in = m->CreateChildByType(s, m, kWirelessInType, 0, 0);
  CInst* out = in ? m->CreateChildByType(s, m, kWirelessOutType, 0, 0) : nullptr;
  if (!in || !out) {
    // Only the first component can exist here; deleting it keeps half a pair from staying behind.
    delete in;
    return nullptr;
  }
  auto* r = new CModuleAutoGui();
  r->m_pModule = m;
  r->m_pWirelessIn = in;
  r->m_pWirelessOut = out;
  out->SetInputType(0, kViewType);
  in->SetOutputType(0, kViewType);
  r->m_pGui = new CInstModStart(s, m, SymbolOfType(16), 0, 0, false);
  r->m_pGui->m_mouseMoveDefault = 1;
  r->m_pLinkA = MakeLink(m, in->Output(0), r->m_pGui->Input(0));
  r->m_pLinkB = MakeLink(m, r->m_pGui->Output(0), out->Input(0));
  m->RegisterPanelComponent(r->m_pGui);
  return r;
}

CModuleAutoGui::~CModuleAutoGui() {
  // Links are deactivated while the components they join still exist; the link objects themselves
  // are deleted last.
  for (CLink* l : {m_pLinkA, m_pLinkB})
    if (l) l->Deactivate(false);
  delete m_pGui;
  delete m_pWirelessIn;
  delete m_pWirelessOut;
  delete m_pLinkA;
  delete m_pLinkB;
}

void CModuleAutoGui::SetEnabled(bool b) {
  // Asking for the present state still clears m_suspended: after Suspend, SetEnabled(false)
  // changes nothing else but makes the panel plainly off.
  if (b == m_enabled) {
    m_suspended = false;
    return;
  }
  if (!b) {
    m_pGui->Detach();
    m_pWirelessIn->Detach();
    m_pWirelessOut->Detach();
    for (CLink* l : {m_pLinkA, m_pLinkB})
      if (l) l->Deactivate(true);
  } else {
    // Components come back before the links that join their connectors.
    m_pGui->Reattach();
    m_pWirelessIn->Reattach();
    m_pWirelessOut->Reattach();
    Reactivate(m_pModule, m_pLinkA);
    Reactivate(m_pModule, m_pLinkB);
  }
  m_enabled = b;
  m_suspended = false;
}

void CModuleAutoGui::Suspend() {
  if (!m_enabled) return;
  SetEnabled(false);
  // Set after the call, because SetEnabled clears the flag.
  m_suspended = true;
}

void CModuleAutoGui::Load(qv::CArchive& ar, int v) {
  // A version 60 file holds the panel properties alone, 61 to 100 add the setting, and 101 adds
  // the wireless output.
  m_pGui->LoadProperties(ar, v);
  if (v >= 61) {
    // The setting is the wireless input's order index among the View inputs it serves.
    ar >> m_wirelessSetting;
    if (auto* in = dynamic_cast<CInstWirelessIn*>(m_pWirelessIn)) in->m_order = m_wirelessSetting;
  }
  if (v >= 101) m_pWirelessOut->LoadProperties(ar, v);
}

void CModuleAutoGui::Save(qv::CArchive& ar) {
  m_pGui->SaveProperties(ar);
  // The live order replaces the value kept from loading, which is written unchanged if the cast
  // fails.
  if (auto* in = dynamic_cast<CInstWirelessIn*>(m_pWirelessIn)) m_wirelessSetting = in->m_order;
  ar << m_wirelessSetting;
  m_pWirelessOut->SaveProperties(ar);
}

// ------------------------------------------------------------------------------------------
// Automatic properties panel

CModuleAutoProps* CModuleAutoProps::Create(CInstCustom* m) {
  CSynth* s = m->m_pSynth;
  CInst* out = m->CreateChildByType(s, m, kWirelessOutType, 0, 0);
  if (!out) return nullptr;
  auto* r = new CModuleAutoProps();
  r->m_pModule = m;
  r->m_pWirelessOut = out;
  out->SetCaption("Properties");
  out->SetInputType(0, kViewType);
  r->m_pProps = new CInstModStartProps(s, nullptr, SymbolOfType(400), 0, 0);
  r->m_pProps->SetParent(m);
  r->m_pProps->m_mouseMoveDefault = 1;
  r->m_pLink = MakeLink(m, r->m_pProps->Output(0), out->Input(0));
  m->RegisterPanelComponent(r->m_pProps);
  return r;
}

CModuleAutoProps::~CModuleAutoProps() {
  if (m_pLink) m_pLink->Deactivate(false);
  delete m_pProps;
  delete m_pWirelessOut;
  delete m_pLink;
}

void CModuleAutoProps::SetEnabled(bool b) {
  if (b == m_enabled) {
    m_suspended = false;
    return;
  }
  if (!b) {
    m_pProps->Detach();
    m_pWirelessOut->Detach();
    if (m_pLink) m_pLink->Deactivate(true);
  } else {
    m_pProps->Reattach();
    m_pWirelessOut->Reattach();
    Reactivate(m_pModule, m_pLink);
  }
  m_enabled = b;
  m_suspended = false;
}

void CModuleAutoProps::Suspend() {
  if (!m_enabled) return;
  SetEnabled(false);
  m_suspended = true;
}

void CModuleAutoProps::Load(qv::CArchive& ar, int v) {
  m_pProps->LoadProperties(ar, v);
  // This record has no wireless input, so version 61 adds no field here.
  if (v >= 101) m_pWirelessOut->LoadProperties(ar, v);
}

void CModuleAutoProps::Save(qv::CArchive& ar) {
  m_pProps->SaveProperties(ar);
  m_pWirelessOut->SaveProperties(ar);
}
