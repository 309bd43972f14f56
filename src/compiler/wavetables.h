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

// The tables lie at fixed offsets of the low arena's fixed-data region, so a table keeps its
// address for the whole run (a rebuild refills it in place) and has the same address in every
// run whose arena lies at its preferred place. Records of compiled code store an integer
// variable initialised with a table ("int x = sine;") as that preferred address, the table's
// stored value; loading a value equal to one of them makes the variable name the table again,
// so it takes the current address whatever the run.
uint32_t WaveTableStoredValue(int n);      // 0 for other numbers
int WaveTableFromStoredValue(int32_t v);   // 1-3, or 0 when v names no table
// Forgets the contents: the next use builds each table again, at the same address.
void ResetWaveTables();

// Set by an exported program whose header forbids them: the builders of the sawtooth and
// triangle banks then neither read nor write their cache files.
void SetNoWaveTableCacheFiles(bool forbidden);
bool NoWaveTableCacheFiles();
