// Syntax colouring of code texts.
//
// Each colourer parses the whole text from the start with a recursive-descent grammar of its
// language and appends a colour span (CFormat: characters [start, end), COLORREF colour)
// whenever a coloured piece of a statement matches, also inside attempts that fail later. The
// parse stops at the first statement that fits no rule; the rest of the text gets no spans.
// Spans are in firing order: where they overlap, the later one decides the colour.
// Offsets count the text's bytes up to its first NUL; nothing is kept between calls.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "compiler/userasm.h"
#include "compiler/var.h"

// Assembler text; labels: the label names the size pass found in the same text (null: every
// jump target counts as unknown). The offsets are accepted and not used.
void ColourAsmCode(const std::string& text, std::vector<CFormat>* spans, const LabelNames* labels = nullptr,
                   const LabelOffsets* offsets = nullptr);
// DSP code text.
void ColourDspCode(const std::string& text, std::vector<CFormat>* spans);
// Event code text.
void ColourEventCode(const std::string& text, std::vector<CFormat>* spans);
// The word "test", repeated.
void ColourTestCode(const std::string& text, std::vector<CFormat>* spans);

namespace qv::colour {

// Expression nesting beyond this depth ends the colouring at that statement.
constexpr int kMaxNesting = 1000;

// A run of one colour inside a line: first and last character (inclusive, relative to the
// line's start) and the colour.
struct LineRun {
  int first;
  int last;
  uint32_t colour;
  bool operator==(const LineRun& o) const { return first == o.first && last == o.last && colour == o.colour; }
};

// The runs of the line whose characters are s..e of the text: each span paints its start
// through its end (both included, so the character after a coloured piece takes its colour),
// clipped to the line, later spans over earlier ones; unpainted characters are black (0).
// Every character of the line lies in exactly one run; an empty line (e < s) has none.
std::vector<LineRun> BuildLineSpans(const std::vector<CFormat>& spans, int s, int e);

// The runs of every line: a line ends at a CR, which with the character after it (the LF)
// belongs to no line; the last line ends at the last character, and a text ending in CR LF
// has no entry for the empty line after it. No spans: no lines (the text is drawn plain).
std::vector<std::vector<LineRun>> BuildTextLineSpans(const std::string& text, const std::vector<CFormat>& spans);

}  // namespace qv::colour
