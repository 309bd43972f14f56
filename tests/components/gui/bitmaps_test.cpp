// Bitmap sources, storage and arrays.
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>

#include "components/gui/bitmaps.h"
#include "core/bitmapstore.h"
#include "core/bitmapvalue.h"
#include "gui_fixture.h"
#include "platform/archive.h"

using namespace guitest;

namespace {
// Pixels whose x + y is even are blue and the others red: (0,0) is blue, (1,0) is red.
std::unique_ptr<qv::Bitmap> Checker(int w, int h) {
  auto b = std::make_unique<qv::Bitmap>(w, h, qv::PixelFormat32bppARGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->SetPixel(x, y, qv::Color((x + y) % 2 ? 0xFFFF0000u : 0xFF0000FFu));
  return b;
}
// The process id keeps test processes running at the same time from using each other's files.
std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("qv_gui_" + std::to_string(::getpid()) + "_" + name)).string();
}
// The result is cut to the bytes really read, so a missing file gives an empty string and a short
// one fails the comparison instead of matching padding.
std::string Magic(const std::string& path, size_t n) {
  std::ifstream f(path, std::ios::binary);
  std::string s(n, '\0');
  f.read(s.data(), std::streamsize(n));
  return s.substr(0, size_t(f.gcount()));
}
}  // namespace

class Bitmaps : public GuiTest {
 protected:
  // Saves one component to memory and loads the result into another. The storing archive goes out
  // of scope before the file is rewound, so writing has ended when reading begins.
  template <class T>
  void RoundTrip(T* from, T* to) {
    qv::CMemFile f;
    {
      qv::CArchive ar(&f, qv::CArchive::store);
      from->SaveProperties(ar);
    }
    f.SeekToBegin();
    qv::CArchive ar(&f, qv::CArchive::load);
    to->LoadProperties(ar, 115);
  }
};

TEST_F(Bitmaps, ArraySetGrowsAndKeepsIndicesThroughAReload) {
  auto img = Checker(4, 3);
  auto* arr = static_cast<CInstBitmapArray2*>(Make(280));
  Source* src = MakeSource({ConnType::Bitmap, ConnType::Int, ConnType::Trigger, ConnType::String});
  src->m_bitmap = img.get();
  // Setting index 3 in an empty array makes it 4 long, with entries 0 to 2 null.
  src->m_ints[1] = 3;
  Link(src, 0, arr, 0);
  Link(src, 1, arr, 1);
  Link(src, 3, arr, 3);
  Sink* s = MakeSink(2);
  Link(arr, 0, s, 0);
  Link(arr, 1, s, 1);
  arr->L2R_TriggerId(arr->NewChangeId(), 2);
  ASSERT_EQ(arr->m_images.size(), 4u);
  EXPECT_EQ(arr->m_images[0], nullptr);
  ASSERT_NE(arr->m_images[3], nullptr);
  EXPECT_EQ(s->events, (std::vector<std::string>{"t0", "t1"}));
  auto* twin = static_cast<CInstBitmapArray2*>(Make(280));
  RoundTrip(arr, twin);
  ASSERT_EQ(twin->m_images.size(), 4u);  // stored-empty entries come back in their places
  EXPECT_EQ(twin->m_images[2], nullptr);
  ASSERT_NE(twin->m_images[3], nullptr);
  EXPECT_EQ(twin->m_images[3]->GetImage()->GetWidth(), 4u);
  // An index below 0 leaves the array untouched; the triggers still go.
  src->m_ints[1] = -1;
  s->events.clear();
  arr->L2R_TriggerId(arr->NewChangeId(), 2);
  EXPECT_EQ(arr->m_images.size(), 4u);
  EXPECT_EQ(s->events.size(), 2u);
  // So does one past the cap.
  src->m_ints[1] = kMaxBitmapArray;
  arr->L2R_TriggerId(arr->NewChangeId(), 2);
  EXPECT_EQ(arr->m_images.size(), 4u);
  // Get At: -1 and the length do nothing.
  CInst* get = Make(270);
  Link(arr, 0, get, 0);
  Source* idx = MakeSource({ConnType::Int});
  Link(idx, 0, get, 1);
  Sink* g = MakeSink(2);
  Link(get, 1, g, 0);
  // Index 0 is within the array but its entry is empty, so it fires no trigger either.
  for (int i : {-1, 4, 0}) {
    idx->m_ints[0] = i;
    get->L2R_TriggerId(get->NewChangeId(), 2);
  }
  EXPECT_TRUE(g->events.empty());
  idx->m_ints[0] = 3;
  get->L2R_TriggerId(get->NewChangeId(), 2);
  EXPECT_EQ(g->events.size(), 1u);
  // The answers 4 and 3 match the size of the 4 x 3 picture held at index 3.
  EXPECT_EQ(get->R2L_GetInt(0, 1), 4);
  EXPECT_EQ(get->R2L_GetInt(0, 2), 3);
}

TEST_F(Bitmaps, SampleHoldEncoderNamesAndNone) {
  auto img = Checker(5, 5);
  struct Case {
    const char* enc;
    // Names are case-sensitive: "jpeg" stores JPEG data, while "JPEG" is not recognised and is
    // stored as PNG.
    const char* magic;  // first bytes of the stored data, empty: nothing stored
  } cases[] = {{"none", ""}, {"JPEG", "\x89PNG"}, {"png", "\x89PNG"}, {"bmp", "BM"}, {"jpeg", "\xFF\xD8"}};
  for (const Case& k : cases) {
    auto* sh = static_cast<CInstBitmapSH*>(Make(281));
    Source* src = MakeSource({ConnType::Bitmap, ConnType::Trigger, ConnType::String});
    src->m_bitmap = img.get();
    src->m_strings[2] = k.enc;
    Link(src, 0, sh, 0);
    Link(src, 2, sh, 2);
    sh->L2R_TriggerId(sh->NewChangeId(), 1);
    // The picture is held whatever the encoder, even for "none"; the name matters only when the
    // properties are saved.
    ASSERT_NE(sh->m_image, nullptr);
    qv::CMemFile f;
    {
      qv::CArchive ar(&f, qv::CArchive::store);
      sh->SaveProperties(ar);
    }
    const std::string bytes(reinterpret_cast<const char*>(f.data()), size_t(f.GetLength()));
    if (!*k.magic) {
      // A record without a picture is a single zero byte.
      EXPECT_EQ(bytes, std::string(1, '\0')) << k.enc;
    } else {
      ASSERT_GT(bytes.size(), 5u) << k.enc;
      // The image data starts at offset 5, after a one-byte flag and a four-byte length.
      EXPECT_EQ(bytes.substr(5, std::strlen(k.magic)), k.magic) << k.enc;
    }
    auto* twin = static_cast<CInstBitmapSH*>(Make(281));
    f.SeekToBegin();
    qv::CArchive ar(&f, qv::CArchive::load);
    twin->LoadProperties(ar, 115);
    EXPECT_EQ(twin->m_image != nullptr, *k.magic != 0) << k.enc;
  }
}

TEST_F(Bitmaps, DamagedRecordsAreRefused) {
  auto* sh = static_cast<CInstBitmapSH*>(Make(281));
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    // The record announces 1000 bytes of image data but only the 4 bytes of the last integer
    // follow, so loading must throw rather than accept a short read.
    ar << uint8_t(1) << int32_t(1000) << int32_t(7);
  }
  f.SeekToBegin();
  qv::CArchive ar(&f, qv::CArchive::load);
  EXPECT_THROW(sh->LoadProperties(ar, 115), qv::CArchiveException);
  // Bytes that are no image give no image.
  qv::CMemFile g;
  {
    qv::CArchive out(&g, qv::CArchive::store);
    // Here the length of 4 is true, so the read itself succeeds and only the decoding fails. That
    // leaves the image null without an exception.
    out << uint8_t(1) << int32_t(4) << int32_t(0x12345678);
  }
  g.SeekToBegin();
  qv::CArchive in(&g, qv::CArchive::load);
  sh->LoadProperties(in, 115);
  EXPECT_EQ(sh->m_image, nullptr);
}

TEST_F(Bitmaps, SaveWritesEachEncoderAndFilesShareTheStore) {
  auto img = Checker(6, 4);
  CInst* save = Make(274);
  Source* src = MakeSource({ConnType::Bitmap, ConnType::String, ConnType::Trigger, ConnType::String});
  src->m_bitmap = img.get();
  Link(src, 0, save, 0);
  Link(src, 1, save, 1);
  Link(src, 3, save, 3);
  struct Case {
    const char* enc;
    const char* magic;
  } cases[] = {{"bmp", "BM"}, {"png", "\x89PNG"}, {"gif", "GIF8"}, {"tiff", "II*"}, {"jpeg", "\xFF\xD8"},
               {"none", "\x89PNG"}};
  for (const Case& k : cases) {
    const std::string path = TempPath(std::string("save.") + k.enc);
    src->m_strings[1] = path;
    src->m_strings[3] = k.enc;
    save->L2R_TriggerId(save->NewChangeId(), 2);
    EXPECT_EQ(Magic(path, std::strlen(k.magic)), k.magic) << k.enc;
    // The sharing check runs inside the loop because the file is removed at the end of each pass.
    if (std::string(k.enc) == "png") {
      // Two Bitmap components loading that file share one stored bitmap.
      CInst* a = Make(105);
      CInst* b = Make(105);
      Source* p = MakeSource({ConnType::String});
      p->m_strings[0] = path;
      Link(p, 0, a, 0);
      Link(p, 0, b, 0);
      a->L2R_TriggerId(a->NewChangeId(), 1);
      b->L2R_TriggerId(b->NewChangeId(), 1);
      ASSERT_NE(a->R2L_GetZTBitmap(0, 0), nullptr);
      // Equal pointers show that the second load found the first one's entry, and the store's
      // count of 1 confirms that no second copy was added.
      EXPECT_EQ(a->R2L_GetZTBitmap(0, 0), b->R2L_GetZTBitmap(0, 0));
      EXPECT_EQ(a->R2L_GetInt(0, 1), 6);
      EXPECT_EQ(engine.m_bitmapStore.GetCount(), 1);
    }
    std::remove(path.c_str());
  }
}

// A Bitmap File taken out by an edit (stopped) and put back (started) takes its own picture,
// also when, in the exported program's modes, others' pictures left the store before it
// meanwhile; one destroyed while taken out lets its picture go.
TEST_F(Bitmaps, FileTakenOutGetsItsOwnPictureBackAfterOthersLeaveTheStore) {
  // Remembers both global flags when built and puts them back when destroyed, so an ASSERT that
  // leaves the test early does not carry the exported modes into later tests.
  struct Modes {
    bool exported = RunningModeFlags::exported, program = RunningModeFlags::exportedProgram;
    ~Modes() {
      RunningModeFlags::exported = exported;
      RunningModeFlags::exportedProgram = program;
    }
  } modes;
  RunningModeFlags::exported = RunningModeFlags::exportedProgram = true;
  CBitmapStore& store = engine.m_bitmapStore;
  std::vector<CInstBitmapFile*> files;
  // Each picture has its own width, so the width getter tells later which picture a component
  // holds.
  for (int w : {3, 5, 7}) {
    auto* f = static_cast<CInstBitmapFile*>(Make(105));
    f->m_bitmap = store.Add(new CZTBitmap(Checker(w, 2)));
    files.push_back(f);
  }
  ASSERT_EQ(store.GetCount(), 3);
  files[2]->Stop();  // the third taken out: its picture stays, parked
  EXPECT_EQ(files[2]->m_bitmap, nullptr);
  EXPECT_EQ(store.GetCount(), 3);
  // The third picture moves from position 2 to position 1. A position remembered from before the
  // stop would now lie past the end of a store of two.
  files[1]->ReleaseBitmap();  // the second's picture goes: the third's moves up
  ASSERT_EQ(store.GetCount(), 2);
  store.PurgeUnused(true);  // a parked picture survives a purge that deletes
  ASSERT_EQ(store.GetCount(), 2);
  files[2]->Start();
  // Width 7 is the third's own picture, and width 3 shows that the first component's was not
  // disturbed.
  EXPECT_EQ(files[2]->R2L_GetInt(0, 1), 7);
  EXPECT_EQ(files[0]->R2L_GetInt(0, 1), 3);
  // Taken out, then destroyed (its undo forgotten): its picture leaves the store.
  files[0]->Stop();
  EXPECT_EQ(store.GetCount(), 2);
  // Taken out of the container before the delete, so that the container is not left with a pointer
  // to a destroyed component.
  root->Contents().RemoveComponent(files[0]);
  delete files[0];
  // Only the restarted third component's picture is left.
  EXPECT_EQ(store.GetCount(), 1);
}
