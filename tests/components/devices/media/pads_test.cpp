// Game pads through SDL virtual joysticks: the PS2 controller's record decoding (tables),
// its connect and ticks on a virtual joystick, the XBox 360 component (591) through the
// pad service on a virtual game controller with rumble, and without the pad library.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include "components/devices/device_bench.h"
#include "components/devices/media/media.h"
#include "core/gamepad.h"
#include "core/ticker100.h"

using namespace devtest;

namespace {

struct Rumble {
  int low = -1, high = -1;
};

class Pads : public DeviceBench {
 protected:
  void TearDown() override {
    for (auto* j : m_open) SDL_JoystickClose(j);
    for (int i = SDL_NumJoysticks() - 1; i >= 0; --i)
      if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
    DeviceBench::TearDown();
  }
  // A virtual pad: 6 axes, 15 buttons, one hat; a game controller when `controller`.
  SDL_Joystick* Attach(bool controller, Rumble* rumble = nullptr) {
    EXPECT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = controller ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN;
    d.naxes = 6;
    d.nbuttons = 15;
    d.nhats = 1;
    d.button_mask = controller ? 0x7FFF : 0;
    d.axis_mask = controller ? 0x3F : 0;
    d.name = "qv virtual pad";
    d.userdata = rumble;
    d.Rumble = [](void* u, Uint16 lo, Uint16 hi) {
      if (u) static_cast<Rumble*>(u)->low = lo, static_cast<Rumble*>(u)->high = hi;
      return 0;
    };
    const int index = SDL_JoystickAttachVirtualEx(&d);
    EXPECT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* j = SDL_JoystickOpen(index);
    m_open.push_back(j);
    return j;
  }
  void Tick(CInst* c) { dynamic_cast<CInstTicker100*>(c)->OnTick(); }
  void Fire(CInst* c, int in) { c->L2R_TriggerId(c->NewChangeId(), in); }
  std::vector<SDL_Joystick*> m_open;
};

}  // namespace

TEST(PadRecord, HatAxesAndMotorTables) {
  const struct {
    uint32_t hat;
    int dpad;
  } hats[] = {{9000, 90}, {0xFFFFFFFFu, -1}, {35999, 359}, {0, 0}, {36000, -1}};
  for (auto& h : hats) EXPECT_EQ(media::DPadOf(h.hat), h.dpad) << h.hat;
  const struct {
    uint32_t v;
    float x, y;
  } axes[] = {{0, -1, 1}, {32767, 0, 0}, {65535, 1, -1}};
  for (auto& a : axes) {
    const uint32_t in[4] = {a.v, a.v, a.v, a.v};
    float out[4];
    media::SticksOf(in, out);
    EXPECT_FLOAT_EQ(out[0], a.x) << a.v;  // LThumbX from the fourth axis
    EXPECT_FLOAT_EQ(out[1], a.y) << a.v;  // LThumbY from the third
    EXPECT_FLOAT_EQ(out[2], a.x);
    EXPECT_FLOAT_EQ(out[3], a.y);
  }
  uint16_t lo = 0, hi = 0;
  media::VibrationSpeeds(1.0f, 0.5f, &lo, &hi);
  EXPECT_EQ(lo, 65535);
  EXPECT_EQ(hi, 32767);
}

TEST_F(Pads, Ps2ConnectsToTheFirstJoystickAndReadsIt) {
  CInst* ps2 = Add(601);
  Sink* conn = SinkFrom(ps2, 0);
  Sink* dpad = SinkFrom(ps2, 13);
  Sink* triangle = SinkFrom(ps2, 1);
  Fire(ps2, 0);  // no pad yet
  EXPECT_FALSE(ps2->R2L_GetBoolean(0, 0));
  EXPECT_EQ(conn->count, 1);
  SDL_Joystick* j = Attach(false);
  Fire(ps2, 0);
  EXPECT_TRUE(ps2->R2L_GetBoolean(0, 0));
  SDL_JoystickSetVirtualHat(j, 0, SDL_HAT_RIGHT);
  SDL_JoystickSetVirtualButton(j, 0, 1);
  SDL_JoystickSetVirtualAxis(j, 3, 32767);
  SDL_JoystickSetVirtualAxis(j, 2, -32768);
  Tick(ps2);
  EXPECT_EQ(ps2->R2L_GetInt(0, 13), 90);
  EXPECT_TRUE(ps2->R2L_GetBoolean(0, 1));
  EXPECT_FLOAT_EQ(ps2->R2L_GetFloat(0, 14), 1.0f);
  EXPECT_FLOAT_EQ(ps2->R2L_GetFloat(0, 15), 1.0f);
  EXPECT_EQ(dpad->count, 1);  // the change
  const int before = triangle->count;
  Tick(ps2);  // nothing changed: nothing sent
  EXPECT_EQ(triangle->count, before);
  SDL_JoystickSetVirtualHat(j, 0, SDL_HAT_CENTERED);
  Tick(ps2);
  EXPECT_EQ(ps2->R2L_GetInt(0, 13), -1);
  ps2->Stop();
  Tick(ps2);
  EXPECT_FALSE(ps2->R2L_GetBoolean(0, 0));
}

// The pad pulled out and put back in: its input is lost for a while and then taken up again,
// without a new Connect; the connected flag stays (the device is still the one connected).
TEST_F(Pads, Ps2ReadsAgainAfterThePadIsPluggedBackIn) {
  CInst* ps2 = Add(601);
  SDL_Joystick* j = Attach(false);
  Fire(ps2, 0);
  ASSERT_TRUE(ps2->R2L_GetBoolean(0, 0));
  SDL_JoystickSetVirtualButton(j, 0, 1);
  Tick(ps2);
  EXPECT_TRUE(ps2->R2L_GetBoolean(0, 1));
  SDL_JoystickDetachVirtual(0);
  Tick(ps2);  // lost: no new values
  EXPECT_TRUE(ps2->R2L_GetBoolean(0, 1));
  SDL_Joystick* again = Attach(false);
  SDL_JoystickSetVirtualButton(again, 0, 0);
  SDL_JoystickSetVirtualHat(again, 0, SDL_HAT_LEFT);
  for (int t = 0; t < 3 && ps2->R2L_GetInt(0, 13) != 270; ++t) Tick(ps2);
  EXPECT_EQ(ps2->R2L_GetInt(0, 13), 270);
  EXPECT_FALSE(ps2->R2L_GetBoolean(0, 1));
  EXPECT_TRUE(ps2->R2L_GetBoolean(0, 0));
}

TEST_F(Pads, XBox360ReadsAVirtualControllerAndRumbles) {
  Rumble rumble;
  SDL_Joystick* j = Attach(true, &rumble);
  ASSERT_TRUE(SDL_IsGameController(0));
  CInst* x = Add(591);
  Source* left = SourceTo(x, 1, ConnType::Float);
  Source* right = SourceTo(x, 2, ConnType::Float);
  left->f = 1.0f, right->f = 0.5f;
  Fire(x, 0);
  EXPECT_TRUE(x->R2L_GetBoolean(0, 0));
  EXPECT_EQ(rumble.low, 65535);
  EXPECT_EQ(rumble.high, 32767);
  SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTY, -32768);  // pushed up
  Tick(x);
  EXPECT_TRUE(x->R2L_GetBoolean(0, 1));
  EXPECT_FLOAT_EQ(x->R2L_GetFloat(0, 16), 1.0f);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(Pads, XBox360WithoutThePadLibraryTellsOncePerRun) {
  devlib::ForceMissing(devlib::Family::XInput, true);
  CInst* x = Add(591);
  CInst* y = Add(591);
  Fire(x, 0);
  Fire(y, 0);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"To use an XBox 360 controller you need libSDL2-2.0.so.0 installed on your system"}));
  EXPECT_FALSE(x->R2L_GetBoolean(0, 0));
}
