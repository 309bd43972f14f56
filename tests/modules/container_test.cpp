// Schematic container: zip or plain, rotation, detection and damaged zips.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "modules/container.h"
#include "modules/scramble.h"

namespace {

// Round-trips payloads through the schematic container in memory and checks what the stored bytes
// look like. Save writes a payload through the container's archive and takes the bytes once the
// container is closed; Load opens such bytes, reads the whole unpacked stream and can report
// whether they were a zip. The tests feed one into the other, or pass hand-made and damaged bytes
// to Load, IsZipContainer or OpenSchematicArchive directly.
std::vector<uint8_t> Save(const std::string& payload, bool rotated) {
  qv::CMemFile target;
  SchematicContainer c;
  OpenSchematicArchive(c, &target, false, rotated);
  c.Archive().Write(payload.data(), payload.size());
  CloseSchematicArchive(c);
  return target.bytes();
}

std::string Load(const std::vector<uint8_t>& bytes, bool rotated, bool* wasZip = nullptr) {
  qv::CMemFile src(bytes.data(), bytes.size());
  SchematicContainer c;
  OpenSchematicArchive(c, &src, true, rotated);
  std::string out(size_t(c.m_memFile->GetLength()), '\0');
  // An empty stream skips the read and comes back as an empty string.
  if (!out.empty()) c.Archive().Read(out.data(), out.size());
  if (wasZip) *wasZip = c.m_wasZip;
  CloseSchematicArchive(c);
  return out;
}

// Repeats a 31-character phrase and cuts it to exactly n: for n = 5000, 162 copies give 5022
// characters, trimmed to 5000.
std::string Compressible(size_t n) {
  std::string s;
  while (s.size() < n) s += "component record with caption; ";
  s.resize(n);
  return s;
}

}  // namespace

TEST(Container, LargeStreamIsZippedAndComesBack) {
  for (size_t n : {size_t(5000), size_t(1000000), size_t(2000000), size_t(2345678)}) {
    SCOPED_TRACE(n);
    const std::string s = Compressible(n);
    auto bytes = Save(s, false);
    ASSERT_LT(bytes.size(), s.size());
    EXPECT_EQ(0, std::memcmp(bytes.data(), "PK\x03\x04", 4));
    qv::CMemFile f(bytes.data(), bytes.size());
    EXPECT_TRUE(IsZipContainer(&f, false));
    // Detection has to put the read position back, or a later open would start past the signature.
    EXPECT_EQ(f.GetPosition(), 0u);
    bool zip = false;
    EXPECT_EQ(Load(bytes, false, &zip), s);
    EXPECT_TRUE(zip);
  }
}

TEST(Container, TinyOrIncompressibleStreamStaysPlain) {
  const std::string tiny = "tiny";
  EXPECT_EQ(Save(tiny, false), std::vector<uint8_t>(tiny.begin(), tiny.end()));
  // The fixed seed gives the same noise on each run.
  std::mt19937 rng(5);
  std::string noise(4000, '\0');
  for (auto& ch : noise) ch = char(rng());
  auto bytes = Save(noise, true);
  EXPECT_EQ(bytes, std::vector<uint8_t>(noise.begin(), noise.end()));  // plain, never rotated
  EXPECT_EQ(Load(bytes, false), noise);
}

TEST(Container, RotatedZip) {
  const std::string s = Compressible(10000);
  auto bytes = Save(s, true);
  qv::CMemFile f(bytes.data(), bytes.size());
  EXPECT_TRUE(IsZipContainer(&f, true));
  EXPECT_FALSE(IsZipContainer(&f, false));
  // Rotation starts at the very first byte, so the signature itself is hidden from an unrotated
  // check.
  EXPECT_EQ(bytes[0], RotateLeft8('P', kContainerRotationKey[0]));
  EXPECT_EQ(Load(bytes, true), s);
}

TEST(Container, DetectionNeedsTheLocalHeaderSignature) {
  // A plain stream starting with "PK" (a window width of 0x4B50) is not a zip.
  std::vector<uint8_t> pk = {'P', 'K', 0, 0, 100, 0, 0, 0};
  qv::CMemFile f(pk.data(), pk.size());
  EXPECT_FALSE(IsZipContainer(&f, false));
  // Starts as true so that the check below proves Load cleared it.
  bool zip = true;
  EXPECT_EQ(Load(pk, false, &zip), std::string(pk.begin(), pk.end()));
  EXPECT_FALSE(zip);
  // Short files are not zips, and do not throw.
  for (size_t n = 0; n < 4; ++n) {
    std::vector<uint8_t> b(pk.begin(), pk.begin() + long(n));
    qv::CMemFile g(b.data(), b.size());
    EXPECT_FALSE(IsZipContainer(&g, false));
  }
  EXPECT_FALSE(IsZipContainer(nullptr, false));
  // "PK\3\4" followed by rubbish does not open as a zip: taken as plain.
  std::vector<uint8_t> fake = {'P', 'K', 3, 4, 1, 2, 3};
  EXPECT_EQ(Load(fake, false, &zip), std::string(fake.begin(), fake.end()));
  EXPECT_FALSE(zip);
}

TEST(Container, DamagedEntryIsReportedAndNothingLoaded) {
  const std::string s = Compressible(50000);
  auto bytes = Save(s, false);
  // A plain stream would have no deflate data to damage, so stop here if it was not zipped.
  ASSERT_LT(bytes.size(), s.size());
  // Corrupt the deflate data (after the 30-byte local header and the entry name).
  const size_t dataStart = 30 + std::strlen(kContainerEntryName);
  // Starting ten bytes into the data keeps the header and name intact, so the file is still
  // detected as a zip. XOR with a nonzero value changes each byte it touches.
  for (size_t i = dataStart + 10; i < dataStart + 60 && i < bytes.size(); ++i) bytes[i] ^= 0x5A;
  qv::CMemFile src(bytes.data(), bytes.size());
  SchematicContainer c;
  EXPECT_THROW(OpenSchematicArchive(c, &src, true, false), qv::CArchiveException);
}
