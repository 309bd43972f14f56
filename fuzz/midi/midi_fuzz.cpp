// Feeds arbitrary bytes to the MIDI file reader of qvtool render: it must refuse or read,
// never crash, assert or hang.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "midifile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  std::vector<MidiItem> items;
  std::string why;
  ReadMidiData(bytes, 44100, &items, &why);
  return 0;
}
