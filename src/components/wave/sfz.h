// The SFZ reader: a sample-definition text turned into one list per opcode, an entry per
// region in file order; loop points are also taken from each sample's "smpl" chunk. Free of
// engine includes (the fuzz target and `qvtool sfz` use it as the component does).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sfz {

struct Region {
  bool untouched = true;
  std::string sample;
  int32_t lochan = 1, hichan = 16, lokey = 0, hikey = 127, lovel = 0, hivel = 127;
  int32_t loopStart = 0, loopEnd = 0, loopMode = 0, loopCount = 0, transpose = 0, tune = 0;
  int32_t pitchKeycenter = 60, pitchKeytrack = 100;
  // volume .. effect2 in the order of kFloatNames, then effect2.
  float f[25] = {0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0};
};

// The list names, in the order the bus tests them.
extern const char* const kIntNames[14];
extern const char* const kFloatNames[24];

struct Lists {
  std::vector<std::string> sample;
  std::vector<int32_t> ints[14];
  std::vector<float> floats[24];
  void Clear();
  // The list of a bus name, or null.
  const std::vector<std::string>* Strings(const std::string& name) const;
  const std::vector<int32_t>* Ints(const std::string& name) const;
  const std::vector<float>* Floats(const std::string& name) const;
};

// A note value: an integer when its conversion is not 0, else a note name ("c4" 60, "a0" 21,
// "d#4" 63, "eb3" 51; a "-" before the octave digit is a negative octave: "c-1" 0).
int32_t NoteValue(const std::string& text);

// Loop points of a WAV file's first "smpl" loop (start, end + 1); false when there is none.
// The walk stays inside the bytes and honours RIFF padding.
bool SmplLoop(const uint8_t* data, size_t size, int32_t* start, int32_t* end);
bool SmplLoopOfFile(const std::string& nativePath, int32_t* start, int32_t* end);

// Largest .sfz file read: room for one longest line (16 MiB) and more. A larger file, a FIFO
// or a device is a bad file, said on stderr; the lists of a load hold at most about 20 times
// this.
constexpr size_t kMaxFileBytes = size_t(17) << 20;
// What the lists may hold (each region's numbers and its sample name): at most 24 times the
// text read so far plus 1 MiB, and never more than 20 times the largest file. A group's long
// sample name repeated by thousands of short regions stops there.
constexpr size_t kMaxListBytes = size_t(20) * kMaxFileBytes;
constexpr size_t ListBytesAllowed(size_t bytesRead) {
  return bytesRead > (kMaxListBytes - (size_t(1) << 20)) / 24 ? kMaxListBytes : 24 * bytesRead + (size_t(1) << 20);
}

// Parses the lines (nextLine answers false at the end) of a file in `folder` (schematic form,
// closing separator included): 0 success, 2 parse failure. `loops` reads a sample's loop
// points (null: none are read). Lists that would pass ListBytesAllowed are a parse failure,
// with *tooLarge set when given.
using LoopReader = std::function<bool(const std::string& samplePath, int32_t* start, int32_t* end)>;
int Parse(const std::function<bool(std::string&)>& nextLine, const std::string& folder, const LoopReader& loops,
          Lists* out, bool* tooLarge = nullptr);

// Reads a .sfz file named in schematic form: 0 success, 1 bad file, 2 parse failure.
int LoadFile(const std::string& path, Lists* out);

}  // namespace sfz
