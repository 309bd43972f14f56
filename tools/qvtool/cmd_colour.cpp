// qvtool colour asm|dsp|event|test [--no-labels] < TEXT: the colour spans of a code text in
// firing order, the labels the assembler colourer was given, and the per-line runs the code
// editor draws.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "compiler/colouring/colouring.h"
#include "compiler/userasm.h"
#include "jsontext.h"
#include "qvtool.h"

namespace {

// The lowest byte is the first pair of digits and the highest byte is dropped, so 0x00FF8000
// becomes "0080FF". The quotes are part of the result.
std::string Rgb(uint32_t colorref) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X", colorref & 0xFF, (colorref >> 8) & 0xFF, (colorref >> 16) & 0xFF);
  return std::string("\"") + buf + "\"";
}

int RunColour(const std::vector<std::string>& args) {
  std::string lang;
  bool labels = true;
  for (const std::string& a : args) {
    if (a == "--no-labels") labels = false;
    else if (lang.empty() && (a == "asm" || a == "dsp" || a == "event" || a == "test")) lang = a;
    else {
      // A second language name ends up here too, since the branch above takes one only while lang
      // is empty.
      return qvtool::Misuse("unknown argument " + a);
    }
  }
  if (lang.empty()) {
    return qvtool::Misuse("the language is missing");
  }
  // The parentheses round the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::vector<CFormat> spans;
  LabelNames names;
  LabelOffsets offsets;
  if (lang == "asm") {
    if (labels) {
      int32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
      // The call is made for the names and offsets; the four sizes are passed but not used
      // afterwards. With --no-labels it is skipped, the colourer gets null pointers and "labels"
      // comes out empty, as it does for the other languages.
      MeasureCode(text, &s0, &s1, &s2, &s3, &names, &offsets);
    }
    ColourAsmCode(text, &spans, labels ? &names : nullptr, labels ? &offsets : nullptr);
  } else if (lang == "dsp") {
    ColourDspCode(text, &spans);
  } else if (lang == "event") {
    ColourEventCode(text, &spans);
  } else {
    ColourTestCode(text, &spans);
  }
  std::string out = "{\"spans\": [";
  for (size_t i = 0; i < spans.size(); ++i)
    out += (i ? ", [" : "[") + std::to_string(spans[i].m_start) + ", " + std::to_string(spans[i].m_end) + ", " +
           Rgb(spans[i].m_color) + "]";
  out += "], \"labels\": [";
  // A name without a matching offset is printed with 0.
  for (size_t i = 0; i < names.size(); ++i)
    out += (i ? ", [" : "[") + qvtool::JsonCodePageString(names[i]) + ", " +
           std::to_string(i < offsets.size() ? offsets[i] : 0) + "]";
  out += "], \"lines\": [";
  // The line runs are derived from the finished spans, so this has to come after the colouring and
  // use the same text.
  const auto lines = qv::colour::BuildTextLineSpans(text, spans);
  for (size_t l = 0; l < lines.size(); ++l) {
    out += l ? ", [" : "[";
    for (size_t r = 0; r < lines[l].size(); ++r)
      out += (r ? ", [" : "[") + std::to_string(lines[l][r].first) + ", " + std::to_string(lines[l][r].last) + ", " +
             Rgb(lines[l][r].colour) + "]";
    out += "]";
  }
  out += "]}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

qvtool::Command regColour("colour", "asm|dsp|event|test [--no-labels] < TEXT   colour spans, labels and line runs",
                    "#1 --no-labels", &RunColour);

}  // namespace
