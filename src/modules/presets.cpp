/*
 * Keeps numbered programs for a synth's parameters and moves them between the schematic, the host
 * and the archive. The manager holds the current index and the names, and pushes count, selection,
 * lock and save commands out through output 0. Each parameter has a store with a value per program
 * and a separate working value, which is what it plays; selecting a program copies store to
 * working value, saving copies it back. Edits travel the other way, through PresetChange on a
 * parameter's input 0 to the manager, which tells the host. The in-parent components carry both
 * directions across module borders where no links are drawn. Host indexes mean something only
 * after BuildParameterList has handed them out.
 */
#include "modules/presets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "catalogue/conntype.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "core/textsplit.h"
#include "modules/reentry.h"
#include "platform/archive.h"
#include "platform/runmode.h"

QV_REGISTER_COMPONENT(CInstPresetManager, 190);
QV_REGISTER_COMPONENT(CInstPreset, 189);
QV_REGISTER_COMPONENT(CInstPresetString, 536);

namespace {

constexpr size_t kProgramNameLimit = 24;

// Names shown to the user count from 1, so index 0 gives "Program 1".
std::string DefaultName(int i) {
  char b[32];
  std::snprintf(b, sizeof b, "Program %d", i + 1);
  return b;
}

// An input that is absent and one that has no link are treated alike, so callers fall back to
// their default in both cases.
bool Linked(CInst* c, int in) { return c->Input(in) && c->Input(in)->GetLinkCount() > 0; }

// Stored counts of programs: negative counts and counts the remaining bytes cannot hold
// are refused before anything is allocated.
int32_t ReadCount(qv::CArchive& ar, size_t minBytesEach, const char* what) {
  // The sign test comes first, because the cast would turn a negative count into a huge one. With
  // 4 bytes per item and 10 bytes remaining, a count of 2 passes and a count of 3, needing 12,
  // throws.
  int32_t n = 0;
  ar >> n;
  if (n < 0 || static_cast<uint64_t>(n) * minBytesEach > ar.Remaining())
    throw SchematicLoadError(std::string("Schematic Load: ") + what + " is damaged");
  return n;
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Preset Manager

CInstPresetManager::CInstPresetManager(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(synth, parent, symbol, x, y) {
  Register();
  AddToModuleList();
  AddToSynthList();
}

// While the synth is being destroyed its lists are left alone. Otherwise this undoes the
// constructor; after an earlier Detach, m_registered is already false and the synth's list is not
// touched a second time.
CInstPresetManager::~CInstPresetManager() {
  CSynth* s = GetSynth();
  if (s && s->m_destroying.load()) return;
  Unregister();
  RemoveFromModuleList();
}

std::string CInstPresetManager::GetHelpText() {
  return "Drop this into a module to enable preset handling. You can set the number of presets and give each one a "
         "name.\nUse this component to control a set of Preset Parameter components";
}

// Runs from the constructor and again from Start and Reattach, so m_registered keeps the synth
// from being given the same manager twice. The parent's pointer is overwritten on each call: with
// two managers in one module, the last to register is the one the parent knows.
void CInstPresetManager::Register() {
  if (CInstCustom* p = GetParent()) p->m_pPresetManager = this;
  if (CSynth* s = GetSynth(); s && !m_registered) {
    s->AddPresetManager(this);
    m_registered = true;
  }
  NotifyPartnerHost();
}

void CInstPresetManager::Unregister() {
  // Cleared only if it still points here, so removing one manager does not cut off another that
  // has since taken the place.
  if (CInstCustom* p = GetParent(); p && p->m_pPresetManager == this) p->m_pPresetManager = nullptr;
  if (CSynth* s = GetSynth(); s && m_registered) s->RemovePresetManager(this);
  m_registered = false;
  NotifyPartnerHost();
}

void CInstPresetManager::Start() { Register(); }
void CInstPresetManager::Stop() { Unregister(); }

void CInstPresetManager::Detach() {
  CInst::Detach();
  Stop();
  RemoveFromModuleList();
}

void CInstPresetManager::Reattach() {
  CInst::Reattach();
  Start();
  AddToModuleList();
}

// Does nothing unless partner mode is on, the synth is not being destroyed, and both the callback
// and its context have been set.
void CInstPresetManager::NotifyPartnerHost() {
  if (!RunningModeFlags::partnerHost) return;
  CSynth* s = GetSynth();
  if (s && !s->m_destroying.load() && s->m_partnerHostCallback && s->m_partnerHostContext)
    s->m_partnerHostCallback(s->m_partnerHostContext, 3, nullptr);
}

void CInstPresetManager::SendOut(int out, int id) {
  if (CInstOutput* o = Output(out)) o->Send(id);
}

void CInstPresetManager::StoreName(int index, const std::string& name) {
  // The names array grows to the index only inside the valid program range.
  if (index < 0 || index >= kMaxPrograms) return;
  // Slots skipped by the growth stay empty: storing index 5 into a list of two leaves 2 to 4
  // blank, and ProgramNameList shows those under their default names.
  if (static_cast<size_t>(index) >= m_names.size()) m_names.resize(static_cast<size_t>(index) + 1);
  m_names[static_cast<size_t>(index)] = name;
}

// Builds one line per program, up to the program count and not the number of stored names. Lines
// are separated by CR LF, with none after the last.
std::string CInstPresetManager::ProgramNameList() {
  std::string s;
  // A stored count beyond the valid range sizes nothing: the list is empty.
  if (m_programs > kMaxPrograms) return s;
  const int n = std::max(m_programs, 0);
  for (int i = 0; i < n; ++i) {
    std::string name = static_cast<size_t>(i) < m_names.size() ? m_names[static_cast<size_t>(i)] : std::string();
    if (name.empty()) name = DefaultName(i);
    if (i) s += "\r\n";
    s += name;
  }
  return s;
}

int32_t CInstPresetManager::R2L_GetInt(int, int out) { return out == 0 || out == 1 ? m_current : 0; }

std::string CInstPresetManager::R2L_GetString(int, int out, void*) {
  switch (out) {
    case 0: {
      if (m_programs < 1) return "PRESET no programs";
      char b[96];
      // With program 2 selected out of 8 this reads "PRESET prog=2/7 total=8": the second number
      // is the highest index, the third the count.
      std::snprintf(b, sizeof b, "PRESET prog=%d/%d total=%d", m_current, m_programs - 1, m_programs);
      return b;
    }
    case 2:
      return m_current >= 0 && static_cast<size_t>(m_current) < m_names.size() ? m_names[static_cast<size_t>(m_current)]
                                                                                 : std::string();
    case 3:
      return ProgramNameList();
    default:
      return {};
  }
}

// A parameter reports an edit here. The value is read back from the parameter by its index, and
// the float argument is not used. A negative index means the parameter has no place in the host's
// list, so the host is not told.
QvWord CInstPresetManager::R2L_PresetChange(float, void* param, int) {
  // A cast from void* is correct only for the exact type that went in, which is why senders
  // convert to CInstPresetBase* before passing themselves.
  auto* p = static_cast<CInstPresetBase*>(param);
  if (!p) return 0;
  int index = p->GetAutomationIndex();
  float v = p->GetAutomationValue(index);
  if (index >= 0)
    if (CSynth* s = GetSynth()) s->NotifyHostPresetChange(index, v);
  return 0;
}

// Brings whatever is linked to output 0 up to the present program count and lock state. The
// current program is not sent from here.
void CInstPresetManager::AdoptOutputType(int) {
  CInstOutput* o = Output(0);
  if (!o || o->GetLinkCount() == 0) return;
  o->SetNProgs(m_programs);
  o->SetLock(m_lock);
}

// Makes a program current and reloads the parameters, inside a BeginUpdate/EndUpdate pair on the
// synth. An index of -1 keeps the current program and just reloads it. Other values are stored
// unchecked, so callers must test the range first. Without notify the parameters still change, but
// outputs 4, 1, 2 and 5 stay silent.
void CInstPresetManager::SelectProgram(int index, bool notify, bool repaint) {
  CSynth::MidiDeliveryScope external;  // a preset change: redraws it causes are deferred
  CSynth* s = GetSynth();
  // The option bits switch things off, so they are passed on inverted: 1 and 2 go to BeginUpdate,
  // 4 to EndUpdate. A value of 5 gives false and true to the first and false to the second. No
  // link means 0, with everything on. They are read again before EndUpdate because the program
  // change may have altered them.
  auto opts = [&] { return Linked(this, 6) ? Input(6)->GetInt(NewChangeId()) : 0; };
  if (s) {
    int o = opts();
    s->BeginUpdate(notify, (o & 1) == 0, (o & 2) == 0);
  }
  if (index != -1) m_current = index;
  // Output 4 goes out before the parameters move, while they still hold the old program's values;
  // outputs 1, 2 and 5 follow once they have changed.
  if (notify) {
    int id = NewChangeId();
    // Recording the id before sending means that a message which comes back to one of this
    // manager's own inputs is dropped by L2R_TriggerId as already handled.
    m_lastId = id;
    SendOut(4, id);
  }
  // The force flag is 1, so parameters already at this index reload as well and lose edits that
  // were not saved.
  if (CInstOutput* o = Output(0)) o->SetCurrentProg(m_current, 1);
  if (notify) {
    int id = NewChangeId();
    m_lastId = id;
    SendOut(1, id);
    id = NewChangeId();
    m_lastId = id;
    SendOut(2, id);
    id = NewChangeId();
    m_lastId = id;
    // m_loading is cleared before output 5 is sent, so what that message sets off already sees 0,
    // and both happen under the engine lock.
    LockEngine();
    if (s) s->m_loading = 0;
    SendOut(5, id);
    UnlockEngine();
  }
  if (s) {
    int o = opts();
    s->EndUpdate(notify, repaint, (o & 4) == 0);
  }
}

void CInstPresetManager::L2R_TriggerId(int id, int in) {
  // The save input remembers its ids separately, so a single change that reaches both it and
  // another input is acted on twice, once for each. The other inputs share one id, and the first
  // of them to receive a change wins.
  int32_t& last = in == 4 ? m_lastSaveId : m_lastId;
  if (id == last) return;
  last = id;
  const bool lock = Linked(this, 3) && Input(3)->GetBoolean(NewChangeId());
  switch (in) {
    case 0: {
      if (!Linked(this, 0)) return;
      const int n = Input(0)->GetInt(NewChangeId());
      const int old = m_programs;
      // The count is stored before it is checked, so code that reads m_programs has to test the
      // range itself, as ProgramNameList and Refresh do.
      m_programs = n;
      if (n < 1 || n > kMaxPrograms || n == old) return;
      // Lowering the count leaves the surplus names in place. Going from 8 programs to 4 and then
      // to 6 brings names 4 and 5 back, while 6 and 7 are cut off here.
      if (n > old) m_names.resize(static_cast<size_t>(n));
      if (m_names.size() < static_cast<size_t>(n)) m_names.resize(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i)
        if (m_names[static_cast<size_t>(i)].empty()) m_names[static_cast<size_t>(i)] = DefaultName(i);
      const int before = m_current;
      // If program 7 is current and the count drops to 4, the selection moves to 3. The new count
      // is sent before the selection, so parameters have storage for the index by the time they
      // are asked to load it.
      int clamped = std::clamp(m_current, 0, n - 1);
      if (CInstOutput* o = Output(0)) o->SetNProgs(n);
      if (clamped != before) SelectProgram(clamped, true, true);
      m_current = clamped;
      SendOut(1, NewChangeId());
      SendOut(2, NewChangeId());
      SendOut(3, NewChangeId());
      NotifyPartnerHost();
      return;
    }
    case 1: {
      if (!Linked(this, 1)) return;
      const int v = Input(1)->GetInt(NewChangeId());
      // Out-of-range requests are ignored, not clamped, and selecting the current program again
      // does not reload it.
      if (v >= 0 && v < m_programs && v != m_current) SelectProgram(v, true, true);
      NotifyPartnerHost();
      return;
    }
    case 2: {
      if (!Linked(this, 2)) return;
      std::string text = Input(2)->GetString(NewChangeId());
      if (text.size() > kProgramNameLimit) text.resize(kProgramNameLimit);
      if (m_current < 0) return;
      // Compared before StoreName overwrites the old text; an unchanged name sends no messages.
      const bool changed =
          static_cast<size_t>(m_current) < m_names.size() && m_names[static_cast<size_t>(m_current)] != text;
      StoreName(m_current, text);
      if (changed) {
        SendOut(2, NewChangeId());
        SendOut(3, NewChangeId());
        NotifyPartnerHost();
      }
      return;
    }
    case 3: {
      // Acts on the step from locked to unlocked. While a parameter's m_lock is set, edits change
      // just its working value, so on release those values, and the name from input 2, are written
      // into the current program.
      if (!lock && m_lock) {
        if (CInstOutput* o = Output(0)) o->SaveCurrentProg();
        if (Linked(this, 2) && m_current >= 0) {
          StoreName(m_current, Input(2)->GetString(NewChangeId()));
          SendOut(2, NewChangeId());
          SendOut(3, NewChangeId());
        }
      }
      if (CInstOutput* o = Output(0)) o->SetLock(lock);
      m_lock = lock;
      return;
    }
    case 4: {
      // An explicit save does not depend on the lock: parameters write their working values to the
      // store either way.
      if (CInstOutput* o = Output(0)) o->SaveCurrentProg();
      if (Linked(this, 2) && m_current >= 0 && static_cast<size_t>(m_current) < m_names.size()) {
        std::string text = Input(2)->GetString(NewChangeId());
        if (text != m_names[static_cast<size_t>(m_current)]) {
          StoreName(m_current, text);
          SendOut(2, NewChangeId());
          SendOut(3, NewChangeId());
        }
      }
      return;
    }
    case 5: {
      if (!Linked(this, 5)) return;
      CStringArray items;
      SplitStringToArray(Input(5)->GetString(NewChangeId()), items, ",", true, true);
      // Items map to programs by position, the first to program 0. StoreName discards those beyond
      // kMaxPrograms, and names after the end of a short list keep their old text.
      for (size_t i = 0; i < items.size(); ++i) StoreName(static_cast<int>(i), items[i]);
      SendOut(2, NewChangeId());
      SendOut(3, NewChangeId());
      NotifyPartnerHost();
      return;
    }
    default:
      return;
  }
}

// Brings the manager and its parameters into line with the inputs, without sending on the
// manager's other outputs. The engine calls it through the hook set up further down.
void CInstPresetManager::Refresh(bool silent) {
  if (!GetSynth()) return;
  // Only a count of exactly 1 is replaced by the value on input 0, raised to at least 1; other
  // stored counts stand.
  if (m_programs == 1 && Input(0)) m_programs = std::max(Input(0)->GetInt(NewChangeId()), 1);
  if (m_programs < 1 || m_programs > kMaxPrograms) return;
  if (CInstOutput* o = Output(0)) o->SetNProgs(m_programs);
  m_current = Input(1) ? Input(1)->GetInt(NewChangeId()) : 0;
  if (m_current >= 0 && m_current < m_programs)
    if (CInstOutput* o = Output(0)) o->SetCurrentProg(m_current, silent ? 0 : 1);
}

// Rebuilds the lists that turn a flat index into a parameter, and hands each parameter its first
// index. Rerun it when parameters, their order, names or entry counts change, because the indexes
// stored in the parameters come from here. String parameters are set apart and get no index.
void CInstPresetManager::BuildParameterList() {
  m_stringParams.clear();
  m_presetList.clear();
  m_automationList.clear();
  CInstList found;
  if (CInstOutput* o = Output(0)) o->GetPresetInsts(&found);
  std::vector<CInstPresetBase*> work;
  for (CInst* c : found) {
    auto* p = dynamic_cast<CInstPresetBase*>(c);
    // The same parameter can be reached along more than one path; a second entry would shift the
    // indexes of those after it.
    if (!p || std::find(work.begin(), work.end(), p) != work.end() ||
        std::find(m_stringParams.begin(), m_stringParams.end(), p) != m_stringParams.end())
      continue;
    (p->IsStringPreset() ? m_stringParams : work).push_back(p);
  }
  const bool partner = RunningModeFlags::partnerHost != 0;
  std::vector<std::pair<CInstPresetBase*, std::string>> keyed;
  // Names are fetched once up front, since GetName can query the schematic and the sort compares
  // each item many times.
  for (CInstPresetBase* p : work) keyed.emplace_back(p, p->GetName(-1));
  // Sorts by m_order, then by name in byte order, so upper case comes before lower case. With a
  // partner host an order of -1 means last instead of first: orders -1, 2, 0 become 0, 2, -1 there
  // and -1, 0, 2 elsewhere. Full ties keep the order in which they were found.
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    int oa = a.first->m_order, ob = b.first->m_order;
    if (partner) {
      if (oa == -1 && ob != -1) return false;
      if (ob == -1 && oa != -1) return true;
    }
    if (oa != ob) return oa < ob;
    return std::strcmp(a.second.c_str(), b.second.c_str()) < 0;
  });
  // Indexes run over entries, not parameters: after a parameter with three entries at 0 to 2, the
  // next one starts at 3. The lists repeat the pointer once per entry, so list position and index
  // agree.
  int presetCounter = 0, autoCounter = 0;
  for (auto& [p, name] : keyed) {
    const int n = p->EntryCount();
    const bool automatable = p->IsAutomatable();
    // An automatable parameter takes a preset slot even when it is not stored in presets, so the
    // two numberings can differ only where a stored parameter is not automatable.
    if (p->IsStoredInPresets() || automatable) {
      p->m_presetIndex = presetCounter;
      for (int i = 0; i < n; ++i) m_presetList.push_back(p);
      presetCounter += n;
    }
    if (automatable) {
      p->m_automationIndex = autoCounter;
      for (int i = 0; i < n; ++i) m_automationList.push_back(p);
      autoCounter += n;
    }
  }
}

// Counts from a fresh walk and leaves the lists and indexes of BuildParameterList untouched. An
// array counts once per entry.
int CInstPresetManager::CountParameters() {
  CInstList found;
  if (CInstOutput* o = Output(0)) o->GetPresetInsts(&found);
  int n = 0;
  for (CInst* c : found) {
    auto* p = dynamic_cast<CInstPresetBase*>(c);
    if (!p || !p->IsAutomatable()) continue;
    if (p->IsPresetArray()) n += p->EntryCount();
    else if (p->IsPresetParameter()) n += 1;
  }
  return n;
}

void CInstPresetManager::LoadProperties(qv::CArchive& ar, int v) {
  int32_t k = ReadCount(ar, 1, "a preset manager's name count");
  m_names.clear();
  for (int32_t i = 0; i < k; ++i) {
    std::string name = ar.ReadString();
    // Names beyond the limit are still read, so that the archive stands at the right place for the
    // fields that follow.
    if (i < kMaxPrograms) m_names.push_back(std::move(name));
  }
  if (v > 23) {
    uint8_t l = 0;
    ar >> l;
    m_lock = l != 0;
  }
  // Older archives hold no count, and m_programs keeps the value it had.
  if (v > 63) ar >> m_programs;
}

void CInstPresetManager::SaveProperties(qv::CArchive& ar) {
  // Names beyond the program count are not saved: ten names with four programs write four. A
  // negative count writes none. The order of fields here must match LoadProperties.
  const int k = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(m_names.size()), std::max(m_programs, 0)));
  ar << int32_t(k);
  for (int i = 0; i < k; ++i) ar.WriteString(m_names[static_cast<size_t>(i)]);
  ar << uint8_t(m_lock ? 1 : 0) << m_programs;
}

// ------------------------------------------------------------------------------------------
// Preset Parameter

bool CInstPreset::IsStoredInPresets() { return Linked(this, 6) ? Input(6)->GetBoolean(NewChangeId()) : true; }
// Without a link the answer is yes. The input is read on each call, so the answer can change while
// the synth runs.
bool CInstPreset::IsAutomatable() { return Linked(this, 5) ? Input(5)->GetBoolean(NewChangeId()) : true; }
std::string CInstPreset::GetName(int) { return Input(2) ? Input(2)->GetString(NewChangeId()) : std::string(); }
std::string CInstPreset::GetDisplayValue(int) { return Input(3) ? Input(3)->GetString(NewChangeId()) : std::string(); }
std::string CInstPreset::GetDisplayUnits(int) { return Input(4) ? Input(4)->GetString(NewChangeId()) : std::string(); }

float CInstPreset::R2L_GetFloat(int, int) { return m_current >= 0 && m_current < m_programs ? m_value : 0.0f; }

// The store only grows. Going from 8 programs to 4 and back to 8 finds the old values of 4 to 7
// again; the default from input 7 fills just the slots that never existed.
void CInstPreset::L2R_SetNProgs(int n, int) {
  if (!IsStoredInPresets() || n < 0 || n > kMaxPrograms) return;
  const float def = Input(7) ? Input(7)->GetFloat(NewChangeId()) : 0.0f;
  if (m_values.size() < static_cast<size_t>(n)) m_values.resize(static_cast<size_t>(n), def);
  m_programs = n;
}

// Replaces the working value with the stored one, so an edit that was not saved is lost. Without
// force, asking for the current program does nothing and keeps that edit.
void CInstPreset::L2R_SetCurrentProg(int p, int, int force) {
  if (!IsStoredInPresets() || !InStorage(p) || (!force && p == m_current)) return;
  m_current = p;
  m_value = m_values[static_cast<size_t>(p)];
  CSynth* s = GetSynth();
  // The value has changed by now in any case; just the message is held back while the synth counts
  // a quiet update.
  if (s && s->m_quietUpdateCount == 0)
    if (CInstOutput* o = Output(0)) o->Send(NewChangeId());
}

// The lock is not tested, because this call is how edits made under the lock reach the store.
void CInstPreset::L2R_SaveCurrentProg(int) {
  if (IsStoredInPresets() && InStorage(m_current)) m_values[static_cast<size_t>(m_current)] = m_value;
}

void CInstPreset::L2R_TriggerId(int id, int in) {
  if (in == 1) {
    if (!IsNewChangeId(id, m_lastId) || m_current < 0 || m_current >= m_programs) return;
    // Output 1 is sent while m_value still holds the old value, output 2 once the new one is in
    // place; anything that relies on before and after needs this order.
    if (CInstOutput* o = Output(1)) o->Send(id);
    m_value = Input(1)->GetFloat(id);
    if (!m_lock && InStorage(m_current)) m_values[static_cast<size_t>(m_current)] = m_value;
    // A new edit arriving while output 0 is sending still updates the value and the store, but
    // does not send on output 0 again or report to the manager, which ends feedback loops.
    if (!m_busy) {
      m_busy = true;
      if (CInstOutput* o = Output(0)) o->Send(id);
      m_busy = false;
    }
    if (CInstOutput* o = Output(2)) o->Send(id);
    // m_busy is set during the report, so if the host answers by setting the same parameter,
    // SetAutomationValue returns at once.
    if (IsAutomatable() && !m_busy) {
      m_busy = true;
      Input(0)->PresetChange(m_value, static_cast<CInstPresetBase*>(this));
      m_busy = false;
    }
    return;
  }
  if (in == 8) {
    m_record = Linked(this, 8) && Input(8)->GetBoolean(NewChangeId());
    if (RunningModeFlags::partnerHost)
      if (CSynth* s = GetSynth(); s && s->m_partnerHostCallback && s->m_partnerHostContext)
        s->m_partnerHostCallback(s->m_partnerHostContext, 2, nullptr);
  }
}

// Takes a value from the host side. It is ignored during this parameter's own report, while
// recording, and when nothing would change. PresetChange is not called, so the host does not get
// its own value back.
void CInstPreset::SetAutomationValue(int, float v) {
  if (m_busy || m_record || v == m_value) return;
  CSynth::MidiDeliveryScope external;  // a controller push: redraws it causes are deferred
  m_busy = true;
  int id = NewChangeId();
  m_lastId = id;
  if (CInstOutput* o = Output(1)) o->Send(id);
  m_value = v;
  if (!m_lock && m_programs >= 1 && InStorage(m_current)) m_values[static_cast<size_t>(m_current)] = v;
  if (CInstOutput* o = Output(0)) o->Send(id);
  if (CInstOutput* o = Output(2)) o->Send(id);
  m_busy = false;
}

// Reloads the working value from the store and announces it as an edit, with outputs 1 and 2
// around the change. It suits code that has written to the store directly. Unlike
// L2R_SetCurrentProg, it sends even during a quiet update.
void CInstPreset::SendCurrentProgram() {
  if (m_busy) return;
  m_busy = true;
  int id = NewChangeId();
  m_lastId = id;
  if (CInstOutput* o = Output(1)) o->Send(id);
  if (InStorage(m_current)) m_value = m_values[static_cast<size_t>(m_current)];
  if (CInstOutput* o = Output(0)) o->Send(id);
  if (CInstOutput* o = Output(2)) o->Send(id);
  m_busy = false;
}

void CInstPreset::Init() {
  // Applies only to parameters loaded from archives below version 101, which do not carry the
  // record flag; it is taken from input 8 instead.
  if (m_readRecordOnInit) m_record = Linked(this, 8) && Input(8)->GetBoolean(NewChangeId());
}

void CInstPreset::LoadProperties(qv::CArchive& ar, int v) {
  const int32_t n = ReadCount(ar, 4, "a preset parameter's program count");
  // Values are read into a local vector first, so a read that throws leaves the old store whole.
  std::vector<float> values(static_cast<size_t>(n));
  for (float& f : values) ar >> f;
  m_values = std::move(values);
  m_programs = n;
  m_current = 0;
  if (v > 22) {
    uint8_t l = 0;
    ar >> l;
    m_lock = l != 0;
  }
  // From version 72 the working value is saved by itself, so an unsaved edit survives. Older
  // archives start from the value of program 0.
  if (v >= 72) ar >> m_value;
  else m_value = m_values.empty() ? 0.0f : m_values[0];
  if (v > 82) ar >> m_order;
  if (v >= 101) {
    uint8_t r = 0;
    ar >> r;
    m_record = r != 0;
    m_readRecordOnInit = false;
  } else {
    m_readRecordOnInit = true;
    AddToSynthList();
  }
}

// Writes exactly m_programs values, the count that LoadProperties reads first. Values kept above a
// lowered count are dropped, and a missing slot is written as 0.
void CInstPreset::SaveProperties(qv::CArchive& ar) {
  ar << int32_t(m_programs);
  for (int i = 0; i < m_programs; ++i) ar << (static_cast<size_t>(i) < m_values.size() ? m_values[static_cast<size_t>(i)] : 0.0f);
  ar << uint8_t(m_lock ? 1 : 0) << m_value << m_order << uint8_t(m_record ? 1 : 0);
}

// ------------------------------------------------------------------------------------------
// Preset String

std::string CInstPresetString::GetName(int) { return Input(2) ? Input(2)->GetString(NewChangeId()) : std::string(); }

std::string CInstPresetString::R2L_GetString(int, int, void*) {
  return m_current >= 0 && m_current < m_programs ? m_text : std::string();
}

// As with the float parameter, texts above a lowered count are kept and return when it rises;
// input 3 supplies the text for new slots.
void CInstPresetString::L2R_SetNProgs(int n, int) {
  if (n < 0 || n > kMaxPrograms) return;
  const std::string def = Input(3) ? Input(3)->GetString(NewChangeId()) : std::string();
  if (m_texts.size() < static_cast<size_t>(n)) m_texts.resize(static_cast<size_t>(n), def);
  m_programs = n;
}

void CInstPresetString::L2R_SetCurrentProg(int p, int, int force) {
  if (!InStorage(p) || (!force && p == m_current)) return;
  m_current = p;
  m_text = m_texts[static_cast<size_t>(p)];
  CSynth* s = GetSynth();
  if (s && s->m_quietUpdateCount == 0)
    if (CInstOutput* o = Output(0)) o->Send(NewChangeId());
}

void CInstPresetString::L2R_SaveCurrentProg(int) {
  if (InStorage(m_current)) m_texts[static_cast<size_t>(m_current)] = m_text;
}

// Follows the same order as the float parameter, output 1 before the change and 0 and 2 after, but
// makes no PresetChange report, so text edits do not reach the host. Repeats are stopped by the
// change id alone.
void CInstPresetString::L2R_TriggerId(int id, int in) {
  if (in != 1 || !IsNewChangeId(id, m_lastId) || m_current < 0 || m_current >= m_programs) return;
  if (CInstOutput* o = Output(1)) o->Send(id);
  m_text = Input(1)->GetString(id);
  if (!m_lock && m_programs >= 1 && InStorage(m_current)) m_texts[static_cast<size_t>(m_current)] = m_text;
  if (CInstOutput* o = Output(0)) o->Send(id);
  if (CInstOutput* o = Output(2)) o->Send(id);
}

// Reloads the text from the store and sends all three messages, without regard to quiet updates.
// Recording the id first stops a message that loops back to input 1 from counting as an edit.
void CInstPresetString::SendCurrentProgram() {
  int id = NewChangeId();
  m_lastId = id;
  if (CInstOutput* o = Output(1)) o->Send(id);
  if (InStorage(m_current)) m_text = m_texts[static_cast<size_t>(m_current)];
  if (CInstOutput* o = Output(0)) o->Send(id);
  if (CInstOutput* o = Output(2)) o->Send(id);
}

// The layout is the same for each version, so the version argument is not used. The texts replace
// the old ones only after all of them have been read.
void CInstPresetString::LoadProperties(qv::CArchive& ar, int) {
  const int32_t n = ReadCount(ar, 1, "a preset string's program count");
  CStringArray texts;
  texts.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) texts.push_back(ar.ReadString());
  m_texts = std::move(texts);
  m_programs = n;
  m_current = 0;
  uint8_t l = 0;
  ar >> l;
  m_lock = l != 0;
  m_text = ar.ReadString();
  ar >> m_order;
}

void CInstPresetString::SaveProperties(qv::CArchive& ar) {
  ar << int32_t(m_programs);
  for (int i = 0; i < m_programs; ++i)
    ar.WriteString(static_cast<size_t>(i) < m_texts.size() ? m_texts[static_cast<size_t>(i)] : std::string());
  ar << uint8_t(m_lock ? 1 : 0);
  ar.WriteString(m_text);
  ar << m_order;
}

// ------------------------------------------------------------------------------------------
// The engine's refresh of every manager (silent)

namespace {

// The constant itself does not matter; initialising it at program start installs the hook.
// Components that are not preset managers are passed over by the cast.
const bool kHooks = [] {
  GetEngineHooks().refreshPresetManager = [](CInst* c) {
    if (auto* m = dynamic_cast<CInstPresetManager*>(c)) m->Refresh(true);
  };
  return true;
}();

}  // namespace

// ------------------------------------------------------------------------------------------
// In-parent components

QV_REGISTER_COMPONENT(CInstPresetChildren, 202);
QV_REGISTER_COMPONENT(CInstPresetInParent, 203);
QV_REGISTER_COMPONENT(CInstViewInParent, 188);

namespace {

// True when `target` is met following output 0's links from `start` within its module.
bool ReachableFrom(CInst* start, CInst* target) {
  // Walks the links with a stack. The seen list makes loops in the schematic end, and links that
  // lead into another module are not followed. The start counts as reachable from itself only when
  // a loop leads back to it.
  if (!start || !target) return false;
  CInstCustom* home = start->GetParent();
  std::vector<CInst*> seen{start}, todo{start};
  while (!todo.empty()) {
    CInst* c = todo.back();
    todo.pop_back();
    CInstOutput* o = c->Output(0);
    if (!o) continue;
    for (CLink* l : o->Links()) {
      CInstInput* e = l->GetEnd();
      CInst* far = e ? e->GetOwner() : nullptr;
      if (!far || far->GetParent() != home) continue;
      if (far == target) return true;
      if (std::find(seen.begin(), seen.end(), far) == seen.end()) {
        seen.push_back(far);
        todo.push_back(far);
      }
    }
  }
  return false;
}

// Null when the component has no parent, or when its parent is the outermost module.
CInstCustom* Grandparent(CInst* c) { return c->GetParent() ? c->GetParent()->GetParent() : nullptr; }

}  // namespace

CInstPresetChildren::CInstPresetChildren(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(synth, parent, symbol, x, y) {
  if (parent) parent->m_presetChildren = this;
}

CInstPresetChildren::~CInstPresetChildren() {
  // Cleared only if it is still this component's, so deleting one of two in a module does not
  // unhook the other.
  if (CInstCustom* p = GetParent(); p && p->m_presetChildren == this) p->m_presetChildren = nullptr;
}

void CInstPresetChildren::Detach() {
  CInst::Detach();
  if (CInstCustom* p = GetParent(); p && p->m_presetChildren == this) p->m_presetChildren = nullptr;
}

void CInstPresetChildren::Reattach() {
  CInst::Reattach();
  if (CInstCustom* p = GetParent()) p->m_presetChildren = this;
}

std::string CInstPresetChildren::GetHelpText() {
  return "The Preset Manager component will automatically link to presets contained within child modules that are "
         "attached to a From Parent Manager component. The To Child Presets component is provided to allow you to "
         "control when those links are establised.\nThis is an advanced component and is not usually needed";
}

template <class F>
void CInstPresetChildren::EachInParent(F f) {
  // Passing a call into child modules can lead back to this component. The guard turns such a
  // nested call away, which would otherwise recurse without end.
  ReentryGuard g(m_passing);
  CInstCustom* m = GetParent();
  if (!m || !g.Entered()) return;
  // The sources are gathered into a list first and called afterwards, so the calls do not run
  // while the module's contents are being walked.
  CInstList found;
  m->Contents().CollectPresetSources(found);
  for (CInst* c : found)
    if (CInstOutput* o = c->Output(0)) f(o);
}

void CInstPresetChildren::L2R_GetPresetInsts(CInstList* l, int) { EachInParent([&](CInstOutput* o) { o->GetPresetInsts(l); }); }
void CInstPresetChildren::L2R_SetNProgs(int n, int) { EachInParent([&](CInstOutput* o) { o->SetNProgs(n); }); }
void CInstPresetChildren::L2R_SetCurrentProg(int p, int, int force) {
  EachInParent([&](CInstOutput* o) { o->SetCurrentProg(p, force); });
}
void CInstPresetChildren::L2R_SetNProgs2(QvWord v, int) { EachInParent([&](CInstOutput* o) { o->SetNProgs2(v); }); }
void CInstPresetChildren::L2R_SaveCurrentProg(int) { EachInParent([&](CInstOutput* o) { o->SaveCurrentProg(); }); }
void CInstPresetChildren::L2R_SetLock(int lock, int) { EachInParent([&](CInstOutput* o) { o->SetLock(lock); }); }

std::string CInstPresetInParent::GetHelpText() {
  return "Attach this to the Preset input of a Preset Parameter component if you want to automatically link to the "
         "Preset Manager without having to create any links. This can be useful when you have many modules that make "
         "up your synth and you want to avoid cluttering your schematic by linking the Preset Manager to every module";
}

// Starts at the module that contains this component's own module and climbs. A level counts when
// it has a manager and a preset children component that the manager's output 0 leads to; other
// levels are passed over, so the nearest working manager wins.
CInst* CInstPresetInParent::FindPresetChildren() {
  for (CInstCustom* m = Grandparent(this); m; m = m->GetParent()) {
    CInst* manager = m->m_pPresetManager;
    if (manager && m->m_presetChildren && ReachableFrom(manager, m->m_presetChildren)) return m->m_presetChildren;
  }
  return nullptr;
}

// Crosses the module border: the report is put on input 0 of the preset children component found
// above, and travels on from there towards the manager. With none found it is dropped.
QvWord CInstPresetInParent::R2L_PresetChange(float v, void* param, int) {
  if (CInst* pc = FindPresetChildren())
    if (CInstInput* in = pc->Input(0)) in->PresetChange(v, param);
  return 0;
}

std::string CInstViewInParent::GetHelpText() {
  return "Attach this to the View Input input of a Module GUI component if you want to automatically link to the next "
         "Module GUI above it in the schematic hierarchy without having to create any links.\nThis can be useful when "
         "you have many modules that make up your synth and you want to avoid cluttering your schematic by linking "
         "the front panel MGUI to every module.";
}

CInstViewInParent::CInstViewInParent(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(synth, parent, symbol, x, y) {
  if (parent) parent->SetViewInParent(this);
}

CInstViewInParent::~CInstViewInParent() {
  if (CInstCustom* p = GetParent()) p->ClearViewInParent(this);
}

void CInstViewInParent::Detach() {
  CInst::Detach();
  if (CInstCustom* p = GetParent()) p->ClearViewInParent(this);
}

void CInstViewInParent::Reattach() {
  CInst::Reattach();
  if (CInstCustom* p = GetParent()) p->SetViewInParent(this);
}

// The search begins at the module around this component's own module, so a view in the same module
// is not considered here.
CInst* CInstViewInParent::FindViewChildren() {
  CInstCustom* m = Grandparent(this);
  return m ? m->FindViewChildrenUp() : nullptr;
}

void CInstViewInParent::R2L_AttachView(int id, CLink*, int) {
  if (CInst* vc = FindViewChildren())
    if (CInstInput* in = vc->Input(0)) in->AttachView(id);
}
void CInstViewInParent::R2L_Redraw(QvWord a, int) {
  if (CInst* vc = FindViewChildren())
    if (CInstInput* in = vc->Input(0)) in->Redraw(a);
}
void CInstViewInParent::R2L_RedrawArea(QvWord a, float* area, int) {
  if (CInst* vc = FindViewChildren())
    if (CInstInput* in = vc->Input(0)) in->RedrawArea(a, area);
}
// When no view is found it returns false and leaves x, y, w and h as they were, so callers must
// check the result before using them.
bool CInstViewInParent::R2L_GetWndArea(int id, float& x, float& y, float& w, float& h, int) {
  CInst* vc = FindViewChildren();
  CInstInput* in = vc ? vc->Input(0) : nullptr;
  return in && in->GetWndArea(id, x, y, w, h);
}

// ------------------------------------------------------------------------------------------
// Preset Parameter Array

QV_REGISTER_COMPONENT(CInstPresetArray, 409);

CInstPresetArray::CInstPresetArray(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInstPresetBase(synth, parent, symbol, x, y) {
  // Creates one row with no entries. SetEntryCount returns early when there are no rows, so the
  // first row has to exist before a count can take effect.
  Resize(1, 0);
  AddToSynthList();
}

float CInstPresetArray::Default() { return Linked(this, 9) ? Input(9)->GetFloat(NewChangeId()) : 0.0f; }

bool CInstPresetArray::IsStoredInPresets() { return Linked(this, 8) ? Input(8)->GetBoolean(NewChangeId()) : true; }
bool CInstPresetArray::IsAutomatable() { return Linked(this, 7) ? Input(7)->GetBoolean(NewChangeId()) : true; }

// Sets the number of programs and entries. Rows are added but not removed, which is why the budget
// is tested against the larger of the rows held and those asked for: with 8 rows held, a request
// for 4 programs is still charged for 8. A refused request leaves m_programs unchanged too.
void CInstPresetArray::Resize(int programs, int n) {
  if (programs < 0 || n < 0) return;
  // Rows x entries stay within the float budget; a larger request leaves the storage.
  if (static_cast<int64_t>(std::max<size_t>(m_rows.size(), static_cast<size_t>(programs))) * n > kMaxFloats) return;
  if (m_rows.size() < static_cast<size_t>(programs)) {
    const float def = Default();
    // New rows take the present entry count, or n while that is 0, so that all rows have one
    // width; a change of width is then made for all together by SetEntryCount.
    m_rows.resize(static_cast<size_t>(programs), CFloatArray(static_cast<size_t>(GetEntryCount() ? GetEntryCount() : n), def));
    for (CFloatArray& r : m_rows)
      if (r.size() != static_cast<size_t>(GetEntryCount())) r.resize(static_cast<size_t>(GetEntryCount()), def);
    if (m_working.size() < static_cast<size_t>(n)) m_working.resize(static_cast<size_t>(n), def);
  }
  if (n != GetEntryCount()) SetEntryCount(n);
  m_programs = programs;
}

// Changes each row and the working values together, keeping the leading values and filling new
// places with the default. Unlike programs, entries cut off here are gone and come back as the
// default.
void CInstPresetArray::SetEntryCount(int n) {
  if (m_rows.empty() || n < 0) return;
  if (static_cast<int64_t>(m_rows.size()) * n > kMaxFloats) return;
  const float def = Default();
  for (CFloatArray& r : m_rows) r.resize(static_cast<size_t>(n), def);
  m_working.resize(static_cast<size_t>(n), def);
}

int CInstPresetArray::ClampIndex() {
  int v = Linked(this, 2) ? Input(2)->GetInt(NewChangeId()) : 0;
  // With 5 entries, 9 becomes 4 and -3 becomes 0. With no entries the result is still 0, so users
  // of m_index must also test it against the size of m_working.
  v = std::min(v, GetEntryCount() - 1);
  m_index = v < 1 ? 0 : v;
  return m_index;
}

void CInstPresetArray::Send(int out, int id) {
  if (CInstOutput* o = Output(out)) o->Send(id);
}

void CInstPresetArray::SendValues(int id) {
  CSynth* s = GetSynth();
  if (!s || s->m_quietUpdateCount > 0) return;
  Send(0, id);
  Send(1, id);
}

float CInstPresetArray::R2L_GetFloat(int, int out) {
  if (out != 1 || m_index < 0 || static_cast<size_t>(m_index) >= m_working.size()) return 0.0f;
  return m_working[static_cast<size_t>(m_index)];
}

// The index counts over the whole automation list. With m_automationIndex at 10, index 12 is entry
// 2; an index belonging to another parameter gives 0.
float CInstPresetArray::GetAutomationValue(int i) {
  int k = i - m_automationIndex;
  return k >= 0 && static_cast<size_t>(k) < m_working.size() ? m_working[static_cast<size_t>(k)] : 0.0f;
}

void CInstPresetArray::L2R_SetNProgs(int p, int) {
  if (IsStoredInPresets() && p >= 0 && p <= kMaxPrograms) Resize(p, GetEntryCount());
}

void CInstPresetArray::L2R_SetCurrentProg(int p, int, int force) {
  if (!IsStoredInPresets() || p < 0 || static_cast<size_t>(p) >= m_rows.size() || (!force && p == m_current)) return;
  m_current = p;
  // Copies the whole row, so edits to the working values that were not saved are lost.
  m_working = m_rows[static_cast<size_t>(p)];
  SendValues(NewChangeId());
}

void CInstPresetArray::L2R_SaveCurrentProg(int) {
  if (m_current >= 0 && static_cast<size_t>(m_current) < m_rows.size()) m_rows[static_cast<size_t>(m_current)] = m_working;
}

void CInstPresetArray::ReportAll() {
  if (!IsAutomatable() || m_busy || !Input(0)) return;
  m_busy = true;
  for (size_t k = 0; k < m_working.size(); ++k) Input(0)->PresetChange(m_working[k], static_cast<CInstPresetBase*>(this));
  m_busy = false;
}

void CInstPresetArray::L2R_TriggerId(int id, int in) {
  // Index changes have their own last id, so one change can both move the index and deliver a
  // value. The index is clamped before output 2 announces it.
  if (in == 2) {
    if (!IsNewChangeId(id, m_lastIndexId)) return;
    ClampIndex();
    Send(2, id);
    return;
  }
  if (!IsNewChangeId(id, m_lastId)) return;
  switch (in) {
    case 1: {
      // In an exported program or plug-in the entry count comes only from the archive; where
      // the user builds (the program run to edit) input N sets it.
      if (RunningModeFlags::exported && !RunningModeFlags::programEdits) return;
      Send(3, id);
      // With no link the count becomes 0, which empties each row; only a negative count leaves the
      // entries alone.
      int n = Linked(this, 1) ? Input(1)->GetInt(NewChangeId()) : 0;
      if (n >= 0) SetEntryCount(n);
      SendValues(id);
      Send(4, id);
      return;
    }
    case 3:
    case 10:
    case 11: {
      // All three inputs need a selected program and at least one entry; otherwise nothing is
      // sent.
      if (m_current < 0 || static_cast<size_t>(m_current) >= m_rows.size() || GetEntryCount() < 1) return;
      Send(3, id);
      CFloatArray& row = m_rows[static_cast<size_t>(m_current)];
      if (in == 3) {
        if (m_index < 0 || static_cast<size_t>(m_index) >= m_working.size()) return;
        const float v = Input(3)->GetFloat(id);
        m_working[static_cast<size_t>(m_index)] = v;
        // Under the lock just the working value changes; the row is written later by
        // L2R_SaveCurrentProg.
        if (!m_lock && static_cast<size_t>(m_index) < row.size()) row[static_cast<size_t>(m_index)] = v;
        if (!m_busy) {
          m_busy = true;
          SendValues(id);
          m_busy = false;
        }
        Send(4, id);
        if (IsAutomatable() && !m_busy) {
          m_busy = true;
          Input(0)->PresetChange(v, static_cast<CInstPresetBase*>(this));
          m_busy = false;
        }
        return;
      }
      if (in == 10) {
        CFloatArray* a = Input(10)->GetFloatArray(id);
        if (!a || a->empty()) return;
        // Works on a copy, so the sender's array keeps its size. The result always has the present
        // entry count: two values arriving for four entries set the first two and put the default
        // in the rest, and a longer array is cut.
        CFloatArray copy = *a;
        copy.resize(m_working.size(), Default());
        m_working = std::move(copy);
      } else {
        m_working.assign(m_working.size(), Default());
      }
      if (!m_lock) row = m_working;
      SendValues(id);
      Send(4, id);
      ReportAll();
      return;
    }
    case 12:
      m_record = Linked(this, 12) && Input(12)->GetBoolean(NewChangeId());
      return;
    default:
      return;
  }
}

// Takes one entry's value from the host side, addressed by its place in the automation list. The
// busy flag drops calls made while this array is sending or reporting, and no PresetChange
// follows, so the value is not echoed to the host.
void CInstPresetArray::SetAutomationValue(int i, float v) {
  const int k = i - m_automationIndex;
  if (m_busy || m_record || k < 0 || static_cast<size_t>(k) >= m_working.size()) return;
  m_busy = true;
  int id = NewChangeId();
  m_lastId = id;
  Send(3, id);
  m_working[static_cast<size_t>(k)] = v;
  if (!m_lock && m_current >= 0 && static_cast<size_t>(m_current) < m_rows.size() &&
      static_cast<size_t>(k) < m_rows[static_cast<size_t>(m_current)].size())
    m_rows[static_cast<size_t>(m_current)][static_cast<size_t>(k)] = v;
  SendValues(id);
  Send(4, id);
  m_busy = false;
}

std::string CInstPresetArray::WithEntry(int i, int in, bool suffix) {
  if (i == -1) return Input(in) ? Input(in)->GetString(NewChangeId()) : std::string();
  const int saved = m_index;
  // The index is moved for a moment and announced on output 2, so that a schematic which builds
  // its text from the index answers for this entry. With m_automationIndex at 10, i = 12 selects
  // entry 2 and the suffix is "-3". The caller's index is put back before returning.
  m_index = i - m_automationIndex;
  Send(2, NewChangeId());
  std::string t = Input(in) ? Input(in)->GetString(NewChangeId()) : std::string();
  if (suffix) {
    char b[24];
    std::snprintf(b, sizeof b, "-%d", m_index + 1);
    t += b;
  }
  m_index = saved;
  return t;
}

std::string CInstPresetArray::GetName(int i) { return WithEntry(i, 4, true); }
std::string CInstPresetArray::GetDisplayValue(int i) { return i == -1 ? WithEntry(-1, 5, false) : WithEntry(i, 5, false); }
std::string CInstPresetArray::GetDisplayUnits(int i) { return i == -1 ? WithEntry(-1, 6, false) : WithEntry(i, 6, false); }

// Writes one stored value. Kind 1 takes an index in the automation list, kind 2 one in the preset
// list, and other kinds an entry number within this array. The working values stay as they are, so
// a change to the current program is heard only after SendCurrentProgram.
bool CInstPresetArray::SetEntry(int row, int index, float v, int kind) {
  if (kind == 1) index -= m_automationIndex;
  else if (kind == 2) index -= m_presetIndex;
  if (row < 0 || static_cast<size_t>(row) >= m_rows.size()) return false;
  CFloatArray& r = m_rows[static_cast<size_t>(row)];
  if (index < 0 || static_cast<size_t>(index) >= r.size()) return false;
  r[static_cast<size_t>(index)] = v;
  return true;
}

// Copies the stored row into the working values and sends the full set of messages, 3 before the
// change and 4 after. It does nothing during one of the array's own updates.
void CInstPresetArray::SendCurrentProgram() {
  if (m_busy || m_current < 0 || static_cast<size_t>(m_current) >= m_rows.size()) return;
  m_busy = true;
  int id = NewChangeId();
  m_lastId = id;
  Send(3, id);
  m_working = m_rows[static_cast<size_t>(m_current)];
  SendValues(id);
  Send(4, id);
  m_busy = false;
}

void CInstPresetArray::Init() {
  if (!GetSynth()) return;
  m_record = Linked(this, 12) && Input(12)->GetBoolean(NewChangeId());
  // The index must be settled before the values are sent, because output 1 answers with the entry
  // it selects.
  ClampIndex();
  int id = NewChangeId();
  m_lastId = id;
  SendValues(id);
}

void CInstPresetArray::LoadProperties(qv::CArchive& ar, int v) {
  int32_t r = 0, n = 0;
  ar >> r >> n;
  // Rows and entries are checked against the limits and the bytes left before anything is
  // allocated; the entry count alone too (the working values follow the rows).
  if (r < 0 || n < 0 || r > kMaxPrograms || n > kMaxFloats || static_cast<int64_t>(r) * n > kMaxFloats ||
      static_cast<uint64_t>(r) * static_cast<uint64_t>(n) * 4 > ar.Remaining() ||
      static_cast<uint64_t>(n) * 4 > ar.Remaining())
    throw SchematicLoadError("Schematic Load: a preset parameter array's size is damaged");
  // Read into a local set of rows and moved in later, so running out of data here leaves the old
  // rows in place.
  std::vector<CFloatArray> rows(static_cast<size_t>(r));
  for (CFloatArray& row : rows) row.assign(static_cast<size_t>(n), 0.0f);
  for (CFloatArray& row : rows)
    for (float& f : row) ar >> f;
  uint8_t l = 0;
  ar >> l;
  m_lock = l != 0;
  m_rows = std::move(rows);
  m_programs = r;
  m_working = m_rows.empty() ? CFloatArray() : m_rows[0];
  // From version 72 the working values are stored after the rows, which keeps edits that were not
  // saved. Older archives use the copy of row 0 made above.
  if (v > 71) {
    const int e = GetEntryCount();
    if (static_cast<uint64_t>(e) * 4 > ar.Remaining())
      throw SchematicLoadError("Schematic Load: a preset parameter array's values are damaged");
    m_working.assign(static_cast<size_t>(e), 0.0f);
    for (float& f : m_working) ar >> f;
  }
  if (v > 82) ar >> m_order;
}

void CInstPresetArray::SaveProperties(qv::CArchive& ar) {
  const int n = GetEntryCount();
  // Writes each row held, which can be more than m_programs after the count was lowered;
  // LoadProperties then takes the row count as the program count. Short rows are padded with 0 so
  // that each has n values, as the reader expects.
  ar << int32_t(m_rows.size()) << int32_t(n);
  for (const CFloatArray& row : m_rows)
    for (int k = 0; k < n; ++k) ar << (static_cast<size_t>(k) < row.size() ? row[static_cast<size_t>(k)] : 0.0f);
  ar << uint8_t(m_lock ? 1 : 0);
  for (int k = 0; k < n; ++k) ar << (static_cast<size_t>(k) < m_working.size() ? m_working[static_cast<size_t>(k)] : 0.0f);
  ar << m_order;
}
