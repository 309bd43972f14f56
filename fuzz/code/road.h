// Shared by the libFuzzer targets of the code family and the corpus replay test.
#pragma once
#include <cstddef>
#include <cstdint>

// First byte: 'A' assembler, 'D' DSP, 'E' event, anything else the test colourer; the rest
// is the text. Checks (aborts otherwise): every span lies inside the text with start <= end,
// and the line runs cover every character of every line exactly once.
void ColourFuzzOne(const uint8_t* data, size_t size);
// First byte: the component type (0 Assembler, 1 CodeGEdit, 2 Code, 3 Events by its low two
// bits), second byte the file version; the rest is a code component record. A damaged record
// raises the archive's error; a record that loads saves and loads again to the same bytes.
void CodeRecordFuzzOne(const uint8_t* data, size_t size);
