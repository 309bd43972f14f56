#include "components/devices/comms/commstext.h"

#include <cstdarg>
#include <cstdio>

namespace comms {

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::vector<uint8_t> HexToBytes(const std::string& hex) {
  std::vector<uint8_t> out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
    if (hi < 0) out[i] = 0;
    else if (lo < 0) out[i] = static_cast<uint8_t>(hi);
    else out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return out;
}

std::string BytesToHex(const uint8_t* data, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[data[i] >> 4];
    s += kDigits[data[i] & 15];
  }
  return s;
}

std::string Format(const char* format, ...) {
  va_list a, b;
  va_start(a, format);
  va_copy(b, a);
  int n = std::vsnprintf(nullptr, 0, format, a);
  va_end(a);
  std::string s(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, format, b);
  va_end(b);
  return s;
}

}  // namespace comms

void ActivityLog::Append(std::string_view text) {
  m_buf.append(text);
  // The newest line (ended by the text's own line break, if any) begins after the line break
  // before it; the lines before it keep at most kBound bytes, the oldest going first.
  size_t end = m_buf.size();
  if (end > m_start && m_buf[end - 1] == '\n') --end;
  const size_t before = end > m_start ? m_buf.rfind('\n', end - 1) : std::string::npos;
  if (before != std::string::npos && before >= m_start) {
    const size_t newest = before + 1;
    while (newest - m_start > kBound) m_start = m_buf.find('\n', m_start) + 1;
  }
  if (m_start > kBound) {
    m_buf.erase(0, m_start);
    m_start = 0;
  }
}
