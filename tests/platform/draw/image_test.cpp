// Bitmaps, pixel access, codecs by MIME type, streams, files, cached bitmaps, clipboard.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

#include "draw_test_util.h"

using namespace qv;
using drawtest::Near;
using drawtest::Px;

namespace {

std::unique_ptr<Bitmap> Sample(int w, int h, bool alpha, unsigned seed = 1) {
  auto b = std::make_unique<Bitmap>(w, h, PixelFormat32bppARGB);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b->SetPixel(x, y, Color(alpha ? BYTE(rng()) : 255, BYTE(rng()), BYTE(rng()), BYTE(rng())));
  return b;
}

// A smooth opaque picture (JPEG keeps it close).
std::unique_ptr<Bitmap> Smooth(int w, int h) {
  auto b = std::make_unique<Bitmap>(w, h, PixelFormat32bppARGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->SetPixel(x, y, Color(255, BYTE(x * 4), BYTE(y * 4), 128));
  return b;
}

}  // namespace

TEST(DrawImage, EncoderLookupByMimeType) {
  UINT num = 0, size = 0;
  ASSERT_EQ(GetImageEncodersSize(&num, &size), Ok);
  ASSERT_EQ(num, 5u);
  std::vector<ImageCodecInfo> list(num);
  ASSERT_EQ(GetImageEncoders(num, size, list.data()), Ok);
  std::vector<std::string> mimes;
  for (auto& c : list) mimes.push_back(c.MimeType);
  EXPECT_EQ(mimes, (std::vector<std::string>{"image/bmp", "image/jpeg", "image/gif", "image/tiff", "image/png"}));
  CLSID id;
  EXPECT_EQ(FindImageEncoder("image/png", &id), 4);
  EXPECT_EQ(id, list[4].Clsid);
  EXPECT_EQ(FindImageEncoder("image/PNG", &id), -1);  // exact comparison
  EXPECT_EQ(FindImageEncoder("image/webp", &id), -1);
}

TEST(DrawImage, PngRoundTripsPixelsExactly) {
  auto b = Sample(37, 23, true);
  std::vector<unsigned char> bytes;
  ASSERT_EQ(b->SaveToBytes("image/png", &bytes), Ok);
  ASSERT_GT(bytes.size(), 8u);
  std::unique_ptr<Bitmap> back(Bitmap::FromMemory(bytes.data(), bytes.size()));
  ASSERT_EQ(back->GetLastStatus(), Ok);
  EXPECT_EQ(back->GetWidth(), 37u);
  EXPECT_EQ(back->GetPixelFormat(), PixelFormat32bppARGB);
  EXPECT_TRUE(back->PixelsEqual(*b));
  std::string raw;
  back->GetRawFormat(&raw);
  EXPECT_EQ(raw, "image/png");
  // Through a stream, at the stream's position, with the encoder's class id.
  MemoryStream s;
  s.Write("xx", 2);
  CLSID png;
  FindImageEncoder("image/png", &png);
  ASSERT_EQ(b->Save(&s, &png), Ok);
  s.Seek(2);
  Bitmap fromStream(&s);
  ASSERT_EQ(fromStream.GetLastStatus(), Ok);
  EXPECT_TRUE(fromStream.PixelsEqual(*b));
}

TEST(DrawImage, EveryCodecEncodesAndDecodesByMimeType) {
  struct Case {
    const char* mime;
    bool alpha;
    int tolerance;
  } cases[] = {
      {"image/png", true, 0}, {"image/bmp", false, 0}, {"image/tiff", true, 0},
      {"image/gif", false, 0}, {"image/jpeg", false, 12},
  };
  for (auto& c : cases) {
    std::unique_ptr<Bitmap> src;
    if (std::string(c.mime) == "image/jpeg") {
      src = Smooth(40, 30);
    } else if (std::string(c.mime) == "image/gif") {
      // At most 255 colours: kept exactly.
      src = std::make_unique<Bitmap>(40, 30, PixelFormat32bppARGB);
      for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) src->SetPixel(x, y, Color(255, BYTE(x % 8 * 30), BYTE(y % 8 * 30), BYTE((x + y) % 3 * 100)));
    } else {
      src = Sample(40, 30, c.alpha, 7);
    }
    CLSID id;
    ASSERT_GE(FindImageEncoder(c.mime, &id), 0) << c.mime;
    MemoryStream s;
    ASSERT_EQ(src->Save(&s, &id), Ok) << c.mime;
    s.Rewind();
    std::unique_ptr<Bitmap> back(Bitmap::FromStream(&s));
    ASSERT_EQ(back->GetLastStatus(), Ok) << c.mime;
    ASSERT_EQ(back->GetWidth(), 40u);
    ASSERT_EQ(back->GetHeight(), 30u);
    std::string raw;
    back->GetRawFormat(&raw);
    EXPECT_EQ(raw, c.mime);
    int worst = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        Color a = Px(*src, x, y), b = Px(*back, x, y);
        worst = std::max({worst, std::abs(a.GetA() - b.GetA()), std::abs(a.GetR() - b.GetR()),
                          std::abs(a.GetG() - b.GetG()), std::abs(a.GetB() - b.GetB())});
      }
    EXPECT_LE(worst, c.tolerance) << c.mime;
  }
  // GIF with many colours and transparency: a colour cube and a transparent index.
  auto many = Sample(20, 20, false, 3);
  many->SetPixel(0, 0, Color(0, 0, 0, 0));
  std::vector<unsigned char> gif;
  ASSERT_EQ(many->SaveToBytes("image/gif", &gif), Ok);
  std::unique_ptr<Bitmap> g(Bitmap::FromMemory(gif.data(), gif.size()));
  ASSERT_EQ(g->GetLastStatus(), Ok);
  EXPECT_EQ(Px(*g, 0, 0).GetA(), 0);
  EXPECT_TRUE(Near(Px(*g, 5, 5), Px(*many, 5, 5), 26));
}

TEST(DrawImage, FilesAndBadInput) {
  std::string dir = drawtest::ScratchDir("draw-image");
  auto b = Sample(8, 8, true);
  CLSID png;
  FindImageEncoder("image/png", &png);
  ASSERT_EQ(b->Save(dir + "/a.png", &png), Ok);
  Bitmap f(dir + "/a.png");
  ASSERT_EQ(f.GetLastStatus(), Ok);
  EXPECT_TRUE(f.PixelsEqual(*b));
  std::unique_ptr<Image> img(Image::FromFile(dir + "/a.png"));
  EXPECT_EQ(img->GetWidth(), 8u);
  EXPECT_NE(dynamic_cast<Bitmap*>(img.get()), nullptr);
  EXPECT_EQ(Bitmap(dir + "/missing.png").GetLastStatus(), FileNotFound);
  CLSID bogus;
  bogus.Data1 = 12345;
  EXPECT_NE(b->Save(dir + "/b.png", &bogus), Ok);
  EXPECT_EQ(b->Save(dir + "/no/such/dir/b.png", &png), Win32Error);
  // Garbage and truncated data give an error status, never a crash.
  const unsigned char junk[] = "this is not an image at all";
  std::unique_ptr<Bitmap> j(Bitmap::FromMemory(junk, sizeof junk));
  EXPECT_NE(j->GetLastStatus(), Ok);
  EXPECT_EQ(j->GetWidth(), 0u);
  std::vector<unsigned char> bytes;
  b->SaveToBytes("image/png", &bytes);
  for (const char* mime : {"image/png", "image/gif", "image/tiff", "image/jpeg", "image/bmp"}) {
    std::vector<unsigned char> enc;
    Smooth(16, 16)->SaveToBytes(mime, &enc);
    for (size_t cut : {size_t(3), size_t(8), enc.size() / 2}) {
      std::unique_ptr<Bitmap> t(Bitmap::FromMemory(enc.data(), cut));
      if (t->GetLastStatus() == Ok) {
        EXPECT_LE(t->GetWidth(), 16u);
      }
    }
  }
  // Drawing on an invalid bitmap answers an error.
  Bitmap bad(0, 10);
  EXPECT_EQ(bad.GetLastStatus(), InvalidParameter);
  Graphics g(&bad);
  SolidBrush br(Color(255, 0, 0, 0));
  EXPECT_NE(g.FillRectangle(&br, 0, 0, 1, 1), Ok);
}

namespace {

// A BMP built here, field by field: the file header, a 40-byte info header, a palette and the
// pixel bytes as given (for the run-length codes, which our encoder never writes).
std::vector<unsigned char> Bmp(int w, int h, int bpp, int compression, int colours,
                               const std::vector<unsigned char>& pixels) {
  std::vector<unsigned char> b;
  auto u16 = [&](unsigned v) {
    b.push_back(BYTE(v));
    b.push_back(BYTE(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  const uint32_t offBits = 14 + 40 + 4 * uint32_t(colours);
  b.push_back('B');
  b.push_back('M');
  u32(offBits + uint32_t(pixels.size()));
  u32(0);
  u32(offBits);
  u32(40);
  u32(uint32_t(w));
  u32(uint32_t(h));
  u16(1);
  u16(unsigned(bpp));
  u32(uint32_t(compression));
  u32(uint32_t(pixels.size()));
  u32(2835);
  u32(2835);
  u32(uint32_t(colours));
  u32(0);
  for (int i = 0; i < colours; ++i) u32(0x00102030u * uint32_t(i + 1));
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

}  // namespace

// A picture cut short is refused as other bad pictures are (no width, an error status), never
// shown with the part that is missing taken from memory that was never written: BMP, PNG, JPEG,
// GIF and TIFF from our own encoders cut inside their pixel data, and run-length BMPs cut
// inside their codes. The whole files still load.
TEST(DrawImage, TruncatedPicturesAreRefused) {
  struct Case {
    std::string what;
    std::vector<unsigned char> bytes;
    std::vector<size_t> cuts;  // bytes removed from the end
  };
  std::vector<Case> cases;
  for (const char* mime : {"image/bmp", "image/png", "image/jpeg", "image/gif", "image/tiff"}) {
    std::vector<unsigned char> enc;
    EXPECT_EQ(Smooth(40, 40)->SaveToBytes(mime, &enc), Ok) << mime;
    std::vector<size_t> cuts{enc.size() / 2, enc.size() / 4};
    if (std::string(mime) == "image/bmp") cuts.insert(cuts.end(), {1, 40});  // one byte, or part of the top row
    cases.push_back({mime, enc, cuts});
  }
  // 4 x 2 at 8 bits, run-length coded: two runs a row, end of line, end of bitmap.
  cases.push_back({"rle8", Bmp(4, 2, 8, 1, 2, {2, 0, 2, 1, 0, 0, 4, 1, 0, 0, 0, 1}), {3, 6, 9}});
  // The same at 4 bits, with an absolute run of 3 pixels (2 bytes) in the second row.
  cases.push_back({"rle4", Bmp(4, 2, 4, 2, 2, {4, 0x11, 0, 0, 0, 3, 0x01, 0x10, 1, 0, 0, 0, 0, 1}), {5, 8, 12}});
  // 3 x 2 at 8 bits, uncompressed (rows of 4 bytes).
  cases.push_back({"8 bpp", Bmp(3, 2, 8, 0, 2, {0, 1, 0, 0, 1, 0, 1, 0}), {1, 4, 7}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Bitmap> whole(Bitmap::FromMemory(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(whole->GetLastStatus(), Ok);
    EXPECT_GT(whole->GetWidth(), 0u);
    for (size_t cut : c.cuts) {
      SCOPED_TRACE("cut by " + std::to_string(cut) + " of " + std::to_string(c.bytes.size()));
      std::unique_ptr<Bitmap> t(Bitmap::FromMemory(c.bytes.data(), c.bytes.size() - cut));
      EXPECT_EQ(t->GetLastStatus(), UnknownImageFormat);
      EXPECT_EQ(t->GetWidth(), 0u);
    }
  }
  // A run-length BMP without the end-of-bitmap code, whose rows all end, is whole (so the cuts
  // above that remove only that code are not made).
  const std::vector<unsigned char> noEnd = Bmp(4, 2, 8, 1, 2, {4, 0, 0, 0, 4, 1, 0, 0});
  std::unique_ptr<Bitmap> ok(Bitmap::FromMemory(noEnd.data(), noEnd.size()));
  EXPECT_EQ(ok->GetLastStatus(), Ok);
  EXPECT_EQ(ok->GetWidth(), 4u);
}

TEST(DrawImage, PixelsLockBitsAndClones) {
  Bitmap b(10, 6, PixelFormat32bppPARGB);
  EXPECT_EQ(b.GetPixelFormat(), PixelFormat32bppPARGB);
  EXPECT_EQ(Px(b, 0, 0).GetValue(), 0u);  // new bitmaps are transparent
  ASSERT_EQ(b.SetPixel(3, 2, Color(128, 255, 0, 0)), Ok);
  EXPECT_EQ(Px(b, 3, 2).GetValue(), Color(128, 255, 0, 0).GetValue());  // un-premultiplied
  EXPECT_EQ(b.SetPixel(10, 0, Color(255, 0, 0, 0)), InvalidParameter);
  Color c;
  EXPECT_EQ(b.GetPixel(-1, 0, &c), InvalidParameter);

  // Lock in the native format: the rows of the bitmap itself, premultiplied B, G, R, A.
  BitmapData d;
  Rect r(2, 1, 4, 3);
  ASSERT_EQ(b.LockBits(&r, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppPARGB, &d), Ok);
  EXPECT_EQ(d.Width, 4u);
  EXPECT_EQ(d.Height, 3u);
  BYTE* px = static_cast<BYTE*>(d.Scan0) + d.Stride * 1 + 4 * 1;  // (3, 2)
  EXPECT_EQ(px[2], 128);
  EXPECT_EQ(px[3], 128);
  BitmapData d2;
  EXPECT_EQ(b.LockBits(nullptr, ImageLockModeRead, PixelFormat32bppARGB, &d2), WrongState);
  ASSERT_EQ(b.UnlockBits(&d), Ok);
  // Lock in another format: a converted copy written back on unlock.
  ASSERT_EQ(b.LockBits(nullptr, ImageLockModeWrite | ImageLockModeRead, PixelFormat32bppARGB, &d), Ok);
  auto* row = reinterpret_cast<std::uint32_t*>(static_cast<BYTE*>(d.Scan0) + d.Stride * 5);
  row[9] = 0x8000FF00u;
  ASSERT_EQ(b.UnlockBits(&d), Ok);
  EXPECT_EQ(Px(b, 9, 5).GetValue(), 0x8000FF00u);
  Rect outside(8, 4, 5, 5);
  EXPECT_EQ(b.LockBits(&outside, ImageLockModeRead, PixelFormat32bppARGB, &d), InvalidParameter);
  // Caller buffer.
  std::vector<std::uint32_t> buf(10 * 6);
  d.Scan0 = buf.data();
  d.Stride = 40;
  ASSERT_EQ(b.LockBits(nullptr, ImageLockModeRead | ImageLockModeUserInputBuf, PixelFormat32bppARGB, &d), Ok);
  EXPECT_EQ(buf[2 * 10 + 3], Color(128, 255, 0, 0).GetValue());
  b.UnlockBits(&d);

  // Clone of a rectangle into a format.
  std::unique_ptr<Bitmap> part(b.Clone(Rect(3, 2, 7, 4), PixelFormat32bppARGB));
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->GetWidth(), 7u);
  EXPECT_EQ(part->GetPixelFormat(), PixelFormat32bppARGB);
  EXPECT_EQ(Px(*part, 0, 0).GetValue(), Color(128, 255, 0, 0).GetValue());
  EXPECT_EQ(Px(*part, 6, 3).GetValue(), 0x8000FF00u);
  EXPECT_EQ(b.Clone(Rect(5, 5, 10, 10), PixelFormat32bppARGB), nullptr);
  // Composited over a background, as a device bitmap holds it.
  std::vector<ARGB> over;
  ASSERT_EQ(b.GetPixelsOver(Color(255, 255, 255, 255), &over), Ok);
  ASSERT_EQ(over.size(), 60u);
  EXPECT_EQ(over[0], 0xFFFFFFFFu);
  EXPECT_TRUE(Near(Color(over[2 * 10 + 3]), Color(255, 255, 127, 127), 1));
  std::unique_ptr<Image> whole(b.Clone());
  EXPECT_EQ(whole->GetPixelFormat(), PixelFormat32bppPARGB);

  // Over caller memory, with a stride.
  std::uint32_t mem[2 * 3] = {0xFF0000FF, 0xFF00FF00, 0, 0xFFFF0000, 0xFFFFFFFF, 0};
  Bitmap m(2, 2, 12, PixelFormat32bppARGB, reinterpret_cast<BYTE*>(mem));
  EXPECT_EQ(Px(m, 1, 0).GetValue(), 0xFF00FF00u);
  EXPECT_EQ(Px(m, 0, 1).GetValue(), 0xFFFF0000u);
  // Drawing writes into the caller's memory.
  m.SetPixel(1, 1, Color(0xFF123456u));
  EXPECT_EQ(mem[4], 0xFF123456u);
  {
    Graphics gm(&m);
    SolidBrush br(Color(0xFF00FFFFu));
    gm.FillRectangle(&br, 0, 0, 1, 1);
  }
  EXPECT_EQ(mem[0], 0xFF00FFFFu);
  // Unaligned memory is copied.
  std::vector<BYTE> odd(1 + 2 * 8);
  Bitmap copied(2, 2, 8, PixelFormat32bppARGB, odd.data() + 1);
  EXPECT_EQ(copied.GetLastStatus(), Ok);
  copied.SetPixel(0, 0, Color(0xFFFFFFFFu));
  EXPECT_EQ(odd[1], 0);
}

TEST(DrawImage, DrawImageRectanglesInterpolationAndCachedBitmaps) {
  Bitmap src(2, 2, PixelFormat32bppARGB);
  src.SetPixel(0, 0, Color(255, 255, 0, 0));
  src.SetPixel(1, 0, Color(255, 0, 255, 0));
  src.SetPixel(0, 1, Color(255, 0, 0, 255));
  src.SetPixel(1, 1, Color(255, 255, 255, 255));
  Bitmap out(8, 8, PixelFormat32bppARGB);
  Graphics g(&out);
  g.SetInterpolationMode(InterpolationModeNearestNeighbor);
  ASSERT_EQ(g.DrawImage(&src, RectF(0, 0, 8, 8)), Ok);
  EXPECT_EQ(Px(out, 1, 1).GetValue(), 0xFFFF0000u);
  EXPECT_EQ(Px(out, 6, 1).GetValue(), 0xFF00FF00u);
  EXPECT_EQ(Px(out, 6, 6).GetValue(), 0xFFFFFFFFu);
  // Source rectangle: only the top-right pixel, stretched.
  ASSERT_EQ(g.DrawImage(&src, RectF(0, 0, 8, 8), 1, 0, 1, 1, UnitPixel), Ok);
  EXPECT_EQ(Px(out, 0, 7).GetValue(), 0xFF00FF00u);
  // Bilinear (the default) blends between pixels when scaling up.
  Bitmap bl(8, 8, PixelFormat32bppARGB);
  Graphics gb(&bl);
  gb.DrawImage(&src, RectF(0, 0, 8, 8));
  Color mid = Px(bl, 4, 1);
  EXPECT_GT(mid.GetR(), 40);
  EXPECT_GT(mid.GetG(), 40);
  // Unscaled at a point, and a part at its own size.
  Bitmap at(6, 6, PixelFormat32bppARGB);
  Graphics ga(&at);
  ga.DrawImage(&src, 3, 3);
  EXPECT_EQ(Px(at, 4, 4).GetValue(), 0xFFFFFFFFu);
  ga.DrawImage(&src, 0.0f, 0.0f, 0.0f, 1.0f, 2.0f, 1.0f, UnitPixel);
  EXPECT_EQ(Px(at, 0, 0).GetValue(), 0xFF0000FFu);
  EXPECT_EQ(Px(at, 0, 1).GetValue(), 0u);
  // Cached bitmap: drawn at a translated position.
  CachedBitmap cb(&src, &ga);
  ASSERT_EQ(cb.GetLastStatus(), Ok);
  Bitmap cc(6, 6, PixelFormat32bppARGB);
  Graphics gc(&cc);
  gc.TranslateTransform(2, 1);
  ASSERT_EQ(gc.DrawCachedBitmap(&cb, 1, 1), Ok);
  EXPECT_EQ(Px(cc, 3, 2).GetValue(), 0xFFFF0000u);
  // A parallelogram destination.
  Bitmap pg(8, 8, PixelFormat32bppARGB);
  Graphics gp(&pg);
  gp.SetInterpolationMode(InterpolationModeNearestNeighbor);
  PointF dst[] = {{0, 0}, {8, 0}, {0, 8}};
  ASSERT_EQ(gp.DrawImage(&src, dst, 3), Ok);
  EXPECT_EQ(Px(pg, 6, 6).GetValue(), 0xFFFFFFFFu);
}

TEST(DrawImage, ClipboardImages) {
  ASSERT_TRUE(DrawStartup());
  auto b = Sample(5, 4, false, 9);
  ASSERT_EQ(SetClipboardImage(*b), Ok);
  ASSERT_TRUE(ClipboardHasImage());
  std::unique_ptr<Bitmap> back(GetClipboardImage());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetWidth(), 5u);
  EXPECT_TRUE(Near(Px(*back, 2, 3), Px(*b, 2, 3), 0));
}

TEST(DrawImage, DamagedFilesNeverCrash) {
  std::mt19937 rng(42);
  for (const char* mime : {"image/png", "image/gif", "image/tiff", "image/jpeg", "image/bmp"}) {
    std::vector<unsigned char> enc;
    ASSERT_EQ(Smooth(24, 24)->SaveToBytes(mime, &enc), Ok);
    for (int i = 0; i < 60; ++i) {
      std::vector<unsigned char> bad = enc;
      int flips = 1 + int(rng() % 6);
      for (int k = 0; k < flips; ++k) bad[rng() % bad.size()] = BYTE(rng());
      std::unique_ptr<Bitmap> b(Bitmap::FromMemory(bad.data(), bad.size()));
      if (b->GetLastStatus() == Ok) {
        EXPECT_LE(b->GetWidth() * b->GetHeight(), 1u << 26) << mime;
      }
    }
  }
  // A GIF whose screen claims 65535 x 65535 pixels is refused before any frame is read.
  std::vector<unsigned char> gif;
  Smooth(4, 4)->SaveToBytes("image/gif", &gif);
  gif[6] = gif[7] = gif[8] = gif[9] = 0xFF;
  std::unique_ptr<Bitmap> big(Bitmap::FromMemory(gif.data(), gif.size()));
  EXPECT_NE(big->GetLastStatus(), Ok);
}

namespace {

// Offset of the first image descriptor of a GIF made by our encoder.
size_t FirstFrameAt(const std::vector<unsigned char>& gif) {
  size_t i = 13;
  if (gif[10] & 0x80) i += 3u << ((gif[10] & 7) + 1);
  while (i < gif.size() && gif[i] == 0x21) {  // extensions: code, then sub-blocks
    i += 2;
    while (i < gif.size() && gif[i]) i += gif[i] + 1u;
    ++i;
  }
  return i;
}

void Put16(std::vector<unsigned char>& b, size_t at, int v) {
  b[at] = BYTE(v);
  b[at + 1] = BYTE(v >> 8);
}

}  // namespace

// GIF bombs: a huge screen or frame is refused before anything is decoded (the pixel bound is
// Qt's allocation limit, as for PNG), and only the first frame is ever read.
TEST(DrawImage, GifBombsAreRefusedBeforeDecoding) {
  std::vector<unsigned char> small;
  ASSERT_EQ(Smooth(16, 16)->SaveToBytes("image/gif", &small), Ok);
  const size_t frame = FirstFrameAt(small);
  ASSERT_EQ(small[frame], 0x2C);
  struct Case {
    const char* what;
    std::vector<unsigned char> gif;
    Status want;
  };
  std::vector<Case> cases;
  auto screen = small;  // 16384 x 16384 screen around a 16 x 16 frame
  Put16(screen, 6, 16384);
  Put16(screen, 8, 16384);
  cases.push_back({"huge screen", screen, OutOfMemory});
  auto bigFrame = small;  // a 9000 x 9000 frame on a 16 x 16 screen
  Put16(bigFrame, frame + 5, 9000);
  Put16(bigFrame, frame + 7, 9000);
  cases.push_back({"huge frame", bigFrame, OutOfMemory});
  auto second = small;  // a 16 x 16 frame, then a 12000 x 12000 one that is never read
  second.pop_back();    // the trailer
  const unsigned char desc[] = {0x2C, 0, 0, 0, 0, 0xE0, 0x2E, 0xE0, 0x2E, 0, 8, 2, 0xFF, 0x01};
  second.insert(second.end(), desc, desc + sizeof desc);
  cases.push_back({"huge later frame", second, Ok});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Bitmap> b(Bitmap::FromMemory(c.gif.data(), c.gif.size()));
    EXPECT_EQ(b->GetLastStatus(), c.want);
    if (c.want == Ok) {
      EXPECT_EQ(b->GetWidth(), 16u);
      std::unique_ptr<Bitmap> first(Bitmap::FromMemory(small.data(), small.size()));
      EXPECT_TRUE(b->PixelsEqual(*first));
    }
  }
}

namespace {

// A little-endian TIFF of w x h pixels (3 samples of 8 bits, or 1 for grey) whose one strip
// holds a few bytes only: the header alone decides whether it is decoded.
std::vector<unsigned char> TiffClaiming(uint32_t w, uint32_t h, uint16_t spp) {
  std::vector<unsigned char> b = {'I', 'I', 42, 0, 0, 0, 0, 0};
  auto put = [&b](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(BYTE(v >> (8 * i)));
  };
  const uint32_t strip = 8, bps = 16;
  b.insert(b.end(), 8, 0);  // the strip
  put(8, 2), put(8, 2), put(8, 2);  // bits per sample, read when spp is 3
  const uint32_t ifd = uint32_t(b.size());
  b[4] = BYTE(ifd), b[5] = BYTE(ifd >> 8);
  const uint32_t entries[][4] = {{256, 4, 1, w},   {257, 4, 1, h},       {258, 3, spp, spp == 3 ? bps : 8},
                                 {259, 3, 1, 1},   {262, 3, 1, spp == 3 ? 2u : 1u}, {273, 4, 1, strip},
                                 {277, 3, 1, spp}, {278, 4, 1, h},       {279, 4, 1, 8}};
  put(sizeof entries / sizeof entries[0], 2);
  for (const auto& e : entries) {
    put(e[0], 2), put(e[1], 2), put(e[2], 4);
    if (e[1] == 3 && e[2] == 1) put(e[3], 2), put(0, 2);
    else put(e[3], 4);
  }
  put(0, 4);
  return b;
}

}  // namespace

// TIFF bombs: a TIFF past the pixel bound every format shares is refused before anything is
// decoded, colour and grey alike (Qt's allocation limit in 32-bit pixels, as for PNG).
TEST(DrawImage, TiffBombsAreRefusedBeforeDecoding) {
  const double cap = double(1 << 25);  // Qt 6's 128 MB of 32-bit pixels
  const uint32_t past = uint32_t(std::ceil(std::sqrt(cap))) + 1;
  struct Case {
    const char* what;
    std::vector<unsigned char> tiff;
  } cases[] = {
      {"colour 8192 x 8192", TiffClaiming(8192, 8192, 3)},
      {"grey 8192 x 8192", TiffClaiming(8192, 8192, 1)},
      {"colour just past the bound", TiffClaiming(past, past, 3)},
      {"grey, one row past the bound", TiffClaiming(32768, uint32_t(cap / 32768) + 1, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto t0 = std::chrono::steady_clock::now();
    std::unique_ptr<Bitmap> b(Bitmap::FromMemory(c.tiff.data(), c.tiff.size()));
    EXPECT_EQ(b->GetLastStatus(), OutOfMemory);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  }
  // A TIFF within the bound still decodes.
  std::vector<unsigned char> small;
  ASSERT_EQ(Smooth(16, 16)->SaveToBytes("image/tiff", &small), Ok);
  std::unique_ptr<Bitmap> b(Bitmap::FromMemory(small.data(), small.size()));
  EXPECT_EQ(b->GetLastStatus(), Ok);
  EXPECT_EQ(b->GetWidth(), 16u);
}

// A picture file that is no regular file or is too large is refused before reading: nothing
// blocks and nothing grows.
TEST(DrawImage, PictureFilesThatAreNoRegularFilesAreRefused) {
  const std::string dir = drawtest::ScratchDir("draw-image-special");
  const std::string f = dir + "/pic.png";
  const std::string cases[] = {"mkfifo '" + f + "'", "ln -s /dev/zero '" + f + "'", "mkdir '" + f + "'",
                               "truncate -s 4G '" + f + "'"};
  for (const auto& make : cases) {
    SCOPED_TRACE(make);
    std::string cmd = "rm -rf '" + f + "' && " + make;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(Bitmap(f).GetLastStatus(), FileNotFound);
  }
  std::string cmd = "rm -rf '" + f + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// Saving replaces the file whole or not at all: on a full disk, a read-only folder, a size
// limit, a FIFO, a device or a folder as target the save fails, nothing blocks, the old file
// stays byte-identical and no temporary is left. Each case runs in a child of its own (the
// disk cases in a private mount namespace).
TEST(DrawImage, FailedSavesLeaveTheOldFile) {
  const std::string dir = drawtest::ScratchDir("draw-image-save");
  CLSID png;
  ASSERT_GE(FindImageEncoder("image/png", &png), 0);
  const std::string old = "old picture bytes";
  struct Case {
    const char* what;
    const char* target;  // in the scratch folder, unless absolute
    char setup;          // 't' full tmpfs, 'r' read-only bind, 'l' size limit, 'p' FIFO, 'd' folder, '-' none
  } cases[] = {
      {"full disk", "m/a.png", 't'}, {"read-only folder", "m/a.png", 'r'}, {"size limit", "a.png", 'l'},
      {"FIFO", "fifo.png", 'p'},     {"folder", "folder.png", 'd'},        {"device", "/dev/full", '-'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string cmd = "rm -rf '" + dir + "'/* && mkdir -p '" + dir + "/m'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string target = c.target[0] == '/' ? c.target : dir + "/" + c.target;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto write = [&](const std::string& p) {
        std::ofstream(p, std::ios::binary) << old;
      };
      if (c.setup == 't' || c.setup == 'r') {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(3);
        if (c.setup == 't' && mount("tmpfs", (dir + "/m").c_str(), "tmpfs", 0, "size=64k") != 0) _exit(3);
        write(target);
        if (c.setup == 't') {  // fill what is left
          std::ofstream fill(dir + "/m/fill", std::ios::binary);
          std::string block(4096, 'x');
          for (int i = 0; i < 64 && fill.write(block.data(), block.size()); ++i) {
          }
        }
        if (c.setup == 'r' && (mount((dir + "/m").c_str(), (dir + "/m").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                               mount(nullptr, (dir + "/m").c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0))
          _exit(3);
      } else if (c.setup == 'l') {
        write(target);
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
      } else if (c.setup == 'p') {
        if (mkfifo(target.c_str(), 0600) != 0) _exit(3);
      } else if (c.setup == 'd') {
        if (mkdir(target.c_str(), 0700) != 0) _exit(3);
      }
      alarm(20);  // a blocked save ends the child
      const Status s = Sample(128, 128, true)->Save(target, &png);
      if (s == Ok) _exit(1);
      struct stat st {};
      if (c.setup != '-' && lstat(target.c_str(), &st) != 0) _exit(4);
      if (c.setup == 'p' && !S_ISFIFO(st.st_mode)) _exit(4);
      if (c.setup == 'd' && !S_ISDIR(st.st_mode)) _exit(4);
      if (c.setup == 't' || c.setup == 'r' || c.setup == 'l') {
        std::ifstream in(target, std::ios::binary);
        std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (now != old) _exit(5);
      }
      // No temporary beside the target.
      const std::string folder = target.substr(0, target.rfind('/'));
      if (c.setup != '-') {
        DIR* d = opendir(folder.c_str());
        if (!d) _exit(6);
        const std::string name = target.substr(target.rfind('/') + 1);
        int n = 0;
        for (dirent* e; (e = readdir(d));) {
          const std::string entry = e->d_name;
          n += entry != "." && entry != ".." && entry != "m" && entry != "fill" && entry != name;
        }
        closedir(d);
        if (n != 0) _exit(6);
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << "1 saved, 4 target changed, 5 old bytes lost, 6 temporary left";
    }
  }
}

// A picture is opaque only when every pixel is, wherever the one translucent pixel lies (in
// the run of four the scan takes together, or in a row's last few); formats without alpha are.
TEST(Image, OpaqueOnlyWhenEveryPixelIs) {
  for (const int width : {1, 3, 4, 7, 37}) {
    for (const PixelFormat format : {PixelFormat32bppPARGB, PixelFormat32bppARGB}) {
      Bitmap b(width, 5, format);
      {
        Graphics g(&b);
        g.Clear(Color(0xFF336699u));
      }
      EXPECT_TRUE(b.IsOpaque()) << width;
      for (const int x : {0, width / 2, width - 1}) {
        b.SetPixel(x, 3, Color(0xFE336699u));
        EXPECT_FALSE(b.IsOpaque()) << width << " at " << x;
        b.SetPixel(x, 3, Color(0xFF336699u));
      }
      EXPECT_TRUE(b.IsOpaque()) << width;
    }
  }
  Bitmap rgb(9, 2, PixelFormat24bppRGB);
  EXPECT_TRUE(rgb.IsOpaque());
}
