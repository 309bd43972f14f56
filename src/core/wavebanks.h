// The shared wave tables of the component core: the sine and cosine tables of one period, the
// note-frequency table, and the band-limited sawtooth and triangle banks (256 tables of 2048
// samples each; table t holds t harmonics) that oscillators read from generated code.
//
// The banks live in the compiler's fixed arena storage (compiler/wavetables.h, tables 2 and
// 3); this module installs itself as their builder. A bank is read from its cache file
// ("saw2KtableZT.dat", "tri2KtableZT.dat": exactly 2,097,152 bytes of little-endian floats)
// or computed and the file rewritten. In the editing and stand-alone modes the work runs on a
// worker thread into private memory, and the result is copied into the bank under the engine
// lock, so running code never reads a half-written bank.
#pragma once
#include <cstddef>
#include <string>

// Builds the sine, cosine and note-frequency tables once (every engine constructor calls it).
void BuildSineTables();
const float* CosineTable();
// Frequency in Hz of MIDI note n (0-126; note 69 = 440 Hz); 0 outside.
double NoteFrequency(int note);

// Make sure a bank exists (oscillator constructors); the first call starts the load.
void EnsureSawTable();
void EnsureTriTable();
// Fill the bank from the cache file or by computation (synchronously).
void LoadSawTable();
void LoadTriTable();
// Waits for a running worker (tests and shut-down).
void WaitForWaveTables();
// Frees the cosine table and forgets the banks' contents; clears the ready flags.
void FreeWaveTables();

// Folder of the cache files (default: the install folder) and whether cache files may be
// used (the exported-application header can forbid them).
void SetWaveTableCacheFolder(const std::string& folder);
std::string WaveTableCacheFolder();
void SetWaveTableCacheAllowed(bool allowed);

constexpr size_t kWaveBankFloats = 256 * 2048;
constexpr size_t kWaveBankBytes = kWaveBankFloats * 4;
// Computes a bank (2 sawtooth, 3 triangle) into `out` (kWaveBankFloats floats).
void ComputeWaveBank(int table, float* out);
