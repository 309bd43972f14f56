// Text, colour and font hand-over between the platform layer's code-page strings and Qt, for
// the Qt adapters of src/platform only. It declares Qt types without including Qt.
//
//   FromCodePage(s) / ToCodePage(q)   the program's code page to Qt text and back
//   ColourFromBgr(bgr)                a Windows COLORREF (0x00BBGGRR) as a Qt colour
//   CellFont(face, h, style)          a font whose cell (ascent + descent) is h pixels;
//                                     style 1 bold, 2 italic
#pragma once
#include <cstdint>
#include <string>

class QColor;
class QFont;
class QString;

namespace qv {

QString FromCodePage(const std::string& s);
std::string ToCodePage(const QString& s);
QColor ColourFromBgr(uint32_t bgr);
QFont CellFont(const std::string& face, int h, int style);

}  // namespace qv
