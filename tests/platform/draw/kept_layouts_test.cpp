// Text drawn with the layouts kept between frames gives the very pixels of a fresh render
// that keeps nothing, whatever changed since the layout was kept: the text, the font, the
// box or any value of the format.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "draw_test_util.h"
#include "platform/draw/reference.h"

using namespace qv;

namespace {

// Compares the pixels of a line of text drawn with keeping switched on against those drawn with it
// off. Scene holds the inputs of one drawing, and Draw turns a Scene into a list of pixel values.
// The test first draws the base scene with keeping on, then for each change draws the changed
// scene twice and the base again, so a layout reused for the wrong inputs shows as differing
// pixels. What is kept outlives a call of Draw, so the order of the calls matters.
struct Scene {
  std::string text = "Quorvane\tpanel &text that wraps";
  std::string family = "Arial";
  REAL size = 12;
  INT style = FontStyleRegular;
  Unit unit = UnitPixel;
  RectF box{10, 8, 150, 60};
  INT flags = 0;
  StringAlignment align = StringAlignmentCenter, lineAlign = StringAlignmentNear;
  StringTrimming trimming = StringTrimmingCharacter;
  HotkeyPrefix hotkey = HotkeyPrefixNone;
  bool typographic = false, noFormat = false;
  std::vector<REAL> tabs;
  float zoom = 1;
};

std::vector<uint32_t> Draw(const Scene& s, bool keep) {
  // The switch lies outside the Graphics, so it is set before any drawing and put back to on
  // before returning, whatever keep was.
  KeepPictures(keep);
  Bitmap bmp(200, 120, PixelFormat32bppARGB);
  Graphics g(&bmp);
  g.Clear(Color(0xFFFFFFFFu));
  g.SetTextRenderingHint(TextRenderingHintAntiAlias);
  g.ScaleTransform(s.zoom, s.zoom);
  Font font(s.family, s.size, s.style, s.unit);
  StringFormat format(s.typographic ? *StringFormat::GenericTypographic() : StringFormat());
  format.SetFormatFlags(s.flags);
  format.SetAlignment(s.align);
  format.SetLineAlignment(s.lineAlign);
  format.SetTrimming(s.trimming);
  format.SetHotkeyPrefix(s.hotkey);
  if (!s.tabs.empty()) format.SetTabStops(4, INT(s.tabs.size()), s.tabs.data());
  SolidBrush brush(Color(0xFF203040u));
  // With noFormat the format built above goes unused, so the flags, alignments, trimming, hotkey
  // prefix and tab stops of the Scene have no effect.
  g.DrawString(s.text, &font, s.box, s.noFormat ? nullptr : &format, &brush);
  KeepPictures(true);
  std::vector<uint32_t> px;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 200; ++x) px.push_back(drawtest::Px(bmp, x, y).GetValue());
  return px;
}

}  // namespace

TEST(DrawKeptLayouts, KeptLayoutsFollowEveryChangeBetweenFrames) {
  ASSERT_TRUE(DrawStartup());
  // Each change is applied to a fresh copy of the base. The trimming entry also lowers the box,
  // because trimming shows only where text does not fit.
  const std::vector<std::pair<const char*, std::function<void(Scene&)>>> changes = {
      {"text", [](Scene& s) { s.text = "Quorvane\tpanel &text that wrapt"; }},
      {"family", [](Scene& s) { s.family = "Courier New"; }},
      {"size", [](Scene& s) { s.size = 12.5f; }},
      {"style", [](Scene& s) { s.style = FontStyleBold; }},
      {"unit", [](Scene& s) { s.unit = UnitPoint; }},
      {"box moved a fraction", [](Scene& s) { s.box.X += 0.25f; }},
      {"box narrower", [](Scene& s) { s.box.Width = 90; }},
      {"box lower", [](Scene& s) { s.box.Height = 14; }},
      {"no wrap", [](Scene& s) { s.flags = StringFormatFlagsNoWrap; }},
      {"right to left", [](Scene& s) { s.flags = StringFormatFlagsDirectionRightToLeft; }},
      {"vertical", [](Scene& s) { s.flags = StringFormatFlagsDirectionVertical; }},
      {"alignment", [](Scene& s) { s.align = StringAlignmentFar; }},
      {"line alignment", [](Scene& s) { s.lineAlign = StringAlignmentFar; }},
      {"trimming", [](Scene& s) { s.box.Height = 14, s.trimming = StringTrimmingEllipsisCharacter; }},
      {"hotkey prefix", [](Scene& s) { s.hotkey = HotkeyPrefixShow; }},
      {"alignment near", [](Scene& s) { s.align = StringAlignmentNear; }},
      {"typographic (after the same near layout was kept)",
       [](Scene& s) { s.align = StringAlignmentNear, s.typographic = true; }},
      {"no format", [](Scene& s) { s.noFormat = true; }},
      {"tab stops", [](Scene& s) { s.tabs = {120}; }},
      {"tab stop width", [](Scene& s) { s.tabs = {60, 60}; }},
      {"zoom", [](Scene& s) { s.zoom = 1.5f; }},
  };
  ClearKeptPictures();
  const Scene base;
  const std::vector<uint32_t> fresh = Draw(base, false);
  ASSERT_TRUE(Draw(base, true) == fresh);
  for (const auto& [name, change] : changes) {
    Scene changed = base;
    change(changed);
    const std::vector<uint32_t> changedFresh = Draw(changed, false);
    // Without this check a change that leaves the pixels alone would pass even if the old layout
    // were reused.
    EXPECT_TRUE(changedFresh != fresh) << name << ": the change shows";
    EXPECT_TRUE(Draw(changed, true) == changedFresh) << name;
    EXPECT_TRUE(Draw(changed, true) == changedFresh) << name << ", drawn again";
    // Returning to the base catches a changed layout that took the place of the base's.
    EXPECT_TRUE(Draw(base, true) == fresh) << "unchanged after " << name;
  }
  ClearKeptPictures();
  EXPECT_TRUE(Draw(base, true) == fresh) << "after the layouts were dropped";
}
