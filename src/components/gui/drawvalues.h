// Values of drawing: pen, font and string format, areas built, split, held, joined and
// converted, the size and area of a View, and the installed font list.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/inst.h"

namespace qv {
// Only declared here, so this header can hold and pass these types by pointer alone. A source file
// that creates, deletes or calls into one must include its full definition first.
class Pen;
class Font;
class StringFormat;
}  // namespace qv

// Parsers of the style texts (upper-cased words or a leading number).
int ParsePenDashStyle(const std::string& text);
int ParseFontStyle(const std::string& text);
int ParseStringFormatFlags(const std::string& text);
int ParseHorizontalAlignment(const std::string& text);
int ParseVerticalAlignment(const std::string& text);
// The family a Font component draws with: the request when installed, else the first
// installed entry of the comma or line separated alternatives, else "Arial".
std::string ResolveFontRequest(const std::string& request, const std::string& alternatives);

// Hands out a Pen by raw pointer. There is one m_pPen slot, so at most one pen is held at a time,
// not one for each zoom asked for.
class CInstPen : public CInst {
 public:
  using CInst::CInst;
  ~CInstPen() override;
  qv::Pen* R2L_GetPen(int changeId, float zoom, int out) override;
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "Pen"; }
  std::string GetHelpText() override;
  // Starts null, so code that reads the field directly, rather than through R2L_GetPen, has to
  // allow for no pen being there.
  qv::Pen* m_pPen = nullptr;
};

class CInstFont : public CInst {
 public:
  using CInst::CInst;
  ~CInstFont() override;
  // Takes the zoom as part of the request, as the pen's getter does; the string format's getter
  // has no such argument.
  qv::Font* R2L_GetFont(int changeId, float zoom, int out) override;
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "Font"; }
  std::string GetHelpText() override;
  qv::Font* m_pFont = nullptr;
  // Starts as the same family name that ResolveFontRequest falls back to when neither the request
  // nor an alternative is installed.
  std::string m_family = "Arial";
};

class CInstStringFormat : public CInst {
 public:
  using CInst::CInst;
  ~CInstStringFormat() override;
  qv::StringFormat* R2L_GetStringFormat(int changeId, int out) override;
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "StringFormat"; }
  std::string GetHelpText() override;
  qv::StringFormat* m_pFormat = nullptr;
};

class CInstFloatToArea : public CInst {
 public:
  using CInst::CInst;
  float* R2L_GetArea(int changeId, int out) override;
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "Float to Area"; }
  std::string GetHelpText() override { return "Creates an Area from an x, y, width and height"; }
  // Four floats in the order x, y, width, height. Until something is stored it is an area of no
  // size at the origin.
  float m_area[4] = {0, 0, 0, 0};
};

class CInstAreaToFloat : public CInst {
 public:
  using CInst::CInst;
  float R2L_GetFloat(int changeId, int out) override;
  // The same split values are offered as Int as well as Float, so a change to how the area is
  // sampled has to suit both getters.
  int32_t R2L_GetInt(int changeId, int out) override;
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "Area To Float"; }
  std::string GetHelpText() override { return "Splits an Area into x, y, width and height"; }
  void Sample(int changeId);
  float m_area[4] = {0, 0, 0, 0};
};

class CInstTSwitchArea : public CInst {
 public:
  using CInst::CInst;
  // Reads no input: a pull between triggers gets the area held in m_area, which is all zeros
  // before the first sample. The pointer leads to the member itself, so a caller that keeps it
  // sees later samples and must not use it after the component is gone.
  float* R2L_GetArea(int changeId, int out) override { return m_area; }
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "Area Sample and Hold"; }
  std::string GetHelpText() override {
    return "When a trigger is received, this component takes a sample from the first input and holds it until the "
           "next trigger is received";
  }
  // True for input 1 alone. Input 0, which the help text names as the sampled one, answers false,
  // so a new link there does not ask for a trigger.
  bool WantsLinkChangeTrigger(int in) override { return in == 1; }
  float m_area[4] = {0, 0, 0, 0};
};

class CInstAreaAdd : public CInst {
 public:
  using CInst::CInst;
  float* R2L_GetArea(int changeId, int out) override;
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "Area Union"; }
  std::string GetHelpText() override {
    return "Calculates the smallest rectangular area that encloses the two input rectangular areas";
  }
  float m_area[4] = {0, 0, 0, 0};
  int32_t m_lastId = -1;
};

// Pixel <-> grid converters (fixed 8 pixels per grid square, whatever the zoom).
class CInstUnitConvert : public CInst {
 public:
  // The two flags pick one of four converters, and each subclass below fixes its own pair. A new
  // subclass must pass both correctly, because the conversion is declared only in this base.
  CInstUnitConvert(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y, bool toGrid, bool area);
  float R2L_GetFloat(int changeId, int out) override;
  float* R2L_GetArea(int changeId, int out) override;
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetHelpText() override;
  // True for pixels to grid squares, false for the reverse. At 8 pixels a square, 20 pixels are
  // 2.5 squares and 3 squares are 24 pixels.
  bool m_toGrid;
  // Tells the converters of a whole Area from those of a single Float; m_area is storage for the
  // former.
  bool m_isArea;
  float m_area[4] = {0, 0, 0, 0};
  int32_t m_lastId = -2;
};
class CInstPixelToGrid : public CInstUnitConvert {
 public:
  CInstPixelToGrid(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y)
      : CInstUnitConvert(s, p, sym, x, y, true, false) {}
  // The area version returns the same text, so the type name cannot tell the two apart. The grid
  // to pixel pair shares one name in the same way.
  std::string GetTypeName() override { return "Pixel to Grid"; }
};
class CInstPixelToGridArea : public CInstUnitConvert {
 public:
  CInstPixelToGridArea(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y)
      : CInstUnitConvert(s, p, sym, x, y, true, true) {}
  std::string GetTypeName() override { return "Pixel to Grid"; }
};
class CInstGridToPixel : public CInstUnitConvert {
 public:
  CInstGridToPixel(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y)
      : CInstUnitConvert(s, p, sym, x, y, false, false) {}
  std::string GetTypeName() override { return "Grid to Pixel"; }
};
class CInstGridToPixelArea : public CInstUnitConvert {
 public:
  CInstGridToPixelArea(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y)
      : CInstUnitConvert(s, p, sym, x, y, false, true) {}
  std::string GetTypeName() override { return "Grid to Pixel"; }
};

// Declares no field for the size, unlike CInstViewArea, so there is no stored copy in this class
// to keep up to date.
class CInstViewSize : public CInst {
 public:
  using CInst::CInst;
  float R2L_GetFloat(int changeId, int out) override;
  void L2R_ViewAreaChanged(QvWord arg, int in) override;
  std::string GetTypeName() override { return "View Size"; }
  std::string GetHelpText() override { return "Returns the width and height of the input View"; }
};

class CInstViewArea : public CInst {
 public:
  using CInst::CInst;
  float* R2L_GetArea(int changeId, int out) override;
  // Overridden in place of L2R_TriggerId, so a change of the view reaches this class by its own
  // call and not as an ordinary trigger.
  void L2R_ViewAreaChanged(QvWord arg, int in) override;
  std::string GetTypeName() override { return "View Area"; }
  std::string GetHelpText() override { return "Returns the area of the input View"; }
  // R2L_GetArea returns a pointer, so the four floats need a home that outlives the call.
  float m_area[4] = {0, 0, 0, 0};
};

class CInstSystemFonts : public CInst {
 public:
  CInstSystemFonts(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y);
  // Gives the address of the member list, not a copy. A caller that keeps the pointer sees every
  // later change to m_fonts.
  CStringArray* R2L_GetStringArray(int changeId, int out) override { return &m_fonts; }
  std::string R2L_GetString(int changeId, int out, void* extra = nullptr) override;
  // Counts the list as it stands, whatever the output or change id. Neither this nor the array
  // getter calls Refresh, so both are only as fresh as the last fill.
  int32_t R2L_GetInt(int changeId, int out) override { return static_cast<int32_t>(m_fonts.size()); }
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "System Fonts"; }
  std::string GetHelpText() override { return "Provides information about the fonts installed on the system"; }
  void Refresh();
  CStringArray m_fonts;
};
