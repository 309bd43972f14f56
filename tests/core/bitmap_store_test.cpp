// The bitmap value and the engine's bitmap store: sharing equal pictures, the store's record
// (count, then length + PNG per entry), positions, purge and snapshot.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/bitmapstore.h"
#include "core/bitmapvalue.h"
#include "core/synth.h"
#include "platform/archive.h"
#include "platform/draw/draw.h"

namespace {

// Exercises single bitmap values and the store that shares equal ones between users. Pictures are
// built in memory or saved to one temp directory, then go through Add, Release, Save and Load
// while the tests watch the share count, the position in m_bitmaps and the bytes of the record.
// Positions matter because GetAt finds a bitmap by its index, also after a load. Tests that need
// the exported mode set a global flag and must clear it before they end.
std::string TempDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/qv_bitmap_XXXXXX";
    char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

// A 5 x 4 picture; `variant` changes one pixel.
std::unique_ptr<qv::Bitmap> Picture(int variant = 0) {
  auto b = std::make_unique<qv::Bitmap>(5, 4, qv::PixelFormat32bppARGB);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x)
      b->SetPixel(x, y, qv::Color(255, static_cast<uint8_t>(40 * x), static_cast<uint8_t>(60 * y), 90));
  // Pixel (2, 2) is otherwise (80, 120, 90), from 40 * 2 and 60 * 2. The size stays the same, so
  // only a comparison of pixels can tell the variants apart.
  if (variant) b->SetPixel(2, 2, qv::Color(255, 1, 2, 3));
  return b;
}

// The encoder is chosen by mime type, not by the extension in the name. A failure is reported but
// does not stop the test, and the path comes back either way.
std::string SavePicture(const std::string& name, const char* mime, int variant = 0) {
  std::string path = TempDir() + "/" + name;
  qv::CLSID clsid;
  EXPECT_GE(qv::FindImageEncoder(mime, &clsid), 0) << mime;
  EXPECT_EQ(Picture(variant)->Save(path, &clsid), qv::Ok) << path;
  return path;
}

// The bytes are taken while the archive is still open, so this relies on its writes having reached
// the memory file by then.
std::vector<uint8_t> SaveStore(CBitmapStore& store) {
  qv::CMemFile f;
  qv::CArchive ar(&f, qv::CArchive::store);
  store.Save(ar);
  return f.bytes();
}

void LoadStore(CBitmapStore& store, const std::vector<uint8_t>& bytes) {
  qv::CMemFile f(bytes.data(), bytes.size());
  qv::CArchive ar(&f, qv::CArchive::load);
  store.Load(ar);
}

// Copies with memcpy because offsets such as 8 + len0 need not be aligned. The caller makes sure
// that 4 bytes exist at the offset.
int32_t ReadI32(const std::vector<uint8_t>& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

}  // namespace

TEST(BitmapValue, BmpAndPngOfTheSamePictureCompareEqual) {
  CZTBitmap bmp(SavePicture("same.bmp", "image/bmp"));
  CZTBitmap png(SavePicture("same.png", "image/png"));
  ASSERT_TRUE(bmp.HasImage());
  EXPECT_EQ(bmp.m_width, 5);
  EXPECT_EQ(bmp.m_height, 4);
  // The files differ in format and bytes; equality is about the decoded picture.
  EXPECT_TRUE(bmp.IsEqual(&png));
  CZTBitmap other(SavePicture("other.png", "image/png", 1));
  EXPECT_FALSE(bmp.IsEqual(&other));
  CZTBitmap smaller(std::make_unique<qv::Bitmap>(4, 4, qv::PixelFormat32bppARGB));
  EXPECT_FALSE(bmp.IsEqual(&smaller));
}

TEST(BitmapValue, MissingFileGivesAnEmptyBitmapEqualToNothing) {
  CZTBitmap missing(TempDir() + "/does-not-exist.png");
  EXPECT_FALSE(missing.HasImage());
  EXPECT_EQ(missing.m_width, 0);
  EXPECT_EQ(missing.m_height, 0);
  EXPECT_EQ(missing.m_name, TempDir() + "/does-not-exist.png");
  // Without an image, a bitmap does not even equal itself, so a pointer comparison must not answer
  // first.
  EXPECT_FALSE(missing.IsEqual(&missing));
}

TEST(BitmapValue, TheFileIsFreeWhileTheBitmapLives) {
  std::string path = SavePicture("free.png", "image/png");
  CZTBitmap b(path);
  ASSERT_TRUE(b.HasImage());
  EXPECT_EQ(std::remove(path.c_str()), 0);
  EXPECT_TRUE(b.HasImage());
  // The picture was made as plain ARGB; the loaded value holds it with premultiplied alpha.
  EXPECT_EQ(b.GetImage()->GetPixelFormat(), qv::PixelFormat32bppPARGB);
}

TEST(BitmapStore, BmpAndPngOfOnePictureBecomeOneSharedBitmap) {
  CBitmapStore store;
  CZTBitmap* a = store.AddFromFile(SavePicture("share.bmp", "image/bmp"));
  CZTBitmap* b = store.AddFromFile(SavePicture("share.png", "image/png"));
  ASSERT_NE(a, nullptr);
  // The second add finds an equal picture and returns the existing entry with its count raised, so
  // callers must go on with the returned pointer and not with the one they passed in.
  EXPECT_EQ(a, b);
  EXPECT_EQ(store.GetCount(), 1);
  EXPECT_EQ(a->m_shareCount, 2);
  EXPECT_EQ(store.AddFromFile(TempDir() + "/nothing.png"), nullptr);
  EXPECT_EQ(store.Add(nullptr), nullptr);
}

TEST(BitmapStore, RecordRoundTripsAsCountThenLengthAndPngPerEntry) {
  CBitmapStore store;
  CZTBitmap* a = store.Add(new CZTBitmap(Picture(0)));
  CZTBitmap* b = store.Add(new CZTBitmap(Picture(1)));
  ASSERT_NE(a, b);
  std::vector<uint8_t> bytes = SaveStore(store);
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(ReadI32(bytes, 0), 2);
  int32_t len0 = ReadI32(bytes, 4);
  // Longer than the signature, so that the comparison below stays inside the entry.
  ASSERT_GT(len0, 8);
  const uint8_t pngSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  EXPECT_EQ(std::memcmp(bytes.data() + 8, pngSig, 8), 0);
  // The count is at 0, the first length at 4 and its PNG at 8, so the second length is at 8 + len0
  // and its PNG at 12 + len0.
  int32_t len1 = ReadI32(bytes, 8 + len0);
  EXPECT_EQ(std::memcmp(bytes.data() + 12 + len0, pngSig, 8), 0);
  EXPECT_EQ(bytes.size(), size_t(12 + len0 + len1));

  CBitmapStore loaded;
  LoadStore(loaded, bytes);
  ASSERT_EQ(loaded.GetCount(), 2);
  // Looks into m_bitmaps directly, because GetAt would raise the share count that is checked
  // below.
  EXPECT_TRUE(loaded.m_bitmaps[0]->IsEqual(a));
  EXPECT_TRUE(loaded.m_bitmaps[1]->IsEqual(b));
  // Loading takes no share: an entry stays at 0 until a user fetches it.
  EXPECT_EQ(loaded.m_bitmaps[0]->m_shareCount, 0);
  EXPECT_EQ(loaded.m_bitmaps[0]->GetImage()->GetPixelFormat(), qv::PixelFormat32bppPARGB);
}

TEST(BitmapStore, EmptyStoreSavesAsOneZero) {
  CBitmapStore store;
  EXPECT_EQ(SaveStore(store), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(BitmapStore, IndexOfAnAbsentBitmapIsNoneAndGetAtPastTheEndIsNull) {
  CBitmapStore store;
  CZTBitmap* a = store.Add(new CZTBitmap(Picture(0)));
  CZTBitmap absent(Picture(1));
  EXPECT_EQ(store.IndexOf(a), 0);
  EXPECT_EQ(store.IndexOf(&absent), CBitmapStore::kNone);
  EXPECT_EQ(store.IndexOf(nullptr), CBitmapStore::kNone);
  EXPECT_EQ(store.GetAt(store.IndexOf(&absent)), nullptr);  // "none" gives no bitmap
  EXPECT_EQ(store.GetAt(1), nullptr);
  EXPECT_EQ(store.GetAt(0), a);
  // Add counted one user and GetAt(0) a second; the IndexOf lookups count nothing.
  EXPECT_EQ(a->m_shareCount, 2);
}

TEST(BitmapStore, ZeroLengthEntriesKeepTheirPositionsOnLoad) {
  CBitmapStore src;
  src.Add(new CZTBitmap(Picture(0)));
  src.Add(new CZTBitmap());  // no image: saved with length 0
  CZTBitmap* last = src.Add(new CZTBitmap(Picture(1)));
  std::vector<uint8_t> bytes = SaveStore(src);
  EXPECT_EQ(ReadI32(bytes, 0), 3);
  CBitmapStore loaded;
  LoadStore(loaded, bytes);
  ASSERT_EQ(loaded.GetCount(), 3);
  // Were the empty entry skipped on load, the third bitmap would move to position 1 and saved
  // positions would name the wrong picture.
  EXPECT_FALSE(loaded.GetAt(1)->HasImage());
  EXPECT_TRUE(loaded.GetAt(2)->IsEqual(last));  // position 2 still names the third bitmap
}

TEST(BitmapStore, TruncatedRecordThrowsAnArchiveError) {
  CBitmapStore src;
  src.Add(new CZTBitmap(Picture(0)));
  std::vector<uint8_t> bytes = SaveStore(src);
  // The cuts fall inside the count, inside the first length, and one byte before the end of the
  // PNG.
  for (size_t cut : {size_t(2), size_t(6), bytes.size() - 1}) {
    std::vector<uint8_t> part(bytes.begin(), bytes.begin() + cut);
    CBitmapStore loaded;
    EXPECT_THROW(LoadStore(loaded, part), qv::CArchiveException) << cut;
  }
  // One entry whose length reads as -1.
  std::vector<uint8_t> negative = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  CBitmapStore loaded;
  EXPECT_THROW(LoadStore(loaded, negative), qv::CArchiveException);
}

TEST(BitmapStore, SnapshotLeavesUnusedBitmapsOutOfTheFileAndRestoresThem) {
  CBitmapStore store;
  CZTBitmap* a = store.Add(new CZTBitmap(Picture(0)));
  CZTBitmap* b = store.Add(new CZTBitmap(Picture(1)));
  EXPECT_TRUE(store.Release(a, false));  // count 0, kept (editing mode)
  EXPECT_EQ(store.GetCount(), 2);
  // Takes entries with count 0 out of the list without deleting them, so the save sees only b.
  // RestoreSnapshot has to follow, or the list stays shortened.
  store.SnapshotAndPurge();
  std::vector<uint8_t> bytes = SaveStore(store);
  EXPECT_EQ(ReadI32(bytes, 0), 1);
  store.RestoreSnapshot();
  ASSERT_EQ(store.GetCount(), 2);
  // The same objects return in their old order, so pointers and positions held by components
  // remain valid.
  EXPECT_EQ(store.m_bitmaps[0], a);
  EXPECT_EQ(store.m_bitmaps[1], b);
  CZTBitmap absent;
  EXPECT_FALSE(store.Release(&absent, true));
}

TEST(BitmapStore, ReleaseWithRemoveDeletesOnlyInExportedModes) {
  CBitmapStore store;
  CZTBitmap* a = store.Add(new CZTBitmap(Picture(0)));
  store.Add(new CZTBitmap(Picture(0)));  // shared: count 2
  // The count drops from 2 to 1. Release answers whether it reached 0, not whether the bitmap was
  // deleted.
  EXPECT_FALSE(store.Release(a, true));
  RunningModeFlags::exported = true;
  // Now the count goes from 1 to 0 and the store deletes the bitmap, so `a` must not be used after
  // this.
  EXPECT_TRUE(store.Release(a, true));
  // The flag is shared by the whole process; left set, it would change how later tests release
  // bitmaps.
  RunningModeFlags::exported = false;
  EXPECT_EQ(store.GetCount(), 0);
}

// A parked bitmap (its component taken out by an edit) outlives a release with remove in the
// exported modes, a purge that deletes and a save's purge; unparked at count 0 it goes.
TEST(BitmapStore, ParkedBitmapStaysUntilUnparked) {
  CBitmapStore store;
  CZTBitmap* a = store.Add(new CZTBitmap(Picture(0)));
  CZTBitmap* b = store.Add(new CZTBitmap(Picture(1)));
  RunningModeFlags::exported = true;
  // Brings b to count 0 but keeps it in the list, as an edit does that takes its component out.
  store.Release(b, false);
  store.Park(b);
  store.Park(b);  // two parkers
  EXPECT_TRUE(store.IsParked(b));
  // Takes b again (count 1), so that the release below reaches 0 a second time.
  store.GetAt(1);
  EXPECT_TRUE(store.Release(b, true));  // at 0 again, still parked: kept
  EXPECT_EQ(store.IndexOf(b), 1);
  store.SnapshotAndPurge();  // a save leaves it out, then puts it back
  EXPECT_EQ(ReadI32(SaveStore(store), 0), 1);
  store.RestoreSnapshot();
  store.PurgeUnused(true);
  EXPECT_EQ(store.IndexOf(b), 1);
  // Deleting an entry shifts the later ones down: b goes from position 1 to 0.
  EXPECT_TRUE(store.Release(a, true));  // the first goes: the parked one moves up
  EXPECT_EQ(store.IndexOf(b), 0);
  store.Unpark(b);
  // Parking is counted: after two Park calls, the first Unpark still leaves one holder.
  EXPECT_EQ(store.GetCount(), 1);
  store.Unpark(b);  // the last parker: nobody holds it, it goes
  EXPECT_EQ(store.GetCount(), 0);
  EXPECT_FALSE(store.IsParked(b));
  RunningModeFlags::exported = false;
}

TEST(BitmapStore, PurgeUnusedDeletesWhatNobodyTook) {
  CBitmapStore store;
  std::vector<uint8_t> bytes;
  {
    CBitmapStore src;
    src.Add(new CZTBitmap(Picture(0)));
    src.Add(new CZTBitmap(Picture(1)));
    bytes = SaveStore(src);
  }
  LoadStore(store, bytes);
  // Fetching raises the count from 0 to 1, which is what marks this entry as used for the purge.
  CZTBitmap* taken = store.GetAt(1);
  store.PurgeUnused(true);
  ASSERT_EQ(store.GetCount(), 1);
  EXPECT_EQ(store.m_bitmaps[0], taken);
}

TEST(BitmapValue, EncoderLookupByMimeType) {
  qv::CLSID clsid;
  EXPECT_GE(GetEncoderClsid("image/png", &clsid), 0);
  EXPECT_EQ(GetEncoderClsid("image/x-none", &clsid), -1);
}

TEST(BitmapStore, UndecodableEntryStillTakesItsPositionAndHugeCountsAreRefused) {
  // One entry of 5 bytes that are complete but no PNG. Unlike a truncated record this does not
  // throw: the entry becomes an empty bitmap and keeps its position.
  std::vector<uint8_t> bytes = {1, 0, 0, 0, 5, 0, 0, 0, 'j', 'u', 'n', 'k', '!'};
  CBitmapStore store;
  LoadStore(store, bytes);
  ASSERT_EQ(store.GetCount(), 1);
  EXPECT_FALSE(store.m_bitmaps[0]->HasImage());
  EXPECT_EQ(store.m_bitmaps[0]->m_width, 0);
  // A count of 2147483647 with only 4 bytes behind it must be refused before any entry is added.
  std::vector<uint8_t> huge = {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0};
  CBitmapStore other;
  EXPECT_THROW(LoadStore(other, huge), qv::CArchiveException);
  EXPECT_EQ(other.GetCount(), 0);
}
