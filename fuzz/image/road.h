// Shared by the libFuzzer target and the corpus replay test.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One input as image bytes (GIF, TIFF, PNG, JPEG, BMP, or anything): decoded; a decoded
// image is encoded in its own format and as PNG, and each encoding decodes to its size.
void ImageFuzzOne(const uint8_t* data, size_t size);
// Small images of every encoder, made by our own encoders: the seed corpus (file name, bytes).
std::vector<std::pair<std::string, std::vector<unsigned char>>> ImageSeeds();
