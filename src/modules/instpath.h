// The path form of a component's place in a module tree: the list of child indices that
// leads from a root module down to the component, deepest level first. Wireless bindings
// save their targets in it, the editor's component references (InstRef) store references
// in it, and the exported-application header names its preset manager by it.
//
// Index i into a module of n children: 0..n-1 a child; n the automatic front panel's Module
// GUI component, n+1 the automatic properties panel's Module Properties component, n+2 and
// n+3 the front panel's wireless input and output, n+4 the properties panel's wireless
// output (each only while its panel exists and is enabled).
#pragma once
#include <cstdint>
#include <vector>

class CInst;
class CInstCustom;

namespace instpath {

// The auto-panel component k (0..4, in the order above) of a module; null when the module
// is none, the panel is absent or disabled.
CInst* AutoPanelComponent(CInstCustom* module, int k);

// Fills `path` (cleared first) with the indices from `root` down to `component`, deepest
// level first. True when the climb reached `root` (an empty path names the root itself).
// While the root's engine has its export-save switch on, modules left out of exports are
// counted out (a component inside one gives false). Crossing out of a property
// sub-schematic continues at the binding's owner and sets the binding's keep mark.
bool GetPath(CInst* component, CInstCustom* root, std::vector<int32_t>& path);

// The component the path names from `root`; `indices[0]` is the count c, indices[1..c] the
// path as GetPath produced it. Null when a step fails (an index out of range or negative,
// an absent auto-panel component, a step through a component that is no module). c <= 0
// names the root. Property sub-schematics on the way are created on demand and kept.
CInst* ResolvePath(CInstCustom* root, const int32_t* indices);
// The same with the path in a vector (deepest first, no count element).
CInst* ResolvePath(CInstCustom* root, const std::vector<int32_t>& path);

}  // namespace instpath
