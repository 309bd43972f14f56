// The list window of a pop-up list: a borderless top-most window over a field of a view that
// shows up to "max rows" texts, the preselected one over the field, follows the pointer
// while the button is held, scrolls while the pointer is above or below it and closes on the
// button's release, reporting a choice when the release was inside. Colours are in the
// 0x00BBGGRR form; texts are code-page texts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/mainloop.h"
#include "platform/nativecontrols.h"

namespace qv {

class PopupListWindow : public NativeControl {
 public:
  PopupListWindow();
  ~PopupListWindow() override;  // closes the window without a choice
  PopupListWindow(const PopupListWindow&) = delete;
  PopupListWindow& operator=(const PopupListWindow&) = delete;

  // Opens the window over the field (left, top, right, bottom in client pixels of the
  // platform window `parent`) with a font of the field's height (style 1 bold, 2 italic),
  // takes the pointer and shows it. False when there is no such window.
  bool Show(uintptr_t parent, int left, int top, int right, int bottom, const std::string& face, int style);
  bool IsOpen() const { return m_widget != nullptr; }
  // Preselects the first item equal to the text (none when absent) and scrolls it to the
  // middle.
  void SelectText(const std::string& text);
  // The hovered item's text, empty when none.
  std::string GetSelectedText() const;

  // Pointer at a point of the window's client area; the timer's tick; the button's release.
  void MouseMove(int x, int y);
  void TimerTick();
  void ButtonUp();

  // Called after the window closed on a release inside it.
  virtual void OnChosen() {}

  // NativeControl
  std::string Kind() const override { return "list"; }
  void* Owner() const override { return m_owner; }
  void* NativeWidget() const override;
  std::string Text() const override { return GetSelectedText(); }
  bool HoldsCapture() const override { return m_widget != nullptr; }

  std::vector<std::string> m_items;
  int m_itemHeight = 0;
  int m_maxRows = 8;
  int m_visibleRows = 8;
  int m_firstVisible = 0;
  int m_hover = -1;
  bool m_inside = true;
  int m_scrollStep = 0;
  uint32_t m_background = 0xFFFFFF;
  uint32_t m_hoverBackground = 0xC36932;
  uint32_t m_textColour = 0x000000;
  uint32_t m_hoverTextColour = 0xFFFFFF;
  void* m_owner = nullptr;

  // What the last painting showed: scroll marks up and down.
  bool m_upMark = false;
  bool m_downMark = false;

  struct Widget;
  void WidgetGone();

 private:
  void Close();
  void ClampFirst();
  int ClientWidth() const;
  int ClientHeight() const;
  Widget* m_widget = nullptr;
  TimerId m_timer = 0;
};

}  // namespace qv
