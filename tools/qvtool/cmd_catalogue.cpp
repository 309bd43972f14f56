// qvtool catalogue --json | --sheet OUT.png
//   --json   one JSON array with an object per catalogue entry
//   --sheet  a contact sheet PNG of every entry's symbol, with name and id under each
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "catalogue/catalogue.h"
#include "core/factory.h"
#include "platform/draw/draw.h"
#include "qvtool.h"
#include "jsontext.h"

namespace {

void JsonString(std::string& out, const std::string& s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          // The escape is six characters plus the terminator, seven in all, which fits the buffer
          // of eight.
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else if (c >= 0x80) {
          // Windows-1252 text: the Latin-1 range maps directly; the rest becomes '?'.
          if (c >= 0xA0) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
          } else {
            out += '?';
          }
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void JsonNumber(std::string& out, double v) { out += qvtool::JsonNumber(v, 6); }

// Inputs and outputs are different classes with the same accessors, so the getter is passed as a
// member pointer and Pin is deduced from it. The caller must pair the count with the matching
// getter, because the indices 0 to count - 1 go straight to it.
template <class Pin>
void JsonPins(std::string& out, const CSymbol& s, int count, Pin* (CSymbol::*get)(int) const) {
  out += '[';
  for (int i = 0; i < count; ++i) {
    const Pin* p = (s.*get)(i);
    if (i) out += ", ";
    out += "{\"type\": " + std::to_string(p->GetType()) + ", \"label\": ";
    JsonString(out, p->m_label);
    out += ", \"help\": ";
    JsonString(out, p->m_help);
    out += ", \"at\": [";
    JsonNumber(out, p->m_x);
    out += ", ";
    JsonNumber(out, p->m_y);
    out += "]}";
  }
  out += ']';
}

// The symbol's text elements: text, rectangle (grid squares), the most lines the text takes
// in its box as the window draws it at the zooms 8, 12, 16 and 24 (more than one: it wraps),
// and its widest width on one line at those zooms, in grid squares.
void JsonTexts(std::string& out, const CSymbol& s, qv::Graphics& g) {
  out += '[';
  bool first = true;
  for (const auto& e : s.GetElements()) {
    // The kind check is what makes the static_cast below valid, so it has to stay ahead of it. The
    // comma depends on a flag and not on the loop position because skipped elements leave gaps.
    if (e->GetKind() != CSymbElement::kText) continue;
    const auto& t = static_cast<const CSymbText&>(*e);
    if (!first) out += ", ";
    first = false;
    qv::INT lines = 0;
    double width = 0;
    for (const float z : {8.0f, 12.0f, 16.0f, 24.0f}) {
      qv::Font font(t.m_font, float(z * t.m_size), qv::FontStyleRegular, qv::UnitPoint);
      qv::StringFormat fmt;
      fmt.SetLineAlignment(qv::StringAlignmentCenter);
      fmt.SetAlignment(t.m_centred ? qv::StringAlignmentCenter : qv::StringAlignmentNear);
      qv::RectF box(0, 0, float(t.m_width * z), float(t.m_height * z));
      // Text that is not centred gets half a grid square less to wrap in, which is 4 pixels at
      // zoom 8 and 12 at zoom 24. The line count is therefore taken against the narrower box,
      // while "rect" reports the full width.
      if (!t.m_centred) box.Width -= 0.5f * z;
      qv::RectF used, one;
      qv::INT n = 0;
      // The first measurement uses the real box and yields the number of lines. The second uses a
      // box 100000 wide, so that the text does not wrap for lack of room, and yields the width on
      // one line.
      g.MeasureString(t.m_text, &font, box, &fmt, &used, nullptr, &n);
      g.MeasureString(t.m_text, &font, qv::RectF(0, 0, 100000, 1000), &fmt, &one);
      lines = std::max(lines, n);
      // Dividing by the zoom turns pixels back into grid squares, so the four zooms can be
      // compared. A width of 44 pixels at zoom 8 counts as 5.5 squares.
      width = std::max(width, double(one.Width) / z);
    }
    out += "{\"text\": ";
    JsonString(out, t.m_text);
    out += ", \"rect\": [";
    JsonNumber(out, t.m_x);
    out += ", ";
    JsonNumber(out, t.m_y);
    out += ", ";
    JsonNumber(out, t.m_width);
    out += ", ";
    JsonNumber(out, t.m_height);
    out += "], \"lines\": " + std::to_string(lines) + ", \"width\": ";
    // Rounds up to hundredths, so that the printed width does not fall below the measured one:
    // 5.231 becomes 5.24.
    JsonNumber(out, std::ceil(width * 100) / 100);
    out += '}';
  }
  out += ']';
}

// Builds the whole array in memory. The 8 by 8 bitmap is there to give JsonTexts a Graphics to
// measure with; nothing is drawn on it.
std::string CatalogueJson() {
  qv::Bitmap bmp(8, 8, qv::PixelFormat32bppARGB);
  qv::Graphics g(&bmp);
  std::string out = "[\n";
  bool first = true;
  // Ids start at 1 and may have gaps: a slot without a symbol is skipped. The comma hangs on the
  // flag because the first id present need not be 1.
  for (int id = 1; id < kCatalogueSlots; ++id) {
    const CSymbol* s = GetTypeSymbol(id);
    if (!s) continue;
    if (!first) out += ",\n";
    first = false;
    out += "{\"id\": " + std::to_string(id) + ", \"name\": ";
    JsonString(out, s->GetName());
    out += ", \"category\": ";
    JsonString(out, s->GetCategory());
    out += ", \"tags\": [";
    for (size_t i = 0; i < s->GetTags().size(); ++i) {
      if (i) out += ", ";
      JsonString(out, s->GetTags()[i]);
    }
    out += "], \"form\": ";
    JsonString(out, SymbolFormName(s->GetForm()));
    out += ", \"area\": [";
    JsonNumber(out, s->GetAreaX());
    out += ", ";
    JsonNumber(out, s->GetAreaY());
    out += ", ";
    JsonNumber(out, s->GetAreaWidth());
    out += ", ";
    JsonNumber(out, s->GetAreaHeight());
    out += "], \"inputs\": ";
    JsonPins(out, *s, s->GetInputCount(), &CSymbol::GetInput);
    out += ", \"outputs\": ";
    JsonPins(out, *s, s->GetOutputCount(), &CSymbol::GetOutput);
    out += ", \"texts\": ";
    JsonTexts(out, *s, g);
    out += ", \"class\": ";
    // An entry can have a symbol but no registered class; its "class" is then a bare null and not
    // an empty string.
    if (const char* c = RegisteredClassName(id))
      JsonString(out, c);
    else
      out += "null";
    out += '}';
  }
  out += "\n]\n";
  return out;
}

// Draws one entry as a component would: shadows, symbol, then the pins.
void DrawEntry(qv::Graphics& g, const CSymbol& s, float zoom, int gx, int gy) {
  // The shadows of the symbol and of its pins all come first, so that none of them is painted over
  // the symbol or over a pin drawn earlier.
  s.DrawShadow(g, zoom, gx, gy);
  for (int i = 0; i < s.GetOutputCount(); ++i) {
    const CSymbOutput* p = s.GetOutput(i);
    p->DrawShadow(g, zoom, gx + static_cast<int>(p->m_x), gy + static_cast<int>(p->m_y));
  }
  for (int i = 0; i < s.GetInputCount(); ++i) {
    const CSymbInput* p = s.GetInput(i);
    p->DrawShadow(g, zoom, gx + static_cast<int>(p->m_x), gy + static_cast<int>(p->m_y));
  }
  s.Draw(g, zoom, gx, gy, s.GetName());
  for (int i = 0; i < s.GetOutputCount(); ++i) {
    const CSymbOutput* p = s.GetOutput(i);
    // The pin position is truncated toward zero, as the integer casts do for the shadows above, so
    // a pin and its shadow start from the same grid square: 2.7 gives 2 and -0.5 gives 0 in both
    // places.
    p->Draw(g, zoom, static_cast<float>(gx + std::trunc(p->m_x)), static_cast<float>(gy + std::trunc(p->m_y)));
  }
  for (int i = 0; i < s.GetInputCount(); ++i) {
    const CSymbInput* p = s.GetInput(i);
    p->Draw(g, zoom, static_cast<float>(gx + std::trunc(p->m_x)), static_cast<float>(gy + std::trunc(p->m_y)));
  }
}

// Works in two passes. The first places the cells row by row, from left to right; the second draws
// them. They cannot be merged as they stand, because the bitmap's height is known only when the
// last row has been laid out.
int WriteSheet(const std::string& path, int fromId, int toId, int sheetWidth) {
  const float zoom = 8;
  const int pad = 12, labelH = 18;
  struct Cell {
    const CSymbol* s;
    int x, y, w, h;
  };
  std::vector<Cell> cells;
  int x = pad, y = pad, rowH = 0;
  for (int id = fromId; id <= toId && id < kCatalogueSlots; ++id) {
    const CSymbol* s = GetTypeSymbol(id);
    if (!s) continue;
    // The drawn extent: the area plus a grid square for the pins' discs and the shadow.
    int w = std::max(90, static_cast<int>((s->GetAreaWidth() + 2) * zoom));
    // Two extra squares are added to the area and 18 pixels to the height for the label. An area
    // of 6 by 4 squares gives a width of 64, raised to the minimum of 90, and a height of 48 + 18
    // = 66.
    int h = static_cast<int>((s->GetAreaHeight() + 2) * zoom) + labelH;
    // Starts a new row when the cell would cross the right margin. At the default width of 2400
    // the limit is 2388, so cells of 90 pixels stand at 12, 114, 216 and so on, 23 to a row. The
    // new row begins below the tallest cell of the one before.
    if (x + w > sheetWidth - pad) {
      x = pad;
      y += rowH + pad;
      rowH = 0;
    }
    cells.push_back({s, x, y, w, h});
    x += w + pad;
    rowH = std::max(rowH, h);
  }
  // With no entry in the range this is 12 + 0 + 12 = 24 pixels: an empty sheet is still written
  // and reported with 0 entries.
  int height = y + rowH + pad;
  qv::Bitmap bmp(sheetWidth, height, qv::PixelFormat32bppARGB);
  qv::Graphics g(&bmp);
  g.Clear(qv::Color(255, 200, 200, 210));
  g.SetSmoothingMode(qv::SmoothingModeAntiAlias);
  qv::Font font("Arial", 7.5f, qv::FontStyleRegular, qv::UnitPoint);
  qv::SolidBrush black(qv::Color(255, 0, 0, 0));
  qv::StringFormat fmt;
  fmt.SetAlignment(qv::StringAlignmentCenter);
  for (const Cell& c : cells) {
    // Symbol origin so that the area's left/top edge sits one grid square inside the cell.
    float ox = c.x + static_cast<float>((1 - c.s->GetAreaX()) * zoom);
    float oy = c.y + static_cast<float>((1 - c.s->GetAreaY()) * zoom);
    // The transform carries the whole offset, so the entry is drawn at grid position 0, 0. It must
    // be reset before the label, which is placed in sheet coordinates. For an area starting at -1
    // the offset is 16 pixels, which puts the area's edge 8 pixels inside the cell.
    g.TranslateTransform(ox, oy);
    DrawEntry(g, *c.s, zoom, 0, 0);
    g.ResetTransform();
    std::string label = c.s->GetName() + " (" + std::to_string(c.s->GetTypeId()) + ")";
    // The label fills the bottom 18 pixels of the cell and reaches 4 pixels past either side. With
    // 12 pixels between cells, neighbouring labels keep 4 pixels apart.
    g.DrawString(label, &font, qv::RectF(c.x - 4, c.y + c.h - labelH, c.w + 8, labelH), &fmt, &black);
  }
  qv::CLSID png;
  // The order of the two tests matters: the encoder lookup fills png, which Save then uses, and a
  // failed lookup skips the save. Either failure ends in exit code 1.
  if (qv::FindImageEncoder("image/png", &png) < 0 || bmp.Save(path, &png) != qv::Ok) {
    std::fprintf(stderr, "catalogue: cannot write %s\n", path.c_str());
    return 1;
  }
  std::printf("%s: %zu entries, %dx%d\n", path.c_str(), cells.size(), sheetWidth, height);
  return 0;
}

int Run(const std::vector<std::string>& args) {
  // Comes before both forms, since each of them looks its symbols up by type id.
  InitSymbolLibrary();
  if (args.size() == 1 && args[0] == "--json") {
    std::string j = CatalogueJson();
    std::fwrite(j.data(), 1, j.size(), stdout);
    return 0;
  }
  if (args.size() >= 2 && args[0] == "--sheet") {
    // Optional: FROM TO (an id range) and WIDTH in pixels.
    long long from = 1, to = kCatalogueSlots - 1, width = 2400;
    // The optional arguments go by position, so WIDTH can be given only after FROM and TO. One
    // that is absent keeps its default, and one that does not parse or is out of range ends the
    // command before anything is drawn.
    if (args.size() > 2 && !qvtool::ParseInt(args[2], 0, kCatalogueSlots - 1, &from))
      return qvtool::Misuse("FROM takes a type id from 0 to " + std::to_string(kCatalogueSlots - 1) + ", not \"" + args[2] + "\"");
    if (args.size() > 3 && !qvtool::ParseInt(args[3], 0, kCatalogueSlots - 1, &to))
      return qvtool::Misuse("TO takes a type id from 0 to " + std::to_string(kCatalogueSlots - 1) + ", not \"" + args[3] + "\"");
    if (args.size() > 4 && !qvtool::ParseInt(args[4], 1, 16384, &width))
      return qvtool::Misuse("WIDTH takes a number of pixels from 1 to 16384, not \"" + args[4] + "\"");
    // Values that parse are still clamped: FROM 0 becomes 1, the first id the JSON form lists too,
    // and a WIDTH of 50 becomes 200. A FROM above TO is no error and gives the empty sheet.
    return WriteSheet(args[1], std::max(1, int(from)), int(to), std::max(200, int(width)));
  }
  return qvtool::Misuse("give --json, or --sheet OUT.png");
}

qvtool::Command reg("catalogue", "--json | --sheet OUT.png [FROM TO [WIDTH]]  the catalogue as JSON, or a contact sheet of its symbols",
                    "--json --sheet=text #0-3", &Run);

}  // namespace
