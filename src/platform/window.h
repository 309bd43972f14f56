// Windows of the program: a top-level frame with a menu bar, child windows that hand their
// mouse, keyboard, focus and size events to a handler in the classic message order, menus
// built in code, cursors, capture and opacity. Qt stays in window_qt.cpp.
//
// Mouse events arrive as the classic button messages: a double-click gives press, release,
// double-click, release (the second press is the double-click). Points are client pixels;
// flags are the MK_ bits of the buttons and modifier keys held. Painting: each window owns
// a WindowBuffer (its picture); the paint event first asks the handler to bring the buffer
// up to date (OnPaint), then copies it to the screen. Drawing into the buffer at any other
// time asks the window to repaint the touched rectangle.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/draw/graphics.h"

namespace qv {

enum MouseKeyFlags : unsigned {
  MK_LBUTTON = 0x0001,
  MK_RBUTTON = 0x0002,
  MK_SHIFT = 0x0004,
  MK_CONTROL = 0x0008,
  MK_MBUTTON = 0x0010,
};

// Cursors: the system's arrow, wait, hand, cross, size and the program's own (by id).
enum CursorId : int {
  kCursorArrow = 32512,
  kCursorWait = 32514,
  kCursorCross = 32515,
  kCursorSizeAll = 32646,
  kCursorSizeNWSE = 32642,
  kCursorHand = 32649,
  kCursorOwn104 = 104,  // a pointing hand: over a front-panel item
  kCursorOwn169 = 169,  // text: over a name label or an item's text area
};

class Window;

// Receives a window's events. Every handler has a default that does nothing.
class WindowHandler {
 public:
  virtual ~WindowHandler() = default;
  virtual void OnLButtonDown(unsigned flags, int x, int y) {}
  virtual void OnLButtonUp(unsigned flags, int x, int y) {}
  virtual void OnLButtonDblClk(unsigned flags, int x, int y) {}
  virtual void OnRButtonDown(unsigned flags, int x, int y) {}
  virtual void OnRButtonUp(unsigned flags, int x, int y) {}
  virtual void OnRButtonDblClk(unsigned flags, int x, int y) {}
  virtual void OnMButtonDown(unsigned flags, int x, int y) {}
  virtual void OnMouseMove(unsigned flags, int x, int y) {}
  virtual void OnMouseWheel(unsigned flags, int delta, int x, int y) {}
  virtual void OnMouseLeave() {}
  virtual void OnCaptureChanged() {}
  // Virtual-key code (platform/keyboard.h), repeat count and the key's flags word
  // (KeyFlagsWord).
  virtual void OnKeyDown(int vk, int repeat, unsigned keyFlags) {}
  virtual void OnKeyUp(int vk, int repeat, unsigned keyFlags) {}
  virtual void OnSetFocus() {}
  virtual void OnKillFocus() {}
  virtual void OnSize(int width, int height) {}
  // Brings the window's buffer up to date before it is copied to the screen (rect: the
  // part to be shown, client pixels).
  virtual void OnPaint(const Rect& rect) {}
  // The user closes the window (system menu, window manager); answer false to keep it.
  virtual bool OnClose() { return true; }
  // A menu or accelerator command.
  virtual void OnCommand(int id) {}
  // Keys the focused window handles before the accelerators of the windows that hold it:
  // its OnKeyDown runs first, then the nearest holding window's accelerator for the key (a
  // child made a top-level window is held by its former parent).
  virtual bool TakesKeyBeforeAccelerators(int vk) { return false; }
  // Before a menu shows: the handler sets the items' check and enable states.
  virtual void OnUpdateMenu(class Menu& menu) {}
};

// A menu of items with command ids, separators and sub-menus (all built in code).
class Menu {
 public:
  enum Flags : unsigned { kChecked = 1, kDisabled = 2, kColumnBreak = 4 };
  struct Item {
    int id = 0;            // 0 for a separator or a sub-menu
    std::string text;      // code-page text; "&" marks the mnemonic
    unsigned flags = 0;
    std::shared_ptr<Menu> sub;
    bool separator = false;
    std::string toolTip;   // code-page text shown while the pointer rests on the item
  };
  Menu() = default;
  void AppendItem(int id, const std::string& text, unsigned flags = 0);
  void AppendSeparator();
  void AppendPopup(const std::string& text, std::shared_ptr<Menu> sub);
  bool DeleteItemAt(size_t position);
  bool DeleteItemById(int id);
  void CheckItem(int id, bool checked);   // also in sub-menus
  void EnableItem(int id, bool enabled);  // also in sub-menus
  bool IsChecked(int id) const;
  bool IsEnabled(int id) const;
  Item* FindItem(int id);
  const Item* FindItem(int id) const;
  std::vector<Item>& Items() { return m_items; }
  const std::vector<Item>& Items() const { return m_items; }
  std::shared_ptr<Menu> SubMenu(size_t position) const;

 private:
  std::vector<Item> m_items;
};

// One window: a top-level frame or a child. The handler is not owned.
class Window {
 public:
  enum Style : unsigned {
    kChild = 1,          // inside its parent's client area
    kVisible = 2,
    kFrameless = 4,      // top-level without title bar and border
    kNoResize = 8,       // top-level: fixed size
    kMinimiseBox = 16,
    kTopmost = 32,       // top-level: stays above other windows
    kNoActivate = 64,    // top-level: shown without taking the activation or the focus
    kTip = 128,          // top-level: a tip, as the toolkit's own (a tool-tip window of its own
                         // visual with an alpha channel, so that every screen capture sees it)
  };
  Window(WindowHandler* handler, Window* parent, unsigned style, const std::string& title = std::string());
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  void SetHandler(WindowHandler* h);
  // Geometry: a child's rectangle in its parent's client pixels; a top-level's client
  // rectangle on the screen.
  void Move(int x, int y, int width, int height);
  void SetClientSize(int width, int height);
  void ClientSize(int* width, int* height) const;
  void Position(int* x, int* y) const;
  // Frame sizes: outer minus client (0, 0 while no frame is known).
  void FrameExtra(int* dx, int* dy) const;
  void Show(bool show);
  bool IsVisible() const;
  // The style bits given at construction (or by the last SetParent).
  unsigned GetStyle() const;
  // Re-parents: to another window (child) or to none (becomes a top-level window).
  void SetParent(Window* parent, unsigned style);
  Window* Parent() const { return m_parent; }
  void SetTitle(const std::string& title);  // code-page text, shown as plain text
  std::string Title() const;
  // The window's icon from an image file (PNG, ICO...); false when the file gives no image.
  bool SetIcon(const std::string& imagePath);
  void SetStyleFlag(unsigned flag, bool on);
  // Opacity of a top-level window (0-255); 0 also hides it from the screen.
  void SetAlpha(int alpha);
  int Alpha() const;

  // The menu bar of a top-level window (null removes it); the window keeps a reference.
  void SetMenuBar(std::shared_ptr<Menu> menu);
  std::shared_ptr<Menu> MenuBar() const;
  void RedrawMenuBar();
  // Shows a pop-up menu at a client point and waits; answers the chosen id, 0 for none.
  int TrackPopupMenu(Menu& menu, int x, int y);
  // Accelerators: key with MK_SHIFT / MK_CONTROL / 0x20 for Alt, and the command sent.
  void AddAccelerator(int vk, unsigned modifiers, int command);

  // Painting. Window coordinates are the desktop's units; the screen may show more than one
  // pixel per unit (its scale): the buffer's picture is made at that pixel ratio.
  WindowBuffer& Buffer();
  double PixelRatio() const;
  void Invalidate();                 // the whole client area
  void InvalidateRect(const Rect& r);
  void UpdateNow();                  // paints the invalid parts at once
  // Whether a repaint was asked for (Invalidate, a drawing into the buffer) and has not
  // been painted yet.
  bool PaintPending() const;

  // Input.
  void SetCapture();
  void ReleaseCapture();             // the handler gets OnCaptureChanged
  bool HasCapture() const;
  void SetFocus();
  bool HasFocus() const;
  void SetCursor(int cursorId);
  void TrackMouseLeave();            // one OnMouseLeave when the pointer leaves
  void ClientToScreen(int* x, int* y) const;
  void ScreenToClient(int* x, int* y) const;
  // Native window id (X11 window) for tests; 0 when none yet.
  uint64_t NativeId() const;
  // Sends the close request as the window manager would (runs OnClose).
  void RequestClose();

  struct Impl;
  Impl* impl() { return m_impl.get(); }

 private:
  std::unique_ptr<Impl> m_impl;
  Window* m_parent = nullptr;
};

// The window holding the mouse lets it go; its handler gets OnCaptureChanged.
void CancelMouseCapture();

// A watch called on the main thread after each paint of a window (with that window) and each
// input event any widget of the program handled (window null; mouse, key, wheel); an empty
// function ends it. For the test mode that compares a window's picture with a full repaint.
// Kinds: a paint; a key release, button release or wheel turn (an action's last event); any
// other input.
enum WatchedEvent : int { kWatchPaint = 0, kWatchAction = 1, kWatchOther = 2 };
void SetEventWatch(std::function<void(Window*, int kind)> watch);
// The window under the keyboard focus (one of ours), null when none.
Window* FocusWindow();
// Screens: the primary screen's geometry and work area (without panels and docks), and the
// first other screen's work area (false when there is none).
void PrimaryScreenRect(Rect* r);
void PrimaryScreenWorkArea(Rect* r);
bool SecondScreenWorkArea(Rect* r);
// Keys held now (MK_SHIFT, MK_CONTROL, 0x20 for Alt; MK_LBUTTON, MK_RBUTTON).
unsigned CurrentKeyFlags();
// The wait cursor over every window of the program, for a long step (pairs nest).
void BeginWaitCursor();
void EndWaitCursor();
struct WaitCursorScope {
  WaitCursorScope() { BeginWaitCursor(); }
  ~WaitCursorScope() { EndWaitCursor(); }
  WaitCursorScope(const WaitCursorScope&) = delete;
  WaitCursorScope& operator=(const WaitCursorScope&) = delete;
};

}  // namespace qv
