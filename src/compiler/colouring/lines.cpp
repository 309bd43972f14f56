// Cutting colour spans into per-line runs.
#include <algorithm>

#include "compiler/colouring/colouring.h"

namespace qv::colour {

std::vector<LineRun> BuildLineSpans(const std::vector<CFormat>& spans, int s, int e) {
  std::vector<LineRun> runs;
  if (e < s) return runs;
  std::vector<uint32_t> colours(size_t(e - s + 1), 0);
  for (const CFormat& f : spans) {
    int a = std::max(f.m_start, s);
    int b = std::min(f.m_end, e);
    for (int i = a; i <= b; ++i) colours[size_t(i - s)] = f.m_color;
  }
  int first = 0;
  for (int i = 1; i <= e - s + 1; ++i)
    if (i == e - s + 1 || colours[size_t(i)] != colours[size_t(first)]) {
      runs.push_back({first, i - 1, colours[size_t(first)]});
      first = i;
    }
  return runs;
}

std::vector<std::vector<LineRun>> BuildTextLineSpans(const std::string& text, const std::vector<CFormat>& spans) {
  std::vector<std::vector<LineRun>> lines;
  if (spans.empty()) return lines;
  const int n = int(text.size());
  int s = 0;
  while (s < n) {
    int cr = s;
    while (cr < n && text[size_t(cr)] != '\r') ++cr;
    lines.push_back(BuildLineSpans(spans, s, cr - 1));
    if (cr >= n) break;
    s = cr + 2;
  }
  return lines;
}

}  // namespace qv::colour
