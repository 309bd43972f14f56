// Builds the demo schematic with the engine's own objects and save path, and writes it as
// a schematic container. The build packs it onto the program (quorvane-demo).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/schematicdoc.h"
#include "compiler/lang/dspcode.h"
#include "components/gui/colours.h"
#include "components/gui/editcontrol.h"
#include "components/gui/mouse.h"
#include "components/gui/popuplist.h"
#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/link.h"
#include "modules/borders.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "modules/presets.h"
#include "modules/selector.h"
#include "modules/wireless.h"
#include "core/optionselector.h"
#include "platform/archive.h"
#include "platform/msgbox.h"

namespace {

CInst* Add(CInstCustom* m, int type, int x, int y, const char* caption) {
  CInst* c = m->CreateChildByType(m->m_pSynth, m, type, x, y);
  if (!c) {
    std::fprintf(stderr, "demo: type %d could not be created\n", type);
    std::exit(1);
  }
  c->SetCaption(caption);
  m->Contents().AddComponent(c);
  return c;
}

// Rewrites a component's own record: saved, changed by the callback, loaded back.
void Rewrite(CInst* c, const std::function<void(std::vector<uint8_t>&)>& change) {
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    c->SaveProperties(ar);
  }
  std::vector<uint8_t> bytes = f.bytes();
  change(bytes);
  qv::CMemFile g(bytes.data(), bytes.size());
  qv::CArchive ar(&g, qv::CArchive::load);
  c->LoadProperties(ar, 115);
}

// Number boxes (Float, Int) and the ASIO Out's input count end their record with the value.
template <typename T>
void SetLastField(CInst* c, T value) {
  Rewrite(c, [&](std::vector<uint8_t>& b) {
    if (b.size() >= sizeof(T)) std::memcpy(b.data() + b.size() - sizeof(T), &value, sizeof(T));
  });
}

void Link(CInstCustom* m, CInst* from, int out, CInst* to, int in) {
  if (!m->AddLink(from, to, out, in)) {
    std::fprintf(stderr, "demo: link %d.%d -> %d.%d refused\n", from->GetTypeId(), out, to->GetTypeId(), in);
    std::exit(1);
  }
}

// A line of text on a module's panel: a Text drawn in an area (squares of the panel) with the
// given ink, placed in the module's schematic at column x from row y down.
void AddPanelLabel(CInstCustom* m, CInst* panel, CInst* ink, const char* text, float left, float top, float width,
                   float height, int x, int y) {
  CInst* box[4];
  const float v[4] = {left, top, width, height};
  for (int i = 0; i < 4; ++i) {
    box[i] = Add(m, 11, x, y + 4 * i, "");
    char b[32];
    std::snprintf(b, sizeof b, "%g", double(v[i]));
    box[i]->ApplyPropertyValue({b});
  }
  CInst* area = Add(m, 54, x + 8, y, "");
  for (int i = 0; i < 4; ++i) Link(m, box[i], 0, area, i);
  CInst* t = Add(m, 88, x + 8, y + 8, "");
  t->ApplyPropertyValue({text});
  CInst* tx = Add(m, 96, x + 16, y, "");
  Link(m, panel, 0, tx, 0);
  Link(m, area, 0, tx, 1);
  Link(m, ink, 0, tx, 2);
  Link(m, t, 0, tx, 3);
}

// A code component of the DSP language with a given source and one input and one output
// for links to find: its record as the editor writes it (the program compiles it at load).
CInst* AddCode(CInstCustom* m, int x, int y, const std::string& source, int inputs, int outputs) {
  CInst* c = Add(m, 154, x, y, "");
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    ar << uint8_t(0) << source << 16.0f << 8.0f << uint8_t(inputs) << uint8_t(outputs) << CompileDspCode(source)
       << uint8_t(1) << uint8_t(0);
  }
  std::vector<uint8_t> bytes = f.bytes();
  qv::CMemFile g(bytes.data(), bytes.size());
  qv::CArchive ar(&g, qv::CArchive::load);
  c->LoadProperties(ar, 115);
  return c;
}

// The "Sound" module: the voice's front panel. Six knobs (X Drag Accumulate turned by a
// sideways drag; a dot rotated through 270 degrees shows the value) for the filter's cutoff and
// resonance and the envelope's attack, decay, sustain and release; a scope of the voice's output
// (Mono to Graph read 25 times a second, drawn by Graph Lines); Record and Save buttons with
// the path of the take in an edit box. Its outputs, in order: the six knob values, the Record
// and Save triggers and the path; its input: the voice's mono signal for the scope.
struct Knob {
  const char* label;
  float min, max, value;
};
const Knob kKnobs[] = {{"Cutoff", 0.01f, 0.6f, 0.12f},  {"Res", 0.5f, 6.0f, 0.6f},
                       {"Attack", 10.0f, 20000.0f, 200.0f}, {"Decay", 100.0f, 40000.0f, 6000.0f},
                       {"Sustain", 0.0f, 1.0f, 0.5f},  {"Release", 100.0f, 40000.0f, 9000.0f}};
constexpr int kKnobCount = 6;

CInstCustom* AddSoundPanel(CInstCustom* root, int x, int y) {
  auto* m = static_cast<CInstCustom*>(Add(root, 1, x, y, "Sound"));
  auto* gui = dynamic_cast<CInstModStart*>(Add(m, 16, 2, 2, "MGUI"));
  if (!gui) {
    std::fprintf(stderr, "demo: no front panel start\n");
    std::exit(1);
  }
  // 74 x 40 squares, shown at (2, 16) squares of the root's panel, below the other two.
  m->SetPanelSize(76, 42);
  gui->SetArea(1, 1, 74, 40, true);
  auto link = [&](CInst* from, int out, CInst* to, int in) {
    if (!m->AddLink(from, to, out, in)) {
      std::fprintf(stderr, "demo: sound link %d.%d -> %d.%d refused\n", from->GetTypeId(), out, to->GetTypeId(), in);
      std::exit(1);
    }
  };
  // Components of the panel sit in columns of the module's schematic, one column a part.
  int col = 10, row = 2;
  auto at = [&](int type, const char* caption = "") {
    CInst* c = Add(m, type, col, row, caption);
    row += 5;
    return c;
  };
  auto next = [&]() {
    col += 9;
    row = 2;
  };
  auto number = [&](float v) {
    CInst* c = at(11);
    char b[32];
    std::snprintf(b, sizeof b, "%g", double(v));
    c->ApplyPropertyValue({b});
    return c;
  };
  auto text = [&](const char* t) {
    CInst* c = at(88);
    c->ApplyPropertyValue({t});
    return c;
  };
  auto area = [&](float l, float t, float w, float h) {
    CInst* a = at(54);
    link(number(l), 0, a, 0);
    link(number(t), 0, a, 1);
    link(number(w), 0, a, 2);
    link(number(h), 0, a, 3);
    next();
    return a;
  };
  auto colour = [&](uint32_t argb, const char* caption) {
    auto* c = static_cast<CInstColour*>(at(403, caption));
    c->m_colour = argb;
    return c;
  };
  // The module's outputs and input, placed top to bottom in their order.
  CInst* outs[kKnobCount + 3];
  for (int i = 0; i < kKnobCount; ++i) outs[i] = Add(m, 5, 200, 2 + 4 * i, kKnobs[i].label);
  outs[kKnobCount] = Add(m, 113, 200, 2 + 4 * kKnobCount, "record");
  outs[kKnobCount + 1] = Add(m, 113, 200, 6 + 4 * kKnobCount, "save");
  outs[kKnobCount + 2] = Add(m, 4, 200, 10 + 4 * kKnobCount, "path");
  CInst* scopeIn = Add(m, 75, 2, 30, "scope");
  CInst* fromParent = Add(m, 188, 2, 12, "");
  link(fromParent, 0, gui, 0);
  gui->m_originX = 2;
  gui->m_originY = 16;

  CInst* viewArea = at(420);
  CInst* back = colour(0xFFE4E8DCu, "back");
  CInst* ink = colour(0xFF203040u, "ink");
  CInst* knobFace = colour(0xFF8090A0u, "knob");
  CInst* dotInk = colour(0xFFF8F8F0u, "dot");
  CInst* scopeBack = colour(0xFF101820u, "scope back");
  CInst* trace = colour(0xFF60E090u, "trace");
  next();
  CInst* panelBack = at(53);
  link(gui, 0, viewArea, 0);
  link(gui, 0, panelBack, 0);
  link(viewArea, 0, panelBack, 1);
  link(back, 0, panelBack, 2);
  next();
  auto label = [&](const char* t, float l, float top, float w) {
    CInst* a = area(l, top, w, 2);
    CInst* tx = at(96);
    link(panelBack, 0, tx, 0);
    link(a, 0, tx, 1);
    link(ink, 0, tx, 2);
    link(text(t), 0, tx, 3);
    next();
    return tx;
  };
  label("Filter", 2, 1, 18);
  label("Envelope", 24, 1, 40);
  // Knobs: 6 x 6 squares, their labels below.
  const float knobLeft[kKnobCount] = {2, 12, 24, 34, 44, 54};
  for (int i = 0; i < kKnobCount; ++i) {
    const Knob& k = kKnobs[i];
    const float l = knobLeft[i], t = 4, s = 6;
    CInst* body = area(l, t, s, s);
    CInst* face = at(220);
    link(panelBack, 0, face, 0);
    link(body, 0, face, 1);
    link(knobFace, 0, face, 2);
    CInst* hot = at(65);
    link(face, 0, hot, 0);
    link(body, 0, hot, 1);
    auto* drag = static_cast<CInstMouseDragAcu*>(at(110, k.label));
    link(hot, 0, drag, 0);
    link(number(k.min), 0, drag, 1);
    link(number(k.max), 0, drag, 2);
    // The whole range in 12 squares of drag.
    link(number((k.max - k.min) / 12.0f), 0, drag, 3);
    drag->m_value = k.value;
    next();
    // The dot's angle: -135 degrees at the minimum, +135 at the maximum.
    CInst* mult = at(164);
    link(drag, 0, mult, 0);
    link(number(270.0f / (k.max - k.min)), 0, mult, 1);
    CInst* add = at(127);
    link(mult, 0, add, 0);
    link(number(-135.0f - k.min * 270.0f / (k.max - k.min)), 0, add, 1);
    CInst* rotate = at(107);
    link(face, 0, rotate, 0);
    link(number(l + s / 2), 0, rotate, 1);
    link(number(t + s / 2), 0, rotate, 2);
    link(add, 0, rotate, 3);
    next();
    CInst* dot = at(220);
    link(rotate, 0, dot, 0);
    link(area(l + s / 2 - 0.6f, t + 0.5f, 1.2f, 1.2f), 0, dot, 1);
    link(dotInk, 0, dot, 2);
    // The knob repaints when its value changes.
    CInst* redraw = at(131);
    link(panelBack, 0, redraw, 0);
    link(body, 0, redraw, 1);
    link(drag, 2, redraw, 2);
    link(drag, 0, outs[i], 0);
    next();
    label(k.label, l - 1, t + s + 0.5f, s + 2);
  }
  // The scope: 512 samples of the voice, taken 25 times a second, across 66 x 14 squares.
  CInst* scopeArea = area(2, 14, 66, 14);
  CInst* scopeFace = at(218);
  link(panelBack, 0, scopeFace, 0);
  link(scopeArea, 0, scopeFace, 1);
  link(scopeBack, 0, scopeFace, 2);
  CInst* graph = at(233);
  link(scopeIn, 0, graph, 0);
  CInst* ns = at(29);
  ns->ApplyPropertyValue({"512"});
  link(ns, 0, graph, 1);
  CInst* tick = at(181);
  link(tick, 0, graph, 2);
  next();
  CInst* pen = at(214);
  link(trace, 0, pen, 0);
  link(number(0.25f), 0, pen, 1);
  CInst* lines = at(163);
  link(scopeFace, 0, lines, 0);
  link(graph, 0, lines, 1);
  link(scopeArea, 0, lines, 2);
  link(pen, 0, lines, 3);
  CInst* repaint = at(131);
  link(panelBack, 0, repaint, 0);
  link(scopeArea, 0, repaint, 1);
  link(graph, 0, repaint, 2);
  next();
  // Record and Save: a click on either sends its trigger out of the module.
  const char* buttons[2] = {"Record", "Save"};
  for (int i = 0; i < 2; ++i) {
    CInst* a = area(2 + 12 * i, 30, 10, 3);
    CInst* face = at(53);
    link(panelBack, 0, face, 0);
    link(a, 0, face, 1);
    link(knobFace, 0, face, 2);
    CInst* tx = at(96);
    link(face, 0, tx, 0);
    link(a, 0, tx, 1);
    link(dotInk, 0, tx, 2);
    link(text(buttons[i]), 0, tx, 3);
    CInst* hot = at(65);
    link(tx, 0, hot, 0);
    link(a, 0, hot, 1);
    CInst* click = at(89);
    link(hot, 0, click, 0);
    link(click, 2, outs[kKnobCount + i], 0);
    next();
  }
  // The take's path, editable: "./" is the working folder (Save Wave wants a folder in the path).
  CInst* pathArea = area(26, 30, 30, 3);
  CInst* edit = at(193, "path");
  link(panelBack, 0, edit, 0);
  link(pathArea, 0, edit, 1);
  link(ink, 0, edit, 3);
  static_cast<CInstGuiEdit*>(edit)->m_current = "./quorvane-take.wav";
  link(edit, 1, outs[kKnobCount + 2], 0);
  next();
  label("Keys Z to M and Q to I play the voice; Record takes a second of it, Save writes it.", 2, 35, 66);
  label("Started with --edit (./run.sh --edit), the program shows the schematic itself.", 2, 37.5, 66);
  m->LayoutConnectors();
  return m;
}

// The voice: MIDI notes (the PC keyboard through a MIDI In, the first MIDI input through a MIDI
// In Select whose Device input is 1: a device ticked in a MIDI In would not outlive the export
// on a machine without MIDI inputs, while MIDI In Select chooses its device once the schematic
// is loaded) -> MIDI to Poly -> sawtooth (and
// a cycle of a Wave File read by Wave Read) -> low-pass biquad -> x ADSR -> Poly to Mono -> x 0.25 -> the
// root's two Mono outputs, through a Code component that passes the signal on (its output 1,
// answered). The program wires the root's outputs to an ASIO Out and a Direct Sound Out and,
// as the header asks for default audio, plays through JACK, else ALSA. Beside it, a Signal
// Analyser on a poly code section (a rising ramp).
CInst* AddVoice(CInstCustom* root, CInstCustom* sound) {
  const int y = 46;
  CInst* keys = Add(root, 144, 2, y, "Keys");
  if (auto* sel = dynamic_cast<CInstOptionSelector*>(keys)) sel->m_selectedFlags = {1};
  CInst* firstInput = Add(root, 512, 8, y + 12, "First MIDI input");
  CInst* device = Add(root, 29, 2, y + 12, "device");
  SetLastField<int32_t>(device, 1);
  CInst* voices = Add(root, 13, 16, y, "Voices");
  CInst* saw = Add(root, 27, 26, y, "Saw");
  CInst* cutoff = Add(root, 11, 26, y + 10, "cutoff");
  CInst* res = Add(root, 11, 26, y + 14, "res");
  SetLastField<float>(cutoff, 0.12f);
  SetLastField<float>(res, 0.6f);
  CInst* filter = Add(root, 47, 38, y, "Filter");
  CInst* a = Add(root, 29, 38, y + 10, "A");
  CInst* d = Add(root, 29, 38, y + 14, "D");
  CInst* sus = Add(root, 11, 38, y + 18, "S");
  CInst* r = Add(root, 29, 38, y + 22, "R");
  SetLastField<int32_t>(a, 200);
  SetLastField<int32_t>(d, 6000);
  SetLastField<float>(sus, 0.5f);
  SetLastField<int32_t>(r, 9000);
  // Hold on: the envelope's release runs after the note-off (without it the voice would end
  // as soon as its key is up).
  CInst* hold = Add(root, 406, 26, y + 22, "Hold");
  SetLastField<uint8_t>(hold, 1);
  CInst* env = Add(root, 28, 50, y + 10, "Envelope");
  CInst* shaped = Add(root, 20, 60, y, "");
  CInst* mono = Add(root, 8, 68, y, "");
  CInst* level = Add(root, 11, 68, y + 8, "level");
  SetLastField<float>(level, 0.25f);
  CInst* out = Add(root, 20, 78, y, "");
  // The root's two Mono outputs: the program wires them to its audio devices.
  CInst* channels[2] = {Add(root, ModuleOutputTypeForConnType(6), 98, y, "left"),
                        Add(root, ModuleOutputTypeForConnType(6), 98, y + 6, "right")};
  CInst* code = AddCode(root, 84, y + 30, "monoin x;\r\nmonoout y;\r\ny = x;", 1, 1);
  CInst* ramp = AddCode(root, 4, y + 30, "polyout o;\r\nfloat p=0;\r\np = p + 0.01;\r\no = p;", 0, 1);
  CInst* analyser = Add(root, 145, 30, y + 30, "Analyser");
  Link(root, ramp, 1, analyser, 0);
  Link(root, keys, 0, voices, 0);
  Link(root, device, 0, firstInput, 0);
  Link(root, firstInput, 0, voices, 0);
  Link(root, voices, 0, saw, 0);
  Link(root, saw, 0, filter, 0);
  // A second oscillator plays one cycle kept in a Wave File's own record: the voice's phase
  // (a Ramp at the note's frequency) times the cycle's length indexes Wave Read, whose output
  // joins the saw at the filter.
  constexpr int kCycle = 256;
  CInst* cycle = Add(root, 340, 2, y + 48, "Cycle");
  Rewrite(cycle, [](std::vector<uint8_t>& b) {
    b.clear();
    auto put = [&](const void* p, size_t n) { b.insert(b.end(), (const uint8_t*)p, (const uint8_t*)p + n); };
    const int32_t head[3] = {44100, 1, kCycle};
    put(head, sizeof head);
    for (int k = 0; k < kCycle; ++k) {
      const double x = 2.0 * 3.14159265358979 * k / kCycle;
      const float v = float(0.6 * std::sin(x) + 0.25 * std::sin(3 * x));
      put(&v, 4);
    }
  });
  CInst* phase = Add(root, 32, 16, y + 48, "Phase");
  CInst* length = Add(root, 11, 16, y + 56, "length");
  SetLastField<float>(length, float(kCycle));
  CInst* index = Add(root, 20, 26, y + 48, "");
  CInst* read = Add(root, 451, 34, y + 48, "");
  CInst* mixLevel = Add(root, 11, 34, y + 58, "wave level");
  SetLastField<float>(mixLevel, 0.5f);
  CInst* mixed = Add(root, 20, 44, y + 48, "");
  Link(root, voices, 0, phase, 0);
  Link(root, phase, 0, index, 0);
  Link(root, length, 0, index, 1);
  Link(root, cycle, 0, read, 0);
  Link(root, index, 0, read, 1);
  Link(root, read, 0, mixed, 0);
  Link(root, mixLevel, 0, mixed, 1);
  Link(root, mixed, 0, filter, 0);
  Link(root, cutoff, 0, filter, 1);
  Link(root, res, 0, filter, 2);
  Link(root, a, 0, env, 0);
  Link(root, d, 0, env, 1);
  Link(root, sus, 0, env, 2);
  Link(root, r, 0, env, 3);
  Link(root, hold, 0, env, 4);
  Link(root, filter, 0, shaped, 0);
  Link(root, env, 0, shaped, 1);
  Link(root, shaped, 0, mono, 0);
  Link(root, mono, 0, out, 0);
  Link(root, level, 0, out, 1);
  // The take: Wave Write Mono writes the output into a mem of one second at the engine's rate
  // (made after the load, and again when the rate changes) at the index of a sample counter
  // that Record sets back to 0 (past the end it writes the last frame); Save writes the mem as
  // a 16-bit WAV at the engine's rate to the path of the panel's edit box.
  CInst* rate = Add(root, 179, 52, y + 40, "rate");
  CInst* four = Add(root, 11, 52, y + 48, "bytes a sample");
  SetLastField<float>(four, 4.0f);
  CInst* memSize = Add(root, 56, 60, y + 40, "bytes");
  CInst* loaded = Add(root, 258, 60, y + 46, "");
  CInst* mem = Add(root, 344, 68, y + 40, "Take");
  CInst* counter = Add(root, 343, 68, y + 48, "");
  CInst* writer = Add(root, 355, 78, y + 40, "");
  CInst* save = Add(root, 539, 88, y + 50, "");
  Link(root, rate, 0, memSize, 0);
  Link(root, four, 0, memSize, 1);
  Link(root, memSize, 0, mem, 0);
  Link(root, loaded, 0, mem, 1);
  Link(root, memSize, 0, mem, 1);
  Link(root, mem, 0, writer, 0);
  Link(root, counter, 0, writer, 1);
  Link(root, out, 0, writer, 2);
  Link(root, writer, 0, code, 0);
  Link(root, mem, 0, save, 0);
  Link(root, rate, 0, save, 3);
  // The panel: knob values into the filter's and the envelope's boxes, the buttons and the
  // path to the take, the voice before its output level to the scope.
  CInst* boxes[kKnobCount] = {cutoff, res, a, d, sus, r};
  for (int i = 0; i < kKnobCount; ++i) Link(root, sound, i, boxes[i], 0);
  Link(root, sound, kKnobCount, counter, 0);
  Link(root, sound, kKnobCount + 1, save, 1);
  Link(root, sound, kKnobCount + 2, save, 2);
  Link(root, mono, 0, sound, 0);
  for (int ch = 0; ch < 2; ++ch) Link(root, code, 1, channels[ch], 0);
  return code;
}

// A short tune for the demo's offline render: format 0, 480 ticks a quarter at 120 bpm.
bool WriteTune(const char* path) {
  std::vector<uint8_t> t;
  auto delta = [&](uint32_t v) {
    uint8_t buf[5];
    int n = 0;
    buf[n++] = v & 0x7F;
    while (v >>= 7) buf[n++] = 0x80 | (v & 0x7F);
    while (n) t.push_back(buf[--n]);
  };
  const int notes[] = {48, 55, 60, 64, 67, 72, 67, 64, 60, 55, 52, 48, 36};
  uint32_t gap = 0;
  for (int n : notes) {
    const bool last = n == 36;
    delta(gap);
    t.insert(t.end(), {0x90, uint8_t(n), 100});
    delta(last ? 960 : 200);
    t.insert(t.end(), {0x80, uint8_t(n), 0});
    gap = 40;
  }
  delta(0);
  t.insert(t.end(), {0xFF, 0x2F, 0x00});
  std::vector<uint8_t> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
  const uint32_t len = uint32_t(t.size());
  f.insert(f.end(), {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)});
  f.insert(f.end(), t.begin(), t.end());
  std::FILE* out = std::fopen(path, "wb");
  if (!out) return false;
  const bool ok = std::fwrite(f.data(), 1, f.size(), out) == f.size();
  return std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: build_demo OUTPUT [TUNE.mid [RENDER-COPY]]\n");
    return 2;
  }
  if (argc >= 3 && !WriteTune(argv[2])) {
    std::fprintf(stderr, "demo: cannot write %s\n", argv[2]);
    return 1;
  }
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  root->SetCaption("Quorvane demo");
  // A module that adds its two inputs: two Float inputs linked to one Float output.
  CInst* a = Add(root.get(), 3, 2, 2, "a");
  CInst* b = Add(root.get(), 3, 2, 6, "b");
  auto* adder = static_cast<CInstCustom*>(Add(root.get(), 1, 12, 3, "Adder"));
  CInst* sum = Add(root.get(), 5, 24, 4, "sum");
  CInst* x = Add(adder, 3, 2, 2, "x");
  CInst* y = Add(adder, 3, 2, 6, "y");
  CInst* s = Add(adder, 5, 14, 4, "x + y");
  adder->AddLink(x, s, 0, 0);
  adder->AddLink(y, s, 0, 0);
  adder->LayoutConnectors();
  CLink* l1 = root->AddLink(a, adder, 0, 0);
  root->AddLink(b, adder, 0, 1);
  CLink* l3 = root->AddLink(adder, sum, 0, 0);
  if (!l1 || !l3) {
    std::fprintf(stderr, "demo: links could not be made\n");
    return 1;
  }
  l1->EnsureBendPoints()->Append(8, 3);
  l3->EnsureBendPoints()->Append(20, 5);
  l3->EnsureBendPoints()->Append(22, 5);
  // A front panel on the adder module: its symbol shows the panel area.
  auto* mgui = dynamic_cast<CInstModStart*>(Add(adder, 16, 8, 8, "MGUI"));
  if (mgui) {
    adder->SetPanelSize(22, 12);
    mgui->SetArea(1, 1, 16, 10, true);
    // The panel: a rounded background over the whole view, the sum as text, and a hot spot
    // in the top-left corner (Mouse Area) with a click (LDown) and a knob dragged sideways
    // (X Drag Accumulate, 2 per grid square between 0 and 10) that moves a disc.
    auto link = [&](CInst* from, int out, CInst* to, int in) {
      if (!adder->AddLink(from, to, out, in)) {
        std::fprintf(stderr, "demo: panel link %d.%d -> %d.%d refused\n", from->GetTypeId(), out, to->GetTypeId(), in);
        std::exit(1);
      }
    };
    CInst* viewArea = Add(adder, 420, 30, 2, "");
    CInst* viewSize = Add(adder, 421, 30, 8, "");
    CInst* corner = Add(adder, 425, 38, 2, "");
    CInst* perSquare = Add(adder, 424, 38, 8, "");
    auto* back = static_cast<CInstColour*>(Add(adder, 403, 46, 2, "back"));
    auto* ink = static_cast<CInstColour*>(Add(adder, 403, 46, 8, "ink"));
    back->m_colour = 0xFFDCE6F0u;
    ink->m_colour = 0xFF203040u;
    CInst* panelBack = Add(adder, 53, 56, 2, "");
    CInst* text = Add(adder, 96, 64, 2, "");
    CInst* area = Add(adder, 65, 72, 2, "");
    CInst* click = Add(adder, 89, 80, 2, "");
    CInst* knob = Add(adder, 110, 80, 10, "knob");
    CInst* move = Add(adder, 84, 88, 2, "");
    CInst* disc = Add(adder, 220, 96, 2, "");
    link(mgui, 0, viewArea, 0);
    link(mgui, 0, viewSize, 0);
    link(viewArea, 0, corner, 0);
    link(viewSize, 0, perSquare, 0);
    link(mgui, 0, panelBack, 0);
    link(viewArea, 0, panelBack, 1);
    link(back, 0, panelBack, 2);
    link(panelBack, 0, text, 0);
    link(viewArea, 0, text, 1);
    link(ink, 0, text, 2);
    link(x, 0, text, 3);
    link(text, 0, area, 0);
    link(corner, 0, area, 1);
    link(area, 0, click, 0);
    link(area, 0, knob, 0);
    link(viewSize, 1, knob, 2);
    link(perSquare, 0, knob, 3);
    link(text, 0, move, 0);
    link(knob, 0, move, 1);
    link(move, 0, disc, 0);
    link(corner, 0, disc, 1);
    link(ink, 0, disc, 2);
    // Every change of the knob's value repaints the panel (a Redraw triggered by the value).
    CInst* redraw = Add(adder, 132, 88, 10, "");
    link(mgui, 0, redraw, 0);
    link(knob, 0, redraw, 1);
    // The panel takes its view from the root's panel (through the root's To Child MGUIs), at
    // (2, 2) squares of it.
    CInst* fromParent = Add(adder, 188, 2, 12, "");
    link(fromParent, 0, mgui, 0);
    mgui->m_originX = 2;
    mgui->m_originY = 2;
    // What the panel shows, at its foot: the number is the adder's input x; the dot follows a
    // sideways drag that starts on it.
    AddPanelLabel(adder, panelBack, ink, "the number: input x", 0.5f, 7, 15, 1.5f, 104, 2);
    AddPanelLabel(adder, panelBack, ink, "drag the dot sideways", 0.5f, 8.5f, 15, 1.5f, 128, 2);
  }
  // A wireless pair: input a is sent as "Level" to the Receiver module's output.
  auto* level = static_cast<CInstWirelessOut*>(Add(root.get(), 401, 2, 14, "Level"));
  level->SetInputType(0, 2);
  root->AddLink(a, level, 0, 0);
  auto* receiver = static_cast<CInstCustom*>(Add(root.get(), 1, 12, 16, "Receiver"));
  CInst* heard = Add(receiver, 402, 2, 2, "Level");
  static_cast<CInstWirelessIn*>(heard)->SetOutputType(0, 2);
  CInst* levelOut = Add(receiver, 5, 12, 2, "level");
  receiver->AddLink(heard, levelOut, 0, 0);
  receiver->LayoutConnectors();
  level->Rebind();
  // A Selector choosing a or b by the index input.
  auto* selector = static_cast<CInstNSelIn*>(Add(root.get(), 137, 12, 24, "Selector"));
  CInst* index = Add(root.get(), 91, 2, 24, "index");
  root->AddLink(index, selector, 0, 0);
  for (int i = 1; i <= 2; ++i) {
    selector->GetInputToLink(i);
    root->AddLink(i == 1 ? a : b, selector, 0, i);
    selector->AdoptInputType(i);
  }
  root->AddLink(selector, Add(root.get(), 5, 24, 26, "selected"), 0, 0);
  // A preset manager of two programs with one parameter.
  auto* manager = static_cast<CInstPresetManager*>(Add(root.get(), 190, 2, 34, "Presets"));
  manager->m_programs = 2;
  manager->m_names = {"Quiet", "Loud"};
  auto* gain = static_cast<CInstPreset*>(Add(root.get(), 189, 14, 34, "Gain"));
  gain->L2R_SetNProgs(2, 0);
  gain->m_values = {0.25f, 0.75f};
  gain->m_value = 0.25f;
  root->AddLink(manager, gain, 0, 0);
  // The root's own front panel: the program shows it (GUI components fill it).
  auto* rootGui = dynamic_cast<CInstModStart*>(Add(root.get(), 16, 2, 12, "Panel"));
  if (rootGui) {
    // 80 x 60 squares: 640 x 480 pixels at 100%.
    root->SetPanelSize(82, 62);
    rootGui->SetArea(0, 0, 80, 60, true);
    // The sub-modules' panels (the adder's) are drawn inside it.
    CInst* children = Add(root.get(), 187, 2, 20, "");
    root->AddLink(rootGui, children, 0, 0);
  }
  // A module of ready-made controls with its own panel: an Edit Control, a Popup List and a
  // Drop List opened by a click on a Mouse Area that shows the chosen text.
  auto* controls = static_cast<CInstCustom*>(Add(root.get(), 1, 40, 3, "Controls"));
  auto* cgui = dynamic_cast<CInstModStart*>(Add(controls, 16, 2, 2, "MGUI"));
  if (cgui) {
    controls->SetPanelSize(30, 14);
    cgui->SetArea(1, 1, 24, 12, true);
    auto link = [&](CInst* from, int out, CInst* to, int in) {
      if (!controls->AddLink(from, to, out, in)) {
        std::fprintf(stderr, "demo: controls link %d.%d -> %d.%d refused\n", from->GetTypeId(), out, to->GetTypeId(),
                     in);
        std::exit(1);
      }
    };
    auto number = [&](float v, int x, int y) {
      CInst* c = Add(controls, 11, x, y, "");
      char b[32];
      std::snprintf(b, sizeof b, "%g", double(v));
      c->ApplyPropertyValue({b});
      return c;
    };
    auto text = [&](const char* t, int x, int y) {
      CInst* c = Add(controls, 88, x, y, "");
      c->ApplyPropertyValue({t});
      return c;
    };
    CInst* left = number(1, 2, 10);
    CInst* width = number(14, 2, 14);
    CInst* height = number(2.5f, 2, 18);
    CInst* rows[3] = {number(1, 2, 22), number(4.5f, 2, 26), number(8, 2, 30)};
    CInst* areas[3];
    for (int i = 0; i < 3; ++i) {
      areas[i] = Add(controls, 54, 14, 10 + 8 * i, "");
      link(left, 0, areas[i], 0);
      link(rows[i], 0, areas[i], 1);
      link(width, 0, areas[i], 2);
      link(height, 0, areas[i], 3);
    }
    CInst* viewArea = Add(controls, 420, 14, 40, "");
    auto* back = static_cast<CInstColour*>(Add(controls, 403, 14, 46, "back"));
    auto* ink = static_cast<CInstColour*>(Add(controls, 403, 14, 52, "ink"));
    back->m_colour = 0xFFF0EEE0u;
    ink->m_colour = 0xFF203040u;
    CInst* panelBack = Add(controls, 53, 24, 2, "");
    CInst* edit = Add(controls, 193, 34, 2, "edit");
    CInst* popup = Add(controls, 194, 44, 2, "popup");
    CInst* shown = Add(controls, 96, 54, 2, "");
    CInst* hot = Add(controls, 65, 64, 2, "");
    CInst* click = Add(controls, 89, 72, 2, "");
    CInst* drop = Add(controls, 237, 82, 2, "drop");
    link(cgui, 0, viewArea, 0);
    link(cgui, 0, panelBack, 0);
    link(viewArea, 0, panelBack, 1);
    link(back, 0, panelBack, 2);
    link(panelBack, 0, edit, 0);
    link(areas[0], 0, edit, 1);
    link(ink, 0, edit, 3);
    link(edit, 0, popup, 0);
    link(areas[1], 0, popup, 1);
    link(ink, 0, popup, 3);
    link(text("one,two,three,four,five,six,seven,eight,nine,ten", 24, 20), 0, popup, 5);
    link(popup, 0, shown, 0);
    link(areas[2], 0, shown, 1);
    link(ink, 0, shown, 2);
    link(drop, 0, shown, 3);
    link(shown, 0, hot, 0);
    link(areas[2], 0, hot, 1);
    link(hot, 0, click, 0);
    link(cgui, 0, drop, 0);
    link(left, 0, drop, 1);
    link(rows[2], 0, drop, 2);
    link(text("Red,Green,Blue,<<,Navy,Sky,>>,White", 72, 20), 0, drop, 3);
    link(click, 2, drop, 4);
    // Shown inside the root's panel, as the adder's is, at (22, 2) squares of it.
    CInst* fromParent = Add(controls, 188, 2, 34, "");
    link(fromParent, 0, cgui, 0);
    cgui->m_originX = 22;
    cgui->m_originY = 2;
    // Each control named beside it.
    AddPanelLabel(controls, panelBack, ink, "edit box", 14.5f, 1, 9, 2.5f, 96, 2);
    AddPanelLabel(controls, panelBack, ink, "pop-up list", 14.5f, 4.5f, 9, 2.5f, 120, 2);
    AddPanelLabel(controls, panelBack, ink, "drop list", 14.5f, 8, 9, 2.5f, 144, 2);
    static_cast<CInstGuiEdit*>(edit)->m_current = "Hello";
    static_cast<CInstGuiPopupList*>(popup)->m_current = "three";
  }
  controls->LayoutConnectors();
  CInstCustom* sound = AddSoundPanel(root.get(), 40, 20);
  CInst* voice = AddVoice(root.get(), sound);
  root->LayoutConnectors();

  ExportedAppHeader h;
  if (CInstModStart* shown = rootGui ? rootGui : mgui) {
    // As the export writes it: the panel's size at the zoom of the module's parent.
    h.windowWidth = int32_t(shown->m_areaW * root->GetZoom());
    h.windowHeight = int32_t(shown->m_areaH * root->GetZoom());
    h.moduleZoom = root->GetZoom();
  }
  // The run-time menus and context menu; Esc quits; the voice plays on the default audio device.
  h.options = OPT_ESC_QUITS | OPT_START_DEFAULT_AUDIO;
  h.appName = h.appNameCopy = "Quorvane demo";
  h.aboutText = "A module that adds two numbers and a saw voice played from the PC keyboard, built by the demo builder.";
  h.loadStepCount = 9;
  h.linkDepthMode = 1;
  auto save = [&](const char* path) {
    qv::CMemFile out;
    SaveSchematicStream(out, nullptr, root.get(), h, true);
    std::FILE* f = std::fopen(path, "wb");
    const bool ok = f && std::fwrite(out.data(), 1, size_t(out.GetLength()), f) == out.GetLength();
    if (f && std::fclose(f) != 0) return false;
    if (!ok) std::fprintf(stderr, "demo: cannot write %s\n", path);
    return ok;
  };
  if (!save(argv[1])) return 1;
  // The offline render's copy: an ASIO Out of its own takes the voice on driver 0 (the
  // render's "Offline").
  if (argc == 4) {
    CInst* out = Add(root.get(), 160, 98, 46 + 14, "");
    if (out->GetInputCount() < 2) SetLastField<int32_t>(out, 2);
    auto* asio = dynamic_cast<CInstOptionSelector*>(out);
    if (!asio) return 1;
    for (int ch = 0; ch < 2; ++ch) Link(root.get(), voice, 1, out, ch);
    asio->m_selection = 0;
    if (!save(argv[3])) return 1;
  }
  return 0;
}
