// The option-list base: geometry, selection in both modes, clicks, and its record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/mousemsg.h"
#include "core/optionselector.h"
#include "platform/archive.h"

namespace {

// Drives the option list through subclasses that record its Select calls, can declare one row
// unavailable, or add to its drawing. The tests build lists without a module, send them mouse
// messages or direct selection calls, and check the geometry, the pixels and the saved record.
// Save and Load pass that record through a memory file, so a test can compare exact bytes or
// supply its own. The device tests follow a choice that leaves m_selection when its device fails,
// yet stays in the record until the user chooses again.
class Selector : public CInstOptionSelector {
 public:
  explicit Selector(bool single = true, int options = 3) : CInstOptionSelector(nullptr, nullptr, nullptr, 10, 20) {
    m_singleSelection = single ? 1 : 0;
    for (int i = 0; i < options; ++i) m_options.push_back("Option " + std::to_string(i));
  }
  bool IsOptionUnavailable(int n) override { return n == unavailable; }
  // Notes the call before passing it on, so the tests see the index and flag the base class used,
  // also for selections made during a load. A load passes flag 0.
  int Select(int n, int flag) override {
    selects.push_back({n, flag});
    return CInstOptionSelector::Select(n, flag);
  }
  // The default of -1 matches no row, so every option is available until a test sets an index.
  int unavailable = -1;
  std::vector<std::pair<int, int>> selects;
};

std::vector<uint8_t> Save(CInstOptionSelector& s) {
  qv::CMemFile f;
  qv::CArchive ar(&f, qv::CArchive::store);
  s.SaveProperties(ar);
  return f.bytes();
}

void Load(CInstOptionSelector& s, const std::vector<uint8_t>& b, int version = 115) {
  qv::CMemFile f(b.data(), b.size());
  qv::CArchive ar(&f, qv::CArchive::load);
  s.LoadProperties(ar, version);
}

CMouseMsg Click(float x, float y) { return CMouseMsg(CMouseMsg::LeftDown, x, y, 8.0f); }

}  // namespace

// The counts fit 2n + 3 with n held at 1 or more: 3 options give 9 rows, and an empty list is as
// tall as a list of one.
TEST(OptionSelector, RowCountAndGeometry) {
  EXPECT_EQ(Selector(true, 0).GetRowCount(), 5);
  EXPECT_EQ(Selector(true, 1).GetRowCount(), 5);
  EXPECT_EQ(Selector(true, 3).GetRowCount(), 9);
  Selector s;
  int l, t, w, h;
  // At zoom 8 the list at (10, 20) starts one square to the left, (10 - 1) * 8 = 72. Its width is
  // the list width of 12 plus 2 squares, 14 * 8 = 112, and its height is 9 rows, 72.
  s.GetRect(l, t, w, h, 8.0f);
  EXPECT_EQ(l, 72);
  EXPECT_EQ(t, 160);
  EXPECT_EQ(w, 112);
  EXPECT_EQ(h, 72);
  // The list is two squares narrower than the panel and at least 6 wide: 5 - 2 = 3 is raised to 6,
  // while 20 - 2 = 18 stands.
  s.SetPanelSize(5, 3);
  EXPECT_EQ(s.m_listWidth, 6.0f);
  s.SetPanelSize(20, 3);
  EXPECT_EQ(s.m_listWidth, 18.0f);
}

TEST(OptionSelector, MultiSelectionGrowsTheFlags) {
  Selector s(false, 3);
  // The flags may be shorter than the option list. Selecting index 7 extends them to 8 entries,
  // with zeros in the gap, although only 3 options exist.
  s.m_selectedFlags = {0, 1};
  s.SetSelected(7);
  ASSERT_EQ(s.m_selectedFlags.size(), 8u);
  EXPECT_EQ(s.m_selectedFlags, (std::vector<uint8_t>{0, 1, 0, 0, 0, 0, 0, 1}));
  // With several rows selected, the index reported is the lowest one; once 1 is deselected below,
  // it becomes 7.
  EXPECT_EQ(s.GetSelectedIndex(), 1);
  EXPECT_EQ(s.GetSelectedCount(), 2);
  EXPECT_TRUE(s.IsSelected(7));
  EXPECT_FALSE(s.IsSelected(9));
  s.Select(-1, 1);  // negative does nothing in multi mode
  s.Deselect(1);
  EXPECT_EQ(s.GetSelectedIndex(), 7);
  EXPECT_EQ(s.GetOptionText(1), "Option 1");
  EXPECT_EQ(s.GetOptionText(3), "");
}

TEST(OptionSelector, ClicksToggleRowsAndSkipUnavailableOnes) {
  Selector s;
  s.unavailable = 2;
  // Row 1 spans y 20+4.2 .. 20+5.8, x 10.5 .. 10.5+9.5 (grid squares).
  CMouseMsg m = Click(11.0f, 24.5f);
  s.OnPanelEvent(&m);
  EXPECT_EQ(s.m_selection, 1);
  m = Click(11.0f, 24.5f);
  s.OnPanelEvent(&m);  // the selected row deselects
  EXPECT_EQ(s.m_selection, -1);
  // Rows are two squares apart, so 6.5 below the top falls in row 2, the unavailable one.
  m = Click(11.0f, 26.5f);
  s.OnPanelEvent(&m);  // unavailable
  EXPECT_EQ(s.m_selection, -1);
  // A move over row 1 must not act as a click, which would have selected it.
  CMouseMsg move(CMouseMsg::Move, 11.0f, 24.5f, 8.0f);
  s.OnPanelEvent(&move);
  EXPECT_EQ(s.m_selection, -1);
  // The hit test takes positions relative to the panel. Row 0 covers y 2.2 to 3.8, so 2.2 is in
  // and 3.85 is just out.
  EXPECT_TRUE(s.PanelHitTest(0.5f, 2.2f));
  EXPECT_FALSE(s.PanelHitTest(0.5f, 3.85f));  // below the row
  EXPECT_FALSE(Selector(true, 0).PanelHitTest(0.5f, 2.2f));
}

TEST(OptionSelector, RecordsRoundTripInBothModes) {
  struct Case {
    bool single;
    std::vector<int> selected;
    std::vector<uint8_t> tail;  // bytes after the two floats
  };
  // Single mode writes one 32-bit index, -1 for none. Multi mode writes a count and then the
  // selected indices, so {1, 4} becomes 2, 1, 4.
  std::vector<Case> cases = {
      {true, {}, {0xFF, 0xFF, 0xFF, 0xFF}},
      {true, {2}, {2, 0, 0, 0}},
      {false, {1, 4}, {2, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0}},
      {false, {}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Selector s(c.single, 5);
    for (int i : c.selected) s.SetSelected(i);
    s.m_listWidth = 14.0f;
    s.m_panelHeight = 9.0f;
    std::vector<uint8_t> bytes = Save(s);
    ASSERT_EQ(bytes.size(), 8 + c.tail.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 8, bytes.end()), c.tail);
    Selector back(c.single, 5);
    Load(back, bytes);
    EXPECT_EQ(back.m_listWidth, 14.0f);
    EXPECT_EQ(back.m_panelHeight, 9.0f);
    // Going through all five options also shows that the load selected nothing extra.
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(back.IsSelected(i), std::find(c.selected.begin(), c.selected.end(), i) != c.selected.end());
    for (auto& sel : back.selects) EXPECT_EQ(sel.second, 0);  // restored, not clicked
  }
}

TEST(OptionSelector, LoadDropsUnavailableSelectionsAndOldFilesHaveNoRecord) {
  Selector s(false, 5);
  s.SetSelected(1);
  s.SetSelected(3);
  std::vector<uint8_t> bytes = Save(s);
  Selector back(false, 5);
  back.unavailable = 3;
  Load(back, bytes);
  EXPECT_TRUE(back.IsSelected(1));
  EXPECT_FALSE(back.IsSelected(3));
  Selector old;
  // There are no bytes to read at this version, so the load must leave the defaults: width 12 and
  // no selection.
  Load(old, {}, 12);
  EXPECT_EQ(old.m_listWidth, 12.0f);
  EXPECT_EQ(old.m_selection, -1);
  Selector bad(false, 5);
  // The data ends right after the count, so the indices it announces are not there and the load
  // has to end in an archive exception.
  std::vector<uint8_t> hostile = {0, 0, 0x40, 0x41, 0, 0, 0, 0x41, 0xFF, 0xFF, 0xFF, 0x7F};
  EXPECT_THROW(Load(bad, hostile), qv::CArchiveException);
}

#include "platform/draw/draw.h"

TEST(OptionSelector, DrawsBodyRowsAndSelection) {
  Selector s(true, 2);
  s.m_x = 2;
  s.m_y = 3;
  s.SetSelected(0);
  qv::Bitmap bmp(200, 200, qv::PixelFormat32bppARGB);
  {
    qv::Graphics g(&bmp);
    s.Draw(&g, 8.0f);
  }
  qv::Color c;
  // The body (0xFF606060) right of the rows, below the title band.
  bmp.GetPixel(2 * 8 + 11 * 8, 3 * 8 + 6 * 8, &c);
  EXPECT_EQ(c.GetValue() & 0x00FFFFFF, 0x606060u);
  // The selected row's fill (0xFF600000) inside row 0.
  bmp.GetPixel(86, static_cast<int>((3 + 2.2f + 0.8f) * 8), &c);
  EXPECT_EQ(c.GetR(), 0x60);
  EXPECT_EQ(c.GetG(), 0x00);
  // The title band is white.
  bmp.GetPixel(2 * 8 + 1 * 8, 3 * 8 + 4, &c);
  EXPECT_EQ(c.GetValue(), 0xFFFFFFFFu);
}

namespace {
// A list that adds a mark to its face in the overlay pass, as the audio devices add their
// driver button.
class MarkedSelector : public Selector {
 public:
  MarkedSelector() : Selector(true, 2) {}
  void DrawOverlay(qv::Graphics* g, float x, float y, float zoom) override {
    // The base pass runs first, so the mark lands on top of whatever it draws.
    CInstOptionSelector::DrawOverlay(g, x, y, zoom);
    origins.push_back({x, y});
    qv::SolidBrush mark{qv::Color(0xFF00FF00)};
    g->FillRectangle(&mark, x + 9.0f * zoom, y + 5.0f * zoom, zoom, zoom);
  }
  std::vector<std::pair<float, float>> origins;
};
}  // namespace

TEST(OptionSelector, DrawShowsWhatTheOverlayPassAdds) {
  MarkedSelector s;
  s.m_x = 2;
  s.m_y = 3;
  qv::Bitmap bmp(200, 200, qv::PixelFormat32bppARGB);
  {
    qv::Graphics g(&bmp);
    s.Draw(&g, 8.0f);
  }
  ASSERT_EQ(s.origins.size(), 1u);
  // The overlay origin is in pixels: the position (2, 3) times zoom 8.
  EXPECT_EQ(s.origins[0], std::make_pair(16.0f, 24.0f));
  qv::Color c;
  bmp.GetPixel(16 + 9 * 8 + 4, 24 + 5 * 8 + 4, &c);
  EXPECT_EQ(c.GetValue(), 0xFF00FF00u);
}

// A record's width is held finite and within the level before anything converts it.
TEST(OptionSelector, RecordWidthsAreHeldWithinTheLevel) {
  const float inf = std::numeric_limits<float>::infinity();
  // Finite widths are held between 6 and 255. An infinite width or a NaN has no usable size and
  // falls back to 6, even when it is positive infinity.
  const struct {
    float saved, width;
  } cases[] = {{20.0f, 20.0f}, {300.0f, 255.0f}, {2.5e30f, 255.0f}, {-2.5e30f, 6.0f},
               {inf, 6.0f},    {-inf, 6.0f},     {std::nanf(""), 6.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved);
    qv::CMemFile f;
    {
      qv::CArchive ar(&f, qv::CArchive::store);
      // Writes a single-mode record by hand in the order it is read: width, height, selected
      // index.
      ar << c.saved << 3.0f << int32_t(1);
    }
    Selector s;
    Load(s, f.bytes());
    EXPECT_EQ(s.m_listWidth, c.width);
    int l, t, w, h;
    s.GetRect(l, t, w, h, 8.0f);
    // A width of 300 held at 255 gives (255 + 2) * 8 = 2056. Without the limit, 2.5e30 would not
    // fit an int, and converting it is undefined in C++.
    EXPECT_EQ(w, static_cast<int>((c.width + 2.0f) * 8.0f));
  }
}

// ---- A device selector keeps the user's choice whose device did not start or is not listed
// here: no device runs, the record goes on naming it until the user chooses again.

namespace {

class DeviceSelector : public Selector {
 public:
  using Selector::Selector;
  // Switchable, so that one class can stand for a device selector and for an ordinary one.
  bool KeepsMissingChoice() const override { return keeps; }
  bool keeps = true;
};

int32_t SavedSelection(CInstOptionSelector& s) {
  const std::vector<uint8_t> b = Save(s);
  int32_t v = 0;
  // Skips the two floats. The index follows them directly only in single mode; in multi mode this
  // would read the count.
  std::memcpy(&v, b.data() + 8, 4);
  return v;
}

// What a failed start does to the selector (the engine's failure path).
void FailStart(DeviceSelector& s) {
  // KeepChoice takes no index, so it has to run while m_selection still holds the one to keep.
  s.KeepChoice();
  s.m_selection = -1;
}

}  // namespace

TEST(OptionSelector, DeviceChoiceKeptThroughFailedStart) {
  struct Case {
    const char* what;
    void (*after)(DeviceSelector&);
    // A kept value of -1 means no choice is being held. The saved value is the running selection
    // or, when there is none, the kept one.
    int selection, kept, saved;
  };
  const Case cases[] = {
      {"the start failed", [](DeviceSelector&) {}, -1, 1, 1},
      {"saved and loaded again, failing again",
       [](DeviceSelector& s) {
         Load(s, Save(s));  // the load starts the choice
         FailStart(s);
       },
       -1, 1, 1},
      {"chosen again, the device starts", [](DeviceSelector& s) { s.ToggleOption(1); }, 1, -1, 1},
      {"chosen again, it fails again",
       [](DeviceSelector& s) {
         s.ToggleOption(1);
         FailStart(s);
       },
       -1, 1, 1},
      {"another chosen", [](DeviceSelector& s) { s.ToggleOption(2); }, 2, -1, 2},
      {"chosen again, then none chosen",
       [](DeviceSelector& s) {
         // The first toggle selects row 1 again and drops the kept choice; the second deselects
         // it, which leaves nothing to save.
         s.ToggleOption(1);
         s.ToggleOption(1);
       },
       -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceSelector s;
    // Each case starts from the same state: row 1 chosen, its start failed, so selection -1 and
    // kept 1.
    s.ToggleOption(1);
    FailStart(s);
    c.after(s);
    EXPECT_EQ(s.m_selection, c.selection);
    EXPECT_EQ(s.KeptChoice(), c.kept);
    EXPECT_EQ(SavedSelection(s), c.saved);
  }
}

TEST(OptionSelector, DeviceChoiceNotListedHereIsKeptOthersDropIt) {
  struct Case {
    const char* what;
    int32_t saved;
    int unavailable;
    bool keeps;
    int selection, kept, written;
  };
  const Case cases[] = {
      {"listed", 2, -1, true, 2, -1, 2},
      {"beyond the list, device selector", 7, -1, true, -1, 7, 7},
      {"unavailable, device selector", 1, 1, true, -1, 1, 1},
      {"none", -1, -1, true, -1, -1, -1},
      {"unavailable, other selector", 1, 1, false, -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The source has 8 options and the target 3, so a saved index of 7 is valid where it was
    // written but beyond the list where it is loaded.
    Selector from(true, 8);
    from.SetSelected(c.saved);
    DeviceSelector back;
    back.keeps = c.keeps;
    back.unavailable = c.unavailable;
    Load(back, Save(from));
    EXPECT_EQ(back.m_selection, c.selection);
    EXPECT_EQ(back.KeptChoice(), c.kept);
    EXPECT_EQ(SavedSelection(back), c.written);
    // Select is where a choice takes effect, so the kept index must not appear among the recorded
    // calls.
    if (c.kept >= 0)
      for (const auto& sel : back.selects) EXPECT_NE(sel.first, c.kept);  // a choice not listed is not started
  }
}

TEST(OptionSelector, KeptDeviceChoiceIsDrawnUnavailable) {
  // Pixels of row 1's fill: the available grey and the unavailable one.
  auto rowGreys = [](CInstOptionSelector& s) {
    qv::Bitmap bmp(200, 200, qv::PixelFormat32bppARGB);
    {
      qv::Graphics g(&bmp);
      s.Draw(&g, 8.0f);
    }
    float x, y, w, h;
    s.GetRowRect(1, &x, &y, &w, &h);
    int available = 0, unavailable = 0;
    // The row rectangle is relative to the panel, so the panel's position is added before scaling.
    // Two pixels are left off each side to keep the border out of the count: row 1 is scanned from
    // y 59 up to but not including 68.
    for (int py = int((s.m_y + y) * 8) + 2; py < int((s.m_y + y + h) * 8) - 2; ++py)
      for (int px = int((s.m_x + x) * 8) + 2; px < int((s.m_x + x + w) * 8) - 2; ++px) {
        qv::Color c;
        bmp.GetPixel(px, py, &c);
        available += (c.GetValue() & 0x00FFFFFF) == 0x808080u;
        unavailable += (c.GetValue() & 0x00FFFFFF) == 0x737373u;
      }
    return std::make_pair(available, unavailable);
  };
  DeviceSelector kept(true, 2);
  kept.m_x = 2;
  kept.m_y = 3;
  kept.ToggleOption(1);
  FailStart(kept);
  const auto [keptAvailable, keptUnavailable] = rowGreys(kept);
  // (a few text edges blend to the other grey)
  EXPECT_GT(keptUnavailable, 100);
  EXPECT_GT(keptUnavailable, 10 * keptAvailable);
  // The same list with no choice made serves as the control: row 1 must show mostly the available
  // grey, or the counts above would prove nothing.
  DeviceSelector plain(true, 2);
  plain.m_x = 2;
  plain.m_y = 3;
  const auto [plainAvailable, plainUnavailable] = rowGreys(plain);
  EXPECT_GT(plainAvailable, 100);
  EXPECT_GT(plainAvailable, 10 * plainUnavailable);
}
