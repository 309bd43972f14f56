// Text components: extract, length, find, split, replace, characters and codes, hexadecimal
// and binary digit strings, Format String and the text measurer.
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "core/factory.h"
#include "components/values/safeformat.h"
#include "components/values/valuecommon.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "platform/draw/draw.h"
#include "platform/text.h"

using namespace values;

namespace {
// A trigger on any input goes on through output 0 (and more outputs) with the same id.
template <int kOutputs>
class EveryTrigger : public CInst {
 public:
  using CInst::CInst;
  // Computes nothing: the derived classes work out their result when an output is pulled. The
  // outputs are triggered in ascending order.
  void L2R_TriggerId(int id, int) override {
    for (int o = 0; o < kOutputs; ++o) SendOn(this, o, id);
  }
};

// At least two upper-case digits: 10 gives "0A" and 255 gives "FF". The padding keeps one byte at
// two characters, which HexToString and HexToBinary rely on when they read in pairs.
std::string Hex2(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", v);
  std::string s = buf;
  if (s.size() == 1) s.insert(s.begin(), '0');
  return s;
}

std::string Upper(std::string s) {
  return qv::ToUpper(s);  // ASCII case rules: the same under any locale
}
}  // namespace

class CInstStringSubStr : public EveryTrigger<1> {
 public:
  using EveryTrigger::EveryTrigger;
  std::string R2L_GetString(int id, int, void*) override {
    const std::string text = PullString(this, 0, id);
    const int32_t pos = PullInt(this, 1, id);
    const int32_t count = PullInt(this, 2, id);
    // substr throws for a start beyond the end, so the position is checked first. A negative count
    // is refused because the cast would turn it into a huge one, meaning the whole rest of the
    // text.
    if (pos < 0 || static_cast<size_t>(pos) >= text.size() || count < 0) return {};
    // A count that runs past the end is shortened: "hello" from 3 with a count of 10 gives "lo".
    return text.substr(static_cast<size_t>(pos), static_cast<size_t>(count));
  }
  std::string GetTypeName() override { return "String Extract"; }
  std::string GetHelpText() override {
    return "Gets the sub string of a particular length at a particular position in a string";
  }
};

class CInstStringLength : public EveryTrigger<1> {
 public:
  using EveryTrigger::EveryTrigger;
  // Counts bytes, so a character stored in several bytes, as in UTF-8, counts several times.
  int32_t R2L_GetInt(int id, int) override { return static_cast<int32_t>(PullString(this, 0, id).size()); }
  std::string GetTypeName() override { return "String Length"; }
  std::string GetHelpText() override { return "Calculates the number of characters in a string"; }
};

class CInstStringFind : public EveryTrigger<1> {
 public:
  using EveryTrigger::EveryTrigger;
  int32_t R2L_GetInt(int id, int) override {
    std::string text = PullString(this, 0, id);
    std::string sub = PullString(this, 1, id);
    const bool matchCase = PullBool(this, 2, id);
    const bool rev = PullBool(this, 3, id);
    // Ignoring case means comparing upper-case copies of both texts.
    if (!matchCase) {
      text = Upper(text);
      sub = Upper(sub);
    }
    // An empty search text counts as not found in both directions; std::string::find alone would
    // report position 0.
    if (sub.empty()) return -1;
    if (!rev) {
      size_t p = text.find(sub);
      return p == std::string::npos ? -1 : static_cast<int32_t>(p);
    }
    std::string cur = text;
    while (!cur.empty()) {
      size_t p = cur.rfind(sub[0]);
      if (p == std::string::npos) return -1;
      if (sub.size() == 1) return static_cast<int32_t>(p);
      if (p + sub.size() <= cur.size() && cur.compare(p, sub.size(), sub) == 0) return static_cast<int32_t>(p);
      cur.resize(p);
    }
    return -1;
  }
  std::string GetTypeName() override { return "String Find"; }
  std::string GetHelpText() override {
    return "Finds the position of the first occurance of a given sub string.\nA value of -1 indicates that the sub "
           "string was not found";
  }
};

class CInstStringSplit : public EveryTrigger<2> {
 public:
  using EveryTrigger::EveryTrigger;
  std::string R2L_GetString(int id, int out, void*) override {
    const std::string text = PullString(this, 0, id);
    // Widened to 64 bits, so position and length compare as signed values and a negative position
    // stays negative.
    const int64_t pos = PullInt(this, 1, id);
    const int64_t len = static_cast<int64_t>(text.size());
    // The two outputs always join up to the whole text: "hello" at 2 gives "he" and "llo". Below 1
    // the first part is empty and the second is everything; at or past the end it is the other way
    // round.
    if (out == 0) {
      if (pos < 1) return {};
      return pos >= len ? text : text.substr(0, static_cast<size_t>(pos));
    }
    const int64_t start = pos < 0 ? 0 : pos;
    return start >= len ? std::string() : text.substr(static_cast<size_t>(start));
  }
  std::string GetTypeName() override { return "String Split"; }
  std::string GetHelpText() override { return "Splits a string in two at a particular position"; }
};

class CInstStringReplace : public EveryTrigger<1> {
 public:
  using EveryTrigger::EveryTrigger;
  // Overwrites in place, so the result has the length of the input: "hello" at 1 with "XY" gives
  // "hXYlo". A position outside the text returns it unchanged.
  std::string R2L_GetString(int id, int, void*) override {
    const std::string text = PullString(this, 0, id);
    const int32_t pos = PullInt(this, 1, id);
    const std::string r = PullString(this, 2, id);
    const int64_t len = static_cast<int64_t>(text.size());
    if (pos < 0 || pos >= len) return text;
    std::string out = text.substr(0, static_cast<size_t>(pos)) + r;
    // How many bytes of the original remain after the replaced stretch. In "hello" at 1 with "XY"
    // that is 5 - 2 - 1 = 2, the final "lo".
    const int64_t tail = len - static_cast<int64_t>(r.size()) - pos;
    if (tail >= 1) out += text.substr(static_cast<size_t>(len - tail));
    // A replacement that runs over the end is cut off: "hello" at 4 with "XY" becomes "hellXY" and
    // is trimmed to "hellX".
    if (static_cast<int64_t>(out.size()) > len) out.resize(static_cast<size_t>(len));
    return out;
  }
  std::string GetTypeName() override { return "String Replace"; }
  std::string GetHelpText() override { return "Replaces part of a string with a new sub string"; }
};

class CInstStringToStringArray : public EveryTrigger<1> {
 public:
  using EveryTrigger::EveryTrigger;
  CStringArray* R2L_GetStringArray(int id, int) override {
    const std::string text = PullString(this, 0, id);
    m_array.clear();
    // One entry per byte; an empty text gives an empty array.
    for (char c : text) m_array.emplace_back(1, c);
    return &m_array;
  }
  std::string GetTypeName() override { return "String to String Array"; }
  std::string GetHelpText() override { return "Converts a string to an array of individual character strings"; }
  CStringArray m_array;
};

class CInstStringToAscii : public EveryTrigger<1> {
 public:
  using EveryTrigger::EveryTrigger;
  int32_t R2L_GetInt(int id, int) override {
    const std::string text = PullString(this, 0, id);
    // The cast keeps bytes above 127 positive where char is signed. An empty text gives 0, the
    // same as a text starting with a zero byte.
    return text.empty() ? 0 : static_cast<unsigned char>(text[0]);
  }
  std::string GetTypeName() override { return "String to ASCII"; }
  std::string GetHelpText() override { return "Returns the Ascii character code for the first character of the input string"; }
};

class CInstAsciiToString : public CInstPassOn {
 public:
  using CInstPassOn::CInstPassOn;
  std::string R2L_GetString(int id, int, void*) override {
    // Only the low eight bits count: 321 is 256 + 65 and gives "A". The result is one byte long
    // even for code 0.
    return std::string(1, static_cast<char>(static_cast<uint8_t>(PullInt(this, 0, id))));
  }
  std::string GetTypeName() override { return "ASCII to String"; }
  std::string GetHelpText() override { return "Returns the string character for the input Ascii character code"; }
};

class CInstStringToHex : public CInstPassOn {
 public:
  using CInstPassOn::CInstPassOn;
  std::string R2L_GetString(int id, int, void*) override {
    std::string out;
    // Two digits per byte, so "Az" gives "417A". Without the cast to unsigned char, a byte above
    // 127 would be sign-extended where char is signed and print as eight digits.
    for (char c : PullString(this, 0, id)) out += Hex2(static_cast<unsigned char>(c));
    return out;
  }
  std::string GetTypeName() override { return "String to Hex"; }
  std::string GetHelpText() override { return "Converts a string of characters to a string of hex"; }
};

class CInstHexToString : public CInstPassOn {
 public:
  using CInstPassOn::CInstPassOn;
  std::string R2L_GetString(int id, int, void*) override {
    const std::string hex = PullString(this, 0, id);
    std::string out;
    // Pairs are taken by position, so a separator between them would shift the ones that follow. A
    // single digit left at the end is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(ScanHexC(hex.substr(i, 2)) & 0xFF);
    return out;
  }
  std::string GetTypeName() override { return "Hex to String"; }
  std::string GetHelpText() override { return "Converts a string of hex to a string of characters"; }
};

class CInstHexToBinary : public CInstPassOn {
 public:
  using CInstPassOn::CInstPassOn;
  std::string R2L_GetString(int id, int, void*) override {
    const std::string hex = PullString(this, 0, id);
    std::string out;
    // Pairs up the digits as HexToString does and ignores an odd last one. "A5" gives "10100101".
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      // The pair's value as eight binary digits, most significant first ("%08d" of the bits).
      const unsigned v = static_cast<unsigned>(ScanHexC(hex.substr(i, 2))) & 0xFFu;
      for (int b = 7; b >= 0; --b) out += ((v >> b) & 1u) ? '1' : '0';
    }
    return out;
  }
  std::string GetTypeName() override { return "Hex to Binary"; }
  std::string GetHelpText() override { return "Converts a string of hex to a string of binary"; }
};

class CInstBinaryToHex : public CInstPassOn {
 public:
  using CInstPassOn::CInstPassOn;
  std::string R2L_GetString(int id, int, void*) override {
    const std::string bin = PullString(this, 0, id);
    std::string out;
    // Groups of eight are taken from the end, so a short group can only be the leading one, as in
    // a written number. "101011010" splits into "1" and "01011010" and gives "015A".
    for (int64_t end = static_cast<int64_t>(bin.size()); end > 0; end -= 8) {
      const int64_t start = end - 8 < 0 ? 0 : end - 8;
      unsigned sum = 0, weight = 1;
      // Runs from the group's last digit, worth 1, to its first, doubling the weight each time.
      for (int64_t i = end - 1; i >= start; --i, weight <<= 1) {
        const char c = bin[static_cast<size_t>(i)];
        // A character that is not a digit adds 0 but still takes up a place.
        sum += weight * static_cast<unsigned>(c >= '0' && c <= '9' ? c - '0' : 0);
      }
      // Put in front because the groups come from the end of the text.
      out = Hex2(sum) + out;
    }
    return out;
  }
  std::string GetTypeName() override { return "Binary to Hex"; }
  std::string GetHelpText() override { return "Converts a string of binary to a string of hex"; }
};

// Format String: the number at "Value" through a user format, checked so that nothing beyond
// the one number is read (see safeformat.h).
class CInstFormatString : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int id, int) override {
    {
      // Locked in a scope of its own: Recompute takes the same mutex, and std::mutex cannot be
      // locked again by the thread that holds it. Clearing the text is what makes Recompute format
      // anew.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_text.clear();
    }
    Recompute(id);
    // Sent with the mutex released, so a receiver can pull the text back through R2L_GetString,
    // which locks it.
    SendOn(this, 0, id);
  }
  std::string R2L_GetString(int id, int, void*) override {
    // Does nothing while a text is stored, so a pull between triggers returns the text already
    // made.
    Recompute(id);
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
  }
  std::string GetTypeName() override { return "Format String"; }
  std::string GetHelpText() override {
    return "Formats integer and float data into a string based on a supplied format specification";
  }

  std::string m_text;

 private:
  void Recompute(int id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The empty text doubles as the mark for "not formatted yet". A format that yields nothing is
    // therefore tried again on every pull.
    if (!m_text.empty()) return;
    const std::string format = PullString(this, 1, id);
    // Without a link at the value input the text stays empty, even if the format is plain text.
    if (!HasLinks(this, 0)) return;
    m_text = SafeFormatNumber(format, PullFloat(this, 0, id));
  }
  std::mutex m_mutex;
};

// "Text": the area a text would cover when drawn within a maximum area.
class CInstMeasureText : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int id, int) override { PassOnTrigger(this, id, m_lastChangeId); }
  float* R2L_GetArea(int id, int) override {
    // Measures once per change id; further pulls with the same id return the stored area.
    if (id != m_areaChangeId) {
      // Stored before measuring, so a pull with the same id that comes back here through the
      // inputs gets the stored area instead of starting over.
      m_areaChangeId = id;
      Measure(id);
    }
    return m_area;
  }
  std::string GetTypeName() override { return "Text"; }
  std::string GetHelpText() override {
    return "Measures the area that text would cover when drawn. You specify a maximum bounding area, typeface and "
           "formatting and the component works out the area that would be occupied by the text";
  }

  // Left, top, width and height, in the order Measure copies them from the box. Callers receive a
  // pointer to this array, so the next measurement changes what they see.
  float m_area[4] = {0, 0, 0, 0};
  int32_t m_areaChangeId = -1;

 private:
  void Measure(int id) {
    CSynth* s = GetSynth();
    // Leaves before the area is cleared, so without a view the previous area stays.
    if (!s || !s->m_pView) return;
    // Cleared before the inputs are read: an empty text or a missing maximum area gives four
    // zeros.
    m_area[0] = m_area[1] = m_area[2] = m_area[3] = 0;
    const std::string text = PullString(this, 0, id);
    CInstInput* maxIn = Input(1);
    float* maxArea = maxIn ? maxIn->GetArea(id) : nullptr;
    if (!maxArea || text.empty()) return;
    // Nothing is drawn; the one-pixel bitmap only provides the Graphics object that measuring
    // needs.
    qv::Bitmap surface(1, 1);
    qv::Graphics g(&surface);
    CInstInput* fontIn = Input(2);
    CInstInput* sfIn = Input(3);
    qv::Font* font = fontIn ? fontIn->GetFont(id, 1.0f) : nullptr;
    qv::StringFormat* sf = sfIn ? sfIn->GetStringFormat(id) : nullptr;
    // Declared outside the branch because font points to it until MeasureString has run; the same
    // goes for centred and sf below.
    std::unique_ptr<qv::Font> ownFont;
    // Without a font from input 2 the text is measured in a fallback of size 1 pixel.
    if (!font) {
      ownFont = std::make_unique<qv::Font>("Arial Black", 1.0f, qv::FontStyleRegular, qv::UnitPixel);
      font = ownFont.get();
    }
    qv::StringFormat centred;
    // With no format from input 3 the text is centred both ways, which affects the position of the
    // box within the maximum area.
    if (!sf) {
      centred.SetAlignment(qv::StringAlignmentCenter);
      centred.SetLineAlignment(qv::StringAlignmentCenter);
      sf = &centred;
    }
    qv::RectF box;
    g.MeasureString(text, font, qv::RectF(maxArea[0], maxArea[1], maxArea[2], maxArea[3]), sf, &box);
    m_area[0] = box.X;
    m_area[1] = box.Y;
    m_area[2] = box.Width;
    m_area[3] = box.Height;
  }
};

QV_REGISTER_COMPONENT(CInstStringSubStr, 433);
QV_REGISTER_COMPONENT(CInstStringLength, 434);
QV_REGISTER_COMPONENT(CInstStringFind, 435);
QV_REGISTER_COMPONENT(CInstStringSplit, 436);
QV_REGISTER_COMPONENT(CInstStringReplace, 437);
QV_REGISTER_COMPONENT(CInstStringToStringArray, 438);
QV_REGISTER_COMPONENT(CInstStringToAscii, 432);
QV_REGISTER_COMPONENT(CInstAsciiToString, 431);
QV_REGISTER_COMPONENT(CInstStringToHex, 592);
QV_REGISTER_COMPONENT(CInstHexToString, 593);
QV_REGISTER_COMPONENT(CInstHexToBinary, 1001);
QV_REGISTER_COMPONENT(CInstBinaryToHex, 1000);
QV_REGISTER_COMPONENT(CInstFormatString, 407);
QV_REGISTER_COMPONENT(CInstMeasureText, 1015);
