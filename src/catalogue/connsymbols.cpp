// The 51 connector-type symbols: a base (disc and ring, clover, card) and a glyph per type,
// and the colour of links leaving an output of the type.
#include <cstring>

#include "catalogue/catalogue.h"

namespace {

// Components run alpha, red, green, blue: this is opaque white, while kLinkGreen (128, 0, 192, 0)
// is green at about half opacity.
const SymbColour kWhite(255, 255, 255, 255);

// A colour pair looked up by name from ConnRow::base, so renaming an entry means changing the rows
// that use it.
struct Base {
  const char* name;
  SymbColour disc, ring;
};
// Ring colours may be translucent, and the ring is added over the disc's rim, so the disc colour
// shows through. For "dark", a black ring of alpha 128 over grey 64 comes out near grey 32.
const Base kBases[] = {
    {"green", {255, 0, 64, 0}, {255, 128, 192, 128}},
    {"greenY", {255, 0, 64, 0}, {255, 255, 255, 0}},
    {"faded", {255, 96, 96, 96}, {200, 160, 160, 160}},
    {"white", {255, 255, 255, 255}, {255, 64, 0, 0}},
    {"grey", {255, 96, 96, 96}, {255, 255, 255, 255}},
    {"red", {255, 96, 0, 0}, {255, 255, 128, 128}},
    {"blue", {255, 0, 0, 128}, {255, 128, 128, 255}},
    {"dark", {255, 64, 64, 64}, {128, 0, 0, 0}},
    {"black", {255, 0, 0, 0}, {255, 225, 225, 225}},
};

// One glyph stroke: 'L' line (x, y, dx, dy), 'A' arc (x, y, w, h, start, sweep), 'C' filled
// circle (x, y, w, h), 'R' filled rectangle (x, y, w, h) in black, 'G' grey border line
// (x, y, dx, dy, pen 0.3).
struct Stroke {
  char kind;
  // Kinds that need four numbers leave the last two at zero. An arc keeps its box first and its
  // angles in v[4] and v[5], whereas CSymbArc takes the angles first; AddGlyph swaps them.
  double v[6];
};
struct Glyph {
  const char* name;
  // The list only refers to its strokes. They stay alive because the array behind it lives as long
  // as the kGlyphs entry it initialises; a Glyph assembled from a temporary list inside a function
  // would be left dangling.
  std::initializer_list<Stroke> strokes;
};

// Coordinates have their origin at the symbol's centre, y grows downwards, and the disc has radius
// 0.9. Angles are degrees clockwise from the right. In "D" the stem runs from (-0.2, -0.5) to
// (-0.2, 0.5); the arc's box spans x -0.7 to 0.3, so starting at -90 and sweeping 180 it leaves
// the stem's top, bulges to x 0.3 and returns to its foot.
const Glyph kGlyphs[] = {
    {"S", {{'A', {-0.2, -0.4, 0.4, 0.4, 90, 240}}, {'A', {-0.2, 0, 0.4, 0.4, -90, 240}}}},
    {"F", {{'L', {-0.1, -0.5, 0, 1}}, {'L', {-0.1, -0.5, 0.4, 0}}, {'L', {-0.1, 0, 0.3, 0}}}},
    {"I", {{'L', {0, -0.5, 0, 1}}, {'L', {-0.2, -0.5, 0.4, 0}}, {'L', {-0.2, 0.5, 0.4, 0}}}},
    {"M",
     {{'L', {-0.3, -0.3, 0, 0.6}}, {'L', {-0.3, -0.3, 0.3, 0.3}}, {'L', {0, 0, 0.3, -0.3}},
      {'L', {0.3, -0.3, 0, 0.6}}}},
    {"wave", {{'A', {-0.6, -0.3, 0.6, 0.6, 180, 180}}, {'A', {0, -0.3, 0.5, 0.5, 0, 180}}}},
    {"dot", {{'C', {-0.2, -0.2, 0.4, 0.4}}}},
    {"fourdots",
     {{'C', {-0.45, -0.45, 0.4, 0.4}}, {'C', {0.05, -0.45, 0.4, 0.4}},
      {'C', {-0.45, 0.05, 0.4, 0.4}}, {'C', {0.05, 0.05, 0.4, 0.4}}}},
    {"Vview", {{'L', {-0.4, -0.4, 0.4, 0.8}}, {'L', {0.4, -0.4, -0.4, 0.8}}}},
    {"Vvoices", {{'L', {-0.3, -0.3, 0.3, 0.6}}, {'L', {0.3, -0.3, -0.3, 0.6}}}},
    {"A", {{'L', {0, -0.5, -0.3, 0.7}}, {'L', {0, -0.5, 0.3, 0.7}}, {'L', {-0.1, 0, 0.3, 0}}}},
    {"trigger", {{'L', {-0.5, 0.3, 1, 0}}, {'L', {0, 0.3, 0, -0.6}}}},
    {"bars", {{'L', {-0.3, -0.3, 0, 0.3}}, {'L', {0, -0.1, 0, 0.2}}, {'L', {0.3, 0.1, 0, 0.3}}}},
    {"C", {{'A', {-0.4, -0.4, 0.8, 0.8, 45, 270}}}},
    {"mouse", {{'L', {-0.5, 0.3, 1, 0}}, {'A', {-0.5, -0.5, 1, 1.5, -180, 180}}}},
    {"nib",
     {{'L', {-0.2, -0.5, 0, 0.8}}, {'L', {0.2, -0.5, 0, 0.8}}, {'L', {-0.2, -0.5, 0.4, 0}},
      {'L', {-0.2, 0.3, 0.2, 0.2}}, {'L', {0.2, 0.3, -0.2, 0.2}}}},
    {"pulse",
     {{'L', {-0.5, 0.3, 0.3, 0}}, {'L', {-0.2, 0.3, 0, -0.6}}, {'L', {-0.2, -0.3, 0.4, 0}},
      {'L', {0.2, -0.3, 0, 0.6}}, {'L', {0.2, 0.3, 0.3, 0}}}},
    {"square",
     {{'L', {-0.4, -0.4, 0.8, 0}}, {'L', {-0.4, -0.4, 0, 0.8}}, {'L', {0.4, 0.4, 0, -0.8}},
      {'L', {0.4, 0.4, -0.8, 0}}}},
    {"f",
     {{'L', {-0.2, 0.4, 0.4, 0}}, {'L', {-0.2, -0.1, 0.4, 0}}, {'L', {0, -0.4, 0, 0.8}},
      {'A', {0, -0.5, 0.3, 0.3, 180, 180}}}},
    {"SF",
     {{'A', {-0.4, -0.4, 0.3, 0.4, 90, 240}}, {'A', {-0.4, 0, 0.3, 0.4, -90, 240}},
      {'L', {0.2, -0.4, 0, 0.8}}, {'L', {0.2, -0.4, 0.2, 0}}, {'L', {0.2, 0, 0.1, 0}}}},
    {"arrow", {{'L', {-0.4, 0, 0.8, 0}}, {'L', {0.4, 0, -0.4, -0.4}}, {'L', {0.4, 0, -0.4, 0.4}}}},
    {"B",
     {{'L', {-0.2, -0.4, 0, 0.8}}, {'A', {-0.2, -0.4, 0.4, 0.4, -90, 180}},
      {'A', {-0.2, 0, 0.4, 0.4, -90, 180}}}},
    {"threebars", {{'L', {-0.3, -0.4, 0.6, 0}}, {'L', {-0.3, 0, 0.6, 0}}, {'L', {-0.3, 0.4, 0.6, 0}}}},
    {"P", {{'L', {-0.1, -0.5, 0, 1}}, {'A', {-0.4, -0.5, 0.6, 0.6, -90, 180}}}},
    {"bigdot", {{'C', {-0.3, -0.3, 0.6, 0.6}}}},
    {"DB",
     {{'A', {0.1, -0.4, 0.3, 0.4, -90, 240}}, {'A', {0.1, 0, 0.3, 0.4, -90, 240}},
      {'L', {-0.4, -0.4, 0, 0.8}}, {'A', {-0.4, -0.4, 0.3, 0.8, -90, 240}}}},
    {"R",
     {{'L', {-0.4, -0.4, 0, 0.8}}, {'A', {-0.4, -0.4, 0.3, 0.4, -90, 240}},
      {'L', {-0.4, 0, 0.3, 0.4}}}},
    {"twobars", {{'L', {-0.35, -0.3, 0, 0.6}}, {'L', {0.35, -0.3, 0, 0.6}}}},
    {"D", {{'L', {-0.2, -0.5, 0, 1}}, {'A', {-0.7, -0.5, 1, 1, -90, 180}}}},
    {"twocards",
     {{'R', {-0.9, -0.5, 1.4, 0.8}}, {'R', {-0.5, -0.1, 1.4, 0.8}}, {'G', {-0.9, -0.5, 1.4, 0}},
      {'G', {-0.9, -0.5, 0, 0.8}}, {'G', {-0.5, -0.1, 1.4, 0}}, {'G', {-0.5, 0.7, 1.4, 0}},
      {'G', {-0.5, -0.1, 0, 0.8}}, {'G', {0.9, -0.1, 0, 0.8}}}},
    {"twodots", {{'C', {-0.5, -0.2, 0.4, 0.4}}, {'C', {0.1, -0.2, 0.4, 0.4}}}},
};

// Base kinds besides the discs of kBases.
enum Layout { kDisc, kDiscTwice, kDiscRingLast, kArray, kArrayYellow, kCard, kNoBase };

struct ConnRow {
  // Name-table index, not a type id, and also the slot in m_connSymbols. Mono has id 6 but is row
  // 7, because both 5 and 6 stand for Poly. It must stay below kConnSymbolSlots.
  int index;
  const char* base;  // a disc base name, or "" for kArray/kCard/kNoBase
  // Decides which base elements are added and whether the ring comes before or after the glyph.
  // The three disc layouts need a base name that exists in kBases.
  Layout layout;
  const char* glyph;  // "" for none
  // Applies to 'L', 'A' and 'C' strokes only. "twocards" consists of 'R' and 'G' strokes, so the
  // white given in row 37 has no effect.
  SymbColour glyphColour;
  SymbColour link;
};

const SymbColour kGlyphGrey(255, 116, 116, 116);
// Link colours share alpha 128. Rows 21 and 31 spell out their own instead, and row 21's is fully
// opaque.
const SymbColour kLinkGreen(128, 0, 192, 0), kLinkYellow(128, 255, 255, 128),
    kLinkWhite(128, 255, 255, 255), kLinkBlue(128, 0, 0, 255), kLinkBlack(128, 0, 0, 0),
    kLinkRed(128, 255, 0, 0);

// Table index, base, glyph and link colour of every connector type.
const ConnRow kConnRows[] = {
    {1, "green", kDisc, "S", kWhite, kLinkGreen},
    {2, "green", kDisc, "F", kWhite, kLinkGreen},
    {3, "green", kDisc, "I", kWhite, kLinkGreen},
    {4, "red", kDisc, "M", kWhite, kLinkRed},
    {5, "grey", kDisc, "wave", kWhite, kLinkWhite},
    {6, "grey", kDisc, "wave", kWhite, kLinkWhite},
    {7, "blue", kDisc, "dot", kWhite, kLinkBlue},
    {8, "greenY", kDisc, "Vview", kWhite, kLinkYellow},
    {9, "greenY", kDisc, "A", kWhite, kLinkYellow},
    {10, "green", kDisc, "trigger", kWhite, kLinkGreen},
    {11, "greenY", kDisc, "bars", kWhite, kLinkYellow},
    {12, "green", kDisc, "C", kWhite, kLinkGreen},
    {13, "greenY", kDisc, "mouse", kWhite, kLinkYellow},
    {14, "greenY", kDiscTwice, "C", kWhite, kLinkYellow},
    {15, "greenY", kDisc, "nib", kWhite, kLinkYellow},
    {16, "green", kDisc, "pulse", kWhite, kLinkGreen},
    {17, "greenY", kDisc, "square", kWhite, kLinkYellow},
    {18, "greenY", kDisc, "f", kWhite, kLinkYellow},
    {19, "greenY", kDisc, "SF", kWhite, kLinkYellow},
    {20, "greenY", kDisc, "arrow", kWhite, kLinkYellow},
    {21, "dark", kDisc, "", kWhite, {255, 64, 64, 64}},
    {22, "black", kDisc, "B", {255, 210, 210, 210}, kLinkBlack},
    {23, "grey", kDisc, "threebars", kWhite, kLinkWhite},
    {24, "", kArray, "F", kWhite, kLinkGreen},
    {25, "", kArray, "I", kWhite, kLinkGreen},
    {26, "grey", kDisc, "pulse", kWhite, kLinkWhite},
    {27, "grey", kDisc, "I", kWhite, kLinkWhite},
    {28, "green", kDisc, "P", kWhite, kLinkGreen},
    {29, "blue", kDisc, "fourdots", kWhite, kLinkBlue},
    {30, "", kArrayYellow, "bigdot", kWhite, kLinkYellow},
    {31, "white", kDisc, "", kWhite, {128, 64, 0, 0}},
    {32, "blue", kDisc, "pulse", kWhite, kLinkBlue},
    {33, "", kArrayYellow, "square", kWhite, kLinkYellow},
    {34, "", kArray, "S", kWhite, kLinkGreen},
    {35, "blue", kDisc, "I", kWhite, kLinkBlue},
    {36, "", kCard, "", kWhite, kLinkBlack},
    {37, "", kNoBase, "twocards", kWhite, kLinkBlack},
    {38, "", kCard, "twodots", kWhite, kLinkBlack},
    {39, "", kCard, "dot", kWhite, kLinkBlack},
    {40, "dark", kDisc, "wave", kGlyphGrey, kLinkBlack},
    {41, "green", kDisc, "DB", kWhite, kLinkGreen},
    {42, "green", kDisc, "R", kWhite, kLinkGreen},
    {43, "red", kDisc, "Vvoices", kWhite, kLinkRed},
    {44, "greenY", kDiscTwice, "twobars", kWhite, kLinkYellow},
    {45, "dark", kDisc, "pulse", kGlyphGrey, kLinkBlack},
    {46, "dark", kDisc, "D", kGlyphGrey, kLinkBlack},
    {47, "grey", kDisc, "D", kWhite, kLinkWhite},
    {48, "blue", kDiscRingLast, "D", kWhite, kLinkBlue},
    {49, "blue", kDiscRingLast, "D", kWhite, kLinkBlue},
    {50, "faded", kDisc, "", kWhite, kLinkGreen},
    {51, "faded", kDisc, "", kWhite, kLinkGreen},
};

// Returns null for a name not in the table, as happens for the array, card and no-base rows. The
// disc layouts use the result without a check, so a misspelt base there would crash the build.
const Base* FindBase(const char* name) {
  for (const auto& b : kBases)
    if (std::strcmp(b.name, name) == 0) return &b;
  return nullptr;
}

// The comparison is case-sensitive, which keeps "F" (Float) apart from "f" (Font). An unknown name
// gives null and the symbol is then built without a glyph, with no error.
const Glyph* FindGlyph(const char* name) {
  for (const auto& g : kGlyphs)
    if (std::strcmp(g.name, name) == 0) return &g;
  return nullptr;
}

// The ellipse is given by its box: corner -0.9 and size 1.8 centre it on the origin, where the
// glyph coordinates expect it.
void AddDisc(CSymbolConnector& s, const SymbColour& c) {
  s.AddElement(std::make_unique<CSymbFillEllipse>(-0.9, -0.9, 1.8, 1.8, c, 1));
}
// The defaults repeat the box of AddDisc so that the ring follows the disc's edge; change both
// together. AddArrayBase passes its own corner and diameter for the small circles.
void AddRing(CSymbolConnector& s, const SymbColour& c, double x = -0.9, double y = -0.9,
             double d = 1.8) {
  s.AddElement(std::make_unique<CSymbEllipse>(x, y, d, d, 0.3, c, 1, 0, "dashStyleSolid"));
}

// Adds the strokes in list order, so later ones lie over earlier ones. "twocards" depends on this:
// both black cards come first, the front one overlapping the rear, and the grey borders follow. A
// kind without a case here adds nothing.
void AddGlyph(CSymbolConnector& s, const Glyph& g, const SymbColour& colour) {
  const SymbColour kBorder(255, 128, 128, 128), kBlack(255, 0, 0, 0);
  for (const Stroke& k : g.strokes) {
    const double* v = k.v;
    switch (k.kind) {
      case 'L':
        s.AddElement(std::make_unique<CSymbLine>(v[0], v[1], v[2], v[3], 0.2, colour));
        break;
      case 'A':
        s.AddElement(std::make_unique<CSymbArc>(v[4], v[5], v[0], v[1], v[2], v[3], 0.2, colour));
        break;
      case 'C':
        s.AddElement(std::make_unique<CSymbFillEllipse>(v[0], v[1], v[2], v[3], colour, 1));
        break;
      case 'R':
        s.AddElement(std::make_unique<CSymbFillRect>(v[0], v[1], v[2], v[3], kBlack, 1));
        break;
      case 'G':
        s.AddElement(std::make_unique<CSymbLine>(v[0], v[1], v[2], v[3], 0.3, kBorder));
        break;
    }
  }
}

// Builds the clover of the array types from four unit circles and a larger disc in the middle,
// nine elements in all.
void AddArrayBase(CSymbolConnector& s, bool yellowRings) {
  const SymbColour fill(255, 0, 64, 0);
  // These colours equal the "green" and "greenY" entries of kBases but are not read from there, so
  // a change to those must be repeated here.
  const SymbColour ring = yellowRings ? SymbColour(255, 255, 255, 0) : SymbColour(255, 128, 192, 128);
  // Top-left corners of the circles' boxes. With size 1 they tile the square from -1 to 1, so
  // neighbouring circles just touch.
  const double corners[4][2] = {{-1, -1}, {0, -1}, {0, 0}, {-1, 0}};
  for (const auto& c : corners)
    s.AddElement(std::make_unique<CSymbFillEllipse>(c[0], c[1], 1, 1, fill, 1));
  // A second loop, so that no circle's fill can cover part of a neighbour's ring already added.
  for (const auto& c : corners) AddRing(s, ring, c[0], c[1], 1);
  // Hides the inner parts of the rings and the gap between the circles, leaving the outer lobes.
  // Each circle's centre is about 0.707 from the origin, so its ring runs from 0.207 to 1.207
  // away, and whatever lies within 0.7 is covered. It must come after the rings.
  s.AddElement(std::make_unique<CSymbFillEllipse>(-0.7, -0.7, 1.4, 1.4, fill, 1));
}

// A black card, 1.8 by 1 and centred on the origin, with a grey line along each edge. The lines
// come after the fill so that it does not cover their inner halves.
void AddCardBase(CSymbolConnector& s) {
  const SymbColour border(255, 128, 128, 128);
  s.AddElement(std::make_unique<CSymbFillRect>(-0.9, -0.5, 1.8, 1, SymbColour(255, 0, 0, 0), 1));
  s.AddElement(std::make_unique<CSymbLine>(-0.9, -0.5, 1.8, 0, 0.3, border));
  s.AddElement(std::make_unique<CSymbLine>(-0.9, 0.5, 1.8, 0, 0.3, border));
  s.AddElement(std::make_unique<CSymbLine>(-0.9, -0.5, 0, 1, 0.3, border));
  s.AddElement(std::make_unique<CSymbLine>(0.9, -0.5, 0, 1, 0.3, border));
}

}  // namespace

// Layers each symbol from back to front (base, glyph, and for one layout the ring), then hands it
// to the library. Slots without a row, such as 0, are left as they were. Running it again replaces
// the symbols, so pointers obtained earlier become invalid.
void BuildConnectorSymbols(CSymbolLibrary& lib) {
  for (const ConnRow& row : kConnRows) {
    auto* s = new CSymbolConnector(row.index);
    const Base* base = FindBase(row.base);
    const Glyph* glyph = row.glyph[0] ? FindGlyph(row.glyph) : nullptr;
    switch (row.layout) {
      case kDisc:
        AddDisc(*s, base->disc);
        AddRing(*s, base->ring);
        break;
      case kDiscTwice:
        AddDisc(*s, base->disc);
        AddRing(*s, base->ring);
        AddDisc(*s, base->disc);
        AddRing(*s, base->ring);
        break;
      case kDiscRingLast:
        AddDisc(*s, base->disc);
        // Only the disc for now; the ring follows once the glyph has been added.
        break;
      case kArray:
      case kArrayYellow:
        AddArrayBase(*s, row.layout == kArrayYellow);
        break;
      case kCard:
        AddCardBase(*s);
        break;
      case kNoBase:
        break;
    }
    // Comes after the base, which would otherwise cover it.
    if (glyph) AddGlyph(*s, *glyph, row.glyphColour);
    if (row.layout == kDiscRingLast) AddRing(*s, base->ring);
    s->SetLinkColour(row.link);
    // The table owns its symbols, so the previous one is freed before being replaced. The slot
    // must already hold null or an owned symbol; an uninitialised pointer would be deleted here.
    delete lib.m_connSymbols[row.index];
    lib.m_connSymbols[row.index] = s;
  }
}
