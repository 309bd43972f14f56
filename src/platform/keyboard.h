// Keys as the engine knows them: Windows virtual-key codes, PC set-1 scan codes and the
// key-message flags word, made from Qt key events (Qt types stay out of this header: the
// adapter takes the event's values as integers).
#pragma once
#include <cstdint>

namespace qv {

// Virtual-key codes the program names.
enum VirtualKey : int {
  VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_MBUTTON = 0x04,
  VK_BACK = 0x08, VK_TAB = 0x09, VK_CLEAR = 0x0C, VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11,
  VK_MENU = 0x12, VK_PAUSE = 0x13, VK_CAPITAL = 0x14, VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21,
  VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27,
  VK_DOWN = 0x28, VK_SNAPSHOT = 0x2C, VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_HELP = 0x2F,
  VK_LWIN = 0x5B, VK_RWIN = 0x5C, VK_APPS = 0x5D, VK_NUMPAD0 = 0x60, VK_MULTIPLY = 0x6A, VK_ADD = 0x6B,
  VK_SUBTRACT = 0x6D, VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F, VK_F1 = 0x70, VK_F24 = 0x87, VK_NUMLOCK = 0x90,
  VK_SCROLL = 0x91, VK_LSHIFT = 0xA0, VK_RSHIFT = 0xA1, VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3,
  VK_LMENU = 0xA4, VK_RMENU = 0xA5, VK_OEM_1 = 0xBA, VK_OEM_PLUS = 0xBB, VK_OEM_COMMA = 0xBC,
  VK_OEM_MINUS = 0xBD, VK_OEM_PERIOD = 0xBE, VK_OEM_2 = 0xBF, VK_OEM_3 = 0xC0, VK_OEM_4 = 0xDB,
  VK_OEM_5 = 0xDC, VK_OEM_6 = 0xDD, VK_OEM_7 = 0xDE, VK_OEM_102 = 0xE2,
};

// A PC set-1 scan code; extended keys carry the E0 prefix.
struct ScanCode {
  uint8_t code = 0;  // 0: none
  bool extended = false;
  bool operator==(const ScanCode&) const = default;
};

// Modifier bits as Qt's keyboard modifiers have them (the adapter's input).
enum QtModifierBits : unsigned {
  kQtShift = 0x02000000, kQtControl = 0x04000000, kQtAlt = 0x08000000, kQtMeta = 0x10000000,
  kQtKeypad = 0x20000000,
};

// Scan code of an evdev key code (Linux input layer).
ScanCode ScanCodeFromEvdev(unsigned evdevCode);
// Scan code of a Qt event's native scan code on X11 / xcb (evdev + 8); {0} when unknown.
ScanCode ScanCodeFromNative(unsigned nativeScanCode);
// The platform's key mapping on a US layout: virtual key to scan code (0 when none), and
// scan code to virtual key (left/right modifiers as the generic keys; 0 when none).
unsigned MapVirtualKeyToScanCode(int vk);
int MapScanCodeToVirtualKey(ScanCode sc);

// Virtual-key code of a Qt key event: qtKey is the event's key(), modifiers its
// modifiers() bits, nativeScanCode its nativeScanCode() (0 when unknown). Letters and
// digits follow the layout (as on the platform); punctuation and keys without a Latin
// letter follow their position. 0 when the key has no code.
int VirtualKeyFromQt(int qtKey, unsigned modifiers, unsigned nativeScanCode);

// The key message's long parameter: repeat count in bits 0-15, scan code in 16-23, extended
// key in bit 24, Alt held (context) in bit 29, previous key state in bit 30, transition
// (1 on release) in bit 31.
uint32_t KeyMessageFlags(unsigned repeatCount, ScanCode sc, bool altDown, bool previousDown, bool released);
// The flags word key handlers receive beside the repeat count: the high half of the long
// parameter (scan code in bits 0-7, extended key bit 8, Alt bit 13, previous state bit 14,
// transition bit 15).
inline unsigned KeyFlagsWord(uint32_t messageFlags) { return unsigned(messageFlags >> 16); }

// One key message made from a Qt key event.
struct KeyMessage {
  int vk = 0;             // virtual-key code (0: none)
  unsigned repeat = 1;    // repeat count
  uint32_t flags = 0;     // long parameter as above
  ScanCode scan;          // physical key
  bool down = true;       // key-down (false: key-up)
};
// press: a key press (else a release); autoRepeat: the event repeats a held key; count: the
// event's count() (repeat count, at least 1).
KeyMessage KeyMessageFromQt(int qtKey, unsigned modifiers, unsigned nativeScanCode, bool press,
                            bool autoRepeat, int count = 1);

// ---- Key states ----

// The windows report every key message here (RecordKeyEvent, with the message's virtual
// key), so that the state of any key can be asked; ClearKeyStates when focus leaves.
void RecordKeyEvent(int vk, bool down);
void ClearKeyStates();
// True while the key is down (the platform's key state, high bit). Shift, Ctrl and Alt
// (generic, left or right) and the mouse buttons are asked of the desktop on the main thread
// when an application runs; other keys come from the recorded messages.
bool IsKeyDown(int vk);
// Shift and Ctrl as IsKeyDown answers them, with one question to the desktop for both.
void ShiftAndCtrlDown(bool* shift, bool* ctrl);
// While a window hands on a key message, Shift, Ctrl and Alt are answered as the message
// carries them (set by the window around the handler, -1 after): a key that quickly follows
// its modifier's release is still seen with the modifier it was typed with. Main thread.
void SetKeyMessageModifiers(int qtModifiers);

// Virtual key of a character on a US layout: the key in the low byte, the shift state in
// the high byte (1 Shift); -1 when no key types the character.
int VkKeyScan(char c);

}  // namespace qv
