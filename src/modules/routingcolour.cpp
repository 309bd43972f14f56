/*
 * Finds a component's line colour by asking its connectors in order and stopping at the first that
 * answers.
 */
#include "modules/routingcolour.h"

#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"

uint32_t RoutingLineColour(CInst* c) {
  int a = 0, r = 0, g = 0, b = 0;
  // Captures by reference, so it packs whatever the successful call has just written.
  auto pack = [&] {
    return (uint32_t(a & 0xFF) << 24) | (uint32_t(r & 0xFF) << 16) | (uint32_t(g & 0xFF) << 8) | uint32_t(b & 0xFF);
  };
  if (c->Output(0) && c->Output(0)->GetPinColour(a, r, g, b)) return pack();
  for (int i = 1; i < c->GetInputCount(); ++i)
    if (c->Input(i) && c->Input(i)->GetPinArea(a, r, g, b)) return pack();
  return 0xC8404040u;
}
