#include "app/exedoc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "app/mainframe.h"
#include "app/schematicdoc.h"
#include "app/splash.h"
#include "app/startup.h"
#include "audio/asiohost.h"
#include "audio/defaultaudio.h"
#include "audio/dsound.h"
#include "audio/midicomponents.h"
#include "compiler/comp.h"
#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/optionselector.h"
#include "core/synth.h"
#include "modules/container.h"
#include "modules/instcustom.h"
#include "modules/package.h"
#include "platform/msgbox.h"
#include "platform/exec/exec.h"
#include "platform/pathparse.h"
#include "platform/window.h"

namespace {

constexpr int kDataMidi = 4, kDataMono = 6, kDataTemplate = 20, kDataStream = 39;

CInstOptionSelector* AsSelector(CInst* c) { return dynamic_cast<CInstOptionSelector*>(c); }

// Creates a device component in a module; null when its type is not available here.
CInstOptionSelector* CreateDevice(CSynth* s, CInstCustom* in, int type, int x, int y) {
  CInst* c = in->CreateChildByType(s, in, type, x, y);
  CInstOptionSelector* sel = AsSelector(c);
  if (c && !sel) {
    delete c;
    return nullptr;
  }
  if (sel) in->Contents().AddComponent(sel);
  return sel;
}

// Gives a device more Mono outputs (inputs), one per index from its current count while the
// index is below `limit`, at connector position (x, 2 * index + 3), numbered by index.
void GrowMonoOutputs(CInst* dev, int limit, int x) {
  for (int i = dev->GetOutputCount(); i < limit && i < 64; ++i) {
    auto* o = new CInstOutput(dev, x, 2 * i + 3);
    o->SetIndex(i);
    o->SetGenericType(kDataMono);
    dev->m_outputs.push_back(o);
  }
}

void GrowMonoInputs(CInst* dev, int limit, int x) {
  for (int i = dev->GetInputCount(); i < limit && i < 64; ++i) {
    auto* in = new CInstInput(dev, x, 2 * i + 3);
    in->SetIndex(i);
    in->SetGenericType(kDataMono);
    dev->m_inputs.push_back(in);
  }
}

// True when `c` is a component of `m` or of a module inside it (pointers are compared, never
// followed: `c` may be a component that no longer exists).
bool Holds(CInstCustom* m, const CInst* c) {
  if (!m || !c) return false;
  for (CInst* k : m->Contents().m_children) {
    if (k == c) return true;
    if (k->IsModule() && Holds(static_cast<CInstCustom*>(k), c)) return true;
  }
  return false;
}

}  // namespace

std::string& AboutText() {
  static std::string s;
  return s;
}

std::string& AboutCaption() {
  static std::string s = "About This Application";
  return s;
}

std::string CaptionFromPath(const std::string& path) {
  if (path.empty()) return "Application";
  std::string name = qv::GetFileNameOfPath(path);
  const size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

CEXEDoc::CEXEDoc() : m_synth(new CSynth) {}

CEXEDoc::~CEXEDoc() {
  m_splash.reset();
  EngineHooks& h = GetEngineHooks();
  // The document gave its engine both audio roles itself (AutoWireAudioIO): it takes them back
  // itself, so no back end keeps the engine after it is gone.
  ReleaseAsioEngine(m_synth.get());
  CDXLMain::ReleaseEngine(m_synth.get());
  if (h.forgetEngineMidi) h.forgetEngineMidi(m_synth.get());
  m_synth.reset();
}

void CEXEDoc::LoadFromPackage(CMainFrame* frame) {
  if (frame) frame->m_pDoc = this;
  AppStartupState& st = AppStartup();
  m_loadError.clear();
  if (!st.packageFile) return;
  qv::BeginWaitCursor();  // the wait cursor for the whole load
  try {
    st.packageFile->SeekToBegin();
    SchematicContainer c;
    OpenSchematicArchive(c, st.packageFile.get(), true, false);
    {
      // An appended package holds export records: code components read no source text.
      struct ExportForm {
        CSynth* s;
        ExportForm(CSynth* e, bool on) : s(e) { s->m_exportOmitCodeSource = on ? 1 : 0; }
        ~ExportForm() { s->m_exportOmitCodeSource = 0; }
      } form(m_synth.get(), st.fromPackage);
      LoadExportedApplication(c.Archive());
    }
    CloseSchematicArchive(c);
    // With no device chosen, a root wired for audio whose header asks for default audio plays
    // through a JACK server that answers (when the ASIO Out carries the root's outputs), else
    // its Direct Sound Out on ALSA's "default", else nothing (the reason goes to standard
    // error). A root without audio connectors starts none, whatever its outputs.
    const bool wanted = (m_header.options & OPT_START_DEFAULT_AUDIO) != 0 && m_bAudioWired;
    DefaultAudioResult audio = RunDefaultAudioStep(m_synth.get(), wanted, m_asioOutCarriesRoot);
    // Asked for, but the root is not wired for audio: that is the reason.
    if (!audio.started && !wanted && (m_header.options & OPT_START_DEFAULT_AUDIO) &&
        audio.reason == "the schematic does not ask for default audio")
      audio.reason = "the root module has no audio connectors";
    if (audio.driver == "none")
      std::fprintf(stderr, "No audio device (%s): the schematic runs silently\n", audio.reason.c_str());
    else
      std::fprintf(stderr, "audio: %s%s%s\n", audio.driver.c_str(), audio.reason.empty() ? "" : ": ",
                   audio.reason.c_str());
  } catch (const std::exception& e) {
    m_loadError = e.what();
  }
  st.packageFile.reset();
  qv::EndWaitCursor();
  if (!m_loadError.empty() && m_boxLoadError) qv::MessageBox("The schematic could not be loaded: " + m_loadError, "Quorvane", qv::MB_OK | qv::MB_ICONERROR);
}

void CEXEDoc::LoadExportedApplication(qv::CArchive& ar) {
  CSynth* s = m_synth.get();
  CInstCustom* top = s->m_pRootModule;
  RunningModeFlags::exported = true;
  RunningModeFlags::exportedProgram = true;
  EngineHooks& hooks = GetEngineHooks();
  auto mute = [&](bool on) {
    s->LockAudioCallback();
    if (hooks.setBackendMute) hooks.setBackendMute(on);
    s->UnlockAudioCallback();
  };
  if (!top) throw std::runtime_error("the engine has no top module");
  mute(true);
  // The one load road of the program and the tools: the root is built inside the engine's
  // top module, the audio devices are wired before the post-load initialisation.
  LoadRoad road;
  road.host = top;
  road.start = true;
  road.onHeader = [&](const ExportedAppHeader& hdr) {
    ExportedAppHeader& h = m_header;
    h = hdr;
    if (!std::isfinite(h.moduleZoom) || h.moduleZoom <= 0) h.moduleZoom = 8.0f;
    m_rootZoom = h.moduleZoom;
    m_appName = h.appName;
    m_appNameCopy = h.appNameCopy;
    m_loadStepCount = h.loadStepCount;
    if (h.showSplash > 0 && !m_splash) m_splash = StartSplash(m_noLogo, [] { return true; });
    if (!h.aboutText.empty()) AboutText() = h.aboutText;
    if (!h.appName.empty()) AboutCaption() = "About " + h.appName;
    if (qv::GetDocumentPath().empty()) qv::SetDocumentPath(GetProgramPath());
    s->m_filePath = qv::GetDocumentPath();
    top->SetZoom(m_rootZoom);
  };
  road.afterRoot = [&](CSynth*, CInstCustom* root) {
    m_pRootModule = m_fileRoot = root;
    AutoWireAudioIO();
  };
  try {
    LoadSchematicArchive(ar, s, road);
  } catch (...) {
    m_pRootModule = m_fileRoot = nullptr;
    mute(false);
    throw;
  }
  CInstCustom* root = m_pRootModule;
  top->m_viewX = (root->GetFrontPanelX() + float(root->GetGridX())) * m_rootZoom;
  top->m_viewY = (root->GetFrontPanelY() + float(root->GetGridY())) * m_rootZoom;
  s->RefreshAsioDeviceLists();
  mute(false);
}

void CEXEDoc::AutoWireAudioIO() {
  CSynth* s = m_synth.get();
  CInstCustom* top = s->m_pRootModule;
  CInstCustom* root = m_pRootModule;
  if (!top || !root) return;
  RootDevices d;
  d.asioOut = m_pAsioOut;
  d.asioIn = m_pAsioIn;
  d.directSoundOut = m_pDirectSoundOut;
  d.directSoundIn = m_pDirectSoundIn;
  d.midiIn = m_pMidiIn;
  d.midiOut = m_pMidiOut;
  WireRootDevices(s, top, root, &d);
  m_pAsioOut = d.asioOut;
  m_pAsioIn = d.asioIn;
  m_pDirectSoundOut = d.directSoundOut;
  m_pDirectSoundIn = d.directSoundIn;
  m_pMidiIn = d.midiIn;
  m_pMidiOut = d.midiOut;
  m_bAudioWired = d.audioWired ? 1 : 0;
  m_asioOutCarriesRoot = d.asioOutCarriesRoot;
}

void WireRootDevices(CSynth* s, CInstCustom* top, CInstCustom* root, RootDevices* d) {
  if (!s || !top || !root || !d) return;
  if (s->m_pAsioIn) d->asioIn = AsSelector(s->m_pAsioIn);
  if (s->m_pAsioOut) d->asioOut = AsSelector(s->m_pAsioOut);
  if (s->m_pDirectSoundOut) d->directSoundOut = AsSelector(s->m_pDirectSoundOut);
  if (s->m_pDirectSoundIn) d->directSoundIn = AsSelector(s->m_pDirectSoundIn);
  if (!d->midiIn) d->midiIn = AsSelector(root->FindChildByType(144));
  if (!d->midiOut) d->midiOut = AsSelector(root->FindChildByType(330));
  d->audioWired = false;
  d->asioOutCarriesRoot = false;
  if (d->directSoundOut && d->asioOut && d->asioIn && d->midiOut && d->midiIn && d->directSoundIn) return;
  const bool midiInDevices = root->FindChildByType(514) != nullptr;
  const bool midiOutDevices = root->FindChildByType(515) != nullptr;
  int monoIn = 0;
  for (int i = 0; i < root->GetInputCount(); ++i) {
    CInstInput* in = root->Input(i);
    if (!in) continue;
    int t = in->GetType();
    if (t == kDataTemplate || t == kDataStream) {
      root->SetInputType(i, kDataMono);
      t = root->Input(i) ? root->Input(i)->GetType() : t;
    }
    if (t == kDataMono) {
      if (!d->asioIn && (d->asioIn = CreateDevice(s, top, 158, 2, 2))) {
        GrowMonoOutputs(d->asioIn, root->GetInputCount(), 12);
        d->audioWired = true;
      }
      if (d->asioIn) top->AddLink(d->asioIn, root, monoIn, i);
      if (!d->directSoundIn && (d->directSoundIn = CreateDevice(s, top, 552, 2, 2))) {
        GrowMonoOutputs(d->directSoundIn, 2, 12);
        d->audioWired = true;
      }
      if (d->directSoundIn) top->AddLink(d->directSoundIn, root, monoIn, i);
      ++monoIn;
    } else if (t == kDataMidi && !d->midiIn) {
      // A MIDI In Devices component inside the root chooses the devices itself (it is no
      // option list): nothing is made and the connector stays unlinked.
      if (midiInDevices) continue;
      if ((d->midiIn = CreateDevice(s, top, 144, 2, 12))) {
        d->midiIn->ToggleOption(0);
        top->AddLink(d->midiIn, root, 0, i);
      }
    }
  }
  int m = 0;
  for (int j = 0; j < root->GetOutputCount(); ++j) {
    CInstOutput* out = root->Output(j);
    if (!out) continue;
    const int t = out->GetType();
    if (t == kDataMono || t == kDataTemplate || t == kDataStream) {
      if (!d->asioOut && (d->asioOut = CreateDevice(s, top, 160, 100, 2)))
        GrowMonoInputs(d->asioOut, root->GetOutputCount(), 0);
      if (d->asioOut && top->AddLink(root, d->asioOut, j, m)) d->asioOutCarriesRoot = true;
      if (!d->directSoundOut && (d->directSoundOut = CreateDevice(s, top, 169, 100, 12))) d->audioWired = true;
      if (d->directSoundOut) top->AddLink(root, d->directSoundOut, j, m);
      ++m;
    } else if (t == kDataMidi && !d->midiOut) {
      if (midiOutDevices) continue;  // as the MIDI In Devices above
      if ((d->midiOut = CreateDevice(s, top, 330, 100, 22))) {
        d->midiOut->ToggleOption(0);
        top->AddLink(root, d->midiOut, j, 0);
      }
    }
  }
  if (d->asioIn && !d->asioOut) d->asioOut = CreateDevice(s, top, 160, 100, 2);
  if (d->directSoundIn && !d->directSoundOut) d->directSoundOut = CreateDevice(s, top, 169, 100, 12);
  // The document's engine owns both audio roles once its root is wired to devices.
  if (d->audioWired) {
    SetAsioEngine(s);
    SetDirectSoundEngine(s);
  }
}

bool CEXEDoc::FollowEditor() {
  CSynth* s = m_synth.get();
  CInstCustom* top = s ? s->m_pRootModule : nullptr;
  // The root: the very module the document loaded, while it stands in the top module; never
  // another module found there. Out of it (held only for an undo) it is no root, and an undo
  // that puts it back makes it the root again. The pointer is only compared until it is found.
  m_pRootModule = nullptr;
  if (top)
    for (CInst* k : top->Contents().m_children)
      if (k == m_fileRoot) m_pRootModule = m_fileRoot;
  auto live = [&](CInst* c) { return Holds(top, c) ? AsSelector(c) : nullptr; };
  // The audio devices are the engine's (each takes its slot when it is put in and leaves it
  // when it is taken out).
  m_pDirectSoundOut = live(s->m_pDirectSoundOut);
  m_pDirectSoundIn = live(s->m_pDirectSoundIn);
  m_pAsioOut = live(s->m_pAsioOut);
  m_pAsioIn = live(s->m_pAsioIn);
  // MIDI: the one kept while it is in the tree, else the first found as the load finds it
  // (the root's first, then the one the loader added beside the root).
  auto midi = [&](CInstOptionSelector* kept, int type, int listType) {
    if (CInstOptionSelector* k = live(kept)) return k;
    CInstOptionSelector* f = nullptr;
    if (m_pRootModule) f = AsSelector(m_pRootModule->FindChildByType(type));
    if (!f && m_pRootModule) f = AsSelector(m_pRootModule->FindChildByType(listType));
    if (!f && top) f = AsSelector(top->FindChildByType(type));
    return f;
  };
  m_pMidiIn = midi(m_pMidiIn, 144, 514);
  m_pMidiOut = midi(m_pMidiOut, 330, 515);
  // Compared with what the menus show, not with the references at entry: the wiring after an
  // edit sets the references of the devices it makes itself.
  const std::array<CInstOptionSelector*, 6> now = {m_pDirectSoundOut, m_pAsioOut, m_pAsioIn,
                                                   m_pMidiOut,        m_pMidiIn,  m_pDirectSoundIn};
  return now != m_menuDevices;
}

void CEXEDoc::BuildDeviceMenus(qv::Menu* bar) {
  m_menuDevices = {m_pDirectSoundOut, m_pAsioOut, m_pAsioIn, m_pMidiOut, m_pMidiIn, m_pDirectSoundIn};
  BuildAudioMenu(bar);
  BuildMidiOutMenu(bar);
  BuildMidiInMenu(bar);
}

void CEXEDoc::RebuildDeviceMenus(qv::Window* frame) {
  if (!frame || !frame->MenuBar()) {
    BuildDeviceMenus(nullptr);  // no bar to show them: the devices are noted all the same
    return;
  }
  auto bar = MakeMainMenu();
  BuildDeviceMenus(bar.get());
  frame->SetMenuBar(bar);
}

namespace {

// Whether output `out` of `from` already has a link to input `in` of `to`.
bool Linked(CInst* from, int out, CInst* to, int in) {
  CInstOutput* o = from ? from->Output(out) : nullptr;
  CInstInput* i = to ? to->Input(in) : nullptr;
  if (!o || !i) return false;
  for (int k = 0; k < o->GetLinkCount(); ++k)
    if (CLink* l = o->GetLink(k); l && l->GetEnd() == i) return true;
  return false;
}

}  // namespace

bool CEXEDoc::RewireAfterEdit() {
  CSynth* s = m_synth.get();
  CInstCustom* top = s ? s->m_pRootModule : nullptr;
  CInstCustom* root = m_pRootModule;
  if (!top || !root || root->GetParent() != top) return false;
  auto audio = [](int t) { return t == kDataMono || t == kDataTemplate || t == kDataStream; };
  bool anyIn = false, anyOut = false;
  for (int i = 0; i < root->GetInputCount(); ++i) anyIn |= root->Input(i) && audio(root->Input(i)->GetType());
  for (int j = 0; j < root->GetOutputCount(); ++j) anyOut |= root->Output(j) && audio(root->Output(j)->GetType());
  if (!anyIn && !anyOut) return false;
  // Missing devices are made first, as the load makes them (their construction reads the
  // driver lists: no engine lock is held for it).
  bool changed = false;
  if (anyIn && !m_pAsioIn && (m_pAsioIn = CreateDevice(s, top, 158, 2, 2))) {
    m_bAudioWired = 1;
    changed = true;
  }
  if (anyIn && !m_pDirectSoundIn && (m_pDirectSoundIn = CreateDevice(s, top, 552, 2, 2))) {
    GrowMonoOutputs(m_pDirectSoundIn, 2, 12);
    m_bAudioWired = 1;
    changed = true;
  }
  if (anyOut && !m_pAsioOut && (m_pAsioOut = CreateDevice(s, top, 160, 100, 2))) changed = true;
  if (anyOut && !m_pDirectSoundOut && (m_pDirectSoundOut = CreateDevice(s, top, 169, 100, 12))) {
    m_bAudioWired = 1;
    changed = true;
  }
  // A device the user took out of the top level (kept for undo) is not wired again, nor
  // replaced by a new one.
  const auto& kids = top->Contents().m_children;
  auto usable = [&](CInst* d) { return d && std::find(kids.begin(), kids.end(), d) != kids.end(); };
  // Nothing to grow, retype or link (what almost every edit finds): no standby, no lock. The
  // tree is read here on the thread that alone changes it; a standby would cost the edit a
  // buffer's hand-over for nothing, and device MIDI waits for the edit's end.
  auto missing = [&](CInst* from, int out, CInst* to, int in) {
    return usable(from) && usable(to) && !Linked(from, out, to, in);
  };
  auto grows = [&](CInst* dev, int count, bool outputs) {
    return usable(dev) && (outputs ? dev->GetOutputCount() : dev->GetInputCount()) < std::min(count, 64);
  };
  bool wants = changed;
  for (int i = 0, monoIn = 0; i < root->GetInputCount() && !wants; ++i) {
    if (!root->Input(i)) continue;
    const int t = root->Input(i)->GetType();
    if (t == kDataTemplate || t == kDataStream) wants = true;
    if (t != kDataMono) continue;
    wants = grows(m_pAsioIn, root->GetInputCount(), true) || missing(m_pAsioIn, monoIn, root, i) ||
            missing(m_pDirectSoundIn, monoIn, root, i);
    ++monoIn;
  }
  for (int j = 0, m = 0; j < root->GetOutputCount() && !wants; ++j) {
    if (!root->Output(j) || !audio(root->Output(j)->GetType())) continue;
    wants = grows(m_pAsioOut, root->GetOutputCount(), false) || missing(root, j, m_pAsioOut, m) ||
            missing(root, j, m_pDirectSoundOut, m);
    ++m;
  }
  if (!wants) return false;
  std::vector<CInstInput*> retype;  // device inputs that got a link: they tell the chain Mono
  auto link = [&](CInst* from, int out, CInst* to, int in) {
    if (!usable(from) || !usable(to)) return false;
    if (Linked(from, out, to, in)) return true;
    if (!top->AddLink(from, to, out, in)) return false;
    changed = true;
    if (to->Input(in)) retype.push_back(to->Input(in));
    return true;
  };
  {
    // The standby covers the running output while its section is rebuilt; the engine lock
    // keeps the audio thread off the devices' connectors while they grow and link.
    BuildStandbyScope standby(s);
    qv::exec::HeldFrees held;
    EngineLockGuard lock;
    int monoIn = 0;
    for (int i = 0; i < root->GetInputCount(); ++i) {
      if (!root->Input(i)) continue;
      int t = root->Input(i)->GetType();
      if (t == kDataTemplate || t == kDataStream) {
        root->SetInputType(i, kDataMono);
        t = root->Input(i) ? root->Input(i)->GetType() : t;
        changed = true;
      }
      if (t != kDataMono) continue;
      if (usable(m_pAsioIn)) GrowMonoOutputs(m_pAsioIn, root->GetInputCount(), 12);
      link(m_pAsioIn, monoIn, root, i);
      link(m_pDirectSoundIn, monoIn, root, i);
      ++monoIn;
    }
    int m = 0;
    for (int j = 0; j < root->GetOutputCount(); ++j) {
      if (!root->Output(j) || !audio(root->Output(j)->GetType())) continue;
      if (usable(m_pAsioOut)) GrowMonoInputs(m_pAsioOut, root->GetOutputCount(), 0);
      if (link(root, j, m_pAsioOut, m)) m_asioOutCarriesRoot = true;
      link(root, j, m_pDirectSoundOut, m);
      ++m;
    }
    if (!changed) return false;
    // The devices' inputs are Mono: the generic connectors behind them take that type.
    for (CInstInput* in : retype) in->ReLink(false);
    if (m_bAudioWired) {
      SetAsioEngine(s);
      SetDirectSoundEngine(s);
    }
    s->RebuildStreams(true);
  }
  // Default audio as the load starts it, once the root is wired and nothing plays yet.
  if (CSynth::s_driverState.load() == 0 && (m_header.options & OPT_START_DEFAULT_AUDIO) && m_bAudioWired) {
    const DefaultAudioResult result = RunDefaultAudioStep(s, true, m_asioOutCarriesRoot);
    if (result.driver == "none")
      std::fprintf(stderr, "No audio device (%s): the schematic runs silently\n", result.reason.c_str());
    else
      std::fprintf(stderr, "audio: %s%s%s\n", result.driver.c_str(), result.reason.empty() ? "" : ": ",
                   result.reason.c_str());
  }
  return true;
}

namespace {

// Replaces a popup's placeholder with the options of a device (ids base + n).
int AppendOptions(qv::Menu& popup, CInstOptionSelector* dev, int base) {
  if (!dev) return 0;
  for (int n = 0; n < dev->GetOptionCount(); ++n) popup.AppendItem(base + n, dev->GetOptionText(n));
  return dev->GetOptionCount();
}

}  // namespace

void CEXEDoc::BuildAudioMenu(qv::Menu* bar) {
  if (!bar) return;
  auto popup = bar->SubMenu(2);
  if (!popup) return;
  int appended = 0;
  if (m_pDirectSoundOut) {
    popup->DeleteItemAt(0);
    appended = AppendOptions(*popup, m_pDirectSoundOut, 33000);
  }
  CInstOptionSelector* asio = m_pAsioIn ? m_pAsioIn : m_pAsioOut;
  int asioItems = 0;
  if (asio) {
    if (!appended && !m_pDirectSoundOut) popup->DeleteItemAt(0);
    if (asio->GetOptionCount() && appended) popup->AppendSeparator();
    asioItems = AppendOptions(*popup, asio, 33100);
  }
  if (!appended && !asioItems) bar->DeleteItemAt(2);
}

void CEXEDoc::BuildMidiOutMenu(qv::Menu* bar) {
  if (!bar) return;
  auto popup = bar->SubMenu(1);
  if (!popup) return;
  popup->DeleteItemAt(0);
  if (m_pMidiOut) AppendOptions(*popup, m_pMidiOut, 33300);
  else bar->DeleteItemAt(1);
}

void CEXEDoc::BuildMidiInMenu(qv::Menu* bar) {
  if (!bar) return;
  auto popup = bar->SubMenu(0);
  if (!popup) return;
  popup->DeleteItemAt(0);
  if (m_pMidiIn) AppendOptions(*popup, m_pMidiIn, 33200);
  else bar->DeleteItemAt(0);
}

void CEXEDoc::UpdateTitle(CMainFrame* frame) {
  if (m_appName.empty()) m_appName = "Application";
  if (frame) {
    frame->m_pDoc = this;
    frame->m_title = m_appName;
  }
}

void CEXEDoc::OnAsioResetRequest() {
  CSynth* s = m_synth.get();
  if (!s || !s->IsAsioSelected()) return;
  s->SyncSampleRate(false);
  s->StopAsio(false);
  s->StartAsio(false);
}

bool CEXEDoc::HasNoFrontPanel() const { return !m_pRootModule || m_pRootModule->CountListedItems() == 0; }

void CEXEDoc::ApplyZoom(float z) {
  CInstCustom* top = m_synth->m_pRootModule;
  if (!m_pRootModule || !top) return;
  top->SetZoom(z * m_rootZoom);
  top->m_viewX = (m_pRootModule->GetFrontPanelX() + float(m_pRootModule->GetGridX())) * z * m_rootZoom;
  top->m_viewY = (m_pRootModule->GetFrontPanelY() + float(m_pRootModule->GetGridY())) * z * m_rootZoom;
}

bool CEXEDoc::OnCmdMsg(int id, bool update, bool* checked, bool* enabled) {
  if (id < 33000 || id > 33399) return false;
  const int range = (id - 33000) / 100, n = (id - 33000) % 100;
  CSynth* s = m_synth.get();
  FollowEditor();  // a menu never acts on a component the editor took out
  if (!update) {
    CInstOptionSelector* t = nullptr;
    if (range == 0) t = m_pDirectSoundOut;
    else if (range == 1) t = m_pAsioIn ? m_pAsioIn : m_pAsioOut;
    else if (range == 2) t = m_pMidiIn;
    else t = m_pMidiOut;
    if (t) t->ToggleOption(n);
  } else {
    if (enabled) *enabled = true;
    bool c = false;
    if (range == 0) {
      CInstOptionSelector* t = m_pDirectSoundIn ? m_pDirectSoundIn : m_pDirectSoundOut;
      c = t && t->GetSelectedIndex() == n;
    } else if (range == 1) {
      CInstOptionSelector* t = m_pAsioIn ? m_pAsioIn : m_pAsioOut;
      c = t && t->GetSelectedIndex() == n;
    } else {
      // The option's holder in the engine: MIDI Out options index the output table; a MIDI In
      // option n is the keyboard or its device's input entry (device n - 1 stand-alone).
      CInstOptionSelector* t = nullptr;
      if (range == 2) {
        t = AsSelector(CInstXMidiIn::HolderOf(s, n));
        if (!t) t = m_pMidiIn;
      } else {
        t = AsSelector(n < 100 ? s->m_midiOutTable[n] : nullptr);
        if (n == 0 && !t) t = m_pMidiOut;
      }
      c = t && t->IsSelected(n);
    }
    if (checked) *checked = c;
  }
  s->InvalidateWholeView();
  return true;
}
