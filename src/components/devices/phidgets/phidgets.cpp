/*
 * Finds the Phidgets library's entry points by name, keeps them for as long as the same library
 * stays loaded, and builds the board component and its interface kit variants on them. Open
 * creates the handle on first use, installs the handlers and picks the open call from the
 * connection text. The library answers through static callbacks that post events, and OnSyncEvent
 * turns these into the connected state, stored values and output sends. An attach also pushes the
 * linked settings back to the board. Each cached table holds only for the library handle it was
 * filled from, so it is compared with the current handle before use.
 */
#include "components/devices/phidgets/phidgets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "core/inst_input.h"
#include "core/inst_output.h"
#include "catalogue/conntype.h"
#include "core/factory.h"
#include "core/libprobes.h"

namespace phidgets {

namespace {
// Guards the three variables below, which Base fills and reads as one set.
std::mutex g_apiLock;
void* g_apiLibrary = nullptr;  // the library the cached entry points came from
BaseApi g_api;
// Remembered apart from g_api, so that a library lacking an entry point is not searched again on
// every call.
bool g_apiComplete = false;
// Entry points found so far, by name, and the library they came from.
std::mutex g_symbolLock;
void* g_symbolLibrary = nullptr;
// Holds successes only: a name that was not found is looked up again the next time it is asked
// for.
std::map<std::string, void*> g_symbols;
}  // namespace

// Compares the name with the declared list and, when a type is given, the function pointer type
// too. A null type accepts any declared name; a null name is never declared.
bool IsDeclaredEntryPoint(const char* name, const std::type_info* type) {
  struct Entry {
    const char* name;
    const std::type_info* type;
  };
// Turns each declaration into its name as text and the typeid of its function type, so names and
// types come from one list and cannot drift apart.
#define QV_PHIDGET21_ENTRY(n, Fn) {#n, &typeid(Fn)},
  static const Entry kEntries[] = {QV_PHIDGET21_ENTRY_POINTS(QV_PHIDGET21_ENTRY)};
#undef QV_PHIDGET21_ENTRY
  if (!name) return false;
  for (const Entry& e : kEntries)
    if (std::strcmp(e.name, name) == 0) return !type || *type == *e.type;
  return false;
}

namespace {
// A name asked for that the declarations do not list, or with another type: said once.
bool Declared(const char* name, const std::type_info* type) {
  if (IsDeclaredEntryPoint(name, type)) return true;
  static std::mutex lock;
  static std::set<std::string> told;
  std::lock_guard<std::mutex> g(lock);
  // insert reports true only for a name not yet in the set, which limits the message to one per
  // name, even if the name is later asked for with another wrong type.
  if (told.insert(name ? name : "").second)
    std::fprintf(stderr, "Phidgets entry point %s is not declared %s; not resolved\n", name ? name : "(null)",
                 type ? "with the type asked for" : "");
  return false;
}
}  // namespace

// The type is checked before the lookup, so a mismatch gives null and not a pointer that would be
// called with the wrong signature.
void* Symbol(const char* name, const std::type_info& type) {
  return Declared(name, &type) ? Symbol(name) : nullptr;
}

// Looks in the cache first and asks the library only on a miss. Gives null without a loaded
// library, for a null or undeclared name, or when the entry point is lacking.
void* Symbol(const char* name) {
  void* lib = devlib::DeviceLibraryHandle(devlib::Family::Phidgets);
  if (!lib || !name || !Declared(name, nullptr)) return nullptr;
  {
    std::lock_guard<std::mutex> g(g_symbolLock);
    // Pointers from an earlier library are useless once another one is loaded, so the whole map
    // goes before the first lookup for the new handle.
    if (lib != g_symbolLibrary) {
      g_symbolLibrary = lib;
      g_symbols.clear();
    }
    const auto it = g_symbols.find(name);
    if (it != g_symbols.end()) return it->second;
  }
  // Outside the lock: a lacking entry point shows its message.
  void* p = devlib::ResolveDeviceSymbol(devlib::Family::Phidgets, name);
  if (p) {
    std::lock_guard<std::mutex> g(g_symbolLock);
    // Another thread may have switched the cache to a different library while the lock was free;
    // the pointer is then returned but not stored.
    if (lib == g_symbolLibrary) g_symbols[name] = p;
  }
  return p;
}

// Reads the cache without ever asking the library: null means that the name has not been found yet
// through Symbol, or that the cache belongs to another library.
void* ResolvedSymbol(const char* name, const std::type_info& type) {
  void* lib = devlib::DeviceLibraryHandle(devlib::Family::Phidgets);
  if (!name || !Declared(name, &type)) return nullptr;
  std::lock_guard<std::mutex> g(g_symbolLock);
  if (!lib || lib != g_symbolLibrary) return nullptr;
  const auto it = g_symbols.find(name);
  return it == g_symbols.end() ? nullptr : it->second;
}

// Gives the shared table only when it is complete, so callers test one pointer and may then call
// each entry without checking it.
const BaseApi* Base() {
  void* lib = devlib::DeviceLibraryHandle(devlib::Family::Phidgets);
  if (!lib) return nullptr;
  std::lock_guard<std::mutex> g(g_apiLock);
  // The handle is recorded even if some entries turn out to be missing; they are tried again only
  // after the library handle changes.
  if (lib != g_apiLibrary) {
    g_apiLibrary = lib;
    BaseApi a;
    a.setOnDetach = Resolve<PhidgetSetHandlerFn>("CPhidget_set_OnDetach_Handler");
    a.setOnAttach = Resolve<PhidgetSetHandlerFn>("CPhidget_set_OnAttach_Handler");
    a.open = Resolve<PhidgetOpenFn>("CPhidget_open");
    a.openRemote = Resolve<PhidgetOpenRemoteFn>("CPhidget_openRemote");
    a.openRemoteIP = Resolve<PhidgetOpenRemoteIPFn>("CPhidget_openRemoteIP");
    a.close = Resolve<PhidgetHandleFn>("CPhidget_close");
    a.getDeviceID = Resolve<PhidgetGetIntFn>("CPhidget_getDeviceID");
    a.del = Resolve<PhidgetHandleFn>("CPhidget_delete");
    g_api = a;
    g_apiComplete = a.setOnDetach && a.setOnAttach && a.open && a.openRemote && a.openRemoteIP && a.close &&
                    a.getDeviceID && a.del;
  }
  return g_apiComplete ? &g_api : nullptr;
}

}  // namespace phidgets

namespace {
std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  const size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}
}  // namespace

// ---- CInstPhidgets

CInstPhidgets::CInstPhidgets(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInstIOComponentBase(engine, parent, symbol, x, y), m_ctx(DeviceCallbackContext::Create(this)) {
  AddToSynthList();
}

CInstPhidgets::~CInstPhidgets() {
  m_ctx->Clear();  // first: callbacks racing the destructor find nothing
  // Without a handle there is nothing to close or delete, so the table is not asked for.
  const phidgets::BaseApi* api = m_handle ? phidgets::Base() : nullptr;
  if (m_connected || m_open) {
    m_connected = m_open = false;
    if (api) api->close(m_handle);
  }
  // Deleting comes after the close above, since the close still needs the handle.
  if (m_handle && api) api->del(m_handle);
  m_handle = nullptr;
}

void CInstPhidgets::SendOut(int out, int changeId) {
  if (CInstOutput* o = Output(out)) o->Send(changeId);
}

void CInstPhidgets::Init() {
  for (int o = 0; o < GetOutputCount(); ++o) SendOut(o, NewChangeId());
}

bool CInstPhidgets::R2L_GetBoolean(int, int out) { return out == 0 ? m_connected : false; }

void CInstPhidgets::L2R_TriggerId(int, int in) {
  if (in == 0 && GetSynth()) Open();
}

// Line breaks become commas first, then the text is cut at each comma. "42, lab\r\nkey" turns into
// "42, lab,key" and gives the fields "42", "lab" and "key". Empty fields are kept, so "42," gives
// two fields, and Open chooses its call by that count.
std::vector<std::string> CInstPhidgets::SplitConnection(const std::string& text) {
  std::string t;
  t.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The pair is taken as one separator; a lone "\r" is copied and disappears only if it ends up
    // at the edge of a field.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      t += ',';
      ++i;
    } else if (text[i] == '\n') {
      t += ',';
    } else {
      t += text[i];
    }
  }
  std::vector<std::string> fields;
  t = Trim(t);
  if (t.empty()) return fields;
  size_t p = 0;
  for (;;) {
    const size_t c = t.find(',', p);
    fields.push_back(Trim(t.substr(p, c == std::string::npos ? std::string::npos : c - p)));
    if (c == std::string::npos) break;
    p = c + 1;
  }
  return fields;
}

bool CInstPhidgets::LooksLikeAddress(const std::string& f) {
  if (f.empty()) return false;
  const size_t d1 = f.find('.');
  if (d1 == std::string::npos || d1 < 1) return false;
  const size_t d2 = f.find('.', d1 + 1);
  if (d2 == std::string::npos || d2 < 3) return false;
  const size_t d3 = f.find('.', d2 + 1);
  return d3 != std::string::npos && d3 >= 5;
}

void CInstPhidgets::Setup() {
  CreateHandle();
  if (m_handle) SetHandlers();
}

void CInstPhidgets::SetHandlers() {
  const phidgets::BaseApi* api = phidgets::Base();
  if (!api || !m_handle) return;
  api->setOnDetach(m_handle, &CInstPhidgets::OnDetachCallback, m_ctx);
  api->setOnAttach(m_handle, &CInstPhidgets::OnAttachCallback, m_ctx);
}

// The cast back to CInstPhidgets holds because SetHandlers registers this callback with the
// component's own context. The call is virtual, so a family can act before the event is posted.
int CInstPhidgets::OnAttachCallback(PhidgetHandle, void* ctx) {
  static_cast<DeviceCallbackContext*>(ctx)->With(
      [](CSyncInst* owner) { static_cast<CInstPhidgets*>(owner)->OnAttachPosted(); });
  return 0;
}

int CInstPhidgets::OnDetachCallback(PhidgetHandle, void* ctx) {
  static_cast<DeviceCallbackContext*>(ctx)->With(
      [](CSyncInst* owner) { static_cast<CInstPhidgets*>(owner)->OnDetachPosted(); });
  return 0;
}

// The id alone tells attach from detach; OnSyncEvent does not read the bool value.
void CInstPhidgets::OnAttachPosted() { PostEvent(new SyncEventBool(true, 0)); }
void CInstPhidgets::OnDetachPosted() { PostEvent(new SyncEventBool(true, -1)); }

// Starts over on each call: drops the old connection, reports it on output 0, then reads the text
// and opens again. The results of the open calls are not looked at; success shows later as an
// attach event.
void CInstPhidgets::Open() {
  if (!devlib::CheckPhidgetsLibrary(true, true)) return;
  const phidgets::BaseApi* api = phidgets::Base();
  if (!api) return;
  // The handle is made once and reused by later opens. If the family could not create it, nothing
  // has been changed yet and the call ends here.
  if (!m_handle) Setup();
  if (!m_handle) return;
  m_connected = m_open = false;
  // The same handle is about to be opened again, possibly with another serial number or server, so
  // any earlier open is ended first.
  api->close(m_handle);
  const int id = NewChangeId();
  SendOut(0, id);
  std::string text;
  if (CInstInput* in = Input(1)) text = in->GetString(id);
  const std::vector<std::string> f = SplitConnection(text);
  // Text that does not start with a number gives serial 0 through atoi; only an empty text gives
  // -1, which the library takes as any board.
  const int serial = f.empty() ? -1 : std::atoi(f[0].c_str());
  // Set before the attach arrives, so that Close and the destructor also end an open that is still
  // waiting.
  m_open = true;
  // The number of fields picks the call: none or a serial opens locally, serial and server name
  // opens remotely, and four or more mean serial, address, port and password, with further fields
  // ignored.
  switch (f.size()) {
    case 0: api->open(m_handle, -1); break;
    case 1: api->open(m_handle, serial); break;
    case 2: api->openRemote(m_handle, serial, f[1].c_str(), ""); break;
    case 3:
      if (LooksLikeAddress(f[1])) api->openRemoteIP(m_handle, serial, f[1].c_str(), std::atoi(f[2].c_str()), "");
      else api->openRemote(m_handle, serial, f[1].c_str(), f[2].c_str());
      break;
    default:
      api->openRemoteIP(m_handle, serial, f[1].c_str(), std::atoi(f[2].c_str()), f[3].c_str());
      break;
  }
}

// Asks the attached board for its device ID and lets the family judge it. A board of the wrong
// kind is closed at once, so that the handle does not keep hold of it.
bool CInstPhidgets::CheckDeviceId() {
  if (!devlib::CheckPhidgetsLibrary(true, true)) return false;
  const phidgets::BaseApi* api = phidgets::Base();
  if (!api || !m_handle) return false;
  // Stays 0 if the library does not fill it in, an ID that none of the interface kit layouts
  // accepts.
  int deviceId = 0;
  api->getDeviceID(m_handle, &deviceId);
  if (IsExpectedDevice(deviceId)) return true;
  api->close(m_handle);
  m_open = false;
  return false;
}

void CInstPhidgets::Close() {
  if (!devlib::CheckPhidgetsLibrary(true, true)) return;
  const phidgets::BaseApi* api = phidgets::Base();
  // A board still waiting for its attach is closed too: the library would attach it later,
  // and the component, deleted or undone without a new Start, would take the board.
  if (!api || !(m_connected || m_open)) return;
  // The handle itself is kept, with its handlers, for the next Open.
  m_connected = m_open = false;
  if (m_handle) api->close(m_handle);
}

void CInstPhidgets::OnSyncEvent(SyncEvent* e) {
  if (e->m_id == 0) {
    // Set before the settings are pushed below, because the interface kit ignores its setting
    // inputs while not connected.
    m_connected = CheckDeviceId();
    SendOut(0, NewChangeId());
    if (!m_connected) return;
    // The schematic's current settings go to the board that has just appeared.
    for (int i = 2; i < GetInputCount(); ++i) {
      CInstInput* in = Input(i);
      // Trigger inputs are left out, as repeating one would start an action nobody asked for;
      // unlinked inputs are not pushed either.
      if (in && in->GetType() != ConnType::Trigger && in->GetLinkCount() > 0) L2R_TriggerId(NewChangeId(), i);
    }
  } else if (e->m_id == -1) {
    // m_open stays set: the handle has not been closed, so a later Close must still do it.
    m_connected = false;
    SendOut(0, NewChangeId());
  }
}

// ---- CInstPhidgetsIfKit

namespace {
// A null member means that the entry point was not found, or that no library is loaded.
struct IfKitApi {
  PhidgetCreateFn create = nullptr;
  PhidgetSetIntIntHandlerFn setOnSensorChange = nullptr;
  PhidgetSetIntIntHandlerFn setOnInputChange = nullptr;
  PhidgetSetIndexedIntFn setSensorChangeTrigger = nullptr;
  PhidgetSetIndexedIntFn setOutputState = nullptr;
};
// Resolved at the first handle (from the library then loaded).
IfKitApi IfKit() {
  static std::mutex lock;
  static void* lib = nullptr;
  static IfKitApi api;
  void* now = devlib::DeviceLibraryHandle(devlib::Family::Phidgets);
  std::lock_guard<std::mutex> g(lock);
  if (now && now != lib) {
    lib = now;
    api.create = phidgets::Resolve<PhidgetCreateFn>("CPhidgetInterfaceKit_create");
    api.setOnSensorChange = phidgets::Resolve<PhidgetSetIntIntHandlerFn>("CPhidgetInterfaceKit_set_OnSensorChange_Handler");
    api.setOnInputChange = phidgets::Resolve<PhidgetSetIntIntHandlerFn>("CPhidgetInterfaceKit_set_OnInputChange_Handler");
    api.setSensorChangeTrigger = phidgets::Resolve<PhidgetSetIndexedIntFn>("CPhidgetInterfaceKit_setSensorChangeTrigger");
    api.setOutputState = phidgets::Resolve<PhidgetSetIndexedIntFn>("CPhidgetInterfaceKit_setOutputState");
  }
  return now ? api : IfKitApi{};
}
// Needed in full before a handle is created or handlers are set; code that uses a single entry
// tests just that one.
bool Complete(const IfKitApi& a) {
  return a.create && a.setOnSensorChange && a.setOnInputChange && a.setSensorChangeTrigger && a.setOutputState;
}
}  // namespace

CInstPhidgetsIfKit::CInstPhidgetsIfKit(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y,
                                       const Layout& layout)
    : CInstPhidgets(engine, parent, symbol, x, y), m_layout(layout) {
  // Both vectors are indexed by output number, not by sensor or input number, so they are sized by
  // the output count. On the 8/8/8 board sensors use entries 1 to 8 and digital inputs 9 to 16.
  m_values.assign(size_t(std::max(GetOutputCount(), 1)), 0);
  m_states.assign(size_t(std::max(GetOutputCount(), 1)), false);
}

CInstPhidgetsIfKit::~CInstPhidgetsIfKit() { m_ctx->Clear(); }

void CInstPhidgetsIfKit::CreateHandle() {
  const IfKitApi api = IfKit();
  // With an incomplete table m_handle stays null, and Open gives up after Setup.
  if (!Complete(api)) return;
  api.create(&m_handle);
}

void CInstPhidgetsIfKit::SetHandlers() {
  const IfKitApi api = IfKit();
  if (!Complete(api) || !m_handle) return;
  api.setOnSensorChange(m_handle, &CInstPhidgetsIfKit::SensorCallback, m_ctx);
  api.setOnInputChange(m_handle, &CInstPhidgetsIfKit::InputCallback, m_ctx);
  CInstPhidgets::SetHandlers();
}

int CInstPhidgetsIfKit::SensorCallback(PhidgetHandle, void* ctx, int index, int value) {
  static_cast<DeviceCallbackContext*>(ctx)->With(
      [&](CSyncInst* owner) { static_cast<CInstPhidgetsIfKit*>(owner)->OnSensorChange(index, value); });
  return 0;
}

int CInstPhidgetsIfKit::InputCallback(PhidgetHandle, void* ctx, int index, int state) {
  static_cast<DeviceCallbackContext*>(ctx)->With(
      [&](CSyncInst* owner) { static_cast<CInstPhidgetsIfKit*>(owner)->OnInputChange(index, state); });
  return 0;
}

// Uses the output number as event id: on the 8/8/8 board sensor 2 posts id 3. An index beyond the
// layout is dropped, as it would read past sensorOut.
void CInstPhidgetsIfKit::OnSensorChange(int index, int value) {
  if (index < 0 || index >= m_layout.sensors) return;
  PostEvent(new SyncEventInt(value, m_layout.sensorOut[size_t(index)]));
}

void CInstPhidgetsIfKit::OnInputChange(int index, int state) {
  if (index < 0 || index >= m_layout.digitalInputs) return;
  PostEvent(new SyncEventBool(state == 1, m_layout.inputOut[size_t(index)]));
}

// Asks for a report on every change of 1 or more for each sensor, ahead of the attach event. It
// runs on each attach, before the device ID has been checked.
void CInstPhidgetsIfKit::OnAttachPosted() {
  if (m_layout.sensors > 0) {
    const IfKitApi api = IfKit();
    if (api.setSensorChangeTrigger && m_handle)
      for (int s = 0; s < m_layout.sensors; ++s) api.setSensorChangeTrigger(m_handle, s, 1);
  }
  CInstPhidgets::OnAttachPosted();
}

bool CInstPhidgetsIfKit::IsExpectedDevice(int deviceId) {
  return std::find(m_layout.deviceIds.begin(), m_layout.deviceIds.end(), deviceId) != m_layout.deviceIds.end();
}

// Positive ids within the output range carry a value for that output. It is stored before the
// send, so a reader pulling the output gets the new value. Attach, detach and ids out of range go
// to the base.
void CInstPhidgetsIfKit::OnSyncEvent(SyncEvent* e) {
  const int id = e->m_id;
  if (id > 0 && id < GetOutputCount()) {
    // The payload's type decides the store: sensor events carry an int, digital inputs a bool.
    if (int32_t* v = e->GetInt()) m_values[size_t(id)] = *v;
    else if (bool* b = e->GetBool()) m_states[size_t(id)] = *b;
    else return;
    SendOut(id, NewChangeId());
    return;
  }
  CInstPhidgets::OnSyncEvent(e);
}

// Answers only for outputs that the layout gives to a sensor; others read 0, even where they
// exist.
int32_t CInstPhidgetsIfKit::R2L_GetInt(int, int out) {
  for (int s = 0; s < m_layout.sensors; ++s)
    if (m_layout.sensorOut[size_t(s)] == out) return m_values[size_t(out)];
  return 0;
}

bool CInstPhidgetsIfKit::R2L_GetBoolean(int id, int out) {
  for (int k = 0; k < m_layout.digitalInputs; ++k)
    if (m_layout.inputOut[size_t(k)] == out) return m_states[size_t(out)];
  return CInstPhidgets::R2L_GetBoolean(id, out);
}

// Input n drives digital output n - 2, so input 5 sets output 3. A change made while no board is
// connected is not sent; the attach pushes the linked inputs again.
void CInstPhidgetsIfKit::L2R_TriggerId(int changeId, int in) {
  if (in >= 2 && in < 2 + m_layout.digitalOutputs) {
    if (!GetSynth() || !m_connected) return;
    if (!devlib::CheckPhidgetsLibrary(true, true)) return;
    const IfKitApi api = IfKit();
    CInstInput* input = Input(in);
    if (!api.setOutputState || !m_handle || !input) return;
    api.setOutputState(m_handle, in - 2, input->GetBoolean(changeId) ? 1 : 0);
    return;
  }
  CInstPhidgets::L2R_TriggerId(changeId, in);
}

// ---- The members

namespace {
// Consecutive output numbers: Range(9, 8) gives 9 to 16, and a count of 0 gives an empty list.
std::vector<int> Range(int from, int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(from + i);
  return v;
}
// Components keep a reference to their layout, not a copy, so layouts must outlive them, as these
// constants do. Each list of outputs needs as many entries as the count before it, because the
// counts bound the indexing.
const CInstPhidgetsIfKit::Layout k0_16_16{"Ph 0/16/16 Interface Kit",
                                          "Communicates with the Phidgets 0/16/16 Interface Kit board",
                                          {68}, 16, 0, {}, 16, Range(1, 16)};
const CInstPhidgetsIfKit::Layout k0_0_8{"Ph 0/0/8 Interface Kit",
                                        "Communicates with the Phidgets 0/0/8 Interface Kit board", {129}, 8, 0, {}, 0,
                                        {}};
const CInstPhidgetsIfKit::Layout k0_0_4{"Ph 0/0/4 Interface Kit",
                                        "Communicates with the Phidgets 0/0/4 Interface Kit board", {64}, 4, 0, {}, 0,
                                        {}};
const CInstPhidgetsIfKit::Layout k8_8_8{"Ph 8/8/8 Interface Kit",
                                        "Communicates with the Phidgets 8/8/8 Interface Kit board", {69, 125}, 8, 8,
                                        Range(1, 8), 8, Range(9, 8)};
const CInstPhidgetsIfKit::Layout k2_2_2{"Ph 2/2/2 Interface Kit",
                                        "Communicates with the Phidgets 2/2/2 Interface Kit board", {54}, 2, 2,
                                        Range(1, 2), 2, Range(3, 2)};
// The one layout with its sensor after the digital inputs: the sensor is on output 3, the inputs
// on 1 and 2.
const CInstPhidgetsIfKit::Layout kTouch{"Ph Touch Linear/Circular",
                                        "Communicates with the Phidgets Linear and Circular Touch boards", {118, 119},
                                        0, 1, {3}, 2, {1, 2}};
}  // namespace

#define QV_PHIDGETS_IFKIT(Class, layout)                                                           \
  class Class : public CInstPhidgetsIfKit {                                                       \
   public:                                                                                        \
    Class(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInstPhidgetsIfKit(e, p, s, x, y, layout) {} \
    /* Library callbacks find nothing before the object changes class (a base clears too late). */ \
    ~Class() override { m_ctx->Clear(); }                                                          \
  }

QV_PHIDGETS_IFKIT(CInstPhidgets0_16_16, k0_16_16);
QV_PHIDGETS_IFKIT(CInstPhidgets0_0_8, k0_0_8);
QV_PHIDGETS_IFKIT(CInstPhidgets0_0_4, k0_0_4);
QV_PHIDGETS_IFKIT(CInstPhidgets8_8_8, k8_8_8);
QV_PHIDGETS_IFKIT(CInstPhidgets2_2_2, k2_2_2);
QV_PHIDGETS_IFKIT(CInstPhidgetsTouch, kTouch);

QV_REGISTER_IO_COMPONENT(CInstPhidgets0_16_16, 564);
QV_REGISTER_IO_COMPONENT(CInstPhidgets0_0_8, 565);
QV_REGISTER_IO_COMPONENT(CInstPhidgets0_0_4, 566);
QV_REGISTER_IO_COMPONENT(CInstPhidgets8_8_8, 645);
QV_REGISTER_IO_COMPONENT(CInstPhidgets2_2_2, 1026);
QV_REGISTER_IO_COMPONENT(CInstPhidgetsTouch, 568);
