// Appended package: reader and writer against each other and against hand-made trailers.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/selfextractor.h"
#include "modules/package.h"
#include "platform/msgbox.h"

namespace {

// The tests write packages with CSelfExtractor or by hand and read them back with PayloadReader,
// using real files in the test directory. A package is a stub, then the entry data, then one
// record for each entry, then the entry count and the four closing letters. Each record puts the
// name's length after the name, so the trailer can be walked backwards from the end of the file.
// Failures show up in two ways, as a result code and as a recorded message box, which is why the
// tests switch boxes to headless and clear the record before a checked call.
std::string TempPath(const std::string& name) {
  return std::string(QV_TEST_TMP) + "/modules_pkg_" + name;
}

// Replaces any earlier file of that name. The temporary stream closes at the end of the statement,
// so the bytes can be read back as soon as this returns.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Writes exactly the string's characters with no closing zero, so "info" makes an entry of 4
// bytes.
std::shared_ptr<qv::CMemFile> Mem(const std::string& s) {
  auto m = std::make_shared<qv::CMemFile>();
  m->Write(s.data(), s.size());
  return m;
}

std::string Str(const qv::CMemFile& m) { return std::string(reinterpret_cast<const char*>(m.data()), m.GetLength()); }

// Appends the value lowest byte first, whatever the host's byte order: 257 becomes 1, 1, 0, 0.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

}  // namespace

TEST(Package, WriterAndReaderRoundTripWithEntryKinds) {
  qv::SetMessageBoxesHeadless(true);
  const std::string stub = TempPath("stub"), out = TempPath("out");
  WriteFile(stub, std::vector<uint8_t>(333, 0x90));
  CSelfExtractor x;
  ASSERT_TRUE(x.AddEntry(Mem("first schematic"), "a.zte"));
  ASSERT_TRUE(x.AddEntry(Mem("info"), "readme.inf"));
  ASSERT_TRUE(x.AddEntry(Mem("capital"), "b.ZTE"));
  ASSERT_TRUE(x.AddEntry(Mem("second schematic, 4n+1 long"), "c.zte"));
  ASSERT_EQ(x.Build(stub, out), kPackageDone);
  const auto bytes = ReadFile(out);
  ASSERT_GT(bytes.size(), 333u);
  EXPECT_EQ(0, std::memcmp(bytes.data() + bytes.size() - 4, "TQZT", 4));
  // Entry data is scrambled: the plain text does not appear in the file.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("first schematic"), std::string::npos);

  PayloadReader r;
  qv::ClearRecordedMessageBoxes();
  MemFileList files = r.ReadEntries(out);
  EXPECT_TRUE(qv::RecordedMessageBoxes().empty());
  ASSERT_EQ(r.GetCount(), 4);
  // The stub is 333 bytes long, so the first entry's data starts right behind it.
  EXPECT_EQ(r.GetEntry(0).m_offset, 333u);
  EXPECT_EQ(r.GetEntry(1).GetFirstString(), "readme.inf");
  // 8 bytes are the count and the closing letters. Each record has 12 bytes for offset, length and
  // name length, plus the name itself; the sum is 81.
  EXPECT_EQ(r.GetTrailerLength(), 8 + (12 + 5) + (12 + 10) + (12 + 5) + (12 + 5));
  // ".inf" and ".ZTE" are dropped; the schematics come highest index first.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(Str(*files[0]), "second schematic, 4n+1 long");
  EXPECT_EQ(Str(*files[1]), "first schematic");
  // The same path is read once.
  EXPECT_EQ(r.ReadEntries(out).size(), 2u);
}

TEST(Package, SingleEntryTrailerLayout) {
  const std::string stub = TempPath("stub1"), out = TempPath("out1");
  WriteFile(stub, std::vector<uint8_t>(100, 1));
  CSelfExtractor x;
  x.AddEntry(Mem(std::string(37, 'z')), "mod.zte");
  ASSERT_EQ(x.Build(stub, out), kPackageDone);
  const auto b = ReadFile(out);
  std::vector<uint8_t> tail;
  // Offset 100 is the stub's size and 37 is the data length. With the 7-byte name, the trailer
  // comes to 12 + 7 + 8 = 27 bytes.
  Put32(tail, 100);
  Put32(tail, 37);
  for (char c : std::string("mod.zte")) tail.push_back(uint8_t(c));
  Put32(tail, 7);
  Put32(tail, 1);
  for (char c : std::string("TQZT")) tail.push_back(uint8_t(c));
  ASSERT_GE(b.size(), tail.size());
  EXPECT_EQ(std::vector<uint8_t>(b.end() - long(tail.size()), b.end()), tail);
  PayloadReader r;
  EXPECT_EQ(r.ReadPayloadTrailer(out), kPackageDone);
  EXPECT_EQ(r.GetTrailerLength(), 27);
}

TEST(Package, ErrorsAndRefusals) {
  qv::SetMessageBoxesHeadless(true);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int result;
    const char* message;
  };
  // Builds a package with one record. The name length and the count are passed separately from the
  // name, so a case can make them disagree with what is really there.
  auto trailer = [](std::vector<uint8_t> body, uint32_t off, uint32_t len, std::string name, uint32_t nameLen, uint32_t count) {
    Put32(body, off);
    Put32(body, len);
    body.insert(body.end(), name.begin(), name.end());
    Put32(body, nameLen);
    Put32(body, count);
    for (char c : std::string("TQZT")) body.push_back(uint8_t(c));
    return body;
  };
  std::vector<uint8_t> nothing(50, 7);
  std::vector<uint8_t> zero = nothing;
  Put32(zero, 0);
  for (char c : std::string("TQZT")) zero.push_back(uint8_t(c));
  std::vector<uint8_t> many = nothing;
  Put32(many, 257);
  for (char c : std::string("TQZT")) many.push_back(uint8_t(c));
  // The 50-byte body with a 5-byte name makes a 75-byte file. The truncated entry ends at 10 + 45
  // = 55, inside the file but past the body, so a check against the file size alone would miss it.
  // Offset 0xFFFFFFF0 plus 32 wraps to 16 in 32 bits and would look valid there. The 1001-byte
  // name really is present, so it is refused for its length and not for running out of file.
  std::vector<Case> cases = {
      {"no magic", nothing, kPackageInvalid, "Invalid signature"},
      {"tiny file", {1}, kPackageInvalid, "Invalid signature"},
      {"count 0", zero, kPackageNothingToDo, "Nothing to do"},
      {"257 entries", many, kPackageInvalid, "Invalid signature"},
      {"name over 1000 bytes", trailer(std::vector<uint8_t>(2000, 1), 0, 4, std::string(1001, 'a'), 1001, 1), kPackageInvalid, "Invalid signature"},
      {"name length beyond file", trailer(nothing, 0, 4, "a.zte", 900, 1), kPackageInvalid, "Invalid signature"},
      {"truncated entry", trailer(nothing, 10, 45, "a.zte", 5, 1), kPackageInvalid, "Invalid signature"},
      {"offset past end", trailer(nothing, 0xFFFFFFF0u, 32, "a.zte", 5, 1), kPackageInvalid, "Invalid signature"},
      {"count larger than records", trailer(nothing, 0, 4, "a.zte", 5, 200), kPackageInvalid, "Invalid signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string p = TempPath("case");
    WriteFile(p, c.bytes);
    PayloadReader r;
    EXPECT_EQ(r.ReadPayloadTrailer(p), c.result);
    // Clearing here leaves only the boxes from ReadEntries to be counted. It must report the
    // failure itself, once, even though the same reader has already tried this file.
    qv::ClearRecordedMessageBoxes();
    EXPECT_TRUE(r.ReadEntries(p).empty());
    auto boxes = qv::RecordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.message);
  }
  PayloadReader r;
  // A file that cannot be opened has its own result, distinct from a file without a valid trailer.
  EXPECT_EQ(r.ReadPayloadTrailer(TempPath("does-not-exist")), kPackageCannotOpen);
}

TEST(Package, WriterLimits) {
  CSelfExtractor x;
  EXPECT_FALSE(x.AddEntry(Mem("a"), std::string(1001, 'n')));
  // The entry refused above must not use up a slot: the full number still fits, and only the next
  // one is refused.
  for (int i = 0; i < kPackageMaxEntries; ++i) ASSERT_TRUE(x.AddEntry(Mem("a"), "e.zte"));
  EXPECT_FALSE(x.AddEntry(Mem("a"), "e.zte"));
  CSelfExtractor empty;
  // The stub is not written by this test, so an empty package has to be reported before the stub
  // is needed.
  EXPECT_EQ(empty.Build(TempPath("stub"), TempPath("none")), kPackageNothingToDo);
  CSelfExtractor bad;
  bad.AddEntry(Mem("a"), "a.zte");
  EXPECT_EQ(bad.Build(TempPath("no-such-stub"), TempPath("none")), kPackageCopyFailed);
}

TEST(Package, ScrambleTableRoundTrip) {
  // Covers every byte value with every rotation from 0 to 7, including 0, which must leave the
  // byte as it is.
  for (int b = 0; b < 256; ++b)
    for (unsigned n = 0; n < 8; ++n) EXPECT_EQ(RotateRight8(RotateLeft8(uint8_t(b), n), n), b);
  // Table values must stay within the 0 to 7 range of rotations proved above.
  for (uint8_t t : kPackageScrambleTable) EXPECT_LT(t, 8);
  for (uint8_t t : kContainerRotationKey) EXPECT_LT(t, 8);
}

TEST(Package, DiskFileEntriesAreCopiedUnchangedAndCallbacksRun) {
  const std::string stub = TempPath("stub2"), out = TempPath("out2"), data = TempPath("data");
  WriteFile(stub, std::vector<uint8_t>(10, 0));
  WriteFile(data, {1, 2, 3, 4, 5, 6});
  CSelfExtractor x;
  ASSERT_TRUE(x.AddFile(data, "icon.inf"));
  ASSERT_TRUE(x.AddEntry(Mem("abc"), "m.zte"));
  std::vector<std::string> written;
  ASSERT_EQ(x.Build(stub, out, [](const PackageEntry& e, void* ctx) {
    static_cast<std::vector<std::string>*>(ctx)->push_back(e.m_name);
  }, &written), kPackageDone);
  EXPECT_EQ(written, (std::vector<std::string>{"icon.inf", "m.zte"}));
  const auto b = ReadFile(out);
  // The stub is 10 bytes, so the disk entry fills bytes 10 to 15. It is stored as it stands,
  // unlike entries added from memory, which are scrambled.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 10, b.begin() + 16), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  // The reader visits the entries from the highest index down.
  PayloadReader r;
  // The entries are read first; ExtractAll takes no path and works on what this reader has loaded.
  r.ReadEntries(out);
  std::vector<std::string> seen;
  ASSERT_EQ(r.ExtractAll([](const PackageEntry& e, void* ctx) {
    static_cast<std::vector<std::string>*>(ctx)->push_back(e.m_name);
  }, &seen), kPackageDone);
  EXPECT_EQ(seen, (std::vector<std::string>{"m.zte", "icon.inf"}));
  // A disk entry that has gone by the time the package is written.
  CSelfExtractor y;
  ASSERT_TRUE(y.AddFile(data, "gone.inf"));
  // AddFile has already succeeded, so the missing file is noticed only when Build opens it again.
  std::remove(data.c_str());
  qv::SetMessageBoxesHeadless(true);
  qv::ClearRecordedMessageBoxes();
  EXPECT_EQ(y.Build(stub, TempPath("out3")), kPackageReopenFailed);
  ASSERT_EQ(qv::RecordedMessageBoxes().size(), 1u);
  EXPECT_EQ(qv::RecordedMessageBoxes()[0].text, "failed to open " + data);
}

// Entries near the format's 4 GB limit (a sparse file): a dropped entry is not read into
// memory, and a schematic entry larger than any schematic stream is refused unread.
TEST(Package, HugeEntriesAreNeitherHeldNorReadWhole) {
  qv::SetMessageBoxesHeadless(true);
  // Peak resident memory of the process, which Linux reports in kilobytes, converted to megabytes.
  // A peak never falls, so a large buffer shows even if it was freed before the measurement.
  auto maxRssMb = [] {
    struct rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return long(u.ru_maxrss / 1024);
  };
  // Writes a two-entry package by hand, since the big entry should exist only as a hole in the
  // file. The file must already exist, because resize_file does not create one.
  auto build = [](const std::string& path, const std::string& bigName, uint32_t bigLen) {
    // The big entry at 0 (zeros, never written), then "abc" scrambled as "m.zte" holds it.
    std::filesystem::resize_file(path, 0);
    // Growing from zero length drops everything left by an earlier call, so the big entry reads as
    // zeros without using disk space on file systems that support holes.
    std::filesystem::resize_file(path, bigLen);
    CSelfExtractor x;
    x.AddEntry(Mem("abc"), "m.zte");
    const std::string small = path + ".small";
    std::remove(small.c_str());
    {
      std::ofstream(small, std::ios::binary).put('\0');
    }
    EXPECT_EQ(x.Build(small, small + ".pkg"), kPackageDone);
    // Reuse the writer's bytes for "m.zte" (after its one-byte stub), placed after the big entry.
    const auto pkg = ReadFile(small + ".pkg");
    // The small package has a one-byte stub, so bytes 1 to 3 are the three scrambled bytes of
    // "abc".
    std::vector<uint8_t> tail(pkg.begin() + 1, pkg.begin() + 4);
    Put32(tail, 0);
    Put32(tail, bigLen);
    tail.insert(tail.end(), bigName.begin(), bigName.end());
    Put32(tail, uint32_t(bigName.size()));
    // The small entry starts where the big one ends, because the tail is appended at offset bigLen
    // with those three bytes first.
    Put32(tail, bigLen);
    Put32(tail, 3);
    for (char c : std::string("m.zte")) tail.push_back(uint8_t(c));
    Put32(tail, 5);
    Put32(tail, 2);
    for (char c : std::string("TQZT")) tail.push_back(uint8_t(c));
    std::ofstream(path, std::ios::binary | std::ios::app).write(reinterpret_cast<const char*>(tail.data()), std::streamsize(tail.size()));
  };
  const std::string p = TempPath("huge");
  {
    std::ofstream(p, std::ios::binary).put('\0');
  }
  // This length does not fit a signed 32-bit integer, and neither does the offset of m.zte behind
  // it, so both must be handled as unsigned or wider values.
  build(p, "sound.wav", 3000000000u);
  // Taken after the package is built, so the cost of building does not count as reading. The
  // second package is measured against the same value.
  const long before = maxRssMb();
  PayloadReader r;
  qv::ClearRecordedMessageBoxes();
  MemFileList files = r.ReadEntries(p);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Str(*files[0]), "abc");
  EXPECT_TRUE(qv::RecordedMessageBoxes().empty());
  EXPECT_LT(maxRssMb() - before, 256) << "the dropped 3 GB entry was read into memory";

  build(p, "big.zte", (1u << 30) + 65537u);
  PayloadReader r2;
  qv::ClearRecordedMessageBoxes();
  // One refused entry rejects the whole package: m.zte is valid and still is not returned.
  EXPECT_TRUE(r2.ReadEntries(p).empty());
  ASSERT_EQ(qv::RecordedMessageBoxes().size(), 1u);
  EXPECT_EQ(qv::RecordedMessageBoxes()[0].text, "Invalid signature");
  EXPECT_LT(maxRssMb() - before, 256) << "the oversized schematic entry was read into memory";
  std::remove(p.c_str());
}
