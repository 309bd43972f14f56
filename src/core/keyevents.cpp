#include "core/keyevents.h"

#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"

QV_REGISTER_COMPONENT(CInstKeyDown, 210);
QV_REGISTER_COMPONENT(CInstKeyUp, 211);

CInstKeyEvent::CInstKeyEvent(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(context, parent, symbol, x, y) {
  AddToSynthList();  // initialised (enable input read) after a load
}

CInstKeyEvent::~CInstKeyEvent() {
  // A component made during a load and destroyed before the load ends leaves no stale entry.
  if (CSynth* engine = GetSynth()) engine->RemovePostLoadInst(this);
}

void CInstKeyEvent::ReadEnable() {
  CSynth* engine = GetSynth();
  if (!engine) return;
  CInstInput* in = Input(0);
  m_enabled = in ? in->GetBoolean(NewChangeId()) : false;
  if (m_enabled)
    Register(engine);
  else
    Unregister(engine);
}

void CInstKeyEvent::Init() { ReadEnable(); }

void CInstKeyEvent::L2R_TriggerId(int changeId, int in) { ReadEnable(); }

int32_t CInstKeyEvent::R2L_GetInt(int changeId, int out) {
  switch (out) {
    case 0: return m_key;
    case 1: return m_repeatCount;
    case 2: return m_keyFlags;
    default: return 0;
  }
}

void CInstKeyEvent::OnKey(int key, int repeatCount, int flags) {
  m_key = key;
  m_repeatCount = repeatCount;
  m_keyFlags = flags;
  if (!GetSynth()) return;
  int id = NewChangeId();
  for (int i = 0; i < 3; ++i)
    if (CInstOutput* o = Output(i)) o->Send(id);
}

// The destructors run while the object is still of the derived class, so each leaves its
// own list (the base cannot call the pure operations from its destructor).
CInstKeyDown::~CInstKeyDown() {
  if (CSynth* engine = GetSynth()) engine->RemoveKeyDownInst(this);
}
void CInstKeyDown::Register(CSynth* engine) { engine->AddKeyDownInst(this); }
void CInstKeyDown::Unregister(CSynth* engine) { engine->RemoveKeyDownInst(this); }

CInstKeyUp::~CInstKeyUp() {
  if (CSynth* engine = GetSynth()) engine->RemoveKeyUpInst(this);
}
void CInstKeyUp::Register(CSynth* engine) { engine->AddKeyUpInst(this); }
void CInstKeyUp::Unregister(CSynth* engine) { engine->RemoveKeyUpInst(this); }
