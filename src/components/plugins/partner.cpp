// Internal Controller (538): publishes a named value to the partner host as one of its
// controllers (callback code 12). Orvell (526): marks a module for the partner host's
// edition; the flag is only saved.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/factory.h"
#include "core/inst.h"
#include "core/inst_input.h"
#include "core/synth.h"
#include "platform/archive.h"

// Init, Stop and a trigger on either input go through Sync, which reports the state to the partner
// host and takes back the index the host assigns.
class CInstVQController : public CInst {
 public:
  CInstVQController(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInst(c, p, s, x, y) {
    AddToModuleList();
    AddToSynthList();
  }
  ~CInstVQController() override { RemoveFromModuleList(); }
  std::string GetTypeName() override { return "Internal Controller"; }
  std::string GetHelpText() override {
    return "Creates a new internal controller which is then accessible in Orvell. Note that a name must be provided "
           "or no controller will be created";
  }
  // Four texts to the partner host: old name, new name, value, index; the host may rewrite
  // the fourth, which becomes the controller index (-1: none, the name is cleared).
  void Sync(const std::string& oldName, const std::string& newName) {
    CSynth* e = GetSynth();
    if (!e) return;
    char value[64], index[32];
    // The largest float printed with %f has 39 digits, a point and six decimals; with a sign that
    // is 47 characters, so 64 are enough.
    std::snprintf(value, sizeof value, "%f", double(m_value));
    std::snprintf(index, sizeof index, "%d", m_index);
    std::string texts[4] = {oldName, newName, value, index};
    e->CallPartnerHost(12, texts);
    // strtol gives 0 for text without a number, so an answer that cannot be read becomes index 0
    // and not -1.
    m_index = static_cast<int32_t>(std::strtol(texts[3].c_str(), nullptr, 10));
    if (m_index == -1) m_name.clear();
  }
  void L2R_TriggerId(int changeId, int in) override {
    if (in == 1) {
      m_value = Input(1)->GetFloat(changeId);
      // A new value leaves the name alone, so the same name goes out as old and new.
      Sync(m_name, m_name);
    } else if (in == 0) {
      // Copied before m_name is overwritten, because Sync needs both names to report a rename.
      const std::string old = m_name;
      m_name = Input(0)->GetString(changeId);
      Sync(old, m_name);
    }
  }
  // Both inputs are read under one change id. A missing input gives an empty name or the value 0,
  // and m_index goes out as it stands, -1 unless one was loaded or assigned.
  void Init() override {
    const int id = NewChangeId();
    m_name = Input(0) ? Input(0)->GetString(id) : std::string();
    m_value = Input(1) ? Input(1)->GetFloat(id) : 0.0f;
    Sync(m_name, m_name);
  }
  // Sends an empty text as the new name. m_name itself stays unless the host answers -1.
  void Stop() override { Sync(m_name, std::string()); }
  void Start() override {}
  void Detach() override {
    Stop();
    CInst::Detach();
  }
  void Reattach() override {
    CInst::Reattach();
    Start();
  }
  void SaveProperties(qv::CArchive& ar) override { ar << m_index; }
  void LoadProperties(qv::CArchive& ar, int) override { ar >> m_index; }

  std::string m_name;
  float m_value = 0.0f;
  // Sent to the host with each Sync and replaced by its answer; saved, so a loaded component
  // offers its earlier index again.
  int32_t m_index = -1;
};

class CInstZTVQ : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "Orvell"; }
  std::string GetHelpText() override {
    return "Place inside a module to make it show in Orv Zentrava but not in Zentrava. Set the Hide input to true to "
           "make the module show in Zentrava but not in Orv Zentrava";
  }
  void L2R_TriggerId(int changeId, int) override { m_hide = Input(0) ? Input(0)->GetBoolean(changeId) : false; }
  void SaveProperties(qv::CArchive& ar) override { ar << static_cast<uint8_t>(m_hide ? 1 : 0); }
  void LoadProperties(qv::CArchive& ar, int fileVersion) override {
    // Records before version 115 hold no byte for this flag; reading one would consume a byte of
    // whatever follows.
    if (fileVersion < 115) return;
    uint8_t b = 0;
    ar >> b;
    m_hide = b != 0;
  }

  bool m_hide = false;
};


QV_REGISTER_COMPONENT(CInstVQController, 538);
QV_REGISTER_COMPONENT(CInstZTVQ, 526);
