// Filter Layer (488): tags every voice event on a Voices link with the key/velocity layer
// its note and velocity fall into (the tag array's value, else the layer index; -1 when no
// layer matches), for a Voices To Poly component downstream.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/factory.h"
#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"

static float FloatOf(QvWord bits) {
  const uint32_t u = static_cast<uint32_t>(bits);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

class CInstVoiceFilterLayer : public CInst {
 public:
  CInstVoiceFilterLayer(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInst(c, p, s, x, y) {
    AddToSynthList();
  }
  std::string GetTypeName() override { return "Filter Layer"; }
  std::string GetHelpText() override {
    return "Filters out voices that match one of the specified key/velocity layers and tags them with a user defined "
           "tag or the layer index. This tag is then available from the Voices To Poly component for use in a poly "
           "section";
  }
  void L2R_TriggerId(int changeId, int in) override {
    if (in <= 0) return;
    CIntArray* a = Input(in) ? Input(in)->GetIntArray(changeId) : nullptr;
    std::vector<int32_t> v = a ? *a : std::vector<int32_t>();
    switch (in) {
      case 1: m_loKey = v; break;
      case 2: m_hiKey = v; break;
      case 3: m_loVel = v; break;
      case 4: m_hiVel = v; break;
      default: m_tags = v; return;
    }
    m_layers = int32_t(std::max({m_loKey.size(), m_hiKey.size(), m_loVel.size(), m_hiVel.size()}));
  }
  void Init() override {
    const int id = NewChangeId();
    for (int in = 1; in <= 5; ++in) L2R_TriggerId(id, in);
  }
  int32_t Tag(float n, float v) const {
    auto ok = [](const std::vector<int32_t>& a, int i, bool low, float x) {
      if (int(a.size()) <= i) return true;
      return low ? float(a[size_t(i)]) <= x : x <= float(a[size_t(i)]);
    };
    for (int i = 0; i < m_layers; ++i)
      if (ok(m_loKey, i, true, n) && ok(m_hiKey, i, false, n) && ok(m_loVel, i, true, v) && ok(m_hiVel, i, false, v))
        return int(m_tags.size()) > i ? m_tags[size_t(i)] : i;
    return -1;
  }
  int32_t TagOf(QvWord note, QvWord velocity) const { return Tag(float(note & 0xFF), float(velocity & 0xFF)); }
  void L2R_VoiceNew(QvWord id, QvWord voice, QvWord note, QvWord vel, QvWord, QvWord owner, int in) override {
    if (in == 0 && Output(0)) Output(0)->VoiceNew(id, voice, note, vel, TagOf(note, vel), owner);
  }
  void L2R_VoiceAttack(QvWord id, QvWord voice, QvWord note, QvWord vel, QvWord, int in) override {
    if (in == 0 && Output(0)) Output(0)->VoiceAttack(id, voice, note, vel, TagOf(note, vel));
  }
  void L2R_VoiceUpdate(QvWord id, QvWord voice, QvWord note, QvWord vel, QvWord, int in) override {
    if (in == 0 && Output(0)) Output(0)->VoiceUpdate(id, voice, note, vel, TagOf(note, vel));
  }
  void L2R_VoiceRelease(QvWord id, QvWord voice, QvWord note, QvWord vel, QvWord, int in) override {
    if (in == 0 && Output(0)) Output(0)->VoiceRelease(id, voice, note, vel, TagOf(note, vel));
  }
  void VoiceHookA(QvWord id, QvWord voice, QvWord note, QvWord b, QvWord, QvWord vel, QvWord src, int in) override {
    if (in == 0 && Output(0)) Output(0)->VoiceHookA(id, voice, note, b, Tag(FloatOf(note), float(vel & 0xFF)), vel, src);
  }
  void VoiceHookB(QvWord id, QvWord voice, int in) override {
    if (in == 0 && Output(0)) Output(0)->VoiceHookB(id, voice);
  }

  std::vector<int32_t> m_loKey, m_hiKey, m_loVel, m_hiVel, m_tags;
  int32_t m_layers = 0;
};


QV_REGISTER_COMPONENT(CInstVoiceFilterLayer, 488);
