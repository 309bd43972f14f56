// The Wiimote device the Wiimote components read: the library operations they rely on
// behind an interface of our own. The back end is libxwiimote (the kernel driver picks the
// reports); tests install a scripted one.
#pragma once
#include <functional>
#include <memory>

namespace media {

struct WiimoteDot {
  bool visible = false;
  float x = 0, y = 0;  // 0..1
  int size = 0;
};

struct WiimoteState {
  bool connected = false;
  bool connectionLost = false;
  bool extension = false;
  int extensionKind = 0;  // 5: balance board
  uint16_t buttons = 0;   // A 0x0800, B 0x0400, Up 0x0008, Down 0x0004, Left 0x0001, Right 0x0002,
                          // Minus 0x1000, Plus 0x0010, Home 0x8000, One 0x0200, Two 0x0100
  float accel[3] = {};    // g
  float pitch = 0, roll = 0;
  WiimoteDot dots[4];
  struct {
    bool c = false, z = false;
    float joyX = 0, joyY = 0;  // -1..1
    float accel[3] = {};
    float pitch = 0, roll = 0;
  } nunchuk;
};

class WiimoteDevice {
 public:
  virtual ~WiimoteDevice() = default;
  // Connects to the first available Wiimote.
  virtual bool Connect() = 0;
  virtual void Disconnect() = 0;
  virtual void SetLeds(int mask) = 0;  // bit 0 LED1 ... bit 3 LED4
  virtual void SetRumble(bool on) = 0;
  // Report selection: buttons, acceleration and IR, with the extension when asked.
  virtual void SelectReport(bool withExtension) = 0;
  virtual bool MotionPlusEnabled() = 0;
  virtual void DisableMotionPlus() = 0;
  // Reads what arrived; true when the readable state changed.
  virtual bool Refresh() = 0;
  virtual const WiimoteState& State() const = 0;
};

using WiimoteFactory = std::function<std::unique_ptr<WiimoteDevice>()>;
// Null restores the libxwiimote back end.
void SetWiimoteFactory(WiimoteFactory f);

// Pitch and roll (degrees) from an acceleration in g.
void PitchRollOf(const float accel[3], float* pitch, float* roll);

}  // namespace media
