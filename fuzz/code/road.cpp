/*
 * Runs one fuzz input through the code colourers or the code component's record, and aborts when a
 * result breaks a rule. The colouring half checks the spans first, then the line runs built from
 * them. The record half loads into one component, saves it and loads the saved bytes into a
 * second; a refusal is normal on the first load and fatal on the second.
 */
#include "fuzz/code/road.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "compiler/colouring/colouring.h"
#include "components/code/codeedit.h"
#include "platform/archive.h"

void ColourFuzzOne(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const char mode = char(data[0]);
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<CFormat> spans;
  switch (mode) {
    case 'A': {
      LabelNames labels{"a", "loop"};
      ColourAsmCode(text, &spans, &labels, nullptr);
      break;
    }
    case 'D': ColourDspCode(text, &spans); break;
    case 'E': ColourEventCode(text, &spans); break;
    default: ColourTestCode(text, &spans); break;
  }
  for (const CFormat& f : spans)
    if (f.m_start < 0 || f.m_start > f.m_end || f.m_end > int(text.size())) std::abort();
  const auto lines = qv::colour::BuildTextLineSpans(text, spans);
  size_t s = 0;
  for (const auto& runs : lines) {
    size_t cr = text.find('\r', s);
    const int length = int((cr == std::string::npos ? text.size() : cr) - s);
    int next = 0;
    for (const auto& r : runs) {
      // Runs have inclusive ends and must touch: 0-1 then 2-4 leaves next at 5, the length of a
      // five-character line.
      if (r.first != next || r.last < r.first) std::abort();
      next = r.last + 1;
    }
    if (next != length) std::abort();
    // Skips the two characters of a line break: in "ab\r\nc" the second line starts at 4.
    s = cr == std::string::npos ? text.size() : cr + 2;
  }
}

void CodeRecordFuzzOne(const uint8_t* data, size_t size) {
  if (size < 2) return;
  static const int kIds[4] = {22, 69, 154, 155};
  const int mode = data[0] & 3;
  // Gives 1 to 115: byte 114 gives 115, and byte 115 wraps to 1.
  const int version = 1 + data[1] % 115;
  auto load = [&](CInstCodeEdit& c, const uint8_t* bytes, size_t n) {
    qv::CMemFile f(const_cast<uint8_t*>(bytes), n);
    qv::CArchive ar(&f, qv::CArchive::load);
    c.LoadProperties(ar, version);
  };
  CInstCodeEdit c(nullptr, nullptr, nullptr, 0, 0);
  c.SetMode(mode);
  (void)kIds;
  try {
    load(c, data + 2, size - 2);
  } catch (const qv::CArchiveException&) {
    return;
  }
  qv::CMemFile out;
  {
    qv::CArchive ar(&out, qv::CArchive::store);
    c.SaveProperties(ar);
  }
  const std::vector<uint8_t> first = out.bytes();
  CInstCodeEdit d(nullptr, nullptr, nullptr, 0, 0);
  d.SetMode(mode);
  try {
    qv::CMemFile f(const_cast<uint8_t*>(first.data()), first.size());
    qv::CArchive ar(&f, qv::CArchive::load);
    d.LoadProperties(ar, 115);
  } catch (const qv::CArchiveException&) {
    std::abort();  // what this program wrote must read back
  }
}
