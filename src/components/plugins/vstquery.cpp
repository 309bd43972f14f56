// VST CanDo (141), VST Parameter (142) and VST Parameter Change (143): questions to a VST
// host component through the first link of input 0, and parameter changes pushed along
// links.
#include <string>

#include "core/factory.h"
#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"

// Keeps the last answer in m_answer, so reading the boolean output does not ask the plug-in again;
// only Init and a trigger do.
class CInstVstCanDo : public CInst {
 public:
  CInstVstCanDo(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInst(c, p, s, x, y) { AddToSynthList(); }
  std::string GetTypeName() override { return "VST CanDo"; }
  std::string GetHelpText() override { return "Allows you to investigate the capabilities of a VST plugin"; }
  // Without input 1 the question is an empty string, and without input 0 the answer is false.
  bool Query(int changeId) {
    const std::string text = Input(1) ? Input(1)->GetString(changeId) : std::string();
    return Input(0) ? Input(0)->GetVstCanDo(text, 0) : false;
  }
  // Sends even when the answer is false, unlike the trigger path, which sends only when the answer
  // differs from the stored one. The send goes out under a second id, not the one the query used.
  void Init() override {
    const int id = NewChangeId();
    m_answer = Query(id);
    if (GetOutputCount() > 1) Output(1)->Send(NewChangeId());
  }
  void L2R_TriggerId(int changeId, int) override {
    const bool a = Query(changeId);
    if (a == m_answer) return;
    m_answer = a;
    if (GetOutputCount() > 1) Output(1)->Send(changeId);
  }
  bool R2L_GetBoolean(int, int) override { return m_answer; }

  bool m_answer = false;
};

class CInstVstParameter : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "VST Parameter"; }
  std::string GetHelpText() override {
    return "Allows you to get information about a particular parameter used by a VST";
  }
  void L2R_TriggerId(int changeId, int in) override {
    if (in != 1) return;
    const int index = Input(1) ? Input(1)->GetInt(changeId) : 0;
    // When nothing is linked or the lookup gives null, m_info keeps the values of the previous
    // query, and the outputs are still sent below.
    if (CVstParameterInfo* r = Input(0) ? Input(0)->GetVstParameterText(index, 0) : nullptr) {
      m_info.value = r->value;
      m_info.display = r->display;
      m_info.label = r->label;
      m_info.name = r->name;
    }
    for (int i = 0; i < 4 && i < GetOutputCount(); ++i) Output(i)->Send(changeId);
  }
  // A pushed change counts only for the index that input 1 names now. With input 1 at 3, a change
  // of parameter 5 is dropped, while one of parameter 3 replaces the value and sends output 0
  // alone.
  void L2R_SetVstParameter(int changeId, int index, float value, int) override {
    const int current = Input(1) ? Input(1)->GetInt(changeId) : 0;
    if (index != current) return;
    m_info.value = value;
    if (GetOutputCount() > 0) Output(0)->Send(changeId);
  }
  float R2L_GetFloat(int, int out) override { return out == 0 ? m_info.value : 0.0f; }
  std::string R2L_GetString(int, int out, void*) override {
    switch (out) {
      case 1: return m_info.name;
      case 2: return m_info.display;
      case 3: return m_info.label;
      default: return {};
    }
  }

  CVstParameterInfo m_info;
};

class CInstVstParameterChange : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "VST Parameter Change"; }
  std::string GetHelpText() override {
    return "Shows the index of the parameter that was just changed when interacting with a VST plugin";
  }
  // A run of changes to one parameter sends once: from the starting 0, indexes 3, 3, 5 send for
  // the first 3 and for the 5. The value itself is ignored.
  void L2R_SetVstParameter(int changeId, int index, float, int) override {
    if (index == m_last) return;
    m_last = index;
    if (GetOutputCount() > 0) Output(0)->Send(changeId);
  }
  int32_t R2L_GetInt(int, int) override { return m_last; }

  int32_t m_last = 0;
};


QV_REGISTER_COMPONENT(CInstVstCanDo, 141);
QV_REGISTER_COMPONENT(CInstVstParameter, 142);
QV_REGISTER_COMPONENT(CInstVstParameterChange, 143);
