// Addresses of the process-wide wave tables as generated code sees them (32-bit, in the low
// arena): 1 sine (65536 floats, sin(2 pi i / 65536)), 2 sawtooth, 3 triangle (band-limited
// banks of 256 x 2048 floats).
//
// The compiler asks for an address when it writes one into code or into a variable's initial
// value; the table is built first, so an address is never 0 or stale. The component core owns
// the contents of the sawtooth and triangle banks: it installs a builder (which may fill the
// bank later, e.g. from a worker thread); without one the banks are allocated silent.
#pragma once
#include <cstdint>
#include <string>

// 1 "sine", 2 "sawtooth", 3 "triangle", 0 otherwise.
int WaveTableNumber(const std::string& name);
// Current 32-bit address of table n (1-3), building it when it does not exist yet; 0 for other
// numbers or when the arena is unavailable.
uint32_t WaveTableAddress(int n);
// Pointer form of the same.
float* WaveTable(int n);
// Builder for table n: receives the arena storage (zeroed) and its float count and fills it.
using WaveTableBuilder = void (*)(int n, float* storage, size_t count);
void SetWaveTableBuilder(WaveTableBuilder builder);
// Float counts of the tables.
size_t WaveTableLength(int n);
