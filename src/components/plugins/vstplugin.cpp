#include "components/plugins/vstplugin.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "core/audiomail.h"
#include "core/recordedchange.h"
#include "platform/dynlib.h"
#include "platform/msgbox.h"

namespace {

// The host object of calls made from inside the entry function, before the instance's
// user field is set: only its rate and call log are used then.
thread_local CVSTPlugin* t_loading = nullptr;

CVSTPlugin* HostOf(vst2::Effect* e) { return e ? static_cast<CVSTPlugin*>(e->user) : nullptr; }

// Copies a text into a plug-in's buffer (the published string sizes leave room for 8 here).
void CopyText(void* ptr, const char* text) {
  if (ptr) std::memcpy(ptr, text, std::strlen(text) + 1);
}

std::string TextOf(const char* buffer) { return std::string(buffer, strnlen(buffer, 255)); }

// Requests that show a box come inside plug-in calls, on the audio thread too: the box is
// posted always, and from another thread the text (a literal) goes to the main thread first,
// since the call record and the box allocate. p may be null (no host object yet).
void PostRequestBox(CVSTPlugin* p, const char* text) {
  auto show = [](void* o, const void* values) {
    const char* t;
    std::memcpy(&t, values, sizeof t);
    auto* host = static_cast<CVSTPlugin*>(o);
    if (host && host->Log()) host->Log()->messages.push_back(t);
    qv::PostMessageBox(t);
  };
  if (audiomail::OnMainThread() || !audiomail::PostValue(show, p, text)) show(p, &text);
}

}  // namespace

CVSTPlugin::CVSTPlugin(IVstPluginOwner* owner, double sampleRate, VstCallLog* log)
    : m_owner(owner), m_rate(sampleRate > 0 ? sampleRate : 44100.0), m_log(log) {
  m_time.sampleRate = m_rate;
  m_time.tempo = 120.0;
  m_time.timeSigNumerator = 4;
  m_time.timeSigDenominator = 4;
  m_time.smpteFrameRate = 1;
}

CVSTPlugin::~CVSTPlugin() {
  audiomail::Forget(this);  // boxes its plug-in asked for from the audio thread
  if (m_loaded) {
    m_loaded = false;
    m_effect->user = nullptr;
    Record(vst2::effMainsChanged, 0, 0, 0.0f);
    m_effect->dispatcher(m_effect, vst2::effMainsChanged, 0, 0, nullptr, 0.0f);
    // effClose is the instance's release: the plug-in frees it (its buffers, its threads).
    // Without it every deleted host left the whole instance behind.
    Record(vst2::effClose, 0, 0, 0.0f);
    m_effect->dispatcher(m_effect, vst2::effClose, 0, 0, nullptr, 0.0f);
    m_effect = nullptr;
    // The library stays loaded: plug-ins leave threads and shared cores behind (an LSP
    // plug-in's worker ran in its unmapped wrapper after the release and ended the process).
    m_library = nullptr;
  }
}

std::string CVSTPlugin::NameFromPath(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = file.find('.');
  return dot == std::string::npos ? std::string() : file.substr(0, dot);
}

int CVSTPlugin::Load(const std::string& path) {
  m_library = qv::LoadLibrary(path);
  if (!m_library) return -1;
  // Linux plug-ins export "main", "VSTPluginMain" or both.
  auto entry = reinterpret_cast<vst2::EntryProc>(qv::GetLibrarySymbol(m_library, "main"));
  m_entry = "main";
  if (!entry) {
    entry = reinterpret_cast<vst2::EntryProc>(qv::GetLibrarySymbol(m_library, "VSTPluginMain"));
    m_entry = "VSTPluginMain";
  }
  if (!entry) {
    m_entry.clear();
    qv::FreeLibrary(m_library);
    m_library = nullptr;
    m_loaded = false;
    m_effect = nullptr;
    return -2;
  }
  CVSTPlugin* outer = t_loading;
  t_loading = this;
  vst2::Effect* e = entry(&CVSTPlugin::HostCallback);
  t_loading = outer;
  if (!e || e->magic != vst2::kMagic) {
    qv::FreeLibrary(m_library);
    m_library = nullptr;
    m_loaded = false;
    m_effect = nullptr;
    return -3;
  }
  m_effect = e;
  e->user = this;
  Dispatch(vst2::effOpen, 0, 0, nullptr, 0.0f);
  Dispatch(vst2::effSetSampleRate, 0, 0, nullptr, float(m_rate));
  Dispatch(vst2::effSetBlockSize, 0, 11025, nullptr, 0.0f);
  Dispatch(vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
  Dispatch(vst2::effSetBlockSize, 0, 256, nullptr, 0.0f);
  Dispatch(vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
  m_block = 256;
  char name[256] = {};
  if (Dispatch(vst2::effGetEffectName, 0, 0, name, 0.0f) != 0) {
    name[255] = 0;
    m_name = TextOf(name);
  } else {
    m_name = NameFromPath(path);
  }
  m_isSynth = (e->flags & vst2::effFlagsIsSynth) != 0;
  m_inputs = std::max(0, e->numInputs);
  m_outputs = std::max(0, e->numOutputs);
  m_loaded = true;
  return 0;
}

void CVSTPlugin::Record(int opcode, int index, intptr_t value, float opt) {
  if (!m_log) return;
  if (opcode == vst2::effEditIdle) {
    ++m_log->idle;
    return;
  }
  if (opcode == vst2::effProcessEvents) return;
  m_log->dispatched.push_back({opcode, index, value, opt});
}

intptr_t CVSTPlugin::Dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  if (!m_effect) return 0;
  Record(opcode, index, value, opt);
  if (opcode == vst2::effEditOpen) m_editorOpen = true;
  if (opcode == vst2::effEditClose) m_editorOpen = false;
  return m_effect->dispatcher(m_effect, opcode, index, value, ptr, opt);
}

void CVSTPlugin::CloseEditor() {
  if (m_editorOpen) Dispatch(vst2::effEditClose, 0, 0, nullptr, 0.0f);
}

intptr_t CVSTPlugin::SetChunk(const std::vector<uint8_t>& chunk) {
  // Some plug-ins read their chunk as text up to a terminating NUL whatever its size: the
  // bytes go in a copy with one 0 after them, so such a read ends inside the copy.
  std::vector<uint8_t> copy(chunk.size() + 1, 0);
  std::copy(chunk.begin(), chunk.end(), copy.begin());
  return Dispatch(vst2::effSetChunk, 0, intptr_t(chunk.size()), copy.data(), 0.0f);
}

bool CVSTPlugin::CanDo(const std::string& text) {
  std::string copy = text;  // plug-ins take a char*
  return Dispatch(vst2::effCanDo, 0, 0, copy.data(), 0.0f) > 0;
}

bool CVSTPlugin::ValidParameter(int index) const {
  return m_effect && index >= 0 && index < m_effect->numParams;
}

#define QV_PARAM_TEXT(Name, opcode)                              \
  std::string CVSTPlugin::Name(int index) {                      \
    if (!ValidParameter(index)) return "Out of range";           \
    char buffer[256] = {};                                       \
    Dispatch(opcode, index, 0, buffer, 0.0f);                    \
    buffer[255] = 0;                                             \
    return TextOf(buffer);                                       \
  }
QV_PARAM_TEXT(GetParamName, vst2::effGetParamName)
QV_PARAM_TEXT(GetParamDisplay, vst2::effGetParamDisplay)
QV_PARAM_TEXT(GetParamLabel, vst2::effGetParamLabel)
#undef QV_PARAM_TEXT

float CVSTPlugin::GetParameter(int index) {
  if (!ValidParameter(index) || !m_effect->getParameter) return 0.0f;
  return m_effect->getParameter(m_effect, index);
}

void CVSTPlugin::SetSampleRate(double rate) {
  if (!(rate > 0)) return;
  m_rate = rate;
  m_time.sampleRate = rate;
  if (!m_loaded) return;
  Dispatch(vst2::effMainsChanged, 0, 0, nullptr, 0.0f);
  Dispatch(vst2::effSetSampleRate, 0, 0, nullptr, float(rate));
  Dispatch(vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
}

void CVSTPlugin::PrepareBlock(int frames) {
  if (!m_loaded || frames == m_block || frames <= 0) return;
  m_block = frames;
  Dispatch(vst2::effMainsChanged, 0, 0, nullptr, 0.0f);
  Dispatch(vst2::effSetBlockSize, 0, frames, nullptr, 0.0f);
  Dispatch(vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
}

void CVSTPlugin::Process(float** inputs, float** outputs, int frames) {
  if (!m_loaded || frames <= 0) return;
  PrepareBlock(frames);
  if ((m_effect->flags & vst2::effFlagsCanReplacing) && m_effect->processReplacing)
    m_effect->processReplacing(m_effect, inputs, outputs, frames);
  else if (m_effect->process)
    m_effect->process(m_effect, inputs, outputs, frames);
  m_time.samplePos += frames;
}

intptr_t CVSTPlugin::OnUpdateDisplay() {
  if (m_owner) m_owner->OnUpdateDisplay();
  return 1;
}

intptr_t CVSTPlugin::HostCallback(vst2::Effect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                  float opt) {
  (void)value;
  CVSTPlugin* host = HostOf(effect);
  // Calls from inside the entry function have no host object yet; the loading one keeps
  // the record and gives the rate.
  CVSTPlugin* known = host ? host : t_loading;
  if (known && known->m_log) ++known->m_log->hostCalls[opcode];
  switch (opcode) {
    case vst2::amAutomate:
      // A parameter moved in the plug-in's editor: the bank chunk the schematic keeps changed,
      // and the components reporting parameter changes hear of it.
      MarkRecordedChange();
      if (host && host->m_owner) host->m_owner->OnAutomate(index, opt);
      return 0;
    case vst2::amVersion:
      return 7;
    case vst2::amCurrentId:
      return 0x616F6678;
    case vst2::amGetTime:
      return host ? reinterpret_cast<intptr_t>(&host->m_time) : 0;
    case vst2::amProcessEvents: {
      auto* list = static_cast<vst2::Events<1>*>(ptr);
      if (!list || !host || !host->m_owner) return 1;
      for (int32_t i = 0; i < list->numEvents; ++i) {
        const vst2::Event* ev = list->events[i];
        if (!ev || ev->type != vst2::kMidiType) continue;
        const auto* m = reinterpret_cast<const vst2::MidiEvent*>(ev);
        host->m_owner->SendPluginMidi(m->midiData[0] & 0xF0, m->midiData[0] & 0x0F, m->midiData[1] & 0x7F,
                                      m->midiData[2] & 0x7F);
      }
      return 1;
    }
    case vst2::amTempoAt:
      return 960000;
    case vst2::amGetParameterQuantization:
      return 1001;
    case vst2::amNeedIdle:
      return 1;
    case vst2::amGetSampleRate:
      return known ? intptr_t(known->m_rate) : 44100;
    case vst2::amGetBlockSize:
      PostRequestBox(known, "audioMasterGetBlockSize");
      return 0;
    case vst2::amWillReplaceOrAccumulate:
      PostRequestBox(known, "audioMasterWillReplaceOrAccumulate");
      return 0;
    case vst2::amGetVendorString:
    case vst2::amGetProductString:
      CopyText(ptr, "Default");
      return 0;
    case vst2::amGetVendorVersion:
      return 90;
    case vst2::amCanDo: {
      if (!ptr) return -1;
      const char* text = static_cast<const char*>(ptr);
      const std::string t(text, strnlen(text, 256));
      return (t == "sendVstEvents" || t == "sendVstMidiEvent") ? 1 : -1;
    }
    case vst2::amGetLanguage:
      return 1;
    case vst2::amUpdateDisplay:
      return host ? host->OnUpdateDisplay() : 0;
    default:
      return 0;
  }
}

bool ResolvePluginPath(const std::string& folder, const std::string& name, std::string* path) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.size() > 1 && name[1] == ':') return false;  // a drive letter
  std::string rel = name;
  std::replace(rel.begin(), rel.end(), '\\', '/');
  size_t i = 0;
  while (i <= rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string::npos) j = rel.size();
    if (rel.compare(i, j - i, "..") == 0 && j - i == 2) return false;
    i = j + 1;
  }
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  *path = base + "/" + rel;
  return true;
}

std::vector<std::string> ListPluginFiles(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  auto isSo = [](const fs::path& p) { return p.extension() == ".so"; };
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->is_directory(e2)) {
      std::error_code e3;
      for (fs::directory_iterator sub(it->path(), e3), send; !e3 && sub != send; sub.increment(e3)) {
        std::error_code e4;
        if (sub->is_regular_file(e4) && isSo(sub->path()))
          out.push_back(it->path().filename().string() + "/" + sub->path().filename().string());
      }
    } else if (it->is_regular_file(e2) && isSo(it->path())) {
      out.push_back(it->path().filename().string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}
