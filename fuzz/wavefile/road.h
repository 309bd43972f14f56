// Shared by the libFuzzer target and the corpus replay test.
#pragma once
#include <cstddef>
#include <cstdint>

// One input as a WAV file on disk, through Wave File's own read road: the sequential
// reader and the chunk reader opened at their samples and decoded in blocks onto one and two
// channels (equal to the whole-file readers' samples mapped alike), and the SFZ loop reader
// of files (equal to its reader of bytes).
void WaveFileFuzzOne(const uint8_t* data, size_t size);
