// The corpus replay of the fuzz targets in the normal build: every regular file of the
// given folders through a target's one-input function. Answers the count of files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

namespace fuzzreplay {

template <class One>
size_t Replay(std::initializer_list<std::string> folders, One one) {
  size_t n = 0;
  for (const std::string& folder : folders) {
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      if (!e.is_regular_file()) continue;
      std::ifstream f(e.path(), std::ios::binary);
      const std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      one(reinterpret_cast<const uint8_t*>(data.data()), data.size(), e.path().filename().string());
      ++n;
    }
  }
  return n;
}

}  // namespace fuzzreplay
