// Dezipper (534): a Glide whose length is given in milliseconds and follows the sample rate.
// The component holds an inner module with a Glide and an Int edit box that feeds the Glide's
// length; the de-zipper's own signal connectors are pseudo connectors of the inner Glide, so
// links drawn to the de-zipper carry the Glide's stream.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "catalogue/conntype.h"
#include "core/dynbase.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "modules/primmodule.h"
#include "modules/propbinding.h"

namespace {

// The Glide and the Int edit box feeding its length, built in code.
void FillInnerModule(CInstCustom* m, CSynth* synth) {
  CInst* glide = m->CreateChildByType(synth, m, 533, 10, 2);
  CInst* edit = m->CreateChildByType(synth, m, 29, 2, 4);
  if (glide) m->Contents().AddComponent(glide);
  if (edit) m->Contents().AddComponent(edit);
  if (glide && edit) m->AddLink(edit, glide, 0, 1);
}

// Writes the length in samples for a duration into the module's first Int edit box.
void SendLength(CInstCustom* inner, CSynth* synth, float durationMs) {
  if (!inner || !synth) return;
  const float sr = synth->GetSampleRate();
  // 0 and NaN take the default of 40 ms.
  const float d = (durationMs == 0.0f || std::isnan(durationMs)) ? 40.0f : durationMs;
  // The count of 128-sample steps, clamped (in double) so that the length in samples is an
  // int: the longest (or most negative) duration glides the longest an int counts.
  const double b = std::trunc(double(d * sr / 128000.0f));
  const double steps = std::isnan(b) ? 0.0 : std::clamp(b, double(INT32_MIN / 128), double(INT32_MAX / 128));
  auto* edit = dynamic_cast<CInstEditBase*>(inner->FindChildByType(29));
  if (!edit) return;
  char text[32];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(steps) * 128);
  // A length that did not change is not sent again (the construction, Init and Start of a
  // load each work it out): the Glide is told once.
  if (edit->m_text == text) return;
  edit->m_text = text;
  edit->SendValue();
}

}  // namespace

class CInstDezip : public CInstDynBase2 {
 public:
  CInstDezip(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2(c, p, s, x, y) {
    if (!c) return;
    m_inner.reset(CreateModuleFromResource(197, c));
    if (m_inner && !m_inner->FindChildByType(533)) FillInnerModule(m_inner.get(), c);
    CInst* glide = m_inner ? m_inner->FindChildByType(533) : nullptr;
    if (glide && Input(0) && Output(0) && glide->Input(0) && glide->Output(0)) {
      auto* in = new CInstPsuedoInput(glide, this, Input(0)->m_xOffset, Input(0)->m_yOffset, Input(0)->GetType());
      auto* out = new CInstPsuedoOutput(glide, this, Output(0)->m_xOffset, Output(0)->m_yOffset, Output(0)->GetType());
      in->SetIndex(0);
      out->SetIndex(0);
      delete m_inputs[0];
      delete m_outputs[0];
      delete glide->m_inputs[0];
      delete glide->m_outputs[0];
      m_inputs[0] = glide->m_inputs[0] = in;
      m_outputs[0] = glide->m_outputs[0] = out;
      m_glide = glide;
    }
    c->AddSampleRateListener(this);
    OnSampleRateChanged();
    AddToModuleList();
    // After a load its links exist only at Init: the length is computed again there.
    AddToSynthList();
  }
  ~CInstDezip() override {
    // The shared connectors go once, with the inner Glide.
    if (m_glide) {
      m_inputs.erase(m_inputs.begin());
      m_outputs.erase(m_outputs.begin());
    }
    m_inner.reset();
    if (CSynth* s = GetSynth()) s->RemoveSampleRateListener(this);
    RemoveFromModuleList();
  }
  std::string GetTypeName() override { return "Dezipper"; }
  std::string GetHelpText() override {
    return "Removes zipper noise by smoothing transitions between float values.\nYou can set the transition time in "
           "millisecs or leave blank for default or 40ms";
  }
  void OnSampleRateChanged() override {
    CSynth* s = GetSynth();
    if (!s || !m_inner) return;
    SendLength(m_inner.get(), s, Input(1) ? Input(1)->GetFloat(NewChangeId()) : 0.0f);
  }
  void L2R_TriggerId(int, int in) override {
    if (in == 1) OnSampleRateChanged();
  }
  // After a load (and a paste): what Start sets up, now that the links exist.
  void Init() override {
    CInstDynBase2::Init();
    Start();
  }
  void Start() override {
    if (CSynth* s = GetSynth()) {
      s->RemoveSampleRateListener(this);
      s->AddSampleRateListener(this);
    }
    OnSampleRateChanged();
  }
  void Stop() override {
    if (CSynth* s = GetSynth()) s->RemoveSampleRateListener(this);
  }
  void Detach() override {
    CInstDynBase2::Detach();
    Stop();
  }
  void Reattach() override {
    CInstDynBase2::Reattach();
    Start();
  }
  CInstCustom* Inner() const { return m_inner.get(); }
  CInst* Glide() const { return m_glide; }

 private:
  std::unique_ptr<CInstCustom> m_inner;
  CInst* m_glide = nullptr;
};

QV_REGISTER_COMPONENT(CInstDezip, 534);

// De-zipper (535): a built-in module (a primitive: saved, loaded and duplicated as a plain
// component) whose inside is built in code when the program holds no blob for it: a Glide
// whose signal connectors are the de-zipper's own, and the Int box feeding its length.
class CInstDezip2 : public CInstCustomPrimitive {
 public:
  CInstDezip2(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstCustomPrimitive(c, p, s, x, y, kModuleDezipper) {
    if (!FindChildByType(533)) Build(c);
    if (c) {
      c->AddSampleRateListener(this);
      OnSampleRateChanged();
    }
    AddToSynthList();
    AddToModuleList();
  }
  ~CInstDezip2() override {
    // The shared connectors go once, with the inner Glide.
    if (m_shared) {
      m_inputs.erase(m_inputs.begin());
      m_outputs.erase(m_outputs.begin());
    }
    if (CSynth* s = GetSynth()) s->RemoveSampleRateListener(this);
    RemoveFromModuleList();
  }
  std::string GetTypeName() override { return "De-zipper"; }
  std::string GetHelpText() override {
    return "Removes zipper noise by smoothing transitions between float values.\nYou can set the transition time in "
           "millisecs or leave blank for default or 40ms";
  }
  void OnSampleRateChanged() override {
    CSynth* s = GetSynth();
    if (!s) return;
    SendLength(this, s, Input(1) ? Input(1)->GetFloat(NewChangeId()) : 0.0f);
  }
  void L2R_TriggerId(int changeId, int in) override {
    if (in == 1) OnSampleRateChanged();
    else CInstCustomPrimitive::L2R_TriggerId(changeId, in);
  }
  void Init() override {
    CInstCustomPrimitive::Init();
    OnSampleRateChanged();
  }
  void Start() override {
    CInstCustomPrimitive::Start();
    if (CSynth* s = GetSynth()) {
      s->RemoveSampleRateListener(this);
      s->AddSampleRateListener(this);
      OnSampleRateChanged();
    }
  }
  void Stop() override {
    if (CSynth* s = GetSynth()) s->RemoveSampleRateListener(this);
    CInstCustomPrimitive::Stop();
  }

 private:
  // The Glide and the Int box inside; the Glide's signal connectors become this component's.
  void Build(CSynth* c) {
    FillInnerModule(this, c);
    CInst* glide = FindChildByType(533);
    if (!glide || !Input(0) || !Output(0) || !glide->Input(0) || !glide->Output(0)) return;
    auto* in = new CInstPsuedoInput(glide, this, Input(0)->m_xOffset, Input(0)->m_yOffset, Input(0)->GetType());
    auto* out = new CInstPsuedoOutput(glide, this, Output(0)->m_xOffset, Output(0)->m_yOffset, Output(0)->GetType());
    in->SetIndex(0);
    out->SetIndex(0);
    delete m_inputs[0];
    delete m_outputs[0];
    delete glide->m_inputs[0];
    delete glide->m_outputs[0];
    m_inputs[0] = glide->m_inputs[0] = in;
    m_outputs[0] = glide->m_outputs[0] = out;
    m_shared = true;
  }
  bool m_shared = false;
};

QV_REGISTER_COMPONENT(CInstDezip2, 535);
