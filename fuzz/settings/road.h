// Shared by the libFuzzer target and the corpus replay test.
#pragma once
#include <cstddef>
#include <cstdint>

// One input as the current user's settings file: read, every value read back, then
// rewritten by a write and a delete, after which the store must read as before.
void SettingsFuzzOne(const uint8_t* data, size_t size);
