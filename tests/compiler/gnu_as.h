// Bytes GNU as makes of an x86-64 text (Intel syntax), for tests that check machine code
// against it. Empty when as or objcopy fails.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::vector<uint8_t> GnuAsBytes(const std::string& text) {
  char dir[] = "/tmp/qv_gas_XXXXXX";
  if (!mkdtemp(dir)) return {};
  const std::string d = dir;
  { std::ofstream(d + "/a.s") << ".intel_syntax noprefix\n" << text << "\n"; }
  const std::string cmd = "as --64 -o " + d + "/a.o " + d + "/a.s && objcopy -O binary -j .text " + d + "/a.o " +
                          d + "/a.bin";
  std::vector<uint8_t> bytes;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream in(d + "/a.bin", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::system(("rm -rf " + d).c_str());
  return bytes;
}
