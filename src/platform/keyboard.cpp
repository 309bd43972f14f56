#include "platform/keyboard.h"

#include <QGuiApplication>
#include <Qt>

#include <atomic>

#include "platform/mainloop.h"

namespace qv {
namespace {

// Virtual keys of the set-1 scan codes 0x00-0x7F without prefix (US layout; the keypad as
// with Num Lock off, as the platform's mapping answers).
constexpr uint8_t kPlainVk[0x80] = {
    /*00*/ 0, VK_ESCAPE, '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', VK_OEM_MINUS, VK_OEM_PLUS, VK_BACK, VK_TAB,
    /*10*/ 'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P', VK_OEM_4, VK_OEM_6, VK_RETURN, VK_CONTROL, 'A', 'S',
    /*20*/ 'D', 'F', 'G', 'H', 'J', 'K', 'L', VK_OEM_1, VK_OEM_7, VK_OEM_3, VK_SHIFT, VK_OEM_5, 'Z', 'X', 'C', 'V',
    /*30*/ 'B', 'N', 'M', VK_OEM_COMMA, VK_OEM_PERIOD, VK_OEM_2, VK_SHIFT, VK_MULTIPLY, VK_MENU, VK_SPACE,
    VK_CAPITAL, 0x70, 0x71, 0x72, 0x73, 0x74,
    /*40*/ 0x75, 0x76, 0x77, 0x78, 0x79, VK_PAUSE, VK_SCROLL, VK_HOME, VK_UP, VK_PRIOR, VK_SUBTRACT, VK_LEFT,
    VK_CLEAR, VK_RIGHT, VK_ADD, VK_END,
    /*50*/ VK_DOWN, VK_NEXT, VK_INSERT, VK_DELETE, VK_SNAPSHOT, 0, VK_OEM_102, 0x7A, 0x7B, VK_CLEAR, 0, 0, 0, 0, 0, 0,
    /*60*/ 0, 0, 0, 0, 0x7C, 0x7D, 0x7E, 0x7F, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0,
    /*70*/ 0, 0, 0, 0, 0, 0, 0x87, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

int ExtendedVk(uint8_t code) {
  switch (code) {
    case 0x1C: return VK_RETURN;
    case 0x1D: return VK_CONTROL;
    case 0x35: return VK_DIVIDE;
    case 0x37: return VK_SNAPSHOT;
    case 0x38: return VK_MENU;
    case 0x45: return VK_NUMLOCK;
    case 0x47: return VK_HOME;
    case 0x48: return VK_UP;
    case 0x49: return VK_PRIOR;
    case 0x4B: return VK_LEFT;
    case 0x4D: return VK_RIGHT;
    case 0x4F: return VK_END;
    case 0x50: return VK_DOWN;
    case 0x51: return VK_NEXT;
    case 0x52: return VK_INSERT;
    case 0x53: return VK_DELETE;
    case 0x5B: return VK_LWIN;
    case 0x5C: return VK_RWIN;
    case 0x5D: return VK_APPS;
  }
  return 0;
}

// Keys whose platform key message carries the extended bit.
bool IsExtendedVk(int vk, bool keypad) {
  switch (vk) {
    case VK_INSERT: case VK_DELETE: case VK_HOME: case VK_END: case VK_PRIOR: case VK_NEXT:
    case VK_LEFT: case VK_RIGHT: case VK_UP: case VK_DOWN:
      return !keypad;
    case VK_RETURN:
      return keypad;
    case VK_DIVIDE: case VK_NUMLOCK: case VK_SNAPSHOT: case VK_LWIN: case VK_RWIN: case VK_APPS:
    case VK_RCONTROL: case VK_RMENU:
      return true;
  }
  return false;
}

// Keys named by Qt that have a code of their own whatever the layout.
int NamedKeyVk(int k) {
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return VK_F1 + (k - Qt::Key_F1);
  switch (k) {
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Tab: case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Return: case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_Print: case Qt::Key_SysReq: return VK_SNAPSHOT;
    case Qt::Key_Clear: return VK_CLEAR;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: case Qt::Key_AltGr: return VK_MENU;
    case Qt::Key_Meta: case Qt::Key_Super_L: return VK_LWIN;
    case Qt::Key_Super_R: return VK_RWIN;
    case Qt::Key_Menu: return VK_APPS;
    case Qt::Key_CapsLock: return VK_CAPITAL;
    case Qt::Key_NumLock: return VK_NUMLOCK;
    case Qt::Key_ScrollLock: return VK_SCROLL;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Help: return VK_HELP;
  }
  return 0;
}

// Keypad keys (Qt marks them with the keypad modifier).
int KeypadVk(int k) {
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return VK_NUMPAD0 + (k - Qt::Key_0);
  switch (k) {
    case Qt::Key_Asterisk: return VK_MULTIPLY;
    case Qt::Key_Plus: return VK_ADD;
    case Qt::Key_Minus: return VK_SUBTRACT;
    case Qt::Key_Period: case Qt::Key_Comma: return VK_DECIMAL;
    case Qt::Key_Slash: return VK_DIVIDE;
  }
  return NamedKeyVk(k);
}

// Punctuation by character on a US layout (shifted or not).
int PunctuationVk(int k) {
  switch (k) {
    case Qt::Key_Exclam: return '1';
    case Qt::Key_At: return '2';
    case Qt::Key_NumberSign: return '3';
    case Qt::Key_Dollar: return '4';
    case Qt::Key_Percent: return '5';
    case Qt::Key_AsciiCircum: return '6';
    case Qt::Key_Ampersand: return '7';
    case Qt::Key_Asterisk: return '8';
    case Qt::Key_ParenLeft: return '9';
    case Qt::Key_ParenRight: return '0';
    case Qt::Key_Semicolon: case Qt::Key_Colon: return VK_OEM_1;
    case Qt::Key_Equal: case Qt::Key_Plus: return VK_OEM_PLUS;
    case Qt::Key_Comma: case Qt::Key_Less: return VK_OEM_COMMA;
    case Qt::Key_Minus: case Qt::Key_Underscore: return VK_OEM_MINUS;
    case Qt::Key_Period: case Qt::Key_Greater: return VK_OEM_PERIOD;
    case Qt::Key_Slash: case Qt::Key_Question: return VK_OEM_2;
    case Qt::Key_QuoteLeft: case Qt::Key_AsciiTilde: return VK_OEM_3;
    case Qt::Key_BracketLeft: case Qt::Key_BraceLeft: return VK_OEM_4;
    case Qt::Key_Backslash: case Qt::Key_Bar: return VK_OEM_5;
    case Qt::Key_BracketRight: case Qt::Key_BraceRight: return VK_OEM_6;
    case Qt::Key_Apostrophe: case Qt::Key_QuoteDbl: return VK_OEM_7;
  }
  return 0;
}

}  // namespace

ScanCode ScanCodeFromEvdev(unsigned e) {
  // The main block, function keys F1-F12 and the keypad have the same numbers.
  if ((e >= 1 && e <= 83) || (e >= 86 && e <= 88)) {
    if (e == 69) return {0x45, true};  // Num Lock reports E0 45 on the platform
    return {uint8_t(e), false};
  }
  if (e >= 183 && e <= 193) return {uint8_t(0x64 + (e - 183)), false};  // F13-F23
  switch (e) {
    case 85: return {0x76, false};   // Zenkaku/Hankaku
    case 89: return {0x73, false};   // Ro
    case 92: return {0x79, false};   // Henkan
    case 93: return {0x70, false};   // Katakana/Hiragana
    case 94: return {0x7B, false};   // Muhenkan
    case 96: return {0x1C, true};    // keypad Enter
    case 97: return {0x1D, true};    // right Ctrl
    case 98: return {0x35, true};    // keypad /
    case 99: return {0x37, true};    // Print Screen
    case 100: return {0x38, true};   // right Alt
    case 102: return {0x47, true};   // Home
    case 103: return {0x48, true};   // Up
    case 104: return {0x49, true};   // Page Up
    case 105: return {0x4B, true};   // Left
    case 106: return {0x4D, true};   // Right
    case 107: return {0x4F, true};   // End
    case 108: return {0x50, true};   // Down
    case 109: return {0x51, true};   // Page Down
    case 110: return {0x52, true};   // Insert
    case 111: return {0x53, true};   // Delete
    case 117: return {0x59, false};  // keypad =
    case 119: return {0x45, false};  // Pause
    case 121: return {0x7E, false};  // keypad ,
    case 124: return {0x7D, false};  // Yen
    case 125: return {0x5B, true};   // left Windows
    case 126: return {0x5C, true};   // right Windows
    case 127: return {0x5D, true};   // Menu
    case 194: return {0x76, false};  // F24
  }
  return {};
}

ScanCode ScanCodeFromNative(unsigned native) {
  if (native < 8) return {};
  return ScanCodeFromEvdev(native - 8);
}

int MapScanCodeToVirtualKey(ScanCode sc) {
  if (sc.extended) return ExtendedVk(sc.code);
  return sc.code < 0x80 ? kPlainVk[sc.code] : 0;
}

unsigned MapVirtualKeyToScanCode(int vk) {
  switch (vk) {
    case VK_LSHIFT: return 0x2A;
    case VK_RSHIFT: return 0x36;
    case VK_LCONTROL: case VK_RCONTROL: return 0x1D;
    case VK_LMENU: case VK_RMENU: return 0x38;
    case VK_DIVIDE: return 0x35;
    case VK_NUMLOCK: return 0x45;
    case VK_LWIN: return 0x5B;
    case VK_RWIN: return 0x5C;
    case VK_APPS: return 0x5D;
    case VK_DECIMAL: return 0x53;
  }
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) {
    static const uint8_t pad[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
    return pad[vk - VK_NUMPAD0];
  }
  if (vk <= 0 || vk > 0xFF) return 0;
  for (unsigned sc = 1; sc < 0x80; ++sc)
    if (kPlainVk[sc] == vk) return sc;  // first match: left Shift before right, F24 at 0x76
  return 0;
}

int VirtualKeyFromQt(int k, unsigned modifiers, unsigned nativeScanCode) {
  const bool keypad = (modifiers & kQtKeypad) != 0;
  if (keypad) {
    if (int vk = KeypadVk(k)) return vk;
  }
  if ((k >= Qt::Key_A && k <= Qt::Key_Z) || (k >= Qt::Key_0 && k <= Qt::Key_9)) return k;
  if (k == Qt::Key_Meta) {
    // Meta names the Windows keys, but X also makes it on the Alt keys while Shift is held
    // (Meta_L, Meta_R): the physical key decides; without one it is the Windows key.
    const int physical = MapScanCodeToVirtualKey(ScanCodeFromNative(nativeScanCode));
    if (physical == VK_MENU || physical == VK_LWIN || physical == VK_RWIN) return physical;
    return VK_LWIN;
  }
  if (int vk = NamedKeyVk(k)) {
    // Left and right modifiers tell apart only through the physical key; messages carry
    // the generic code, as the platform's do.
    return vk;
  }
  // Punctuation and letters outside A-Z: by position when the physical key is known.
  ScanCode sc = ScanCodeFromNative(nativeScanCode);
  if (sc.code) {
    if (int vk = MapScanCodeToVirtualKey(sc)) return vk;
  }
  return PunctuationVk(k);
}

uint32_t KeyMessageFlags(unsigned repeatCount, ScanCode sc, bool altDown, bool previousDown, bool released) {
  uint32_t f = repeatCount & 0xFFFFu;
  f |= uint32_t(sc.code) << 16;
  if (sc.extended) f |= 1u << 24;
  if (altDown) f |= 1u << 29;
  if (previousDown) f |= 1u << 30;
  if (released) f |= 1u << 31;
  return f;
}

KeyMessage KeyMessageFromQt(int qtKey, unsigned modifiers, unsigned nativeScanCode, bool press, bool autoRepeat,
                            int count) {
  KeyMessage m;
  m.vk = VirtualKeyFromQt(qtKey, modifiers, nativeScanCode);
  m.down = press;
  m.repeat = press ? unsigned(count < 1 ? 1 : count) : 1u;
  m.scan = ScanCodeFromNative(nativeScanCode);
  if (!m.scan.code && m.vk) {
    m.scan.code = uint8_t(MapVirtualKeyToScanCode(m.vk));
    m.scan.extended = IsExtendedVk(m.vk, (modifiers & kQtKeypad) != 0);
  }
  const bool alt = (modifiers & kQtAlt) != 0;
  m.flags = KeyMessageFlags(m.repeat, m.scan, alt, press ? autoRepeat : true, !press);
  return m;
}

// ---- Key states ----

namespace {
std::atomic<uint8_t> g_keyDown[256];
int g_messageModifiers = -1;  // the Qt modifiers of the key message being handed on
}

void SetKeyMessageModifiers(int qtModifiers) { g_messageModifiers = qtModifiers; }

void RecordKeyEvent(int vk, bool down) {
  if (vk <= 0 || vk > 0xFF) return;
  g_keyDown[vk].store(down ? 1 : 0, std::memory_order_relaxed);
  // The generic modifier keys also stand for their left and right keys.
  switch (vk) {
    case VK_SHIFT: g_keyDown[VK_LSHIFT].store(down ? 1 : 0); break;
    case VK_CONTROL: g_keyDown[VK_LCONTROL].store(down ? 1 : 0); break;
    case VK_MENU: g_keyDown[VK_LMENU].store(down ? 1 : 0); break;
  }
}

void ClearKeyStates() {
  for (auto& k : g_keyDown) k.store(0, std::memory_order_relaxed);
}

namespace {
// The window system knows the modifier and button state even when a key went up in a window
// that is not ours; the off-screen platform has no keyboard, so the key messages' table holds.
bool AskDesktop() {
  return IsMainThread() && HasApplication() && qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
         QGuiApplication::platformName() != QLatin1String("offscreen");
}
}  // namespace

bool IsKeyDown(int vk) {
  if (vk <= 0 || vk > 0xFF) return false;
  const bool desktop = AskDesktop();
  if (desktop) {
    auto mod = [](Qt::KeyboardModifier m) {
      if (g_messageModifiers >= 0) return (g_messageModifiers & int(m)) != 0;
      return (QGuiApplication::queryKeyboardModifiers() & m) != 0;
    };
    switch (vk) {
      case VK_SHIFT: case VK_LSHIFT: case VK_RSHIFT: return mod(Qt::ShiftModifier);
      case VK_CONTROL: case VK_LCONTROL: case VK_RCONTROL: return mod(Qt::ControlModifier);
      case VK_MENU: case VK_LMENU: case VK_RMENU: return mod(Qt::AltModifier);
      case VK_LBUTTON: return (QGuiApplication::mouseButtons() & Qt::LeftButton) != 0;
      case VK_RBUTTON: return (QGuiApplication::mouseButtons() & Qt::RightButton) != 0;
      case VK_MBUTTON: return (QGuiApplication::mouseButtons() & Qt::MiddleButton) != 0;
    }
  }
  return g_keyDown[vk].load(std::memory_order_relaxed) != 0;
}

void ShiftAndCtrlDown(bool* shift, bool* ctrl) {
  const bool desktop = AskDesktop();
  bool s = false, c = false;
  if (desktop) {
    const int m = g_messageModifiers >= 0 ? g_messageModifiers : int(QGuiApplication::queryKeyboardModifiers());
    s = (m & int(Qt::ShiftModifier)) != 0;
    c = (m & int(Qt::ControlModifier)) != 0;
  } else {
    s = IsKeyDown(VK_SHIFT);
    c = IsKeyDown(VK_CONTROL);
  }
  if (shift) *shift = s;
  if (ctrl) *ctrl = c;
}

int VkKeyScan(char ch) {
  const unsigned char c = static_cast<unsigned char>(ch);
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  if (c >= 'A' && c <= 'Z') return 0x100 | c;
  if (c >= '0' && c <= '9') return c;
  static const char kShiftedDigits[] = ")!@#$%^&*(";
  for (int i = 0; i < 10; ++i)
    if (c == static_cast<unsigned char>(kShiftedDigits[i])) return 0x100 | ('0' + i);
  struct P { char plain, shifted; int vk; };
  static const P kPunct[] = {{';', ':', VK_OEM_1}, {'=', '+', VK_OEM_PLUS}, {',', '<', VK_OEM_COMMA},
                             {'-', '_', VK_OEM_MINUS}, {'.', '>', VK_OEM_PERIOD}, {'/', '?', VK_OEM_2},
                             {'`', '~', VK_OEM_3}, {'[', '{', VK_OEM_4}, {'\\', '|', VK_OEM_5},
                             {']', '}', VK_OEM_6}, {'\'', '"', VK_OEM_7}};
  for (const P& p : kPunct) {
    if (c == static_cast<unsigned char>(p.plain)) return p.vk;
    if (c == static_cast<unsigned char>(p.shifted)) return 0x100 | p.vk;
  }
  switch (c) {
    case ' ': return VK_SPACE;
    case '\t': return VK_TAB;
    case '\r': return VK_RETURN;
    case '\n': return 0x200 | VK_RETURN;  // Ctrl+Enter
    case '\b': return VK_BACK;
    case 27: return VK_ESCAPE;
  }
  if (c >= 1 && c <= 26) return 0x200 | ('A' + c - 1);  // control characters: Ctrl+letter
  return -1;
}

}  // namespace qv
