// The double-precision stream base: double connectors as generic streams, 32-byte double
// outputs, and the double pin shapes drawn over the ordinary pins.
#include <cmath>
#include <string>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "catalogue/symbol.h"
#include "compiler/code.h"
#include "compiler/var.h"
#include "core/drawhelpers.h"
#include "core/dynbase.h"
#include "core/inst_input.h"
#include "core/inst_output.h"

namespace {

// The pin takes the data type, connector symbol and accepted types of the catalogue's
// Stream pin; its place, label and help stay. The pin is the catalogue symbol's own, so
// every instance of the type (and the catalogue entry) then shows a Stream connector.
void MakeStreamPin(CSymbPin* pin, const CSymbPin* streamTemplate) {
  if (!pin) return;
  pin->m_dataType = ConnType::Stream;
  if (streamTemplate) {
    pin->m_pConnSymbol = streamTemplate->m_pConnSymbol;
    pin->m_acceptedTypes = streamTemplate->m_acceptedTypes;
  }
}

}  // namespace

CInstDynBase2Double::CInstDynBase2Double(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y,
                                         int doubleSides)
    : CInstDynBase2(context, parent, symbol, x, y), m_doubleSides(static_cast<uint8_t>(doubleSides)) {
  for (CInstOutput* out : m_outputs)
    if (out && out->GetType() == ConnType::StreamDouble) MakeStreamPin(out->GetPin(), GetOutputPinTemplate(ConnType::Stream));
  for (CInstInput* in : m_inputs)
    if (in && in->GetType() == ConnType::StreamDouble) MakeStreamPin(in->GetPin(), GetInputPinTemplate(ConnType::Stream));
}

int CInstDynBase2Double::DoubleTypeFor(int type) {
  switch (type) {
    case ConnType::Stream: return ConnType::StreamDouble;
    case ConnType::Poly: return ConnType::PolyDouble;
    case ConnType::Mono: return ConnType::MonoDouble;
    case ConnType::Mono4: return ConnType::Mono4Double;
    default: return 0;
  }
}

void CInstDynBase2Double::R2L_AllocateOffsets(int passId, int* pNextOffset, int out) {
  if (!(m_doubleSides & 2)) {
    const bool first = m_allocGuard != passId;
    CInstDynBase2::R2L_AllocateOffsets(passId, pNextOffset, out);
    // A double input fed by a float stream reads 32 bytes of a 16-byte slot: keep the read
    // inside the data block.
    if (first && pNextOffset && (m_doubleSides & 1)) *pNextOffset += 16;
    return;
  }
  if (m_allocGuard == passId || !pNextOffset) return;
  m_allocGuard = passId;
  m_outOffsets.clear();
  for (int i = 0; i < GetOutputCount(); ++i) {
    if (m_pCode) m_pCode->SetVarAddress("out" + std::to_string(i), *pNextOffset);
    m_outOffsets.push_back(*pNextOffset);
    *pNextOffset += 32;
  }
  for (CInstInput* in : m_inputs) in->AllocateOffsets(passId, pNextOffset);
  if (m_pCode) {
    for (auto& v : m_pCode->Vars()) {
      const std::string& n = v->GetName();
      if (n.compare(0, 2, "in") == 0 || n.compare(0, 3, "out") == 0) continue;
      m_pCode->SetVarAddress(n, *pNextOffset);
      *pNextOffset += v->GetDataSize();
    }
  }
  for (int i = 0; i < GetInputCount(); ++i)
    if (m_pCode) m_pCode->SetVarAddress("in" + std::to_string(i), m_inputs[size_t(i)]->GetOffset());
  if (m_doubleSides & 1) *pNextOffset += 16;
  if (m_pCode) m_pCode->PatchTableReferences();
}

void CInstDynBase2Double::DrawAt(qv::Graphics* g, float zoom, float x, float y, float px, float py) {
  CSymbol* symbol = GetSymbol();
  if (!symbol || !g) return;
  symbol->DrawShadow(*g, zoom, static_cast<int>(x), static_cast<int>(y));
  DrawPinShadows(g, zoom, x, y);
  symbol->Draw(*g, zoom, static_cast<int>(x), static_cast<int>(y), m_caption);
  // A double side shows the double shape of the connector's present type (nothing for a
  // type without one); the other side its ordinary pin.
  for (CInstOutput* o : m_outputs) {
    if (!o) continue;
    if (m_doubleSides & 2) {
      if (const CSymbOutput* t = GetOutputPinTemplate(DoubleTypeFor(o->GetType())))
        t->Draw(*g, zoom, x + o->m_xOffset, y + o->m_yOffset);
    } else {
      o->DrawPin(g, zoom, x, y);
    }
  }
  for (CInstInput* i : m_inputs) {
    if (!i) continue;
    if (m_doubleSides & 1) {
      if (const CSymbInput* t = GetInputPinTemplate(DoubleTypeFor(i->GetType())))
        t->Draw(*g, zoom, x + i->m_xOffset, y + i->m_yOffset);
    } else {
      i->DrawPin(g, zoom, x, y);
    }
  }
  DrawLabelTag(g, 0x80FFFFFFu, m_caption, px, py - 1.5f * zoom, 1.1f * zoom,
               static_cast<float>(std::trunc(symbol->GetAreaWidth() * zoom)));
}

void CInstDynBase2Double::Draw(qv::Graphics* g, float zoom, CInst* /*carrier*/, const float* /*clip*/) {
  DrawAt(g, zoom, m_x, m_y, m_x * zoom, m_y * zoom);
}

void CInstDynBase2Double::DrawOverlay(qv::Graphics* g, float px, float py, float zoom) {
  if (zoom == 0.0f) return;
  DrawAt(g, zoom, px / zoom, py / zoom, px, py);
}
