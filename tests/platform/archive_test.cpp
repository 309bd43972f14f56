/*
 * Checks the byte format of the archive and the files beneath it. Values go through a storing
 * CArchive into a CMemFile, and the bytes are compared with exact expectations or read back
 * through a loading CArchive. The format carries no type marks, so values must be read in the
 * order and with the types they were written. Failures arrive as CArchiveException, whose m_cause
 * tells a short stream from a refused disk write.
 */
#include "platform/archive.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace qv;

namespace {
std::vector<uint8_t> Store(const std::string& s) {
  CMemFile f;
  CArchive ar(&f, CArchive::store);
  ar << s;
  // The archive is still open here, so the string must already have reached the file when <<
  // returns.
  return f.bytes();
}
}  // namespace

TEST(Archive, StringRecordLengthsGiveExactPrefixes) {
  struct Case { size_t len; std::vector<uint8_t> prefix; };
  // The length takes one byte up to 254. From 255 on, 0xFF leads a 16-bit length, and from 65534
  // on, 0xFF 0xFFFF leads a 32-bit one: 70000 is 0x00011170, stored as 70 11 01 00. 65534 cannot
  // use the 16-bit form because 0xFFFE there marks UTF-16 text.
  const Case cases[] = {
      {0, {0x00}},
      {254, {0xFE}},
      {255, {0xFF, 0xFF, 0x00}},
      {65533, {0xFF, 0xFD, 0xFF}},
      {65534, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
      {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
  };
  for (const auto& c : cases) {
    std::string s(c.len, 'x');
    for (size_t i = 0; i < c.len; ++i) s[i] = char('a' + i % 26);
    auto bytes = Store(s);
    ASSERT_EQ(bytes.size(), c.prefix.size() + c.len) << c.len;
    EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), bytes.begin())) << c.len;
    EXPECT_EQ(0, std::memcmp(bytes.data() + c.prefix.size(), s.data(), c.len));
    CMemFile in(bytes.data(), bytes.size());
    CArchive ar(&in, CArchive::load);
    std::string back;
    ar >> back;
    EXPECT_EQ(back, s);
    // Nothing left over: the reader took exactly the prefix and the text.
    EXPECT_EQ(ar.Remaining(), 0u);
  }
}

TEST(Archive, Utf16MarkedRecordReadsAsCodePageText) {
  // 0xFF 0xFFFE marker, then length 3 in characters, then UTF-16LE "é€A".
  const uint8_t bytes[] = {0xFF, 0xFE, 0xFF, 0x03, 0xE9, 0x00, 0xAC, 0x20, 0x41, 0x00};
  CMemFile in(bytes, sizeof bytes);
  CArchive ar(&in, CArchive::load);
  // The euro sign, U+20AC, becomes the single byte 0x80. The literal is split because "\x80A"
  // would be read as one longer hex escape.
  EXPECT_EQ(ar.ReadString(), std::string("\xE9\x80" "A"));
}

TEST(Archive, TruncatedStreamThrowsEndOfFile) {
  auto bytes = Store("hello world");
  // The prefix still promises 11 characters, but only 10 follow.
  bytes.resize(bytes.size() - 1);
  CMemFile in(bytes.data(), bytes.size());
  CArchive ar(&in, CArchive::load);
  try {
    ar.ReadString();
    FAIL() << "no exception";
  } catch (const CArchiveException& e) {
    EXPECT_EQ(e.m_cause, CArchiveException::endOfFile);
  }
  const uint8_t two[] = {1, 2};
  CMemFile in2(two, 2);
  CArchive ar2(&in2, CArchive::load);
  int32_t v;
  EXPECT_THROW(ar2 >> v, CArchiveException);
}

TEST(Archive, NumbersRoundTripLittleEndian) {
  CMemFile f;
  {
    CArchive ar(&f, CArchive::store);
    ar << uint8_t(0xAB) << int16_t(-2) << uint16_t(0xBEEF) << int32_t(-123456789) << uint32_t(0xDEADBEEF)
       << 1.5f << -2.25 << true << false << int64_t(-5);
  }
  auto b = f.bytes();
  // 35 bytes, the bare widths added up, with one byte for each bool.
  ASSERT_EQ(b.size(), 1u + 2 + 2 + 4 + 4 + 4 + 8 + 1 + 1 + 8);
  // -2 is 0xFFFE, so its low byte FE comes first; 0xBEEF follows as EF BE.
  EXPECT_EQ(b[1], 0xFE);
  EXPECT_EQ(b[2], 0xFF);
  EXPECT_EQ(b[3], 0xEF);
  EXPECT_EQ(b[4], 0xBE);
  // Storing left the position at the end, where a load would find nothing.
  f.SeekToBegin();
  CArchive ar(&f, CArchive::load);
  uint8_t a; int16_t s; uint16_t us; int32_t i; uint32_t u; float fl; double d; bool t, fa; int64_t l;
  ar >> a >> s >> us >> i >> u >> fl >> d >> t >> fa >> l;
  EXPECT_EQ(a, 0xAB); EXPECT_EQ(s, -2); EXPECT_EQ(us, 0xBEEF); EXPECT_EQ(i, -123456789);
  EXPECT_EQ(u, 0xDEADBEEFu); EXPECT_EQ(fl, 1.5f); EXPECT_EQ(d, -2.25); EXPECT_TRUE(t); EXPECT_FALSE(fa);
  EXPECT_EQ(l, -5);
}

TEST(MemFile, AttachDetachAndGrowth) {
  uint8_t buf[4] = {1, 2, 3, 4};
  CMemFile f;
  f.Attach(buf, 4, 0);
  uint8_t r[4];
  EXPECT_EQ(f.Read(r, 4), 4u);
  EXPECT_THROW(f.Write(r, 1), CArchiveException);  // fixed caller buffer cannot grow
  size_t len = 0;
  // Detach hands back the caller's own array, which lives on the stack and must not be freed by
  // the file.
  EXPECT_EQ(f.Detach(&len), buf);
  EXPECT_EQ(len, 4u);
  CMemFile g(16);
  std::vector<uint8_t> big(1000, 7);
  g.Write(big.data(), big.size());
  // 1000 is no multiple of 16, so this must be the count of bytes written, not a rounded-up buffer
  // size.
  EXPECT_EQ(g.GetLength(), 1000u);
  g.Seek(10, CFileBase::begin);
  EXPECT_EQ(g.GetPosition(), 10u);
}

// A disk that refuses the data (/dev/full: every write fails with ENOSPC) is reported at
// the flush, the sync and the close that write the last buffer, with the system's reason:
// a few bytes fit the stdio buffer, so the write itself still succeeds.
TEST(DiskFile, RefusedDataIsReportedAtFlushSyncAndClose) {
  auto expectThrow = [](auto&& step, const char* what) {
    try {
      step();
      // Not a fatal failure, so the remaining steps are still tried.
      ADD_FAILURE() << what << " did not report the refused data";
    } catch (const CArchiveException& e) {
      EXPECT_EQ(e.m_cause, CArchiveException::fileError) << what;
      EXPECT_NE(std::string(e.what()).find(std::strerror(ENOSPC)), std::string::npos) << e.what();
    }
  };
  const char data[] = "last buffer";
  {
    CDiskFile f("/dev/full", CDiskFile::modeReadWrite);
    f.Write(data, sizeof data);
    expectThrow([&] { f.Flush(); }, "Flush");
  }
  {
    CDiskFile f("/dev/full", CDiskFile::modeReadWrite);
    f.Write(data, sizeof data);
    expectThrow([&] { f.Sync(); }, "Sync");
  }
  {
    CDiskFile f("/dev/full", CDiskFile::modeReadWrite);
    f.Write(data, sizeof data);
    expectThrow([&] { f.Close(); }, "Close");
    f.Close();  // closed once: nothing more to report
  }
  {
    // The data is still unwritten when the scope ends; an exception leaving the destructor would
    // end the whole test program.
    CDiskFile f("/dev/full", CDiskFile::modeReadWrite);
    f.Write(data, sizeof data);
  }  // the destructor closes without throwing
}
