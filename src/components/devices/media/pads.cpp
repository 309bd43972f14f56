// Game pads through SDL2: the PS2 Lynxmotion controller reads the first joystick in
// DirectInput's record layout; the XInput-style reader (the service the "XBox360" component
// reads, core/gamepad.h) reads SDL game controllers. SDL runs on the main thread only; it is
// opened at the first use of a pad.
#include <SDL2/SDL.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "components/devices/iobase.h"
#include "components/devices/media/media.h"
#include "core/factory.h"
#include "core/gamepad.h"
#include "core/inst_output.h"
#include "core/libprobes.h"
#include "platform/dynlib.h"

namespace {

// SDL's entry points, opened at the first use of a pad (SDL is not linked: the program does
// not load it and the libraries behind it at every start); all null when SDL is missing.
#define QV_SDL_CALLS(X) \
  X(SDL_GameControllerClose) X(SDL_GameControllerGetAttached) X(SDL_GameControllerGetAxis) \
  X(SDL_GameControllerGetButton) X(SDL_GameControllerOpen) X(SDL_GameControllerRumble) \
  X(SDL_GameControllerUpdate) X(SDL_InitSubSystem) X(SDL_IsGameController) X(SDL_JoystickClose) \
  X(SDL_JoystickGetAttached) X(SDL_JoystickGetDeviceGUID) X(SDL_JoystickGetGUID) X(SDL_JoystickGetAxis) X(SDL_JoystickGetButton) X(SDL_JoystickGetHat) \
  X(SDL_JoystickNumAxes) X(SDL_JoystickNumButtons) X(SDL_JoystickNumHats) X(SDL_JoystickOpen) \
  X(SDL_JoystickUpdate) X(SDL_NumJoysticks) X(SDL_SetHint)

// An SDL function has to be named in QV_SDL_CALLS before it can be called through Sdl().
QV_ENTRY_POINTS(SdlCalls, Sdl, "libSDL2-2.0.so.0", QV_SDL_CALLS)

bool SdlPads() {
  // -1 means not tried yet. The first call settles it to 0 or 1, and a failed start is not tried
  // again in this process.
  static int ok = -1;
  if (ok < 0) {
    // One null entry stands for all of them, since they are all null when SDL is missing.
    if (!Sdl().SDL_InitSubSystem) {
      ok = 0;
    } else {
      // SDL would otherwise take SIGINT and SIGTERM for its own quit event, and the process
      // would no longer end on them.
      Sdl().SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
      // Lets pad input arrive while the program has no focused SDL window. Both hints are set
      // before SDL_InitSubSystem so that they hold from the start.
      Sdl().SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
      // SDL's game-controller part brings up its joystick part as well, so this one call serves
      // both pad classes.
      ok = Sdl().SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0 ? 1 : 0;
    }
  }
  return ok == 1;
}

// The XInput probe: SDL's game-controller part starts.
const bool g_xinputCheck = [] {
  devlib::SetDeviceLibraryCheck(devlib::Family::XInput,
                                [] { return SdlPads() ? devlib::CheckAnswer::Present : devlib::CheckAnswer::Failed; });
  return true;
}();

// ------------------------------------------------------------------------------------------
class CDirectInputPad {
 public:
  ~CDirectInputPad() { Release(); }
  // May be called repeatedly: the handle is nulled after closing, so the destructor or a second
  // call closes nothing twice.
  void Release() {
    if (m_joystick) Sdl().SDL_JoystickClose(m_joystick);
    m_joystick = nullptr;
  }
  // Starts over each time: a pad already held is closed before the search. On failure *error holds
  // the reason and no pad is held.
  bool Open(std::string* error) {
    Release();
    if (!SdlPads()) {
      *error = "Direct input not found - is DirectX installed?";
      return false;
    }
    Sdl().SDL_JoystickUpdate();
    // Stops at the first joystick that opens; one that can't be opened is skipped for the next
    // index.
    for (int i = 0; i < Sdl().SDL_NumJoysticks() && !m_joystick; ++i) m_joystick = Sdl().SDL_JoystickOpen(i);
    if (!m_joystick) {
      *error = "No controller found";
      return false;
    }
    // Capabilities, data format, cooperative level and dead zone have no SDL counterpart.
    return true;
  }
  bool Read() {
    if (!m_joystick) return false;
    Sdl().SDL_JoystickUpdate();
    // A lost pad costs at least this tick: even when Reacquire finds it at once, false is returned
    // and m_record keeps its last content.
    if (!Sdl().SDL_JoystickGetAttached(m_joystick)) {
      Reacquire();
      return false;
    }
    std::memset(&m_record, 0, sizeof m_record);
    const int axes = Sdl().SDL_JoystickNumAxes(m_joystick);
    // SDL's -32768..32767 is shifted to 0..65535. An axis the pad lacks reads 32767, which
    // SticksOf turns into exactly 0.
    for (int a = 0; a < 4; ++a) m_record.axes[a] = a < axes ? uint32_t(Sdl().SDL_JoystickGetAxis(m_joystick, a) + 32768) : 32767u;
    m_record.hat = 0xFFFFFFFFu;
    if (Sdl().SDL_JoystickNumHats(m_joystick) > 0) {
      static const std::map<int, uint32_t> kAngles = {
          {SDL_HAT_UP, 0},          {SDL_HAT_RIGHTUP, 4500},  {SDL_HAT_RIGHT, 9000},    {SDL_HAT_RIGHTDOWN, 13500},
          {SDL_HAT_DOWN, 18000},    {SDL_HAT_LEFTDOWN, 22500}, {SDL_HAT_LEFT, 27000},   {SDL_HAT_LEFTUP, 31500}};
      // Only the first hat counts. The centred position is not in the map, so the value stays
      // 0xFFFFFFFF and DPadOf makes it -1.
      auto it = kAngles.find(Sdl().SDL_JoystickGetHat(m_joystick, 0));
      if (it != kAngles.end()) m_record.hat = it->second;
    }
    const int buttons = Sdl().SDL_JoystickNumButtons(m_joystick);
    // Buttons beyond the pad's own count stay 0 from the memset, and those past the twelfth are
    // ignored.
    for (int b = 0; b < 12 && b < buttons; ++b) m_record.buttons[b] = Sdl().SDL_JoystickGetButton(m_joystick, b) ? 0x80 : 0;
    return true;
  }
  bool HasDevice() const { return m_joystick != nullptr; }
  // The pad's input was lost (pulled out): take up the same pad again when it is back (the
  // handle of a pad plugged in again is a new one); reading resumes at a later tick.
  void Reacquire() {
    // The GUID has to be read from the old handle, which is why that handle stays open until a
    // replacement has been opened.
    const SDL_JoystickGUID want = Sdl().SDL_JoystickGetGUID(m_joystick);
    for (int i = 0; i < Sdl().SDL_NumJoysticks(); ++i) {
      const SDL_JoystickGUID g = Sdl().SDL_JoystickGetDeviceGUID(i);
      if (std::memcmp(g.data, want.data, sizeof g.data) != 0) continue;
      if (SDL_Joystick* j = Sdl().SDL_JoystickOpen(i)) {
        if (j == m_joystick) {  // still open here: the extra reference goes
          Sdl().SDL_JoystickClose(j);
          continue;
        }
        // The old handle is closed only now that the new one is open, so a failed search leaves
        // m_joystick non-null and the next Read can search again.
        Sdl().SDL_JoystickClose(m_joystick);
        m_joystick = j;
        return;
      }
    }
  }
  const media::PadRecord& Record() const { return m_record; }

 private:
  SDL_Joystick* m_joystick = nullptr;
  media::PadRecord m_record{};
};

}  // namespace

class CInstLynxmotionPS2Controller : public CInstIOComponentTickerBase {
 public:
  CInstLynxmotionPS2Controller(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstIOComponentTickerBase(e, p, s, x, y) {
    AddToSynthList();
  }
  std::string GetTypeName() override { return "PS2 Lynxmotion Controller"; }
  std::string GetHelpText() override {
    return "Allows you to use input from a Lynxmotion PS2 controller that is connected to your PC";
  }
  bool IsGamePad() override { return true; }
  bool WantsLinkChangeTrigger(int) override { return false; }
  void Init() override {
    // One change id covers the whole round, so the outputs' starting values go out as a single
    // change.
    const int id = NewChangeId();
    for (int o = 0; o < GetOutputCount(); ++o) Send(o, id);
  }
  bool R2L_GetBoolean(int, int out) override {
    if (out == 0) return m_connected;
    // Outputs: 0 connected, 1 to 12 the buttons, 13 the D-pad angle, 14 to 17 the sticks. Output
    // 5, for instance, reads m_buttons[4]. OnTick sends by the same numbering.
    return out >= 1 && out <= 12 && m_buttons[out - 1];
  }
  int32_t R2L_GetInt(int, int out) override { return out == 13 ? m_dpad : 0; }
  float R2L_GetFloat(int, int out) override { return out >= 14 && out <= 17 ? m_sticks[out - 14] : 0.0f; }

  // A trigger on input 0 opens the pad, or closes and reopens it. Output 0 is sent whether or not
  // that worked, so a failed attempt is reported as well.
  void L2R_TriggerId(int id, int in) override {
    if (in != 0) return;
    std::string error;  // the failed step's message is not shown
    m_connected = m_pad.Open(&error);
    m_error = error;
    Send(0, id);
  }
  void Stop() override {
    // m_connected is left alone here; a later tick sees that the device is gone and sends the
    // change on output 0.
    m_pad.Release();
  }
  void OnTick() override {
    // This asks whether a handle is held, not whether the pad is plugged in. While a pulled-out
    // pad is being looked for, output 0 stays true and the other outputs keep their last values.
    const bool connected = m_pad.HasDevice();
    if (connected != m_connected) {
      m_connected = connected;
      Send(0, NewChangeId());
    }
    if (!m_connected || !m_pad.Read()) return;
    // All changes found in one tick share this id. Each value is stored before its send, so a pull
    // during the send reads the new one, and unchanged values send nothing.
    const int id = NewChangeId();
    const media::PadRecord& r = m_pad.Record();
    for (int b = 0; b < 12; ++b) {
      const bool pressed = r.buttons[b] != 0;
      if (pressed != m_buttons[b]) {
        m_buttons[b] = pressed;
        Send(b + 1, id);
      }
    }
    const int dpad = media::DPadOf(r.hat);
    if (dpad != m_dpad) {
      m_dpad = dpad;
      Send(13, id);
    }
    float sticks[4];
    media::SticksOf(r.axes, sticks);
    for (int k = 0; k < 4; ++k)
      if (sticks[k] != m_sticks[k]) {
        m_sticks[k] = sticks[k];
        Send(14 + k, id);
      }
  }
  // Outputs that don't exist are skipped.
  void Send(int out, int id) {
    if (CInstOutput* o = Output(out)) o->Send(id);
  }
  const std::string& LastError() const { return m_error; }

  CDirectInputPad m_pad;
  bool m_connected = false;
  bool m_buttons[12] = {};
  int32_t m_dpad = -1;
  float m_sticks[4] = {};
  std::string m_error;
};

namespace {

// ------------------------------------------------------------------------------------------
// An XInput-style pad over an SDL game controller.
class CXInputPad {
 public:
  ~CXInputPad() { Close(); }
  // A negative index or a failed first poll leaves m_pad at -1, and Poll then fails until Open is
  // called with an index again.
  bool Open(int n) {
    m_pad = n < 0 ? -1 : n;
    if (m_pad < 0) return false;
    if (!Poll()) m_pad = -1;
    return m_pad >= 0;
  }
  bool Poll() {
    // Cleared first, so a failed poll leaves a state with no buttons pressed, and triggers and
    // sticks at zero.
    m_state = {};
    if (m_pad < 0 || !SdlPads()) return false;
    Sdl().SDL_GameControllerUpdate();
    // A detached controller is closed and the code below then tries to open index m_pad again in
    // the same poll, so a pad that comes back at that index is picked up without a new Open.
    if (m_controller && !Sdl().SDL_GameControllerGetAttached(m_controller)) Close();
    if (!m_controller) {
      // Joysticks that SDL has no controller mapping for are refused, since buttons and axes are
      // read by their controller names below.
      if (m_pad >= Sdl().SDL_NumJoysticks() || !Sdl().SDL_IsGameController(m_pad)) return false;
      m_controller = Sdl().SDL_GameControllerOpen(m_pad);
      if (!m_controller) return false;
    }
    // The bits are XInput's button mask. A and START held together give 0x1000 | 0x0010 = 0x1010.
    static const struct {
      SDL_GameControllerButton b;
      uint16_t bit;
    } kButtons[] = {{SDL_CONTROLLER_BUTTON_DPAD_UP, 0x0001},    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x0002},
                    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x0004},  {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0x0008},
                    {SDL_CONTROLLER_BUTTON_START, 0x0010},      {SDL_CONTROLLER_BUTTON_BACK, 0x0020},
                    {SDL_CONTROLLER_BUTTON_LEFTSTICK, 0x0040},  {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 0x0080},
                    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0x0100}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0x0200},
                    {SDL_CONTROLLER_BUTTON_A, 0x1000},          {SDL_CONTROLLER_BUTTON_B, 0x2000},
                    {SDL_CONTROLLER_BUTTON_X, 0x4000},          {SDL_CONTROLLER_BUTTON_Y, 0x8000}};
    for (auto& k : kButtons)
      if (Sdl().SDL_GameControllerGetButton(m_controller, k.b)) m_state.buttons |= k.bit;
    // Scales 0..32767 to 0..255, rounding down: 16384 gives 127 and 32767 gives 255. The product
    // is taken in int, so it can't overflow.
    auto trigger = [&](SDL_GameControllerAxis a) {
      const int v = Sdl().SDL_GameControllerGetAxis(m_controller, a);
      return uint8_t(v <= 0 ? 0 : v * 255 / 32767);
    };
    // SDL's Y axes grow downwards, XInput's upwards.
    auto up = [](int v) { return int16_t(v == -32768 ? 32767 : -v); };
    m_state.leftTrigger = trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT);
    m_state.rightTrigger = trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    m_state.thumbLX = Sdl().SDL_GameControllerGetAxis(m_controller, SDL_CONTROLLER_AXIS_LEFTX);
    // The flip through up treats -32768 apart, because its negation, 32768, doesn't fit int16_t;
    // it becomes 32767.
    m_state.thumbLY = up(Sdl().SDL_GameControllerGetAxis(m_controller, SDL_CONTROLLER_AXIS_LEFTY));
    m_state.thumbRX = Sdl().SDL_GameControllerGetAxis(m_controller, SDL_CONTROLLER_AXIS_RIGHTX);
    m_state.thumbRY = up(Sdl().SDL_GameControllerGetAxis(m_controller, SDL_CONTROLLER_AXIS_RIGHTY));
    return true;
  }
  // Takes speeds in 0..1; SetSpeeds takes the 16-bit values directly, which is the way the service
  // comes in.
  void Vibrate(float left, float right) {
    uint16_t low = 0, high = 0;
    media::VibrationSpeeds(left, right, &low, &high);
    SetSpeeds(low, high);
  }
  void SetSpeeds(uint16_t low, uint16_t high) {
    // The left motor is the low-frequency one; XInput keeps a speed until the next change.
    if (m_controller) Sdl().SDL_GameControllerRumble(m_controller, low, high, 0xFFFFFFFFu);
  }
  // Leaves m_pad as it is, so that Poll can open the same index again.
  void Close() {
    if (m_controller) Sdl().SDL_GameControllerClose(m_controller);
    m_controller = nullptr;
  }
  const gamepad::GamePadState& State() const { return m_state; }

 private:
  int m_pad = -1;
  SDL_GameController* m_controller = nullptr;
  gamepad::GamePadState m_state;
};

// The map is allocated once and never deleted, so no pad destructor calls into SDL while the
// process shuts down.
std::map<int, std::unique_ptr<CXInputPad>>& Pads() {
  static auto* m = new std::map<int, std::unique_ptr<CXInputPad>>;
  return *m;
}
// Makes the reader at its first use, still without a controller. The unique_ptr keeps its address
// fixed when further indexes are added to the map.
CXInputPad& PadAt(int index) {
  auto& p = Pads()[index];
  if (!p) p = std::make_unique<CXInputPad>();
  return *p;
}

const gamepad::GamePadService kSdlService = {
    [] { return SdlPads(); },
    [](int index) { return PadAt(index).Open(index); },
    [](int index, gamepad::GamePadState* s) {
      CXInputPad& p = PadAt(index);
      // The state is copied out even when the poll fails, so the caller then receives the cleared
      // state and not its old one.
      const bool ok = p.Poll();
      *s = p.State();
      return ok;
    },
    [](int index, uint16_t left, uint16_t right) { PadAt(index).SetSpeeds(left, right); }};

// Hands over the service's address before main starts. SDL is not touched yet; it starts when one
// of the service's functions first needs it.
const bool g_service = [] {
  gamepad::SetGamePadService(&kSdlService);
  return true;
}();

}  // namespace

namespace media {

// Whole division by 4500 splits the circle into eight parts, 0 to 7: 9000 gives 90 and 35999 gives
// 359, while 36000 and above, the centred value included, give -1.
int DPadOf(uint32_t hat) { return hat / 4500 > 7 ? -1 : int(hat / 100); }

// The record's axes are taken in reverse: axes[3] and axes[2] feed the left stick, axes[1] and
// axes[0] the right. Y is inverted, so 0 gives 1 and 65535 gives -1. The clamps are needed because
// 65535 / 32767 is slightly more than 2, which would pass the -1..1 range.
void SticksOf(const uint32_t axes[4], float out[4]) {
  out[0] = std::min(1.0f, float(axes[3]) / 32767.0f - 1.0f);
  out[1] = std::max(-1.0f, 1.0f - float(axes[2]) / 32767.0f);
  out[2] = std::min(1.0f, float(axes[1]) / 32767.0f - 1.0f);
  out[3] = std::max(-1.0f, 1.0f - float(axes[0]) / 32767.0f);
}

// Expects 0..1, as nothing is clamped here. Fractions are cut off: 0.5 gives 32767 and 1 gives
// 65535.
void VibrationSpeeds(float left, float right, uint16_t* low, uint16_t* high) {
  *low = uint16_t(uint32_t(int64_t(left * 65535.0f)));
  *high = uint16_t(uint32_t(int64_t(right * 65535.0f)));
}

}  // namespace media

QV_REGISTER_IO_COMPONENT(CInstLynxmotionPS2Controller, 601);
