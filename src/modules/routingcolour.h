// The colour of the routing line the stream selectors (Selector, smooth selector, modulation
// matrix) draw inside their box: output 0's pin colour,
// else the first data input's (inputs 1 on), else 0xC8404040.
#pragma once
#include <cstdint>

class CInst;

uint32_t RoutingLineColour(CInst* component);
