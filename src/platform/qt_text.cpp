/*
 * Carries text between the code page and Qt by way of UTF-8, unpacks colours byte by byte, and
 * fits fonts by measuring them.
 */
#include "platform/qt_text.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QString>
#include <algorithm>
#include <cmath>

#include "platform/codepage.h"

namespace qv {

QString FromCodePage(const std::string& s) { return QString::fromStdString(CodePageToUtf8(s)); }

std::string ToCodePage(const QString& s) { return Utf8ToCodePage(s.toStdString()); }

QColor ColourFromBgr(uint32_t bgr) { return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF)); }

QFont CellFont(const std::string& face, int h, int style) {
  QFont f(FromCodePage(face));
  // Qt refuses a pixel size of zero or less.
  const int px = std::max(1, h);
  f.setPixelSize(px);
  f.setWeight(style == 1 ? QFont::Bold : QFont::Normal);
  f.setItalic(style == 2);
  const int cell = QFontMetrics(f).height();
  // Scales by wanted over measured height: if 20 measures 24, 20 * 20 / 24 rounds to 17.
  if (cell > 0 && cell != px) f.setPixelSize(std::max(1, int(std::lround(double(px) * px / cell))));
  return f;
}

}  // namespace qv
