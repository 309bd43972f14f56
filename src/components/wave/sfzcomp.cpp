// SFZ Parser (489): the lists of a .sfz file on a Bus output.
#include <string>

#include "components/wave/sfz.h"
#include "components/wave/wavecommon.h"
#include "core/factory.h"
#include "platform/archive.h"

class CInstSFZ : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "SFZ Parser"; }
  std::string GetHelpText() override {
    return "Parses an sfz sample definition file and extracts data for each region. The data is ouput as a collection "
           "of arrays with each index refering to a specific region";
  }
  int32_t R2L_GetInt(int, int) override { return m_result; }
  CStringArray* R2L_BusGetStringArray(std::string name, int, int) override {
    return name == "sample" ? &m_lists.sample : nullptr;
  }
  // An unknown name gives null, which is passed on as it is. The cast only lifts the const that
  // the lookup adds, since m_lists itself is a mutable member.
  CIntArray* R2L_BusGetIntArray(std::string name, int, int) override {
    return const_cast<CIntArray*>(m_lists.Ints(name));
  }
  CFloatArray* R2L_BusGetFloatArray(std::string name, int, int) override {
    return const_cast<CFloatArray*>(m_lists.Floats(name));
  }
  // Input 1 alone starts a load. Path, lists and result are stored before the first output is
  // triggered, and the outputs are triggered after a failed load too, so the error code can be
  // read there.
  void L2R_TriggerId(int id, int in) override {
    if (in != 1) return;
    m_path = wave::PinString(this, 0, id);
    m_result = sfz::LoadFile(m_path, &m_lists);
    for (int o = 0; o < GetOutputCount(); ++o) wave::SendOut(this, o, NewChangeId());
  }
  void SaveProperties(qv::CArchive& ar) override { ar << int32_t(1897); }
  void LoadProperties(qv::CArchive& ar, int version) override {
    // From version 111 on the archive holds the one integer SaveProperties writes; it is read only
    // to move past it.
    if (version >= 111) {
      int32_t skip = 0;
      ar >> skip;
    }
  }

 private:
  sfz::Lists m_lists;
  std::string m_path;
  int32_t m_result = 0;
};
QV_REGISTER_COMPONENT(CInstSFZ, 489);
