// Text helpers shared by the serial port and the network components: hexadecimal text to
// bytes and back, and printf-style formatting into a std::string.
#pragma once
#include <cstdint>
#include <string>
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
