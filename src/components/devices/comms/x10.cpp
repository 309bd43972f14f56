/*
 * Turns command texts into actions of an installable back end, and the back end's events into
 * texts on the schematic. A trigger on input 1 runs Send, which goes through
 * CActiveHome::SendCommand; in the other direction OnReceivedEvent posts an event that OnSyncEvent
 * stores and sends from output 0. The factory is shared under g_factoryLock and read only in
 * Create, so a component that already has a back end keeps it until it is closed and started
 * again.
 */
#include "components/devices/comms/x10.h"

#include <strings.h>

#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/libprobes.h"
#include "core/synth.h"
#include "platform/text.h"

namespace {

std::mutex g_factoryLock;
// Callers hold g_factoryLock while they use the reference. The function-local static is built on
// first use, whatever the order of static initialization.
ActiveHomeFactory& Factory() {
  static ActiveHomeFactory f;
  return f;
}

bool HaveBackEnd() {
  std::lock_guard<std::mutex> l(g_factoryLock);
  return static_cast<bool>(Factory());
}

void InstallCheck() {
  devlib::SetDeviceLibraryCheck(devlib::Family::ActiveHome, [] {
    return HaveBackEnd() ? devlib::CheckAnswer::Present : devlib::CheckAnswer::Missing;
  });
}

const bool g_checkInstalled = (InstallCheck(), true);

}  // namespace

void SetActiveHomeBackEnd(ActiveHomeFactory factory) {
  {
    std::lock_guard<std::mutex> l(g_factoryLock);
    Factory() = std::move(factory);
  }
  // Called after the lock is released: HaveBackEnd takes the same mutex, which one thread cannot
  // lock twice.
  InstallCheck();
}

void CActiveHome::Create() {
  if (m_backEnd) return;
  ActiveHomeFactory f;
  {
    std::lock_guard<std::mutex> l(g_factoryLock);
    // Copied under the lock but called outside it, so a factory that itself reaches g_factoryLock
    // does not deadlock.
    f = Factory();
  }
  if (f) m_backEnd = f(this);
}

void CActiveHome::Close() { m_backEnd.reset(); }

bool CActiveHome::SendCommand(bool powerLine, const std::string& argument, std::string* error) {
  error->clear();
  if (!m_backEnd) return false;
  return m_backEnd->Send(powerLine ? "sendplc" : "sendrf", argument, error);
}

void CActiveHome::OnReceivedEvent(const std::array<std::string, 7>& a) {
  std::string text;
  if (a[0] == "recvplc") {
    // Dim and Bright carry their level as the third parameter.
    bool level = qv::EqualsNoCase(a[2], "dim") || qv::EqualsNoCase(a[2], "bright");
    text = level ? "PLC " + a[1] + " " + a[2] + " " + a[3] : "PLC " + a[1] + " " + a[2];
  } else if (a[0] == "recvrf") {
    text = "RF " + a[1] + " " + a[2] + " " + a[3] + " " + a[4];
  } else {
    text = "Unrecognized command received: " + a[1] + " " + a[2] + " " + a[3] + " " + a[4] + " " + a[5];
  }
  std::lock_guard<std::mutex> l(m_ownerLock);
  if (m_owner) m_owner->PostEvent(new SyncEventString(text, 1));
}

CInstX10::CInstX10(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInstIOComponentBase(engine, parent, symbol, x, y), m_home(this) {
  (void)g_checkInstalled;
  Register();
}

CInstX10::~CInstX10() {
  // The back end goes first, so it can post no more events while the component is torn down.
  m_home.Close();
  CSynth* s = GetSynth();
  // With two X10 components the pointer names the one registered last; the other must not clear
  // it.
  if (s && s->m_pX10 == this) s->m_pX10 = nullptr;
}

void CInstX10::Register() {
  CSynth* s = GetSynth();
  if (!s) return;
  m_home.Create();
  s->m_pX10 = this;
}

void CInstX10::Stop() {
  CSynth* s = GetSynth();
  if (!s) return;
  m_home.Close();
  if (s->m_pX10 == this) s->m_pX10 = nullptr;
}

void CInstX10::Start() { Register(); }

std::string CInstX10::R2L_GetString(int, int out, void*) {
  return out == 0 ? m_received : out == 2 ? m_error : std::string();
}

void CInstX10::L2R_TriggerId(int changeId, int in) {
  if (in == 1) Send(changeId);
}

void CInstX10::Send(int changeId) {
  if (!devlib::CheckActiveHome(true, true)) return;
  std::string command = Input(0)->GetString(changeId);
  bool powerLine = true;
  std::string argument = command;
  if (command.rfind("sendplc", 0) == 0) {
    // "sendplc A1 On" gives "A1 On": seven letters and one separator are dropped. The bare word
    // gives an empty argument, and a text with neither prefix goes whole to the power line.
    argument = command.size() > 8 ? command.substr(8) : std::string();
  } else if (command.rfind("sendrf", 0) == 0) {
    powerLine = false;
    argument = command.size() > 7 ? command.substr(7) : std::string();
  }
  std::string old = m_error;
  if (m_home.SendCommand(powerLine, argument, &m_error)) Output(1)->Send(changeId);
  // Also sent when an earlier error has just been cleared, so that readers of output 2 see the
  // empty text.
  if (!m_error.empty() || !old.empty()) Output(2)->Send(changeId);
}

void CInstX10::OnSyncEvent(SyncEvent* event) {
  if (event->m_id != 1 || !event->GetString()) return;
  m_received = *event->GetString();
  Output(0)->Send(NewChangeId());
}

QV_REGISTER_IO_COMPONENT(CInstX10, 594);
