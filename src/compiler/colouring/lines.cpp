// Cutting colour spans into per-line runs.
#include <algorithm>

#include "compiler/colouring/colouring.h"

namespace qv::colour {

namespace {

// The runs of line s..e from the spans given (in firing order).
template <typename Spans, typename Get>
std::vector<LineRun> Runs(const Spans& spans, Get get, int s, int e) {
  std::vector<LineRun> runs;
  if (e < s) return runs;
  std::vector<uint32_t> colours(size_t(e - s + 1), 0);
  for (const auto& item : spans) {
    const CFormat& f = get(item);
    const int a = std::max(f.m_start, s);
    const int b = std::min(f.m_end, e);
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

}  // namespace

std::vector<LineRun> BuildLineSpans(const std::vector<CFormat>& spans, int s, int e) {
  return Runs(spans, [](const CFormat& f) -> const CFormat& { return f; }, s, e);
}

std::vector<std::vector<LineRun>> BuildTextLineSpans(const std::string& text, const std::vector<CFormat>& spans) {
  std::vector<std::vector<LineRun>> lines;
  if (spans.empty()) return lines;
  // The lines' first and last characters.
  const int n = int(text.size());
  std::vector<std::pair<int, int>> bounds;
  for (int s = 0; s < n;) {
    int cr = s;
    while (cr < n && text[size_t(cr)] != '\r') ++cr;
    bounds.push_back({s, cr - 1});
    if (cr >= n) break;
    s = cr + 2;
  }
  // Each span goes to the lines it touches, in firing order (so a line's runs see only its
  // own spans: the work grows with the text, not with lines times spans).
  std::vector<std::vector<const CFormat*>> perLine(bounds.size());
  for (const CFormat& f : spans) {
    auto it = std::lower_bound(bounds.begin(), bounds.end(), f.m_start,
                               [](const std::pair<int, int>& b, int start) { return b.second < start; });
    for (; it != bounds.end() && it->first <= f.m_end; ++it)
      if (it->second >= it->first) perLine[size_t(it - bounds.begin())].push_back(&f);
  }
  lines.reserve(bounds.size());
  for (size_t i = 0; i < bounds.size(); ++i)
    lines.push_back(Runs(perLine[i], [](const CFormat* f) -> const CFormat& { return *f; }, bounds[i].first,
                         bounds[i].second));
  return lines;
}

}  // namespace qv::colour
