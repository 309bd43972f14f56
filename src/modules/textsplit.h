// The text splitter shared by buses, presets and text components.
#pragma once
#include <string>

#include "core/inst.h"

// Appends the pieces of `text` cut at `separator` to `out`: with trimFirst, trailing white
// space goes first; with lineBreaks (and a separator other than "\r\n"), separator + CR LF
// and then every CR LF count as the separator; the text is trimmed at both ends, an empty
// text adds nothing, and every piece is trimmed (empty pieces kept).
void SplitStringToArray(const std::string& text, CStringArray& out, const std::string& separator, bool trimFirst,
                        bool lineBreaks);
