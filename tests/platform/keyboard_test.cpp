/*
 * Checks how Qt key events turn into Windows-style virtual keys, PC scan codes and key message
 * words. The Qt key, its modifiers and the native X11 code go in together, because neither the key
 * nor the position settles every case alone. The message tests build on the same mappings, since a
 * message carries the virtual key and packs the scan code into its flags. The recorded key states
 * live outside any object, so the test that uses them clears them first.
 */
#include "platform/keyboard.h"

#include <Qt>
#include <gtest/gtest.h>

using namespace qv;

namespace {
// X11 key codes are evdev codes + 8.
constexpr unsigned X(unsigned evdev) { return evdev + 8; }
}  // namespace

TEST(Keyboard, VirtualKeysFromQtEvents) {
  // A native code of 0 stands for an event without one, so key and modifiers must decide alone:
  // Key_Exclam with Shift gives '1' both with X(2) and with 0.
  struct Case { int key; unsigned mods; unsigned native; int vk; };
  const Case cases[] = {
      {Qt::Key_A, 0, X(30), 'A'},
      {Qt::Key_Q, 0, X(30), 'Q'},                      // letters follow the layout (AZERTY 'A' key)
      {Qt::Key_Z, kQtShift, 0, 'Z'},
      {Qt::Key_1, 0, X(2), '1'},
      {Qt::Key_Exclam, kQtShift, X(2), '1'},           // shifted digit: the digit key
      {Qt::Key_Exclam, kQtShift, 0, '1'},
      {Qt::Key_Colon, kQtShift, 0, VK_OEM_1},
      {Qt::Key_Adiaeresis, 0, X(40), VK_OEM_7},        // a letter outside A-Z: by position
      {Qt::Key_Minus, 0, X(12), VK_OEM_MINUS},
      {Qt::Key_Minus, kQtKeypad, X(74), VK_SUBTRACT},
      {Qt::Key_7, kQtKeypad, X(71), VK_NUMPAD0 + 7},
      {Qt::Key_Home, kQtKeypad, X(71), VK_HOME},       // keypad with Num Lock off
      {Qt::Key_Enter, kQtKeypad, X(96), VK_RETURN},
      {Qt::Key_Slash, kQtKeypad, X(98), VK_DIVIDE},
      {Qt::Key_Return, 0, X(28), VK_RETURN},
      {Qt::Key_Escape, 0, X(1), VK_ESCAPE},
      {Qt::Key_F1, 0, X(59), VK_F1},
      {Qt::Key_F12, 0, X(88), VK_F1 + 11},
      {Qt::Key_F24, 0, 0, VK_F24},
      {Qt::Key_Left, 0, X(105), VK_LEFT},
      {Qt::Key_Delete, 0, X(111), VK_DELETE},
      {Qt::Key_Shift, kQtShift, X(54), VK_SHIFT},      // right Shift gives the generic code
      {Qt::Key_Control, kQtControl, X(97), VK_CONTROL},
      {Qt::Key_Alt, kQtAlt, X(56), VK_MENU},
      {Qt::Key_Meta, kQtMeta, X(125), VK_LWIN},
      // Meta names both the Windows keys and X's Shift+Alt (Meta_L, Meta_R): the physical key
      // decides; without one it stays the Windows key.
      {Qt::Key_Meta, kQtShift | kQtAlt, X(56), VK_MENU},
      {Qt::Key_Meta, kQtShift, X(100), VK_MENU},
      {Qt::Key_Meta, kQtMeta, X(126), VK_RWIN},
      {Qt::Key_Meta, kQtMeta, 0, VK_LWIN},
      {Qt::Key_Meta, 0, X(30), VK_LWIN},
      {Qt::Key_Super_L, kQtShift, X(125), VK_LWIN},
      {Qt::Key_Super_R, 0, X(126), VK_RWIN},
      {Qt::Key_AltGr, 0, X(100), VK_MENU},
      {Qt::Key_Control, kQtControl, X(58), VK_CONTROL},  // Caps Lock made a Control key
      {Qt::Key_Space, 0, X(57), VK_SPACE},
      {Qt::Key_Backspace, 0, X(14), VK_BACK},
      {Qt::Key_unknown, 0, 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(VirtualKeyFromQt(c.key, c.mods, c.native), c.vk) << std::hex << c.key;
}

TEST(Keyboard, ScanCodesAndPlatformMapping) {
  // In the main block the evdev number equals the scan code: X(30) is 38, and 38 - 8 = 30 = 0x1E.
  // The left arrow and keypad Enter break that rule and carry the extended flag.
  EXPECT_EQ(ScanCodeFromNative(X(30)), (ScanCode{0x1E, false}));
  EXPECT_EQ(ScanCodeFromNative(X(105)), (ScanCode{0x4B, true}));  // arrow left: E0 4B
  EXPECT_EQ(ScanCodeFromNative(X(96)), (ScanCode{0x1C, true}));
  EXPECT_EQ(ScanCodeFromNative(X(87)), (ScanCode{0x57, false}));  // F11
  // Codes below 8 have no evdev number, as 3 - 8 would wrap around in unsigned arithmetic. They
  // give the empty ScanCode, like a number that has no mapping.
  EXPECT_EQ(ScanCodeFromNative(3), ScanCode{});
  EXPECT_EQ(ScanCodeFromNative(X(240)), ScanCode{});
  // The PC keyboard's note keys: virtual key to scan code as the platform maps them.
  const struct { int vk; unsigned sc; } notes[] = {
      {'Z', 44}, {'S', 31}, {'X', 45}, {'D', 32}, {'C', 46}, {'V', 47}, {'G', 34}, {'B', 48}, {'H', 35},
      {'N', 49}, {'J', 36}, {'M', 50}, {'Q', 16}, {'2', 3}, {'W', 17}, {'3', 4}, {'E', 18}, {'R', 19},
      {'5', 6}, {'T', 20}, {'6', 7}, {'Y', 21}, {'7', 8}, {'U', 22}, {'I', 23}};
  for (const auto& n : notes) {
    // Both directions must agree: 'Z' gives 44, and 44 without the extended flag gives 'Z' again.
    EXPECT_EQ(MapVirtualKeyToScanCode(n.vk), n.sc) << char(n.vk);
    EXPECT_EQ(MapScanCodeToVirtualKey({uint8_t(n.sc), false}), n.vk);
  }
  EXPECT_EQ(MapVirtualKeyToScanCode(VK_SHIFT), 0x2Au);
  EXPECT_EQ(MapVirtualKeyToScanCode(VK_RSHIFT), 0x36u);
  // The result is a bare number with no extended flag, so Home yields the 0x47 it shares with
  // keypad 7.
  EXPECT_EQ(MapVirtualKeyToScanCode(VK_HOME), 0x47u);
  EXPECT_EQ(MapVirtualKeyToScanCode(VK_NUMPAD0), 0x52u);
  EXPECT_EQ(MapVirtualKeyToScanCode(VK_F24), 0x76u);
  EXPECT_EQ(MapVirtualKeyToScanCode(0), 0u);
  EXPECT_EQ(MapScanCodeToVirtualKey({0x53, true}), VK_DELETE);
  EXPECT_EQ(MapScanCodeToVirtualKey({0x53, false}), VK_DELETE);
  // Here the extended flag decides between two keys, while for 0x53 above it makes no difference.
  EXPECT_EQ(MapScanCodeToVirtualKey({0x45, true}), VK_NUMLOCK);
  EXPECT_EQ(MapScanCodeToVirtualKey({0x45, false}), VK_PAUSE);
}

TEST(Keyboard, KeyMessageFlagsWord) {
  // Bits 0-15 hold the repeat count, 16-23 the scan code, 24 the extended flag, 29 Alt, 30 "was
  // down before" and 31 the release. The next case adds up as 0x3 + 0x4B0000 + 0x01000000 +
  // 0x40000000 = 0x414B0003.
  EXPECT_EQ(KeyMessageFlags(1, {0x1E, false}, false, false, false), 0x001E0001u);
  EXPECT_EQ(KeyMessageFlags(3, {0x4B, true}, false, true, false), 0x414B0003u);
  EXPECT_EQ(KeyMessageFlags(1, {0x1E, false}, false, true, true), 0xC01E0001u);
  // The count keeps its low 16 bits, 0x12345 becoming 0x2345; otherwise it would spill into the
  // scan code.
  EXPECT_EQ(KeyMessageFlags(0x12345, {0x38, false}, true, false, false), 0x20382345u);

  KeyMessage down = KeyMessageFromQt(Qt::Key_A, 0, X(30), true, false, 1);
  EXPECT_EQ(down.vk, 'A');
  EXPECT_TRUE(down.down);
  EXPECT_EQ(down.flags, 0x001E0001u);
  KeyMessage rep = KeyMessageFromQt(Qt::Key_A, 0, X(30), true, true, 2);
  EXPECT_EQ(rep.repeat, 2u);
  EXPECT_EQ(rep.flags, 0x401E0002u);
  // A release sets bits 30 and 31 although the auto-repeat argument is false, because a key going
  // up was down before.
  KeyMessage up = KeyMessageFromQt(Qt::Key_Left, 0, X(105), false, false, 1);
  EXPECT_EQ(up.vk, VK_LEFT);
  EXPECT_FALSE(up.down);
  EXPECT_EQ(up.flags, 0xC14B0001u);
  // Without the native code the scan code comes from the key mapping.
  KeyMessage nav = KeyMessageFromQt(Qt::Key_Up, 0, 0, true, false, 1);
  EXPECT_EQ(nav.flags, 0x01480001u);
  // The keypad modifier drops the extended flag: both Up keys share scan code 0x48, and bit 24
  // tells them apart.
  KeyMessage pad = KeyMessageFromQt(Qt::Key_Up, kQtKeypad, 0, true, false, 1);
  EXPECT_EQ(pad.flags, 0x00480001u);
}

TEST(Keyboard, KeyStatesAndCharacterKeys) {
  ClearKeyStates();
  EXPECT_FALSE(IsKeyDown('A'));
  RecordKeyEvent('A', true);
  RecordKeyEvent(VK_F1, true);
  EXPECT_TRUE(IsKeyDown('A'));
  EXPECT_TRUE(IsKeyDown(VK_F1));
  RecordKeyEvent('A', false);
  EXPECT_FALSE(IsKeyDown('A'));
  ClearKeyStates();
  EXPECT_FALSE(IsKeyDown(VK_F1));
  // Codes that name no key count as up; asking for them is not an error.
  EXPECT_FALSE(IsKeyDown(0));
  EXPECT_FALSE(IsKeyDown(300));

  // The low byte is the virtual key, with 0x100 added for Shift and 0x200 for Ctrl: '&' is
  // Shift+7, so 0x100 + 0x37 = 0x137. A character without a key gives -1.
  struct Case { char c; int result; };
  const Case cases[] = {{'a', 'A'}, {'A', 0x141}, {'7', '7'}, {'&', 0x137}, {';', VK_OEM_1}, {':', 0x100 | VK_OEM_1},
                        {'"', 0x100 | VK_OEM_7}, {' ', VK_SPACE}, {'\r', VK_RETURN}, {'\x01', 0x241},
                        {'\xE9', -1}};
  for (const auto& c : cases) EXPECT_EQ(VkKeyScan(c.c), c.result) << int(static_cast<unsigned char>(c.c));
}
