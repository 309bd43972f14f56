// The game-pad service: how the "XBox360" component (a value family) reads an XInput-style
// pad without knowing the pad library. The media family installs its SDL reader here at
// start-up; tests may install a scripted one. Whether the pad library is there at all is
// the XInput probe's answer (core/libprobes.h, CheckXInputLibrary).
#pragma once
#include <cstdint>

namespace gamepad {

// One state query's answer, in XInput's layout.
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
  // Sets the two motor speeds (0-65535), left (low-frequency) then right.
  void (*vibrate)(int index, uint16_t left, uint16_t right) = nullptr;
};

// Main thread. Null: none.
void SetGamePadService(const GamePadService* service);
const GamePadService* GetGamePadService();

}  // namespace gamepad
