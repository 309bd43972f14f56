// Clippings: the framed picture of the selection, its white band at zoom 8, the files the
// D and F letters write with unique names, and which letters leave the selection.
#include "editwnd_fixture.h"

#include <filesystem>
#include <memory>

#include "platform/draw/image.h"

namespace {

namespace fs = std::filesystem;
using namespace qv;

struct Clippings : EditWindow {
  void SetUp() override {
    EditWindow::SetUp();
    dir = fs::temp_directory_path() / ("qv_clippings_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    w.m_clippingFolder = dir.string();
    w.m_documentName = "song";
    a = Add(11, 10, 10);
    w.Modifier().Select(a);
    w.RepaintAll();
  }
  void TearDown() override {
    fs::remove_all(dir);
    EditWindow::TearDown();
  }
  void Clip(int letter) {
    RecordKeyEvent(letter, true);
    w.SaveClipping();
    RecordKeyEvent(letter, false);
  }
  fs::path dir;
  CInst* a = nullptr;
};

uint32_t Pixel(Bitmap& b, int x, int y) {
  Color c;
  b.GetPixel(x, y, &c);
  return c.GetValue();
}

TEST_F(Clippings, LettersChooseFileAndSelection) {
  struct Case {
    int letter;
    bool file, keepsSelection;
  } cases[] = {{'C', false, false}, {'X', false, true}, {'D', true, true}, {'F', true, false}};
  int files = 0;
  for (const Case& k : cases) {
    w.Modifier().ClearSelection();
    w.Modifier().Select(a);
    w.RepaintAll();
    w.m_lastClippingFile.clear();
    Clip(k.letter);
    EXPECT_EQ(!w.m_lastClippingFile.empty(), k.file) << char(k.letter);
    EXPECT_EQ(w.Modifier().Selection().size(), k.keepsSelection ? 1u : 0u) << char(k.letter);
    EXPECT_TRUE(ClipboardHasImage()) << char(k.letter);
    if (k.file) ++files;
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"song clip-1.png", "song clip.png"}));
  EXPECT_EQ(files, 2);
}

TEST_F(Clippings, FrameBandAndMarginAtZoomEight) {
  Clip('D');
  ASSERT_FALSE(w.m_lastClippingFile.empty());
  Bitmap png(w.m_lastClippingFile);
  ASSERT_TRUE(png.IsValid());
  const int W = int(png.GetWidth()), H = int(png.GetHeight());
  // The selection's area with its links, on whole squares, plus 32 pixels on each side.
  EXPECT_EQ(W % 8, 0);
  EXPECT_EQ(H % 8, 0);
  EXPECT_GT(W, 64);
  for (int x : {0, W / 2, W - 1}) {
    EXPECT_EQ(Pixel(png, x, 0), 0xFFBEBEBEu) << x;
    EXPECT_EQ(Pixel(png, x, H - 1), 0xFFBEBEBEu) << x;
  }
  EXPECT_EQ(Pixel(png, 0, H / 2), 0xFFBEBEBEu);
  for (int d = 1; d < 8; ++d) {
    EXPECT_EQ(Pixel(png, d, H / 2), 0xFFFFFFFFu) << d;  // the white band inside the frame
    EXPECT_EQ(Pixel(png, W / 2, d), 0xFFFFFFFFu) << d;
  }
  // From 8 pixels in, the window's picture: the level's ground is not white.
  EXPECT_NE(Pixel(png, 8, 8), 0xFFFFFFFFu);
  EXPECT_NE(Pixel(png, 8, 8), 0xFFBEBEBEu);
}

TEST_F(Clippings, WhiteBackgroundHasNoFrameAndOneSquareMargin) {
  Clip('D');
  Bitmap framed(w.m_lastClippingFile);
  w.m_whiteBackground = true;
  w.RepaintAll();
  Clip('D');
  Bitmap plain(w.m_lastClippingFile);
  ASSERT_TRUE(framed.IsValid() && plain.IsValid());
  EXPECT_EQ(framed.GetWidth() - plain.GetWidth(), 2u * (32 - 8));
  EXPECT_NE(Pixel(plain, 0, 0), 0xFFBEBEBEu);
  // The clipboard's copy lies on white.
  std::unique_ptr<Bitmap> board(GetClipboardImage());
  ASSERT_TRUE(board);
  EXPECT_EQ(board->GetWidth(), plain.GetWidth());
  EXPECT_EQ(Pixel(*board, 0, 0) | 0xFF000000u, 0xFFFFFFFFu);
}

TEST_F(Clippings, ShownSelectionAndLinksChooseTheArea) {
  // A link to a far component: the area with links reaches it, Ctrl leaves it out; the
  // selection as shown (X, D) takes in the action bar below the items (C, F do not).
  CInst* far = Add(11, 40, 10);
  w.DoAction(new ActCreateNewLink(&w.Modifier(), InstRef(a), a->GetInputCount(), InstRef(far), 0, false));
  auto size = [&](int letter, bool ctrl) {
    w.Modifier().ClearSelection();
    w.Modifier().Select(a);
    w.RepaintAll();
    if (ctrl) RecordKeyEvent(VK_CONTROL, true);
    Clip(letter);
    RecordKeyEvent(VK_CONTROL, false);
    std::unique_ptr<Bitmap> b(GetClipboardImage());
    return b ? std::pair<int, int>(int(b->GetWidth()), int(b->GetHeight())) : std::pair<int, int>(0, 0);
  };
  const auto items = size('C', false), itemsNoLinks = size('C', true);
  const auto shown = size('X', false), shownNoLinks = size('X', true);
  EXPECT_GT(items.first, itemsNoLinks.first + 8 * 10);  // the link spans many squares
  EXPECT_GT(shown.first, shownNoLinks.first + 8 * 10);
  EXPECT_GT(shownNoLinks.second, itemsNoLinks.second);  // the action bar
  EXPECT_EQ(size('F', true), itemsNoLinks);
  EXPECT_EQ(size('D', true), shownNoLinks);
}

}  // namespace
