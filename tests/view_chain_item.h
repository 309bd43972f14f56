// A test component on a panel's View chain: one View input (index 0); what it draws or hits
// is the deriving test's.
#pragma once
#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/inst_input.h"
#include "modules/instcustom.h"

class ViewChainItem : public CInst {
 public:
  explicit ViewChainItem(CInstCustom* parent) : CInst(nullptr, parent, nullptr, 0, 0) {
    auto* in = new CInstInput(this, 0, 1);
    in->SetPin(GetInputPinTemplate(ConnType::View));
    in->SetIndex(0);
    m_inputs.push_back(in);
  }
};
