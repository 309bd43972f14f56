// "HSV to Colour" and "Colour To HSV".
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/factory.h"
#include "components/values/valuecommon.h"
#include "core/textsplit.h"

using namespace values;

// Converts between packed colours and hue, saturation and value, with one component for either
// direction. Hue is in degrees up to 360, saturation and value are on a 0 to 255 scale. Triggers
// pass straight to the outputs, and the conversion runs when an output is pulled, from the inputs
// as they stand then.
class CInstHSVToColour : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int id, int) override { SendOn(this, 0, id); }
  uint32_t* R2L_GetColor(int id, int) override {
    int32_t H = 0, S = 0, V = 0;
    bool fromText = false;
    const std::string text = PullString(this, 0, id);
    if (!text.empty()) {
      std::vector<std::string> parts;
      SplitStringToArray(text, parts, ",", true, true);
      // Text on input 0 wins when it splits into exactly three parts, such as "120,255,255";
      // otherwise the three integer inputs are read.
      if (parts.size() == 3) {
        H = AtoiC(parts[0]);
        S = AtoiC(parts[1]);
        V = AtoiC(parts[2]);
        fromText = true;
      }
    }
    if (!fromText) {
      H = PullInt(this, 1, id);
      S = PullInt(this, 2, id);
      V = PullInt(this, 3, id);
    }
    const float s = static_cast<float>(S) / 255.0f, v = static_cast<float>(V) / 255.0f;
    float h = static_cast<float>(H);
    // Raised by 360 while below 0, lowered by 360 while above 360 (whole turns at once).
    if (h < 0.0f) h = static_cast<float>(h - 360.0 * std::floor(static_cast<double>(h) / 360.0));
    // Hue 750 gives ceil(1.08) = 2 turns and ends at 30; 720 ends at 360, which the last branch
    // below draws as the same red as 0.
    if (h > 360.0f) h = static_cast<float>(h - 360.0 * std::ceil(static_cast<double>(h) / 360.0 - 1.0));
    float r, g, b;
    // The slopes run past 1 and are cut in channel: hue 90 gives r 0.5 and g 1.5, so g becomes 1.
    if (h < 120.0f) {
      r = (120.0f - h) / 60.0f, g = h / 60.0f, b = 0.0f;
    } else if (h < 240.0f) {
      r = 0.0f, g = (240.0f - h) / 60.0f, b = (h - 120.0f) / 60.0f;
    } else {
      r = (h - 240.0f) / 60.0f, g = 0.0f, b = (360.0f - h) / 60.0f;
    }
    // Saturation blends towards white: at S 0 each channel is 1 before V scales it, which gives
    // grey. The mask keeps a channel inside its own byte.
    auto channel = [&](float c) {
      if (c > 1.0f) c = 1.0f;
      return static_cast<uint32_t>(FloatToInt32((c * s + 1.0f - s) * v * 255.0f)) & 0xFFu;
    };
    m_colour = 0xFF000000u + (channel(r) << 16) + (channel(g) << 8) + channel(b);
    // The caller gets a pointer into this object, and the next pull overwrites the colour.
    return &m_colour;
  }
  std::string GetTypeName() override { return "HSV to Colour"; }
  std::string GetHelpText() override { return "Specifies a colour by providing Hue, Saturation, and Value components"; }
  uint32_t m_colour = 0xFF000000u;
};

class CInstColourToHSV : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int id, int) override {
    for (int o = 0; o < 4; ++o) SendOn(this, o, id);
  }
  int32_t R2L_GetInt(int id, int out) override {
    int32_t hsv[3];
    if (out < 1 || out > 3 || !Compute(id, hsv)) return 0;
    return hsv[out - 1];
  }
  std::string R2L_GetString(int id, int out, void*) override {
    int32_t hsv[3];
    if (out != 0 || !Compute(id, hsv)) return {};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d,%d,%d", hsv[0], hsv[1], hsv[2]);
    return buf;
  }
  std::string GetTypeName() override { return "Colour To HSV"; }
  std::string GetHelpText() override { return "Splits a colour into Hue, Saturation and Value components"; }

 private:
  // Fills hsv from the colour's low 24 bits, ignoring alpha. On false hsv is left unset, so
  // callers must test the result first.
  bool Compute(int id, int32_t* hsv) {
    CInstInput* in = Input(0);
    uint32_t* c = in ? in->GetColour(id) : nullptr;
    if (!c) return false;
    const float r = static_cast<float>((*c >> 16) & 0xFF) / 255.0f;
    const float g = static_cast<float>((*c >> 8) & 0xFF) / 255.0f;
    const float b = static_cast<float>(*c & 0xFF) / 255.0f;
    const float mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b)), d = mx - mn;
    float h = 0.0f;
    if (d != 0.0f) {
      // The second test in these lines breaks ties, so exactly one applies: yellow (r = g) takes
      // the g line, -1 + 2 = 1, hence 60 degrees.
      if (r == mx && g != mx) h += (g - b) / d;
      if (g == mx && b != mx) h += (b - r) / d + 2.0f;
      if (b == mx && r != mx) h += (r - g) / d + 4.0f;
      h *= 60.0f;
      while (h < 0.0f) h += 360.0f;
      while (h > 360.0f) h -= 360.0f;
    }
    // Black has mx 0, which would divide by zero, so its saturation is set to 0.
    const float s = (mx == 0.0f ? 0.0f : d / mx) * 255.0f, v = mx * 255.0f;
    hsv[0] = FloatToInt32(h + 0.5f);
    hsv[1] = FloatToInt32(s + 0.5f);
    hsv[2] = FloatToInt32(v + 0.5f);
    return true;
  }
};

QV_REGISTER_COMPONENT(CInstHSVToColour, 1003);
QV_REGISTER_COMPONENT(CInstColourToHSV, 1002);
