// The game-pad service the "XBox360" component reads through: installed by the pad reader
// (a later device layer) or by tests. Without a service the pad library counts as missing.
#pragma once
#include <cstdint>

namespace values {

// One state query's answer, as the pad reports it.
struct GamePadState {
  uint16_t buttons = 0;  // bit 0x0001 up ... 0x8000 Y
  uint8_t leftTrigger = 0, rightTrigger = 0;
  int16_t thumbLX = 0, thumbLY = 0, thumbRX = 0, thumbRY = 0;
};

struct GamePadService {
  // Whether the pad library is there.
  bool (*available)() = nullptr;
  // Queries controller `index` once: true when it answers.
  bool (*open)(int index) = nullptr;
  // Reads its state: false when it does not answer.
  bool (*poll)(int index, GamePadState* state) = nullptr;
  // Sets the two motor speeds (0-65535).
  void (*vibrate)(int index, uint16_t left, uint16_t right) = nullptr;
};

void SetGamePadService(const GamePadService* service);  // null: none
const GamePadService* GetGamePadService();

}  // namespace values
