// Fonts and string formats.
//
// FontFamily names a family; the Windows families the schematics ask for ("Arial",
// "Arial Black", "Tahoma", "Verdana", "Courier New", "Times New Roman", "Marlett", ...)
// resolve to installed metric-compatible faces (Liberation, DejaVu) through fontconfig, and
// "Marlett" symbol letters become equivalent Unicode symbols. Font: family, float em size,
// unit (world, pixel, point, ...; points at 96 dpi), style bits bold 1, italic 2,
// underline 4, strikeout 8. StringFormat: flags (right-to-left, vertical, no-wrap, line
// limit, no-clip), alignment and line alignment near/centre/far, trimming with ellipsis.
// Text is measured and drawn with a padding of a sixth of the em height left and right,
// except with the typographic format.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/draw/types.h"

namespace qv {

class Graphics;

class FontFamily {
 public:
  FontFamily();  // no family: not available
  explicit FontFamily(const std::string& name);
  FontFamily* Clone() const { return new FontFamily(*this); }
  static const FontFamily* GenericSansSerif();
  static const FontFamily* GenericSerif();
  static const FontFamily* GenericMonospace();

  // The name asked for (not the substitute).
  Status GetFamilyName(std::string* name) const { *name = m_name; return Ok; }
  const std::string& Name() const { return m_name; }
  // The installed family that draws it.
  const std::string& ResolvedName() const { return m_resolved; }
  // Symbol letters are mapped to Unicode symbols (Marlett-style families).
  bool IsSymbolFamily() const { return m_symbol; }
  bool IsAvailable() const { return m_status == Ok; }
  bool IsStyleAvailable(INT style) const { (void)style; return IsAvailable(); }
  // Design metrics, in font units of an em of GetEmHeight units.
  UINT GetEmHeight(INT style = FontStyleRegular) const;
  UINT GetCellAscent(INT style = FontStyleRegular) const;
  UINT GetCellDescent(INT style = FontStyleRegular) const;
  UINT GetLineSpacing(INT style = FontStyleRegular) const;
  Status GetLastStatus() const { return m_status; }

 private:
  std::string m_name, m_resolved;
  bool m_symbol = false;
  bool m_heavy = false;  // "Black" families: drawn at the heaviest weight
  Status m_status = FontFamilyNotFound;
  friend class Font;
};

// Installed family names, sorted, including the Windows names that resolve to installed
// faces.
class InstalledFontCollection {
 public:
  INT GetFamilyCount() const;
  Status GetFamilies(INT numSought, FontFamily* families, INT* numFound) const;
  std::vector<std::string> FamilyNames() const;
};

// Resolution of a family name to the installed family that draws it ("" when none).
std::string ResolveFontFamily(const std::string& name);

class Font {
 public:
  Font(const FontFamily* family, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint);
  Font(const std::string& familyName, REAL emSize, INT style = FontStyleRegular,
       Unit unit = UnitPoint);
  Font(const Font& o);
  Font& operator=(const Font& o);
  ~Font();
  Font* Clone() const { return new Font(*this); }
  // A pixel font whose cell (ascent + descent) is cellHeight pixels, as a positive height of
  // the Windows logical-font record asks (a negative one is the em height: use the
  // constructor with UnitPixel).
  static Font FromCellHeight(const std::string& familyName, REAL cellHeight, INT style = FontStyleRegular);

  Status GetFamily(FontFamily* family) const { *family = m_family; return Ok; }
  const FontFamily& Family() const { return m_family; }
  REAL GetSize() const { return m_size; }
  INT GetStyle() const { return m_style; }
  Unit GetUnit() const { return m_unit; }
  bool IsAvailable() const { return m_family.IsAvailable(); }
  // Line spacing in the unit of the graphics' page (world units of a pixel page); with a
  // dpi, in pixels at that resolution.
  REAL GetHeight(const Graphics* g) const;
  REAL GetHeight(REAL dpi) const;
  // Em size in pixels at 96 dpi (world units for UnitWorld/UnitPixel).
  REAL EmPixels() const;
  // InvalidParameter for a size that is not a positive number; FontFamilyNotFound when the
  // family is not installed (such a font still draws, with the closest installed face).
  Status GetLastStatus() const;

  struct Impl;
  Impl* impl() const { return m_impl.get(); }

 private:
  FontFamily m_family;
  REAL m_size;
  INT m_style;
  Unit m_unit;
  std::unique_ptr<Impl> m_impl;
};

class StringFormat {
 public:
  explicit StringFormat(INT flags = 0, int language = 0);
  explicit StringFormat(const StringFormat* other) : StringFormat(other ? *other : StringFormat()) {}
  StringFormat* Clone() const { return new StringFormat(*this); }
  // Default: near alignment, wrapping, character trimming, 1/6 em padding.
  static const StringFormat* GenericDefault();
  // Typographic: no padding, no wrap limit fitting, no clip, line limit, no trimming.
  static const StringFormat* GenericTypographic();

  Status SetFormatFlags(INT flags) { m_flags = flags; return Ok; }
  INT GetFormatFlags() const { return m_flags; }
  Status SetAlignment(StringAlignment a) { m_align = a; return Ok; }
  StringAlignment GetAlignment() const { return m_align; }
  Status SetLineAlignment(StringAlignment a) { m_lineAlign = a; return Ok; }
  StringAlignment GetLineAlignment() const { return m_lineAlign; }
  Status SetTrimming(StringTrimming t) { m_trimming = t; return Ok; }
  StringTrimming GetTrimming() const { return m_trimming; }
  Status SetHotkeyPrefix(HotkeyPrefix p) { m_hotkey = p; return Ok; }
  HotkeyPrefix GetHotkeyPrefix() const { return m_hotkey; }
  Status SetTabStops(REAL first, INT count, const REAL* stops);
  bool IsTypographic() const { return m_typographic; }
  const std::vector<REAL>& TabStops() const { return m_tabs; }
  REAL TabOffset() const { return m_tabFirst; }
  Status GetLastStatus() const { return Ok; }

 private:
  INT m_flags;
  StringAlignment m_align = StringAlignmentNear;
  StringAlignment m_lineAlign = StringAlignmentNear;
  StringTrimming m_trimming = StringTrimmingCharacter;
  HotkeyPrefix m_hotkey = HotkeyPrefixNone;
  bool m_typographic = false;
  REAL m_tabFirst = 0;
  std::vector<REAL> m_tabs;
};

}  // namespace qv
