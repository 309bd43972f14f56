// The record road of the value fuzz target, shared with the corpus replay test: one saved
// component record of any registered type, read the way a module reads its children.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Bytes 0-1 (little endian) pick the type: a registered type id as it stands, any other value
// the entry of RecordFuzzTypeIds() at that value modulo its size. Byte 2: the file version
// (1 + (b & 127) % 115), and with bit 7 the component belongs to an engine. The rest is the
// component's record after its type id (grid position, caption, properties). A damaged record
// is refused (the load's exception); a record that loads saves again, and that record reads
// back (aborts otherwise).
void RecordFuzzOneInput(const uint8_t* data, size_t size);
// The registered component type ids (main factory), ascending.
const std::vector<int>& RecordFuzzTypeIds();
// An input of the road holding the record a fresh component of the type saves (empty when the
// type cannot be made).
std::vector<uint8_t> RecordFuzzSeed(int typeId);
