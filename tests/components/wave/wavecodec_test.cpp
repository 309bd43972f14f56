// WAV conversions, the two readers and the writer, against files made by sox and Python
// (struct for the odd ones) and read back by libsndfile through python3-soundfile.
#include <cmath>
#include <cstring>

#include "components/wave/wavecodec.h"
#include "wave_fixture.h"

using namespace wavetest;

namespace {

// Files, and beside each NAME.wav the floats expected by the conversion rule as NAME.f32,
// worked out by numpy from the sample integers that Python's own RIFF walk finds.
const char* kMakeFiles = R"PY(
import os, struct, subprocess, sys
import numpy as np
d = sys.argv[1]
def sox(name, *args):
    subprocess.check_call(['sox', '-n', '-r', '8000'] + list(args) + [os.path.join(d, name), 'synth', '0.01', 'sine', '300', 'sine', '700', 'gain', '-0.1'])
sox('s16.wav', '-c', '2', '-b', '16', '-e', 'signed-integer')
sox('s24.wav', '-c', '2', '-b', '24', '-e', 'signed-integer')
sox('s32.wav', '-c', '1', '-b', '32', '-e', 'signed-integer')
sox('f32.wav', '-c', '2', '-b', '32', '-e', 'floating-point')
sox('u8.wav', '-c', '1', '-b', '8', '-e', 'unsigned-integer')
def chunks(raw):
    at, out = 12, {}
    while at + 8 <= len(raw):
        cid, n = raw[at:at+4], struct.unpack('<I', raw[at+4:at+8])[0]
        out.setdefault(cid, raw[at+8:at+8+n])
        at += 8 + n + (n & 1)
    return out
def expect(name):
    c = chunks(open(os.path.join(d, name), 'rb').read())
    tag, ch, rate, bps, align, bits = struct.unpack('<HHIIHH', c[b'fmt '][:16])
    if tag == 0xFFFE: tag = struct.unpack('<H', c[b'fmt '][24:26])[0]
    data = c[b'data']
    if bits == 16: x = np.frombuffer(data, '<i2').astype(np.float32) / np.float32(32767)
    elif bits == 24:
        b = np.frombuffer(data[:len(data)//3*3], np.uint8).reshape(-1, 3).astype(np.int64)
        v = (b[:, 0] << 8 | b[:, 1] << 16 | b[:, 2] << 24).astype(np.uint32).view(np.int32)
        x = v.astype(np.float32) * np.float32(2.0 ** -31)
    elif tag == 1: x = np.frombuffer(data, '<i4').astype(np.float32) * np.float32(2.0 ** -31)
    else: x = np.frombuffer(data, '<f4')
    x.astype('<f4').tofile(os.path.join(d, name[:-4] + '.f32'))
    open(os.path.join(d, name[:-4] + '.fmt'), 'w').write('%d %d %d %d' % (tag, ch, rate, bits))
for n in ('s16.wav', 's24.wav', 's32.wav', 'f32.wav'): expect(n)
# Odd files by hand.
def riff(*ch): 
    body = b'WAVE' + b''.join(ch)
    return b'RIFF' + struct.pack('<I', len(body)) + body
def ck(cid, data): return cid + struct.pack('<I', len(data)) + data + (b'\0' if len(data) & 1 else b'')
fmt16 = struct.pack('<HHIIHH', 1, 1, 1000, 2000, 2, 16)
pcm = struct.pack('<4h', 0, 32767, -32768, 100)
open(os.path.join(d, 'plain.wav'), 'wb').write(riff(ck(b'fmt ', fmt16), ck(b'data', pcm)))
open(os.path.join(d, 'list.wav'), 'wb').write(riff(ck(b'fmt ', fmt16), ck(b'LIST', b'INFOabc'), ck(b'data', pcm)))
ext = struct.pack('<HHIIHHHHI', 0xFFFE, 1, 1000, 2000, 2, 16, 22, 16, 4) + struct.pack('<H', 1) + b'\0\0\0\0\x10\0\x80\0\0\xaa\0\x38\x9b\x71'
open(os.path.join(d, 'ext40.wav'), 'wb').write(riff(ck(b'fmt ', ext), ck(b'data', pcm)))
# A 16-byte float fmt (no extra size), 24-bit bytes 00 00 80 and FF FF 7F.
fmtf = struct.pack('<HHIIHH', 3, 1, 1000, 4000, 4, 32)
open(os.path.join(d, 'float16fmt.wav'), 'wb').write(riff(ck(b'fmt ', fmtf), ck(b'data', struct.pack('<2f', 0.25, -3.5))))
fmt24 = struct.pack('<HHIIHH', 1, 1, 1000, 3000, 3, 24)
open(os.path.join(d, 'edge24.wav'), 'wb').write(riff(ck(b'fmt ', fmt24), ck(b'data', b'\0\0\x80\xff\xff\x7f')))
# A data size far past the end of the file; a truncated header; 8 bits.
lie = bytearray(riff(ck(b'fmt ', fmt16), ck(b'data', pcm)))
struct.pack_into('<I', lie, 40, 0x7FFFFFF0)
open(os.path.join(d, 'lie.wav'), 'wb').write(bytes(lie))
open(os.path.join(d, 'trunc.wav'), 'wb').write(riff(ck(b'fmt ', fmt16), ck(b'data', pcm))[:30])
fmt8 = struct.pack('<HHIIHH', 1, 1, 1000, 1000, 1, 8)
open(os.path.join(d, 'b8.wav'), 'wb').write(riff(ck(b'fmt ', fmt8), ck(b'data', b'\x80\x90')))
open(os.path.join(d, 'fake.flac'), 'wb').write(b'fLaC\0\0\0\x22' + b'\0' * 40)
)PY";

// The tests share one folder through the static `dir`. It is filled before the first of them runs
// and removed after the last, so the .wav, .txt and script files that a test writes there stay
// beside the generated ones until the end and need names of their own.
class WavCodec : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new fs::path(TempDir());
    Python(*dir, kMakeFiles);
  }
  static void TearDownTestSuite() {
    // With an error_code, a removal that fails is reported there instead of thrown, so the path
    // object is still deleted.
    std::error_code ec;
    fs::remove_all(*dir, ec);
    delete dir;
  }
  static std::string F(const std::string& name) { return (*dir / name).string(); }
  // Reads a whole .f32 file as bytes and copies them into floats, which gives properly aligned
  // values without casting the char buffer. A tail shorter than 4 bytes is dropped by the
  // division. A missing file gives an empty vector, which the size comparison in the caller then
  // catches.
  static std::vector<float> F32(const std::string& name) {
    std::ifstream in(F(name), std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> v(b.size() / 4);
    std::memcpy(v.data(), b.data(), v.size() * 4);
    return v;
  }
  static fs::path* dir;
};
fs::path* WavCodec::dir = nullptr;

TEST_F(WavCodec, SoxFilesDecodeByTheRule) {
  for (const char* name : {"s16", "s24", "s32", "f32"}) {
    wavecodec::Decoded d;
    // Both readers return 2 when they have decoded the file. The assertion stops the test here,
    // because the checks below would otherwise compare an unfilled result.
    ASSERT_EQ(wavecodec::LoadChunks(F(std::string(name) + ".wav"), &d), 2) << name;
    int tag = 0, ch = 0, rate = 0, bits = 0;
    // The .fmt file holds tag, channels, rate and bits as text. The script has already replaced
    // the extensible tag 0xFFFE by the sub-format tag inside the chunk, so `d.tag` has to be the
    // resolved one too.
    std::ifstream(F(std::string(name) + ".fmt")) >> tag >> ch >> rate >> bits;
    EXPECT_EQ(d.tag, tag) << name;
    EXPECT_EQ(d.channels, ch) << name;
    EXPECT_EQ(d.rate, 8000) << name;
    EXPECT_EQ(d.bits, bits) << name;
    const std::vector<float> want = F32(std::string(name) + ".f32");
    ASSERT_EQ(d.samples.size(), want.size()) << name;
    // Exact equality holds because the rule is one single-precision step: 16-bit values are
    // divided by 32767, while 24-bit values are moved to the top of an int32 and multiplied by
    // 2^-31. The bytes FF FF 7F, for instance, become 0x7FFFFF00 and then 8388607/8388608.
    for (size_t k = 0; k < want.size(); ++k) ASSERT_EQ(d.samples[k], want[k]) << name << " " << k;
    // Extensible 32-bit integers (as sox writes them) decode as integers, not float bits.
    for (float x : d.samples) ASSERT_LE(std::fabs(x), 1.0f) << name;
  }
}

TEST_F(WavCodec, ReadersAndTheirRefusals) {
  // In the table, 2 means decoded, 3 a file that is missing or that the reader does not follow,
  // and 4 a well-formed file of 8-bit samples. The two readers part on list.wav and ext40.wav:
  // LoadChunks walks past the padded 7-byte LIST chunk and takes the 40-byte "fmt " chunk, while
  // LoadDirect answers 3 to both. In lie.wav the data size field is huge, yet both must deliver
  // the four samples that the file holds.
  struct Case {
    const char* file;
    int chunks, direct;  // LoadChunks and LoadDirect results
    std::vector<float> samples;  // expected from whichever reads it (empty: not checked)
  } cases[] = {
      {"plain.wav", 2, 2, {0.0f, 1.0f, -32768.0f / 32767.0f, 100.0f / 32767.0f}},
      {"list.wav", 2, 3, {0.0f, 1.0f, -32768.0f / 32767.0f, 100.0f / 32767.0f}},
      {"ext40.wav", 2, 3, {0.0f, 1.0f, -32768.0f / 32767.0f, 100.0f / 32767.0f}},
      {"float16fmt.wav", 2, 2, {0.25f, -3.5f}},
      {"edge24.wav", 2, 2, {-1.0f, 8388607.0f / 8388608.0f}},
      {"lie.wav", 2, 2, {0.0f, 1.0f, -32768.0f / 32767.0f, 100.0f / 32767.0f}},
      {"trunc.wav", 3, 3, {}},
      {"b8.wav", 4, 4, {}},
      {"u8.wav", 4, 3, {}},  // sox's 8-bit fmt chunk is 16 bytes but a "LIST"/"fact" may follow
      {"fake.flac", 3, 3, {}},
      {"missing.wav", 3, 3, {}},
  };
  for (const auto& c : cases) {
    // Fresh results for each file, so samples left from an earlier case cannot satisfy a later
    // comparison.
    wavecodec::Decoded a, b;
    EXPECT_EQ(wavecodec::LoadChunks(F(c.file), &a), c.chunks) << c.file;
    const int direct = wavecodec::LoadDirect(F(c.file), &b);
    if (std::string(c.file) != "u8.wav") { EXPECT_EQ(direct, c.direct) << c.file; }
    else EXPECT_TRUE(direct == 3 || direct == 4) << direct;
    if (c.samples.empty()) continue;
    // A reader's samples are compared when the table expects that reader to succeed; for list.wav
    // this checks `a` and leaves `b` alone.
    if (c.chunks == 2) { EXPECT_EQ(a.samples, c.samples) << c.file; }
    if (c.direct == 2) { EXPECT_EQ(b.samples, c.samples) << c.file; }
  }
  // The 16-bit minimum is not clamped: dividing -32768 by 32767 lands slightly below -1, and the
  // tables above rely on that value.
  EXPECT_EQ(-32768.0f / 32767.0f, -1.0000305f);
}

TEST_F(WavCodec, WrittenFilesReadBackThroughLibsndfile) {
  // Four stereo frames. The values 2.0 and -3.0 lie outside the range and must end at the limits
  // of the PCM types, and NAN must become 0; float32 keeps them as they are.
  const std::vector<float> s = {0.0f, 1.0f, -1.0f, 0.5f, -0.25f, 2.0f, -3.0f, NAN};
  struct Case {
    const char* format;
    size_t header;
    int bits;
    // The int16 numbers follow from scaling by 32767, adding 0.5 and cutting toward zero: -1.0
    // gives -32766.5 and so -32766, and 0.5 gives 16384. The int32 numbers follow the same way
    // with 2^31, so -0.25 gives -536870911. The int24 numbers are the int32 ones shifted down by 8
    // bits, so -1.0 does reach -8388608 there.
    std::vector<double> want;  // what soundfile reads as integers (PCM) or floats
  } cases[] = {
      {"int16", 44, 16, {0, 32767, -32766, 16384, -8191, 32767, -32768, 0}},
      {"Int16", 44, 16, {0, 32767, -32766, 16384, -8191, 32767, -32768, 0}},
      {"int24", 44, 24, {0, 8388607, -8388608, 4194304, -2097152, 8388607, -8388608, 0}},
      {"int32", 44, 32, {0, 2147483647, -2147483647, 1073741824, -536870911, 2147483647, -2147483648.0, 0}},
      {"float32", 58, 32, {}},
  };
  for (const auto& c : cases) {
    // The table has both "int16" and "Int16" with equal expectations, so the parser must ignore
    // the case of the name.
    const auto f = wavecodec::ParseWriteFormat(c.format);
    const std::vector<uint8_t> bytes = wavecodec::EncodeFile(s.data(), s.size(), 2, 22050, f);
    // The header length plus the packed samples: int24 gives 44 + 8 * 3 = 68 bytes.
    ASSERT_EQ(bytes.size(), c.header + s.size() * size_t(c.bits / 8)) << c.format;
    const std::string path = F(std::string("out_") + c.format + ".wav");
    // The unnamed stream is closed at the end of this statement, so the file is complete on disk
    // before Python opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // libsndfile's view: rate, channels, subtype and the samples as integers.
    const std::string script = F("read.py");
    std::ofstream(script) << "import sys, soundfile as sf\n"
                             "i = sf.info(sys.argv[1]); print(i.samplerate, i.channels, i.subtype)\n"
                             "dt = 'float32' if i.subtype == 'FLOAT' else 'int32'\n"
                             "x, r = sf.read(sys.argv[1], dtype=dt)\n"
                             "print(' '.join(repr(float(v)) for v in x.reshape(-1)))\n";
    const std::string out = F(std::string("out_") + c.format + ".txt");
    ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + path + " > " + out).c_str()), 0) << c.format;
    std::ifstream in(out);
    int rate = 0, ch = 0;
    std::string subtype;
    in >> rate >> ch >> subtype;
    EXPECT_EQ(rate, 22050);
    EXPECT_EQ(ch, 2);
    std::vector<double> got;
    std::string tok;
    while (in >> tok) got.push_back(tok == "nan" ? NAN : std::stod(tok));
    // The loops below index `got` by positions of `s`, so the lengths must agree first.
    ASSERT_EQ(got.size(), s.size()) << c.format;
    if (f.tag == wavecodec::kTagFloat) {
      EXPECT_EQ(subtype, "FLOAT");
      // The last value is left out because NAN compares unequal to itself; the isnan check below
      // covers it.
      for (size_t k = 0; k + 1 < s.size(); ++k) EXPECT_EQ(float(got[k]), s[k]);
      EXPECT_TRUE(std::isnan(got.back()));
      // The float header is longer by 14 bytes: a zero extra size ending the "fmt " chunk at
      // offset 36, then a "fact" chunk with a 4-byte body holding 8, the length of `s`. That makes
      // 44 + 14 = 58.
      EXPECT_EQ(std::memcmp(bytes.data() + 36, "\0\0fact\x04\0\0\0\x08\0\0\0", 14), 0);
      continue;
    }
    EXPECT_EQ(subtype, "PCM_" + std::to_string(c.bits)) << c.format;
    // soundfile scales every PCM width to int32: shift back to the width's integers.
    for (size_t k = 0; k < s.size(); ++k)
      EXPECT_EQ(std::floor(got[k] / std::ldexp(1.0, 32 - c.bits)), c.want[k]) << c.format << " " << k;
  }
  // Channel count 0: written as 0 channels, block align 0.
  const auto v = wavecodec::EncodeFile(s.data(), 2, 0, 8000, wavecodec::ParseWriteFormat("int16"));
  // Offsets 22 and 32 hold the channel count and the block align as little-endian 16-bit numbers;
  // the shift binds tighter than the OR.
  EXPECT_EQ(v[22] | v[23] << 8, 0);
  EXPECT_EQ(v[32] | v[33] << 8, 0);
}

TEST_F(WavCodec, ChannelMapping) {
  wavecodec::Decoded st;
  ASSERT_EQ(wavecodec::LoadChunks(F("s16.wav"), &st), 2);
  const auto mono = wavecodec::MapChannels(st, 1);
  ASSERT_EQ(mono.size(), st.samples.size() / 2);
  for (size_t i = 0; i < mono.size(); ++i) {
    // `raw` holds the interleaved file bytes, 4 per stereo frame with the left sample first. The
    // cast to int16_t restores the sign that assembling the bytes in an int loses.
    const int l = int16_t(st.raw[4 * i] | st.raw[4 * i + 1] << 8), r = int16_t(st.raw[4 * i + 2] | st.raw[4 * i + 3] << 8);
    // The mix is taken from the integers: l + r fits an int, and 65534 is twice 32767, so two
    // full-scale samples give exactly 1. Averaging the two decoded floats would round more than
    // once and could miss this exact comparison.
    ASSERT_EQ(mono[i], float(l + r) / 65534.0f) << i;
  }
  wavecodec::Decoded m;
  ASSERT_EQ(wavecodec::LoadChunks(F("s32.wav"), &m), 2);
  const auto stereo = wavecodec::MapChannels(m, 2);
  ASSERT_EQ(stereo.size(), m.samples.size() * 2);
  for (size_t i = 0; i < m.samples.size(); ++i) ASSERT_TRUE(stereo[2 * i] == m.samples[i] && stereo[2 * i + 1] == m.samples[i]);
  // When the channel counts already agree, the samples come back unchanged.
  EXPECT_EQ(wavecodec::MapChannels(m, 1), m.samples);
}

}  // namespace
