// Standard MIDI File reading for qvtool render: the whole structure is checked before the MIDI
// library sees the data (it trusts lengths and asserts on damaged files); events come out in
// time order with the frame at which they fall for a sample rate.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct MidiItem {
  int64_t frame;
  std::vector<uint8_t> bytes;
};

// False with the reason when the bytes are not a sound Standard MIDI File.
bool ValidateSmf(const std::vector<uint8_t>& data, std::string* why);
// Reads bytes already in memory; false with the reason on failure.
bool ReadMidiData(const std::vector<uint8_t>& data, int rate, std::vector<MidiItem>* items, std::string* why);
// Largest MIDI file read.
constexpr size_t kMaxMidiFileBytes = size_t(64) << 20;
