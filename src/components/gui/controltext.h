// What the ready-made controls over a view share: the text they draw in their area, the
// font, colours and window rectangle of their native windows, and the window they open in.
#pragma once
#include <cstdint>
#include <string>

#include "core/drawbase.h"

class IEngineView;

namespace guicontrols {

// ARGB to the 0x00BBGGRR form of the native windows.
inline uint32_t ToBgr(uint32_t argb) { return ((argb >> 16) & 0xFFu) | (argb & 0xFF00u) | ((argb & 0xFFu) << 16); }

// The family and style of the Font of input `in` ("Arial" and 0 without one).
void FontOfInput(CInst* c, int in, int changeId, std::string& family, int& style);
// The Colour of input `in` in the 0x00BBGGRR form, `fallback` without one.
uint32_t BgrOfInput(CInst* c, int in, int changeId, uint32_t fallback);
// Draws `text` in the Area of input 1 as the list and edit controls do: font from input 2
// (only its family and style) at the area's height less half a grid square, colour from
// input 3, near and vertically centred.
void DrawAreaText(CInst* c, int changeId, qv::Graphics* g, float ox, float oy, float zoom, const std::string& text);
// The Area of input 1 mapped to window pixels through the view chain of input 0.
bool MapInputArea(CInst* c, int changeId, float& x, float& y, float& w, float& h);
// Asks the view chain of input 0 to redraw the Area of input 1 (after the shown text changed).
void RedrawInputArea(CInst* c, int changeId);
// The platform window native child windows of the engine open in (the alternative panel
// window first), 0 when there is none.
uintptr_t ChildWindowOf(CSynth* s);
// The window a panel's pop-ups stand over: the open Custom Dialog's, else the view window.
IEngineView* PanelViewOf(CSynth* s);

}  // namespace guicontrols
