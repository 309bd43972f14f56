// ICO files: a check of the directory against the file, and the largest image as a PNG.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// Empty when the ICO's header, image count, sizes and offsets all lie inside the file; else
// the reason it is refused.
std::string CheckIconFile(const std::vector<uint8_t>& bytes);
// Writes the ICO's largest image (by area) as a PNG; false with the reason.
bool WriteLargestIconAsPng(const std::string& icoPath, const std::string& pngPath, std::string* reason);

}  // namespace qv
