// Symbols and pins: the type descriptor and drawn picture of one component type (CSymbol),
// its pins (CSymbInput, CSymbOutput), the drawing elements (CSymbElement family), the
// connector-type symbols (CSymbolConnector) and the four-float record CQFloat.
// Geometry is in grid squares relative to the symbol's origin; colours are alpha, red,
// green, blue (0-255).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {
class Graphics;
class GraphicsPath;
}

class CSymbolLibrary;
class CSymbolConnector;
class CSymbol;
class CSymbPlacement;

// Four 32-bit floats: a colour (alpha, red, green, blue) or a rectangle (x, y, width, height).
class CQFloat {
 public:
  CQFloat() = default;
  CQFloat(float a, float b, float c, float d) : m_f{a, b, c, d} {}
  float operator[](int i) const { return m_f[i]; }
  float& operator[](int i) { return m_f[i]; }
  float m_f[4] = {0, 0, 0, 0};
};

// An element colour: four integers alpha, red, green, blue.
struct SymbColour {
  int a = 0, r = 0, g = 0, b = 0;
  SymbColour() = default;
  SymbColour(int a_, int r_, int g_, int b_) : a(a_), r(r_), g(g_), b(b_) {}
  // From a CQFloat colour, each float truncated toward zero.
  explicit SymbColour(const CQFloat& q)
      : a(static_cast<int>(q[0])), r(static_cast<int>(q[1])), g(static_cast<int>(q[2])),
        b(static_cast<int>(q[3])) {}
  bool operator==(const SymbColour&) const = default;
  uint32_t ToArgb() const;  // 0xAARRGGBB, each component clamped to 0..255
  uint32_t ToArgbLowBytes() const;  // 0xAARRGGBB from the low byte of each component
};

// A rectangle with a name, looked up by components (the value boxes' "editArea").
class CNamedArea {
 public:
  int m_x = 0, m_y = 0, m_width = 0, m_height = 0;
  float m_value = 0;
  std::string m_name;
};

// Rectangle in grid squares (or surface units for scaled drawing).
struct SymbRect {
  double x = 0, y = 0, w = 0, h = 0;
};

// Base of the symbol drawing elements.
//   Draw:       the element at zoom x (origin + its position), origin in grid squares.
//   DrawScaled: the element at scale x its position + origin, origin in surface units.
//   DrawShadow: the element's shape in grey shifted right and down by 0.4 grid squares
//               (elements without a shadow draw nothing).
class CSymbElement {
 public:
  enum Kind { kArc, kEllipse, kFillEllipse, kFillRect, kLine, kRoundRect, kText };
  virtual ~CSymbElement() = default;
  virtual Kind GetKind() const = 0;
  virtual void Draw(qv::Graphics& g, float zoom, float x, float y) const = 0;
  virtual void DrawScaled(qv::Graphics& g, double scale, double ox, double oy) const = 0;
  virtual void DrawShadow(qv::Graphics& g, float zoom, float x, float y) const = 0;
  // The area the element covers, in its own coordinates (pen widths included).
  virtual SymbRect GetBounds() const = 0;
  virtual bool HasShadow() const { return false; }
  // Further placements: the path forms add the element's outline to a path (lines, arcs and
  // ellipse outlines only); DrawAtPixels places it at a pixel offset; DrawBlended draws at a
  // grid offset with a blend factor (ellipses); DrawWithCaption is Draw at whole grid squares.
  virtual void AddToPath(qv::GraphicsPath&, float /*zoom*/, int /*x*/, int /*y*/) const {}
  virtual void AddToPathScaled(qv::GraphicsPath&, double, double, double) const {}
  virtual void DrawAtPixels(qv::Graphics&, float /*zoom*/, int /*px*/, int /*py*/) const {}
  virtual void DrawAtPixelsEx(qv::Graphics&, float, int /*ignored*/, int, int) const {}
  virtual void DrawBlended(qv::Graphics&, float, int, int, double /*factor*/) const {}
  void DrawWithCaption(qv::Graphics& g, float zoom, int x, int y, std::string /*caption*/) const {
    Draw(g, zoom, static_cast<float>(x), static_cast<float>(y));
  }
  // Extent in whole grid squares (truncated); elements without one answer 1000, 1000,
  // -1000, -1000.
  virtual int GetLeft() const { return 1000; }
  virtual int GetTop() const { return 1000; }
  virtual int GetRight() const { return -1000; }
  virtual int GetBottom() const { return -1000; }
  // Offset of the shadow, in grid squares.
  static constexpr double kShadowOffset = 0.4;
};

// The shared part of the boxed elements: x, y, width, height.
#define QV_SYMB_BOX_BOUNDS                                               \
  int GetLeft() const override { return static_cast<int>(m_x); }        \
  int GetTop() const override { return static_cast<int>(m_y); }         \
  int GetRight() const override { return static_cast<int>(m_x + m_width); } \
  int GetBottom() const override { return static_cast<int>(m_y + m_height); }

// An arc of the ellipse inscribed in (x, y, width, height); no shadow. Angles in degrees,
// clockwise from +x.
class CSymbArc : public CSymbElement {
 public:
  CSymbArc(double startAngle, double sweepAngle, double x, double y, double w, double h,
           double penWidth, SymbColour c)
      : m_startAngle(startAngle), m_sweepAngle(sweepAngle), m_x(x), m_y(y), m_width(w),
        m_height(h), m_penWidth(penWidth), m_colour(c) {}
  Kind GetKind() const override { return kArc; }
  void Draw(qv::Graphics& g, float zoom, float x, float y) const override;
  void DrawScaled(qv::Graphics& g, double scale, double ox, double oy) const override;
  void DrawShadow(qv::Graphics&, float, float, float) const override {}
  void DrawAtPixels(qv::Graphics& g, float zoom, int px, int py) const override;
  void AddToPath(qv::GraphicsPath& p, float zoom, int x, int y) const override;
  void AddToPathScaled(qv::GraphicsPath& p, double scale, double ox, double oy) const override;
  SymbRect GetBounds() const override;
  QV_SYMB_BOX_BOUNDS
  double m_startAngle, m_sweepAngle, m_x, m_y, m_width, m_height, m_penWidth;
  SymbColour m_colour;
};

// An ellipse outline (the ring of connector symbols).
class CSymbEllipse : public CSymbElement {
 public:
  CSymbEllipse(double x, double y, double w, double h, double penWidth, SymbColour c,
               uint8_t flag1, uint8_t flag2, std::string dashStyle)
      : m_x(x), m_y(y), m_width(w), m_height(h), m_penWidth(penWidth), m_colour(c),
        m_flag1(flag1), m_flag2(flag2), m_dashStyle(std::move(dashStyle)) {}
  Kind GetKind() const override { return kEllipse; }
  // Draw applies the dash style ("solid", "dash", "dot", "dashdot", "dashdotdot", compared
  // exactly; anything else solid); the other operations draw solid.
  void Draw(qv::Graphics& g, float zoom, float x, float y) const override;
  void DrawScaled(qv::Graphics& g, double scale, double ox, double oy) const override;
  void DrawShadow(qv::Graphics& g, float zoom, float x, float y) const override;
  void DrawAtPixels(qv::Graphics& g, float zoom, int px, int py) const override;
  void DrawBlended(qv::Graphics& g, float zoom, int x, int y, double factor) const override;
  void AddToPath(qv::GraphicsPath& p, float zoom, int x, int y) const override;
  SymbRect GetBounds() const override;
  bool HasShadow() const override { return true; }
  QV_SYMB_BOX_BOUNDS
  double m_x, m_y, m_width, m_height, m_penWidth;
  SymbColour m_colour;
  uint8_t m_flag1, m_flag2;
  std::string m_dashStyle;
  // Colours of DrawBlended (nothing sets them; both start as the element's colour).
  SymbColour m_blendStart = m_colour, m_blendEnd = m_colour;
};

// The filled elements: an ellipse or a rectangle filling (x, y, width, height). Both draw
// alike, the ellipse with its shape rounded.
class CSymbFilledBox : public CSymbElement {
 public:
  CSymbFilledBox(double x, double y, double w, double h, SymbColour c, int flag)
      : m_x(x), m_y(y), m_width(w), m_height(h), m_colour(c), m_flag(flag) {}
  void Draw(qv::Graphics& g, float zoom, float x, float y) const override;
  void DrawScaled(qv::Graphics& g, double scale, double ox, double oy) const override;
  void DrawShadow(qv::Graphics& g, float zoom, float x, float y) const override;
  SymbRect GetBounds() const override { return {m_x, m_y, m_width, m_height}; }
  bool HasShadow() const override { return true; }
  QV_SYMB_BOX_BOUNDS
  double m_x, m_y, m_width, m_height;
  SymbColour m_colour;
  int m_flag;
};

// A filled ellipse.
class CSymbFillEllipse : public CSymbFilledBox {
 public:
  using CSymbFilledBox::CSymbFilledBox;
  Kind GetKind() const override { return kFillEllipse; }
  void DrawBlended(qv::Graphics& g, float zoom, int x, int y, double factor) const override;
};

// A filled rectangle.
class CSymbFillRect : public CSymbFilledBox {
 public:
  using CSymbFilledBox::CSymbFilledBox;
  Kind GetKind() const override { return kFillRect; }
  void DrawAtPixels(qv::Graphics& g, float zoom, int px, int py) const override;
  void DrawAtPixelsEx(qv::Graphics& g, float zoom, int, int px, int py) const override {
    DrawAtPixels(g, zoom, px, py);
  }
};

// A straight line from (x, y) to (x + dx, y + dy) with round caps; no shadow.
class CSymbLine : public CSymbElement {
 public:
  CSymbLine(double x, double y, double dx, double dy, double penWidth, SymbColour c)
      : m_x(x), m_y(y), m_dx(dx), m_dy(dy), m_penWidth(penWidth), m_colour(c) {}
  Kind GetKind() const override { return kLine; }
  void Draw(qv::Graphics& g, float zoom, float x, float y) const override;
  void DrawScaled(qv::Graphics& g, double scale, double ox, double oy) const override;
  void DrawShadow(qv::Graphics&, float, float, float) const override {}
  void DrawAtPixels(qv::Graphics& g, float zoom, int px, int py) const override;
  void AddToPath(qv::GraphicsPath& p, float zoom, int x, int y) const override;
  SymbRect GetBounds() const override;
  int GetLeft() const override { return static_cast<int>(m_x); }
  int GetTop() const override { return static_cast<int>(m_y); }
  int GetRight() const override { return static_cast<int>(m_x + m_dx); }
  int GetBottom() const override { return static_cast<int>(m_y + m_dy); }
  double m_x, m_y, m_dx, m_dy, m_penWidth;
  SymbColour m_colour;
};

// A filled rectangle whose corners are quarter circles of one grid square diameter. It
// reports no extent of its own.
class CSymbRoundRect : public CSymbElement {
 public:
  CSymbRoundRect(double x, double y, double w, double h, SymbColour c)
      : m_x(x), m_y(y), m_width(w), m_height(h), m_colour(c) {}
  Kind GetKind() const override { return kRoundRect; }
  void Draw(qv::Graphics& g, float zoom, float x, float y) const override;
  void DrawScaled(qv::Graphics& g, double scale, double ox, double oy) const override;
  void DrawShadow(qv::Graphics& g, float zoom, float x, float y) const override;
  void DrawAtPixels(qv::Graphics& g, float zoom, int px, int py) const override;
  SymbRect GetBounds() const override { return {m_x, m_y, m_width, m_height}; }
  bool HasShadow() const override { return true; }
  double m_x, m_y, m_width, m_height;
  SymbColour m_colour;
};

// A text on a background with one semicircular end (right when roundedRight, else left).
// The font size is the em size in points at zoom 1.
class CSymbText : public CSymbElement {
 public:
  CSymbText(std::string text, std::string font, double size, double x, double y, double w,
            double h, SymbColour background, SymbColour textColour, bool roundedRight,
            bool centred)
      : m_text(std::move(text)), m_font(std::move(font)), m_size(size), m_x(x), m_y(y),
        m_width(w), m_height(h), m_background(background), m_textColour(textColour),
        m_roundedRight(roundedRight), m_centred(centred) {}
  Kind GetKind() const override { return kText; }
  void Draw(qv::Graphics& g, float zoom, float x, float y) const override;
  void DrawScaled(qv::Graphics& g, double scale, double ox, double oy) const override;
  void DrawShadow(qv::Graphics& g, float zoom, float x, float y) const override;
  // Draws nothing.
  void DrawAtPixels(qv::Graphics&, float, int, int) const override {}
  // The simple centred form, at whole grid squares (the symbol's title).
  void DrawTitle(qv::Graphics& g, float zoom, int x, int y) const;
  SymbRect GetBounds() const override { return {m_x, m_y, m_width, m_height}; }
  bool HasShadow() const override { return true; }
  int GetLeft() const override { return static_cast<int>(m_x); }
  int GetTop() const override { return static_cast<int>(m_y); }
  std::string m_text, m_font;
  double m_size, m_x, m_y, m_width, m_height;
  SymbColour m_background, m_textColour;
  bool m_roundedRight, m_centred;
};

#undef QV_SYMB_BOX_BOUNDS

// A symbol area record without operations of its own (every symbol has one).
class CArea {};

// Pin picture and link colour of one connector data type (by name-table index).
class CSymbolConnector {
 public:
  explicit CSymbolConnector(int tableIndex) : m_tableIndex(tableIndex) {}
  int GetTableIndex() const { return m_tableIndex; }
  const std::vector<std::unique_ptr<CSymbElement>>& GetElements() const { return m_elements; }
  void AddElement(std::unique_ptr<CSymbElement> e) { m_elements.push_back(std::move(e)); }
  const SymbColour& GetLinkColour() const { return m_linkColour; }
  void SetLinkColour(SymbColour c) { m_linkColour = c; }
  // The elements at zoom pixels per grid square around the pin point (x, y) in grid squares.
  void Draw(qv::Graphics& g, float zoom, float x, float y) const;
  void DrawScaled(qv::Graphics& g, double scale, double ox, double oy) const;
  void DrawShadow(qv::Graphics& g, float zoom, float x, float y) const;

  int m_tableIndex;
  std::vector<std::unique_ptr<CSymbElement>> m_elements;
  SymbColour m_linkColour;
};

// One pin of a symbol: one connector of the component type.
class CSymbPin {
 public:
  virtual ~CSymbPin() = default;
  int GetType() const { return m_dataType; }
  const CSymbolConnector* GetConnSymbol() const { return m_pConnSymbol; }
  // Table index of the pin's connector symbol; 0 without one.
  int GetConnSymbolIndex() const { return m_pConnSymbol ? m_pConnSymbol->GetTableIndex() : 0; }
  // The connector symbol at (x, y) grid squares; nothing without one.
  void Draw(qv::Graphics& g, float zoom, float x, float y) const;
  void DrawShadow(qv::Graphics& g, float zoom, int x, int y) const;

  double m_x = 0, m_y = 0;
  int m_dataType = 0;
  const CSymbolConnector* m_pConnSymbol = nullptr;
  std::string m_help;
  // Short label drawn beside the pin by the standard box builders (empty when none).
  std::string m_label;
  // Further connector data types the pin accepts (filled by the catalogue, rarely).
  std::vector<int> m_acceptedTypes;
};

class CSymbInput : public CSymbPin {};
class CSymbOutput : public CSymbPin {};

// How a catalogue entry was made (for tools and tests; does not affect behaviour).
enum class SymbolForm : uint8_t {
  Unset,
  StandardBox,
  Drawn,
  Operator,
  NamedConverter,
  ModuleOutput,
  ModuleInput,
  Converter,
  ValueBox,
};
const char* SymbolFormName(SymbolForm f);

// Type descriptor and drawn symbol of one component type.
class CSymbol {
 public:
  explicit CSymbol(CSymbolLibrary* library = nullptr) : m_pLibrary(library) {}
  virtual ~CSymbol();
  CSymbol(const CSymbol&) = delete;
  CSymbol& operator=(const CSymbol&) = delete;

  // Identity.
  int16_t GetTypeId() const { return m_typeId; }
  void SetTypeId(int id) { m_typeId = static_cast<int16_t>(id); }
  const std::string& GetName() const { return m_name; }
  void SetName(std::string n) { m_name = std::move(n); }
  const std::vector<std::string>& GetTags() const { return m_tags; }
  void AddTag(std::string t) { m_tags.push_back(std::move(t)); }
  bool HasTag(const std::string& tag) const;
  // The category: the last tag when it begins with a capital letter, else empty.
  std::string GetCategory() const;
  SymbolForm GetForm() const { return m_form; }
  void SetForm(SymbolForm f) { m_form = f; }
  CSymbolLibrary* GetLibrary() const { return m_pLibrary; }

  // Geometry.
  void SetArea(float x, float y, float w, float h);
  double GetAreaX() const { return m_areaX; }
  double GetAreaY() const { return m_areaY; }
  double GetAreaWidth() const { return m_areaW; }
  double GetAreaHeight() const { return m_areaH; }
  void SetTextOffset(double x, double y) { m_textOffsetX = x; m_textOffsetY = y; }

  // Pins.
  int GetInputCount() const { return static_cast<int>(m_inputs.size()); }
  int GetOutputCount() const { return static_cast<int>(m_outputs.size()); }
  CSymbInput* GetInput(int i) const {
    return (i >= 0 && i < GetInputCount()) ? m_inputs[i].get() : nullptr;
  }
  CSymbOutput* GetOutput(int i) const {
    return (i >= 0 && i < GetOutputCount()) ? m_outputs[i].get() : nullptr;
  }
  // Copy the pin template of dataType, place it and append it; null (and a message box)
  // when there is no template for dataType.
  CSymbInput* AddInput(int dataType, float x, float y, const std::string& help);
  CSymbOutput* AddOutput(int dataType, float x, float y, const std::string& help);
  // True when a pin's connector symbol has this table index (outputs: 5 counts as 6).
  bool HasConnectorOfType(int tableIndex) const;

  // Drawing elements.
  const std::vector<std::unique_ptr<CSymbElement>>& GetElements() const { return m_elements; }
  void AddElement(std::unique_ptr<CSymbElement> e) { m_elements.push_back(std::move(e)); }
  void AddRoundRect(float x, float y, float w, float h, const CQFloat& colour);
  void AddRoundRect(float x, float y, float w, float h, int a, int r, int g, int b);
  void AddLine(float x, float y, float dx, float dy, const CQFloat& colour, float penWidth);
  void AddFillEllipse(float x, float y, float diameter, const CQFloat& colour, int flag);
  void AddFillRect(float x, float y, float w, float h, const CQFloat& colour, int flag);
  void AddText(const std::string& text, const std::string& font, float size, const CQFloat& rect,
               const CQFloat& background, const CQFloat& textColour, bool roundedRight,
               bool centred);
  void AddEditArea(float x, float y, float w, float h);
  // An arc of the ellipse in (x, y, w, h) from start sweeping sweep degrees.
  void AddArc(float x, float y, float w, float h, float start, float sweep, const CQFloat& colour,
              float penWidth);
  // An ellipse outline; the dash style is "solid", "dash", "dot", "dashdot" or "dashdotdot".
  void AddEllipse(float x, float y, float w, float h, const CQFloat& colour, float penWidth,
                  const std::string& dashStyle);

  // The second element list: symbols placed inside this one (the catalogue places none).
  const std::vector<std::unique_ptr<CSymbPlacement>>& GetPlacements() const { return m_placements; }
  void AddPlacement(std::unique_ptr<CSymbPlacement> p);
  // The title text element (none unless set), drawn last with the caption.
  CSymbText* GetTitle() const { return m_pTitle.get(); }
  void SetTitle(std::unique_ptr<CSymbText> t);

  // Named areas.
  const std::vector<std::unique_ptr<CNamedArea>>& GetNamedAreas() const { return m_namedAreas; }
  CNamedArea* FindNamedArea(const std::string& name) const;

  // Drawing at zoom pixels per grid square with the component origin at grid (x, y).
  void Draw(qv::Graphics& g, float zoom, int x, int y, const std::string& caption) const;
  void DrawShadow(qv::Graphics& g, float zoom, int x, int y) const;
  void DrawShadows(qv::Graphics& g, float zoom, int x, int y) const { DrawShadow(g, zoom, x, y); }
  // The area's border, 3 pixels wide in pure green.
  void DrawOutline(qv::Graphics& g, float zoom, int x, int y) const;

  // Offset of connector i (truncation toward zero): inputs truncate pin + d, outputs pin
  // truncated plus d.
  void GetInputOffset(int i, int dx, int dy, int16_t& ox, int16_t& oy) const;
  void GetOutputOffset(int i, int dx, int dy, uint8_t& ox, uint8_t& oy) const;

  // Make one connector per pin and append it to the component's array, then those of the
  // placed symbols. Conn must be constructible as Conn(owner, offsetX, offsetY) and have
  // SetPin(pin); for example CreateInputs<CInst, CInstInput>(this, m_inputs).
  template <class Owner, class Conn, class Array>
  void CreateInputs(Owner* owner, Array& inputs, int dx = 0, int dy = 0) const;
  template <class Owner, class Conn, class Array>
  void CreateOutputs(Owner* owner, Array& outputs, int dx = 0, int dy = 0) const;

  // Fields.
  std::vector<std::string> m_tags;
  std::vector<std::unique_ptr<CNamedArea>> m_namedAreas;
  double m_textOffsetX = 0, m_textOffsetY = 0;
  std::string m_name;
  double m_areaX = 0, m_areaY = 0, m_areaW = 0, m_areaH = 0;
  int16_t m_typeId = 0;
  std::vector<std::unique_ptr<CSymbInput>> m_inputs;
  std::vector<std::unique_ptr<CSymbOutput>> m_outputs;
  std::vector<std::unique_ptr<CSymbElement>> m_elements;
  std::vector<std::unique_ptr<CSymbPlacement>> m_placements;
  std::unique_ptr<CSymbText> m_pTitle;
  CArea m_area;
  SymbolForm m_form = SymbolForm::Unset;
  CSymbolLibrary* m_pLibrary = nullptr;
};

// A symbol placed inside another at an offset (not owned: the placed symbol belongs to the
// library).
class CSymbPlacement {
 public:
  CSymbPlacement(double x, double y, const CSymbol* symbol) : m_x(x), m_y(y), m_pSymbol(symbol) {}
  template <class Owner, class Conn, class Array>
  void CreateInputs(Owner* owner, Array& inputs) const {
    if (m_pSymbol)
      m_pSymbol->CreateInputs<Owner, Conn>(owner, inputs, static_cast<int>(m_x), static_cast<int>(m_y));
  }
  template <class Owner, class Conn, class Array>
  void CreateOutputs(Owner* owner, Array& outputs) const {
    if (m_pSymbol)
      m_pSymbol->CreateOutputs<Owner, Conn>(owner, outputs, static_cast<int>(m_x), static_cast<int>(m_y));
  }
  void Draw(qv::Graphics& g, float zoom, float x, float y, const std::string& caption) const;
  double m_x, m_y;
  const CSymbol* m_pSymbol;
};

template <class Owner, class Conn, class Array>
void CSymbol::CreateInputs(Owner* owner, Array& inputs, int dx, int dy) const {
  for (int i = 0; i < GetInputCount(); ++i) {
    int16_t ox, oy;
    GetInputOffset(i, dx, dy, ox, oy);
    Conn* c = new Conn(owner, ox, oy);
    c->SetPin(m_inputs[i].get());
    inputs.push_back(c);
  }
  for (const auto& p : m_placements) p->template CreateInputs<Owner, Conn>(owner, inputs);
}
template <class Owner, class Conn, class Array>
void CSymbol::CreateOutputs(Owner* owner, Array& outputs, int dx, int dy) const {
  for (int i = 0; i < GetOutputCount(); ++i) {
    uint8_t ox, oy;
    GetOutputOffset(i, dx, dy, ox, oy);
    Conn* c = new Conn(owner, ox, oy);
    c->SetPin(m_outputs[i].get());
    outputs.push_back(c);
  }
  for (const auto& p : m_placements) p->template CreateOutputs<Owner, Conn>(owner, outputs);
}
