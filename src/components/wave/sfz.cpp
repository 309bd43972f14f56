#include "components/wave/sfz.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "platform/pathparse.h"
#include "platform/textfile.h"
#include "platform/text.h"

namespace sfz {

const char* const kIntNames[14] = {"lochan", "hichan", "lokey", "hikey", "lovel", "hivel", "pitch_keycenter",
                                    "pitch_keytrack", "loopmode", "loopcount", "loopstart", "loopend",
                                    "transpose", "tune"};
const char* const kFloatNames[24] = {
    "volume",        "pan",          "ampeg_delay",  "ampeg_attack", "ampeg_hold",   "ampeg_decay",
    "ampeg_sustain", "ampeg_release", "amplfo_delay", "amplfo_freq",  "amplfo_depth", "cutoff",
    "resonance",     "fileg_delay",  "fileg_attack", "fileg_hold",   "fileg_decay",  "fileg_sustain",
    "fileg_release", "fileg_depth",  "fillfo_delay", "fillfo_freq",  "fillfo_depth", "effect1"};

void Lists::Clear() {
  sample.clear();
  for (auto& l : ints) l.clear();
  for (auto& l : floats) l.clear();
}

const std::vector<std::string>* Lists::Strings(const std::string& name) const {
  return name == "sample" ? &sample : nullptr;
}
const std::vector<int32_t>* Lists::Ints(const std::string& name) const {
  for (int i = 0; i < 14; ++i)
    if (name == kIntNames[i]) return &ints[i];
  return nullptr;
}
const std::vector<float>* Lists::Floats(const std::string& name) const {
  for (int i = 0; i < 24; ++i)
    if (name == kFloatNames[i]) return &floats[i];
  return nullptr;
}

namespace {

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// The leading decimal integer (sign allowed), held inside 32 bits; 0 without digits.
int32_t Int(const std::string& t) {
  const std::string s = Trim(t);
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  int64_t v = 0;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > int64_t(INT32_MAX) + 1) v = int64_t(INT32_MAX) + 1;
  }
  if (neg) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  return int32_t(v);
}

float Float(const std::string& t) {
  const std::string s = Trim(t);
  return s.empty() ? 0.0f : std::strtof(s.c_str(), nullptr);
}

// The tokens of one line, taken from the front one at a time: the line (trimmed) split at
// spaces, each token trimmed; empty tokens are given too. Taking a token costs its own length,
// so a long line of many tokens is read in linear time.
class Tokens {
 public:
  Tokens() = default;
  explicit Tokens(const std::string& line) { Reset(line); }
  void Reset(const std::string& line) {
    m_line = Trim(line);
    m_at = 0;
    m_pending.reset();
  }
  bool empty() const { return !m_pending && m_at > m_line.size(); }
  void clear() {
    m_pending.reset();
    m_at = m_line.size() + 1;
  }
  std::string Take() {
    if (m_pending) {
      std::string t = std::move(*m_pending);
      m_pending.reset();
      return t;
    }
    size_t b = m_line.find(' ', m_at);
    if (b == std::string::npos) b = m_line.size();
    std::string t = Trim(m_line.substr(m_at, b - m_at));
    m_at = b + 1;
    return t;
  }
  // Puts the token just taken back at the front.
  void PutBack(std::string t) { m_pending = std::move(t); }

 private:
  std::string m_line;
  size_t m_at = 1;  // past the end of the empty line: no token
  std::optional<std::string> m_pending;
};

bool IsComment(const std::string& t) { return t.size() >= 2 && t[0] == '/' && t[1] == '/'; }

// True when the upper-case form of s holds ".WAV" starting at `from` or later.
bool HasWavFrom(const std::string& s, size_t from) {
  static const char kWav[] = ".WAV";
  for (size_t i = from; i + 4 <= s.size(); ++i) {
    size_t k = 0;
    while (k < 4 && qv::ToUpperAscii(s[i + k]) == kWav[k]) ++k;
    if (k == 4) return true;
  }
  return false;
}

struct Parser {
  const std::function<bool(std::string&)>& nextLine;
  const std::string& folder;
  const LoopReader& loops;

  std::string Resolve(const std::string& value) {
    // Absolute paths ("/", "\" or a drive) are used as they stand.
    if (!value.empty() && (value[0] == '/' || value[0] == '\\' || (value.size() >= 2 && value[1] == ':')))
      return value;
    qv::CParsePath p(value);
    if (p.IsRelative()) {
      const std::string abs = p.GetAbsolutePath(folder);
      if (!abs.empty()) return abs;
    }
    return folder + value;
  }

  bool Apply(Region& r, const std::string& name, const std::string& value) {
    int32_t* ints[] = {&r.lochan, &r.hichan, &r.lovel, &r.hivel, &r.transpose, &r.tune, &r.pitchKeytrack,
                       &r.loopStart, &r.loopEnd};
    static const char* const intOps[] = {"lochan", "hichan", "lovel", "hivel", "transpose", "tune",
                                         "pitch_keytrack", "loop_start", "loop_end"};
    for (int i = 0; i < 9; ++i)
      if (name == intOps[i]) {
        *ints[i] = Int(value);
        return true;
      }
    if (name == "sample") {
      r.sample = Resolve(value);
      int32_t s = 0, e = 0;
      if (loops && loops(r.sample, &s, &e)) {
        if (r.loopStart == 0) r.loopStart = s;
        if (r.loopEnd == 0) r.loopEnd = e;
        r.loopMode = 2;
      }
      return true;
    }
    if (name == "lokey") return r.lokey = NoteValue(value), true;
    if (name == "hikey") return r.hikey = NoteValue(value), true;
    if (name == "pitch_keycenter") return r.pitchKeycenter = NoteValue(value), true;
    if (name == "key") {
      r.lokey = r.hikey = r.pitchKeycenter = NoteValue(value);
      return true;
    }
    if (name == "loop_mode") {
      const std::string v = Trim(value);
      if (v == "one_shot") r.loopMode = 1;
      else if (v == "loop_continuous") r.loopMode = 2;
      else if (v == "loop_sustain") r.loopMode = 3;
      return true;
    }
    if (name == "count") {
      r.loopMode = 1;
      r.loopCount = Int(value);
      return true;
    }
    for (int i = 0; i < 24; ++i)
      if (name == kFloatNames[i]) {
        r.f[i] = Float(value);
        return true;
      }
    if (name == "effect2") {
      r.f[24] = Float(value);
      return true;
    }
    return false;
  }

  // The opcodes of one record, over lines until a header or the end: false on failure.
  bool Opcodes(Tokens& tokens, Region& r) {
    for (;;) {
      if (tokens.empty()) {
        std::string line;
        if (!nextLine(line)) return true;
        tokens.Reset(line);
      }
      std::string t = tokens.Take();
      if (t == "<region>" || t == "<group>") {
        tokens.PutBack(std::move(t));
        return true;
      }
      if (IsComment(t)) {
        tokens.clear();
        continue;
      }
      const size_t eq = t.find('=');
      if (t.empty() || eq == std::string::npos) continue;
      const std::string name = t.substr(0, eq);
      std::string value = t.substr(eq + 1);
      if (name == "sample") {
        // Only the part of the value not searched yet is looked at (three characters back,
        // where a ".WAV" may start), so joining many tokens stays linear.
        size_t searched = 0;
        while (!HasWavFrom(value, searched)) {
          if (tokens.empty()) return false;
          searched = value.size() >= 3 ? value.size() - 3 : 0;
          value += ' ';
          value += tokens.Take();
        }
      }
      if (Apply(r, name, value)) r.untouched = false;
    }
  }
};

}  // namespace

int32_t NoteValue(const std::string& text) {
  const std::string s = Trim(text);
  if (const int32_t n = Int(s)) return n;
  if (s.size() < 2) return 0;
  static const int kClass[7] = {9, 11, 0, 2, 4, 5, 7};  // a .. g
  const char l = qv::ToLowerAscii(s[0]);
  int32_t v = (l >= 'a' && l <= 'g') ? kClass[l - 'a'] : 0;
  size_t i = 1;
  if (s[i] == '#') v += 1, ++i;
  else if (s[i] == 'b') v -= 1, ++i;
  // A "-" before the octave digit is a negative octave.
  if (i + 1 < s.size() && s[i] == '-' && s[i + 1] >= '0' && s[i + 1] <= '8') return v + (1 - (s[i + 1] - '0')) * 12;
  for (; i < 3 && i < s.size(); ++i)
    if (s[i] >= '0' && s[i] <= '8') v += (s[i] - '0' + 1) * 12;
  return v;
}

bool SmplLoop(const uint8_t* d, size_t size, int32_t* start, int32_t* end) {
  if (size < 12 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WAVE", 4) != 0) return false;
  const uint64_t formEnd = std::min<uint64_t>(uint64_t(Le32(d + 4)) + 8, size);
  uint64_t at = 12;
  while (at + 8 <= formEnd) {
    const uint32_t n = Le32(d + at + 4);
    if (std::memcmp(d + at, "smpl", 4) == 0) {
      // 36 bytes of fields (the loop count at 28), then 24 bytes per loop.
      const uint64_t body = at + 8;
      if (n < 36 || body + 36 > formEnd) return false;
      const uint32_t loops = Le32(d + body + 28);
      if (loops == 0 || n < 60 || body + 60 > formEnd) return false;
      *start = int32_t(Le32(d + body + 36 + 8));
      *end = int32_t(Le32(d + body + 36 + 12) + 1);
      return true;
    }
    at += 8 + uint64_t(n) + (n & 1);
  }
  return false;
}

bool SmplLoopOfFile(const std::string& native, int32_t* start, int32_t* end) {
  const int fd = qv::OpenRegularFileForReading(native);
  if (fd < 0) return false;
  struct stat st {};
  const uint64_t size = ::fstat(fd, &st) == 0 && st.st_size > 0 ? uint64_t(st.st_size) : 0;
  // A window of the file: many small chunks cost one read per window, a large one a seek.
  std::vector<uint8_t> win(size_t(1) << 16);
  uint64_t winAt = 0;
  size_t winLen = 0;
  auto readAt = [&](uint64_t at, uint8_t* to, size_t n) {
    if (at < winAt || at + n > winAt + winLen) {
      winAt = at;
      winLen = 0;
      while (winLen < win.size()) {
        const ssize_t r = ::pread(fd, win.data() + winLen, win.size() - winLen, off_t(at + winLen));
        if (r <= 0) break;
        winLen += size_t(r);
      }
      if (n > winLen) return false;
    }
    std::memcpy(to, win.data() + (at - winAt), n);
    return true;
  };
  // Only the chunk headers are read, each where the walk reaches it (as SmplLoop walks bytes).
  bool found = false;
  uint8_t h[12];
  if (size >= 12 && readAt(0, h, 12) && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0) {
    const uint64_t formEnd = std::min<uint64_t>(uint64_t(Le32(h + 4)) + 8, size);
    uint64_t at = 12;
    while (at + 8 <= formEnd && readAt(at, h, 8)) {
      const uint32_t n = Le32(h + 4);
      if (std::memcmp(h, "smpl", 4) == 0) {
        // 36 bytes of fields (the loop count at 28), then 24 bytes per loop.
        const uint64_t body = at + 8;
        uint8_t f[60];
        if (n < 36 || body + 36 > formEnd || !readAt(body, f, 36)) break;
        const uint32_t loops = Le32(f + 28);
        if (loops == 0 || n < 60 || body + 60 > formEnd || !readAt(body + 36, f + 36, 24)) break;
        *start = int32_t(Le32(f + 36 + 8));
        *end = int32_t(Le32(f + 36 + 12) + 1);
        found = true;
        break;
      }
      at += 8 + uint64_t(n) + (n & 1);
    }
  }
  ::close(fd);
  return found;
}

namespace {

// Adds a region's entry to every list (regions go straight into the lists, so a load holds
// each region once).
void AppendRegion(const Region& r, Lists* out) {
  out->sample.push_back(r.sample);
  const int32_t ints[14] = {r.lochan,         r.hichan,        r.lokey,    r.hikey,     r.lovel,
                            r.hivel,          r.pitchKeycenter, r.pitchKeytrack, r.loopMode, r.loopCount,
                            r.loopStart,      r.loopEnd,       r.transpose, r.tune};
  for (int i = 0; i < 14; ++i) out->ints[i].push_back(ints[i]);
  for (int i = 0; i < 24; ++i) out->floats[i].push_back(r.f[i]);
}

}  // namespace

int Parse(const std::function<bool(std::string&)>& nextLine, const std::string& folder, const LoopReader& loops,
          Lists* out, bool* tooLarge) {
  out->Clear();
  if (tooLarge) *tooLarge = false;
  // Lines are counted as they are read (Opcodes may read further lines through nextLine).
  size_t read = 0;
  const std::function<bool(std::string&)> counted = [&](std::string& l) {
    if (!nextLine(l)) return false;
    read += l.size() + 1;
    return true;
  };
  Parser p{counted, folder, loops};
  Region group;
  std::string line;
  Tokens tokens;
  size_t held = 0;
  constexpr size_t kRegionBytes = sizeof(std::string) + 14 * sizeof(int32_t) + 24 * sizeof(float);
  auto fail = [out] {
    out->Clear();
    return 2;
  };
  while (counted(line)) {
    tokens.Reset(line);
    while (!tokens.empty()) {
      std::string t = tokens.Take();
      if (t == "<region>") {
        Region r = group;
        if (!p.Opcodes(tokens, r)) return fail();
        if (r.untouched) continue;
        held += kRegionBytes + r.sample.size();
        if (held > ListBytesAllowed(read)) {
          if (tooLarge) *tooLarge = true;
          return fail();
        }
        AppendRegion(r, out);
      } else if (t == "<group>") {
        if (!p.Opcodes(tokens, group)) return fail();
      } else if (IsComment(t)) {
        break;
      }
    }
  }
  return 0;
}

int LoadFile(const std::string& path, Lists* out) {
  out->Clear();
  // The size is checked before reading (and counted while reading, for a file that grows).
  const std::string problem = qv::RegularFileProblem(qv::TextFileNativePath(path), kMaxFileBytes);
  struct stat st {};
  if (!problem.empty() && ::stat(qv::TextFileNativePath(path).c_str(), &st) == 0)
    std::fprintf(stderr, "SFZ Parser: %s\n", problem.c_str());
  qv::TextFileReader reader;
  if (!problem.empty() || !reader.Open(path)) return 1;
  const std::string folder = qv::CParsePath(path).GetDirectory();
  size_t read = 0;
  bool tooLarge = false;
  auto next = [&](std::string& line) {
    if (tooLarge || !reader.ReadLine(line)) return false;
    read += line.size() + 1;
    tooLarge = read > kMaxFileBytes + 1;
    return !tooLarge;
  };
  // Each sample file is looked into once per load, however many regions name it.
  std::map<std::string, std::pair<bool, std::pair<int32_t, int32_t>>> seen;
  auto loops = [&seen](const std::string& sample, int32_t* s, int32_t* e) {
    auto it = seen.find(sample);
    if (it == seen.end()) {
      int32_t a = 0, b = 0;
      const bool found = SmplLoopOfFile(qv::TextFileNativePath(sample), &a, &b);
      it = seen.emplace(sample, std::make_pair(found, std::make_pair(a, b))).first;
    }
    if (!it->second.first) return false;
    *s = it->second.second.first;
    *e = it->second.second.second;
    return true;
  };
  bool listsTooLarge = false;
  int result = Parse(next, folder, loops, out, &listsTooLarge);
  if (listsTooLarge) {
    std::fprintf(stderr, "SFZ Parser: \"%s\": its regions would hold more than %zu bytes (the lists of a file hold at most "
                         "24 times its size plus 1 MiB)\n", path.c_str(), ListBytesAllowed(read));
    result = 1;
  } else if (tooLarge) {
    std::fprintf(stderr, "SFZ Parser: \"%s\" grew beyond %zu bytes while being read\n", path.c_str(), kMaxFileBytes);
    result = 1;
  }
  if (result != 0) out->Clear();
  return result;
}

}  // namespace sfz
