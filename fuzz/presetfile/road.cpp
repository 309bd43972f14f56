// One input through the preset text file reader: the first byte chooses the flags (bit 0
// current program only, bit 1 order numbers), the rest is the file. A small schematic of a
// manager with two parameters, a string and an array (named p, q, s, a) receives it.
// Shared by the libFuzzer target and the corpus replay test.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "modules/presetfile.h"
#include "modules/presets.h"
#include "platform/msgbox.h"

namespace {

class NameSource : public CInst {
 public:
  NameSource(CInstCustom* parent, std::string t) : CInst(nullptr, parent, nullptr, 0, 0), text(std::move(t)) {
    auto* o = new CInstOutput(this, 3, 1);
    o->SetPin(GetOutputPinTemplate(ConnType::String));
    m_outputs.push_back(o);
  }
  std::string R2L_GetString(int, int, void*) override { return text; }
  std::string text;
};

struct Fixture {
  CSynth engine;
  std::unique_ptr<CInstCustom> root;
  CInstPresetSave* file = nullptr;
  Fixture() {
    root.reset(NewRootModule(&engine));
    auto add = [&](int type) {
      CInst* c = root->CreateChildByType(&engine, root.get(), type, 0, 0);
      root->Contents().AddComponent(c);
      return c;
    };
    auto* mgr = static_cast<CInstPresetManager*>(add(190));
    file = static_cast<CInstPresetSave*>(add(191));
    const char* names[] = {"p", "q", "s", "a"};
    const int types[] = {189, 189, 536, 409};
    CInstPresetArray* array = nullptr;
    for (int i = 0; i < 4; ++i) {
      CInst* c = add(types[i]);
      if (types[i] == 409) array = static_cast<CInstPresetArray*>(c);
      auto* n = new NameSource(root.get(), names[i]);
      root->Contents().AddComponent(n);
      root->AddLink(n, c, 0, types[i] == 409 ? 4 : 2);
      root->AddLink(mgr, c, 0, 0);
      root->AddLink(file, c, 0, 0);
    }
    mgr->m_programs = 3;
    mgr->Output(0)->SetNProgs(3);
    if (array) array->SetEntryCount(2);
  }
};

std::string TempPath() {
  static std::string path = [] {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/qv_presetfile_fuzz_" + std::to_string(getpid()) + ".txt";
  }();
  return path;
}

}  // namespace

int PresetFileOneInput(const uint8_t* data, size_t size) {
  static Fixture* fx = [] {
    qv::SetMessageBoxesHeadless(true);
    InitSymbolLibrary();
    return new Fixture();
  }();
  if (size < 1) return 0;
  const std::string path = TempPath();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  fx->file->LoadFrom(path, (data[0] & 1) != 0, (data[0] & 2) != 0, 7, fx->file->NewChangeId());
  std::remove(path.c_str());
  qv::ClearRecordedMessageBoxes();
  return 0;
}
