// Text helpers shared by the serial port and the network components: hexadecimal text to
// bytes and back, printf-style formatting into a std::string, and the bounded activity log.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace comms {

// Byte i is characters 2i and 2i+1 read as one hexadecimal number; an odd last character
// is ignored. A pair read as "%X" reads it: its leading hexadecimal digits; a pair that
// starts with no hexadecimal digit gives 0.
std::vector<uint8_t> HexToBytes(const std::string& hex);
// Two upper-case hexadecimal digits per byte.
std::string BytesToHex(const uint8_t* data, size_t n);
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace comms

// The newest lines of a log: the newest line whole, however long, and the lines before it up
// to kBound bytes. Appending costs the bytes appended: the oldest lines leave by moving a
// start mark, and the storage is compacted once what left passes the bound.
class ActivityLog {
 public:
  static constexpr size_t kBound = size_t(64) << 10;
  void Append(std::string_view text);
  std::string Text() const { return m_buf.substr(m_start); }
  size_t Size() const { return m_buf.size() - m_start; }
  void Clear() {
    m_buf.clear();
    m_buf.shrink_to_fit();
    m_start = 0;
  }

 private:
  std::string m_buf;
  size_t m_start = 0;  // where the kept lines begin
};
