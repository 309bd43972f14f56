// qvtool eval SCHEMATIC [--version V] [--http-port N] STEP...
// Loads a schematic into an engine (its schematic path is the file, so relative names
// resolve beside it), links the tool's own sources and sinks to the connectors the steps
// name (as if the file held those links), runs the post-load sequence and then the steps:
//   --set PATH:IN[:TYPE]=VALUE[@W]   value and trigger into an input
//   --trigger PATH:IN[@W]            a trigger into an input
//   --get PATH:OUT[:TYPE][@W]        pull an output (converted to TYPE)
//   --watch PATH:OUT[:TYPE]          report every trigger leaving the output from then on
//                                    (with TYPE each report also carries the output's value,
//                                    pulled as TYPE when the trigger arrives)
//   --tick MS                        worker posts, then the virtual timers advance
//   --wait MS                        MS of real time during which the virtual timers follow
//                                    the clock (event-queue drains, tickers, device threads)
//   --wait-for PATH:OUT              as --wait, until a trigger leaves the output (watched by
//                                    an earlier --watch) during this step; at most 60 s
//   --key VK:down|up                 key state, then the engine's key handlers
//   --save FILE                      the plain archive, without the tool's parts
//   --relink                         every wireless output unbinds and binds again by search
// --get PATH:OUT:Pointer answers the module's path (indices from the root) or null.
// --edit (before the steps) runs the schematic as `quorvane --edit` does, editing allowed.
// --setting NAME=VALUE (before the steps, repeatable) sets a "Devices" value for this run
// only (nothing is written), e.g. "Phidgets Library=/abs/path/lib.so".
// --get PATH:OUT[:Mem|MemArray] answers {"size", "channels", "readers": [PATH...]} (a list for
// MemArray) or null; :BusStringArray=NAME, :BusIntArray=NAME, :BusFloatArray=NAME pull a bus
// element's array. --mem PATH:OUT[:I]=FILE writes the raw bytes of the mem (or of the array's
// I-th) and reports {"step", "mem", "bytes"}. --run FRAMES runs the audio road through the
// offline driver (44100 Hz, block 256, output dropped) and reports {"step", "run", "audio"}.
// --set PATH:IN:Bitmap=FILE.png makes a picture file the input's source; --bitmap
// PATH:OUT=FILE.png writes the pulled picture as PNG and reports {"step", "bitmap", "width",
// "height", "format"} (null values when the output gives none).
// Output: {"results": [...], "messages": [...], "opens": [...]}. Exit 0; 1 load failure; 2 bad argument.
#include <cerrno>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/exeheader.h"
#include "app/schematicdoc.h"
#include "components/values/httppost.h"
#include "components/values/timing.h"
#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "catalogue/symbol.h"
#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/libprobes.h"
#include "core/link.h"
#include "core/membuffer.h"
#include "core/syncevent.h"
#include "core/synth.h"
#include "platform/pathparse.h"
#include "modules/instcustom.h"
#include "modules/instpath.h"
#include "platform/archive.h"
#include "platform/codepage.h"
#include "platform/draw/image.h"
#include "platform/keyboard.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "offline.h"
#include "qvtool.h"
#include "runloop.h"
#include "jsontext.h"
#include "platform/safefile.h"

namespace {

// Carries a user-facing message for a wrong option, step, path or value. It does not derive from
// std::exception, so a catch of that type lets it through; Run catches it by its own type and
// answers with exit code 2.
struct BadArgument {
  std::string text;
};

// ---- Type names of the steps
const std::map<std::string, int>& TypeNames() {
  // Maps the TYPE words of the steps, case-sensitive, to connector types. A name added here also
  // needs a case in ParseValue to be settable and one in GetValueJson to be readable: without them
  // --set throws and a watched or pulled value is reported as null. Mem and MemArray are read by
  // WaveStepJson instead.
  static const std::map<std::string, int> m = {
      {"Float", ConnType::Float},          {"Int", ConnType::Int},
      {"Boolean", ConnType::Boolean},      {"String", ConnType::String},
      {"FloatArray", ConnType::FloatArray}, {"IntArray", ConnType::IntArray},
      {"StringArray", ConnType::StringArray}, {"Colour", ConnType::Colour},
      {"Area", ConnType::Area},            {"Graph", ConnType::Graph},
      {"Trigger", ConnType::Trigger},
      {"Mem", ConnType::Mem},              {"MemArray", ConnType::MemArray},
      {"Bitmap", ConnType::Bitmap}};
  return m;
}

// The value type a connector type is read and written as (0: none of the step types).
int ValueTypeOf(int t) {
  // Variants fold into the plain type that carries the same value, so an untyped --get on a
  // FadedFloat output is read as Float. Any other type must be listed in TypeNames to be returned
  // as itself; the 0 left for the rest makes callers ask for an explicit TYPE.
  switch (t) {
    case ConnType::FadedFloat: return ConnType::Float;
    case ConnType::FadedBoolean: return ConnType::Boolean;
    case ConnType::MemStereo:
    case ConnType::MemMono: return ConnType::Mem;
    default: break;
  }
  for (auto& [name, id] : TypeNames())
    if (id == t) return t;
  return 0;
}

// Reverse lookup for the "type" field of a --get report. It scans the map linearly and returns the
// first name with this id, or "?" for an id that has no step name.
std::string NameOfType(int t) {
  for (auto& [name, id] : TypeNames())
    if (id == t) return name;
  return "?";
}

// ---- A small JSON reader for step values (numbers, strings, arrays, true/false).
struct JsonValue {
  // The kind tells which one of the fields below is meaningful; the others keep their defaults.
  // Null is the default, so the reader can return a fresh value for the word null.
  enum Kind { Null, Bool, Number, String, Array } kind = Null;
  bool b = false;
  double n = 0;
  std::string s;
  std::vector<JsonValue> a;
};

// Recursive-descent reader over one string. Read consumes one value from m_p onward and leaves m_p
// just behind it, which lets arrays nest by calling Read again. Each failure throws BadArgument
// with the whole text.
class JsonReader {
 public:
  explicit JsonReader(const std::string& t) : m_t(t) {}
  // Accepts exactly one value with optional blanks around it. The end check also catches words
  // that merely begin like a keyword: in "truex" Read takes "true" and the remaining "x" is
  // refused here.
  JsonValue ReadAll() {
    JsonValue v = Read();
    Skip();
    if (m_p != m_t.size()) throw BadArgument{"trailing text in value: " + m_t};
    return v;
  }

 private:
  void Skip() {
    while (m_p < m_t.size() && std::isspace(static_cast<unsigned char>(m_t[m_p]))) ++m_p;
  }
  JsonValue Read() {
    Skip();
    // Beyond this test m_p lies inside the text, which the compare calls below rely on:
    // std::string::compare throws std::out_of_range when its start is past the end.
    if (m_p >= m_t.size()) throw BadArgument{"value missing: " + m_t};
    JsonValue v;
    char c = m_t[m_p];
    if (c == '[') {
      v.kind = JsonValue::Array;
      ++m_p;
      Skip();
      // The empty array needs its own exit, since the loop below always reads an element first and
      // would fail on "]". For the same reason a trailing comma, as in "[1,]", is refused: after
      // the comma Read meets "]" and finds no number.
      if (m_p < m_t.size() && m_t[m_p] == ']') {
        ++m_p;
        return v;
      }
      for (;;) {
        v.a.push_back(Read());
        Skip();
        if (m_p < m_t.size() && m_t[m_p] == ',') {
          ++m_p;
          continue;
        }
        if (m_p < m_t.size() && m_t[m_p] == ']') {
          ++m_p;
          return v;
        }
        throw BadArgument{"bad array: " + m_t};
      }
    }
    if (c == '"') {
      v.kind = JsonValue::String;
      v.s = ReadString();
      return v;
    }
    if (m_t.compare(m_p, 4, "true") == 0) {
      m_p += 4;
      v.kind = JsonValue::Bool;
      v.b = true;
      return v;
    }
    if (m_t.compare(m_p, 5, "false") == 0) {
      m_p += 5;
      v.kind = JsonValue::Bool;
      return v;
    }
    if (m_t.compare(m_p, 4, "null") == 0) {
      m_p += 4;
      return v;
    }
    // Everything else has to be a number. strtod takes more than JSON's grammar, for instance
    // hexadecimal, and leaves end at start when it could convert nothing.
    const char* start = m_t.c_str() + m_p;
    char* end = nullptr;
    v.n = std::strtod(start, &end);
    if (end == start) throw BadArgument{"bad value: " + m_t};
    m_p += size_t(end - start);
    v.kind = JsonValue::Number;
    return v;
  }
  std::string ReadString() {
    std::string out;
    ++m_p;
    while (m_p < m_t.size() && m_t[m_p] != '"') {
      char c = m_t[m_p++];
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the very last character leaves the loop with m_p at the end, which the
      // check after the loop reports as an unterminated string.
      if (m_p >= m_t.size()) break;
      char e = m_t[m_p++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          if (m_p + 4 > m_t.size()) throw BadArgument{"bad escape: " + m_t};
          unsigned cp = unsigned(std::strtoul(m_t.substr(m_p, 4).c_str(), nullptr, 16));
          m_p += 4;
          if (cp >= 0xD800 && cp < 0xDC00 && m_p + 6 <= m_t.size() && m_t[m_p] == '\\' && m_t[m_p + 1] == 'u') {
            unsigned lo = unsigned(std::strtoul(m_t.substr(m_p + 2, 4).c_str(), nullptr, 16));
            m_p += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          // UTF-8 encoding by size of the code point: the lead byte holds the top bits and each
          // following byte six more. For 0xE9 the two-byte branch gives 0xC0 | 3 = 0xC3 and 0x80 |
          // 0x29 = 0xA9.
          if (cp < 0x80) out += char(cp);
          else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
          } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
          } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
          }
          break;
        }
        default: out += e; break;
      }
    }
    if (m_p >= m_t.size()) throw BadArgument{"unterminated string: " + m_t};
    ++m_p;
    return out;
  }
  // A reference, not a copy: the string given to the constructor must outlive the reader.
  // ParseValue meets this by using the reader only within the call that owns the text.
  const std::string& m_t;
  size_t m_p = 0;
};

// ---- JSON output
std::string JsonText(const std::string& utf8) {
  // The loop variable is unsigned so that bytes from 0x80 up are not taken for control characters
  // by the test against 0x20. Those bytes pass through unchanged, so the caller has to supply
  // UTF-8; engine strings go through CodePageToUtf8 first.
  std::string o = "\"";
  for (unsigned char ch : utf8) {
    if (ch == '"' || ch == '\\') {
      o += '\\';
      o += char(ch);
    } else if (ch == '\n') o += "\\n";
    else if (ch == '\r') o += "\\r";
    else if (ch == '\t') o += "\\t";
    else if (ch < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", ch);
      o += b;
    } else {
      o += char(ch);
    }
  }
  return o + "\"";
}

std::string JsonFloat(double f) { return qvtool::JsonNumber(f); }

// ---- The tool's parts
struct ToolValue {
  // Becomes true at the first --set. Until then the array and graph getters of ToolSource answer
  // null, while numbers, strings, colour and area answer their zero or empty defaults.
  bool set = false;
  float f = 0;
  int32_t i = 0;
  bool b = false;
  std::string s;
  CFloatArray fa;
  CIntArray ia;
  CStringArray sa;
  uint32_t colour = 0;
  float area[4] = {0, 0, 0, 0};
  CFloatBuffer graph;
  std::shared_ptr<qv::Bitmap> bitmap;
};

// A source: one output of the linked input's type answering the value of the last --set.
class ToolSource : public CInst {
 public:
  // Builds a component with a single output 0, whose pin comes from the template of the given
  // type. Run links that output to the input under test and later calls Send on it; the receiving
  // side then pulls the value back through the R2L methods.
  ToolSource(CInstCustom* parent, int type) : CInst(nullptr, parent, nullptr, 0, 0), m_type(type) {
    auto* o = new CInstOutput(this, 0, 0);
    o->SetPin(GetOutputPinTemplate(type));
    o->SetIndex(0);
    m_outputs.push_back(o);
  }
  float R2L_GetFloat(int, int) override { return m_v.f; }
  int32_t R2L_GetInt(int, int) override { return m_v.i; }
  bool R2L_GetBoolean(int, int) override { return m_v.b; }
  std::string R2L_GetString(int, int, void*) override { return m_v.s; }
  // The pointer refers to the source's own storage, so the contents change with the next --set on
  // the same input. Null stands for "nothing set yet" and differs from an empty array set with [].
  CFloatArray* R2L_GetFloatArray(int, int) override { return m_v.set ? &m_v.fa : nullptr; }
  CIntArray* R2L_GetIntArray(int, int) override { return m_v.set ? &m_v.ia : nullptr; }
  CStringArray* R2L_GetStringArray(int, int) override { return m_v.set ? &m_v.sa : nullptr; }
  uint32_t* R2L_GetColor(int, int) override { return &m_v.colour; }
  float* R2L_GetArea(int, int) override { return m_v.area; }
  CFloatBuffer* R2L_GetGraph(int, int) override { return m_v.set ? &m_v.graph : nullptr; }
  qv::Bitmap* R2L_GetBitmap(int, int) override { return m_v.bitmap.get(); }
  std::string GetTypeName() override { return "qvtool source"; }

  // Fixed when the source is created and used by ParseValue for each --set on this input. If two
  // steps name the same input with different TYPEs, the first one decides how both values are
  // read.
  int m_type;
  ToolValue m_v;
};

// One recorded trigger. ToolSink appends these in order of arrival and flushFired in Run turns
// them into result lines, so reports keep their order relative to the steps' own results.
struct Fired {
  int step;
  std::string name;
  int id;
  std::string value;  // JSON of the watched output's value, or empty
};

std::string GetValueJson(CInstOutput* out, int type, int id);

// A sink: one input linked to a watched output; records each trigger while active.
class ToolSink : public CInst {
 public:
  // The log and the step counter are borrowed from Run. The counter is read through its pointer at
  // the moment a trigger arrives, which is how a trigger gets the number of the step that caused
  // it; both must outlive the sink.
  ToolSink(CInstCustom* parent, int type, std::vector<Fired>* log, std::string name, const int* step)
      : CInst(nullptr, parent, nullptr, 0, 0), m_log(log), m_name(std::move(name)), m_step(step) {
    auto* in = new CInstInput(this, 0, 0);
    in->SetPin(GetInputPinTemplate(type));
    in->SetIndex(0);
    m_inputs.push_back(in);
  }
  void L2R_TriggerId(int changeId, int) override {
    // The sink is linked during the load but stays silent until its --watch step is reached, or
    // until the load itself for watches that lead the step list.
    if (!m_active) return;
    m_log->push_back({*m_step, m_name, changeId, {}});
    // The value is pulled with the change id of the arriving trigger, so the pull belongs to the
    // same change as the trigger and not to a new one.
    if (m_watched && m_valueType) m_log->back().value = GetValueJson(m_watched, m_valueType, changeId);
  }
  bool WantsLinkChangeTrigger(int) override { return false; }
  std::string GetTypeName() override { return "qvtool sink"; }

  // Set once by Run and not cleared again, so a watch lasts until the end of the run.
  bool m_active = false;
  CInstOutput* m_watched = nullptr;  // pulled as m_valueType on each trigger (0: not pulled)
  int m_valueType = 0;
  std::vector<Fired>* m_log;
  std::string m_name;
  const int* m_step;
};

// ---- Steps
enum class StepKind { Set, Trigger, Get, Watch, Tick, Key, Save, Relink, Wait, WaitFor };

// One parsed step. Several fields are reused: --mem keeps its element index in wave, and --mem,
// --bitmap and --run are Get steps told apart by the internal types "MemBytes", "BitmapFile" and
// "RunFrames". SplitConnector refuses these words, so a --get cannot name them.
struct Step {
  StepKind kind;
  std::string path;   // component path
  std::string conn;   // connector number text
  std::string type;   // TYPE or empty
  std::string value;  // VALUE, MS, VK:down|up, FILE
  std::string wave;   // @W label or empty
  // Key of the sources and sinks maps and the label in the reports. It is the text as typed: "0:1"
  // and "Osc:1" are different keys even when both lead to the same component, so --wait-for has to
  // spell the output as its --watch did.
  std::string name() const { return path + ":" + conn; }
};

// Splits "A@W" into A and W (the last '@' outside a quoted text).
void SplitWave(std::string& s, std::string& wave) {
  bool quoted = false;
  size_t at = std::string::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"' && (i == 0 || s[i - 1] != '\\')) quoted = !quoted;
    else if (s[i] == '@' && !quoted) at = i;
  }
  if (at != std::string::npos) {
    wave = s.substr(at + 1);
    s.resize(at);
    if (wave.empty()) throw BadArgument{"empty wave label in: " + s};
  }
}

// Bus element pulls of --get: BusStringArray=NAME, BusIntArray=NAME, BusFloatArray=NAME.
bool IsBusArrayType(const std::string& t) {
  // rfind with position 0 is a prefix test. The length check demands at least one character of
  // element name after the '='.
  for (const char* k : {"BusStringArray=", "BusIntArray=", "BusFloatArray="})
    if (t.rfind(k, 0) == 0 && t.size() > std::strlen(k)) return true;
  return false;
}

// "PATH:CONN[:TYPE]" into its parts.
void SplitConnector(const std::string& text, Step& st) {
  // The first colon ends the path and the next one ends the connector number, so "2/Gain:0:Float"
  // gives path "2/Gain", conn "0" and type "Float". A caption containing a colon therefore cannot
  // be used in a path; its index can.
  size_t c1 = text.find(':');
  if (c1 == std::string::npos || c1 == 0) throw BadArgument{"connector missing in: " + text};
  st.path = text.substr(0, c1);
  std::string rest = text.substr(c1 + 1);
  size_t c2 = rest.find(':');
  if (c2 != std::string::npos) {
    st.type = rest.substr(c2 + 1);
    rest.resize(c2);
    // Pointer: a module's path, read by --get only.
    if (!TypeNames().count(st.type) && st.type != "Pointer" && !IsBusArrayType(st.type))
      throw BadArgument{"unknown type: " + st.type};
  }
  // Only digits are let through, because Run later converts the text with atoi, which would turn
  // any other word into connector 0.
  if (rest.empty() || rest.find_first_not_of("0123456789") != std::string::npos)
    throw BadArgument{"bad connector number in: " + text};
  st.conn = rest;
}

// Turns the arguments from index from onward into steps and throws at the first bad one. Run calls
// it before the schematic is loaded, so a malformed step ends the tool before any earlier step has
// had an effect.
std::vector<Step> ParseSteps(const std::vector<std::string>& args, size_t from) {
  std::vector<Step> steps;
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the argument after the current option and moves the loop index past it, so the loop
    // does not read it as an option. The captured i is the loop's own variable.
    auto next = [&]() -> std::string {
      if (i + 1 >= args.size()) throw BadArgument{a + " needs an argument"};
      return args[++i];
    };
    Step st{};
    if (a == "--set") {
      st.kind = StepKind::Set;
      std::string s = next();
      // The first '=' separates target and value, so a value may contain more of them:
      // 3:0:String=a=b sets "a=b". The wave label is cut from the value alone, never from the
      // target.
      size_t eq = s.find('=');
      if (eq == std::string::npos) throw BadArgument{"--set needs PATH:IN=VALUE: " + s};
      std::string v = s.substr(eq + 1);
      SplitWave(v, st.wave);
      st.value = v;
      SplitConnector(s.substr(0, eq), st);
      if (st.type == "Pointer") throw BadArgument{"Pointer is read only: " + st.name()};
    } else if (a == "--trigger" || a == "--get" || a == "--watch") {
      st.kind = a == "--trigger" ? StepKind::Trigger : a == "--get" ? StepKind::Get : StepKind::Watch;
      std::string s = next();
      // A --watch takes no wave label, since it reports whichever change ids arrive. An '@' left
      // in its text makes SplitConnector refuse the step.
      if (st.kind != StepKind::Watch) SplitWave(s, st.wave);
      SplitConnector(s, st);
      if (st.type == "Pointer" && st.kind != StepKind::Get) throw BadArgument{"Pointer is read only: " + st.name()};
    } else if (a == "--mem") {
      // --mem PATH:OUT[:I]=FILE: the raw bytes of the mem (or of the array's I-th) into FILE.
      st.kind = StepKind::Get;
      std::string s = next();
      const size_t eq = s.find('=');
      if (eq == std::string::npos || eq + 1 == s.size()) throw BadArgument{"--mem needs PATH:OUT[:I]=FILE: " + s};
      st.value = s.substr(eq + 1);
      std::string target = s.substr(0, eq);
      const size_t c1 = target.find(':');
      // With no colon at all c2 is npos as well, and SplitConnector then reports the missing
      // connector. For 4:1:2=out.raw the index "2" is cut off here, because SplitConnector would
      // take it for a TYPE.
      const size_t c2 = c1 == std::string::npos ? c1 : target.find(':', c1 + 1);
      if (c2 != std::string::npos) {
        st.wave = target.substr(c2 + 1);  // the element index
        if (st.wave.empty() || st.wave.find_first_not_of("0123456789") != std::string::npos)
          throw BadArgument{"bad element index in: " + s};
        target.resize(c2);
      }
      SplitConnector(target, st);
      // Set after SplitConnector, which would clear nothing but would reject this internal word if
      // it came in as a TYPE.
      st.type = "MemBytes";
    } else if (a == "--bitmap") {
      // --bitmap PATH:OUT=FILE.png: the pulled picture into a PNG file.
      st.kind = StepKind::Get;
      std::string s = next();
      const size_t eq = s.find('=');
      if (eq == std::string::npos || eq + 1 == s.size()) throw BadArgument{"--bitmap needs PATH:OUT=FILE.png: " + s};
      st.value = s.substr(eq + 1);
      SplitConnector(s.substr(0, eq), st);
      st.type = "BitmapFile";
    } else if (a == "--run") {
      // --run FRAMES: the offline driver runs the audio road (44100 Hz, block 256, output
      // dropped); kept as a Get of the internal type "RunFrames".
      st.kind = StepKind::Get;
      st.type = "RunFrames";
      st.value = next();
      char* end = nullptr;
      const long long n = std::strtoll(st.value.c_str(), &end, 10);
      // The whole text must be one number, because Run converts it again without a check and also
      // writes it unquoted into the JSON report.
      if (st.value.empty() || *end || n < 0) throw BadArgument{"bad --run: " + st.value};
    } else if (a == "--tick") {
      st.kind = StepKind::Tick;
      st.value = next();
      char* end = nullptr;
      long ms = std::strtol(st.value.c_str(), &end, 10);
      if (st.value.empty() || *end || ms < 0) throw BadArgument{"bad --tick: " + st.value};
    } else if (a == "--wait") {
      st.kind = StepKind::Wait;
      st.value = next();
      char* end = nullptr;
      long ms = std::strtol(st.value.c_str(), &end, 10);
      if (st.value.empty() || *end || ms < 0) throw BadArgument{"bad --wait: " + st.value};
    } else if (a == "--wait-for") {
      st.kind = StepKind::WaitFor;
      std::string s = next();
      SplitConnector(s, st);
      bool watched = false;
      // Scans the steps parsed so far, so only a --watch to the left counts. Without one no active
      // sink would exist for the output and the wait could only run into its time limit.
      for (const Step& w : steps) watched = watched || (w.kind == StepKind::Watch && w.name() == st.name());
      if (!watched) throw BadArgument{"--wait-for needs an earlier --watch of " + st.name()};
    } else if (a == "--key") {
      st.kind = StepKind::Key;
      st.value = next();
      // The last colon is the separator, which leaves the colon usable as a key: in "::down" the
      // key is ":".
      size_t c = st.value.rfind(':');
      if (c == std::string::npos || (st.value.substr(c + 1) != "down" && st.value.substr(c + 1) != "up"))
        throw BadArgument{"bad --key: " + st.value};
    } else if (a == "--save") {
      st.kind = StepKind::Save;
      st.value = next();
    } else if (a == "--relink") {
      st.kind = StepKind::Relink;
    } else {
      throw BadArgument{"unknown argument: " + a};
    }
    steps.push_back(std::move(st));
  }
  return steps;
}

// ---- Resolving a component path
CInst* ResolvePath(CInstCustom* root, const std::string& path) {
  CInst* cur = root;
  size_t p = 0;
  while (p <= path.size()) {
    size_t slash = path.find('/', p);
    std::string part = path.substr(p, slash == std::string::npos ? std::string::npos : slash - p);
    if (!cur || !cur->IsModule()) throw BadArgument{"not a module on the way: " + path};
    auto& kids = static_cast<CInstCustom*>(cur)->Contents().m_children;
    CInst* found = nullptr;
    // A part made of digits is always an index from 0, so a child whose caption is a number has to
    // be addressed by its position.
    if (!part.empty() && part.find_first_not_of("0123456789") == std::string::npos) {
      size_t k = std::strtoul(part.c_str(), nullptr, 10);
      if (k < kids.size()) found = kids[k];
    } else {
      // Captions are compared in the engine's code page while the command line is UTF-8, hence the
      // conversion. All children are checked, so that an ambiguous caption is an error and does
      // not silently select the first match.
      const std::string want = qv::Utf8ToCodePage(part);
      for (CInst* c : kids)
        if (c->GetCaption() == want) {
          if (found) throw BadArgument{"caption matches more than one child: " + part};
          found = c;
        }
    }
    if (!found) throw BadArgument{"no component at: " + path};
    cur = found;
    if (slash == std::string::npos) break;
    p = slash + 1;
  }
  return cur;
}

// ---- Values
void ParseValue(const std::string& text, int type, ToolValue& v) {
  v.set = true;
  // Delayed in a lambda because scalar texts such as a bare word need not be JSON; the reader runs
  // only in the cases that ask for it.
  auto json = [&]() { return JsonReader(text).ReadAll(); };
  // Lenient conversion for array and area elements: true counts as 1, a string goes through atof,
  // and null or a nested array counts as 0. The array case below refuses those last two before it
  // gets here.
  auto number = [&](const JsonValue& j) -> double {
    if (j.kind == JsonValue::Number) return j.n;
    if (j.kind == JsonValue::Bool) return j.b ? 1 : 0;
    if (j.kind == JsonValue::String) return std::atof(j.s.c_str());
    return 0;
  };
  switch (type) {
    case ConnType::Float: {
      char* end = nullptr;
      double d = std::strtod(text.c_str(), &end);
      if (text.empty() || *end) throw BadArgument{"bad Float value: " + text};
      v.f = float(d);
      v.i = int32_t(d);
      v.b = d != 0;
      v.s = text;
      break;
    }
    case ConnType::Int: {
      char* end = nullptr;
      // Base 0 lets the prefix choose the notation: 0x10 is 16 and 010 is octal 8.
      long long n = std::strtoll(text.c_str(), &end, 0);
      if (text.empty() || *end) throw BadArgument{"bad Int value: " + text};
      // Keeps the low 32 bits, so an unsigned notation of a negative number works: 4294967295 or
      // 0xFFFFFFFF becomes -1.
      v.i = int32_t(uint32_t(uint64_t(n)));
      v.f = float(v.i);
      v.b = v.i != 0;
      v.s = std::to_string(v.i);
      break;
    }
    case ConnType::Boolean:
      if (text == "true" || text == "1") v.b = true;
      else if (text == "false" || text == "0") v.b = false;
      else throw BadArgument{"bad Boolean value: " + text};
      v.i = v.b;
      v.f = v.b;
      v.s = v.b ? "true" : "false";
      break;
    case ConnType::String:
    case ConnType::Trigger: {
      std::string s = text;
      // A leading quote selects JSON reading, with escapes, and the whole text must then be one
      // string. Without it the text is taken literally, backslashes included.
      if (!s.empty() && s[0] == '"') {
        JsonValue j = json();
        if (j.kind != JsonValue::String) throw BadArgument{"bad String value: " + text};
        s = j.s;
      }
      v.s = qv::Utf8ToCodePage(s);
      v.f = float(std::atof(v.s.c_str()));
      v.i = std::atoi(v.s.c_str());
      break;
    }
    case ConnType::FloatArray:
    case ConnType::IntArray:
    case ConnType::StringArray:
    case ConnType::Graph: {
      JsonValue j = json();
      if (j.kind != JsonValue::Array) throw BadArgument{"an array is needed: " + text};
      // The source keeps its ToolValue between steps, so the lists are emptied first; otherwise a
      // second --set would append to the values of the first.
      v.fa.clear();
      v.ia.clear();
      v.sa.clear();
      // Each element goes into all three lists, which keeps their lengths equal. For [1.5, true,
      // "2"] the floats are 1.5, 1, 2, the integers 1, 1, 2 and the strings "1.5", "true", "2".
      for (auto& e : j.a) {
        if (e.kind == JsonValue::Array || e.kind == JsonValue::Null) throw BadArgument{"bad array element: " + text};
        v.fa.push_back(float(number(e)));
        v.ia.push_back(int32_t(number(e)));
        v.sa.push_back(e.kind == JsonValue::String ? qv::Utf8ToCodePage(e.s) : e.kind == JsonValue::Bool ? (e.b ? "true" : "false") : [&] {
          char b[40];
          // Nine significant digits are enough to bring any float back exactly from its text.
          std::snprintf(b, sizeof b, "%.9g", e.n);
          return std::string(b);
        }());
      }
      if (type == ConnType::Graph) {
        v.graph.Allocate(int(v.fa.size()));
        for (size_t k = 0; k < v.fa.size(); ++k) v.graph.m_pData[k] = v.fa[k];
        // Makes an empty array a graph of zero points regardless of what Allocate leaves for a
        // size of 0; GetValueJson loops up to m_count when it reads a graph.
        if (v.fa.empty()) v.graph.m_count = 0;
      }
      break;
    }
    case ConnType::Colour: {
      char* end = nullptr;
      unsigned long long n = std::strtoull(text.c_str(), &end, 0);
      if (text.empty() || *end) throw BadArgument{"bad Colour value: " + text};
      // Kept as the raw 32-bit number, as GetValueJson prints it: 0xFF000000 goes in and
      // 4278190080 comes out.
      v.colour = uint32_t(n);
      break;
    }
    case ConnType::Area: {
      JsonValue j = json();
      if (j.kind != JsonValue::Array || j.a.size() != 4) throw BadArgument{"an area is [x,y,w,h]: " + text};
      for (int k = 0; k < 4; ++k) v.area[k] = float(number(j.a[size_t(k)]));
      break;
    }
    case ConnType::Bitmap: {
      auto b = std::shared_ptr<qv::Bitmap>(qv::Bitmap::FromFile(text));
      if (!b || !b->IsValid()) throw BadArgument{"not a picture file: " + text};
      v.bitmap = std::move(b);
      break;
    }
    default: throw BadArgument{"values of this type cannot be set: " + text};
  }
}

// The pulled picture of --bitmap as a PNG file.
std::string BitmapStepJson(const Step& st, CInstOutput* out, int id, int step) {
  std::string o = "{\"step\": " + std::to_string(step) + ", \"bitmap\": " + JsonText(st.name());
  qv::Bitmap* b = out->R2L_GetBitmap(id);
  if (!b || !b->IsValid()) return o + ", \"width\": null, \"height\": null, \"format\": null}";
  qv::CLSID png;
  if (qv::FindImageEncoder("image/png", &png) < 0 || b->Save(st.value, &png) != qv::Ok)
    throw BadArgument{"cannot write: " + st.value};
  const qv::PixelFormat f = b->GetPixelFormat();
  const char* name = f == qv::PixelFormat8bppIndexed   ? "8bppIndexed"
                     : f == qv::PixelFormat16bppRGB555 ? "16bppRGB555"
                     : f == qv::PixelFormat24bppRGB    ? "24bppRGB"
                     : f == qv::PixelFormat32bppRGB    ? "32bppRGB"
                     : f == qv::PixelFormat32bppARGB   ? "32bppARGB"
                                                       : "32bppPARGB";
  return o + ", \"width\": " + std::to_string(b->GetWidth()) + ", \"height\": " + std::to_string(b->GetHeight()) +
         ", \"format\": " + JsonText(name) + "}";
}

// Pulls one value and formats it for the report. A null pointer from the output becomes null,
// whereas an existing but empty list becomes [], so the two can be told apart. Types without a
// case here are reported as null. Callers in Run hold the GUI lock around it.
std::string GetValueJson(CInstOutput* out, int type, int id) {
  switch (type) {
    case ConnType::Float: return JsonFloat(out->GetFloat(id));
    case ConnType::Int: return std::to_string(out->GetInt(id));
    case ConnType::Boolean: return out->GetBoolean(id) ? "true" : "false";
    // Strings leave the engine in its code page and have to become UTF-8 before JsonText, which
    // copies high bytes unchanged.
    case ConnType::String: return JsonText(qv::CodePageToUtf8(out->GetString(id)));
    case ConnType::Trigger: return "null";
    case ConnType::FloatArray: {
      CFloatArray* a = out->R2L_GetFloatArray(id);
      if (!a) return "null";
      std::string o = "[";
      for (size_t k = 0; k < a->size(); ++k) o += (k ? ", " : "") + JsonFloat((*a)[k]);
      return o + "]";
    }
    case ConnType::IntArray: {
      CIntArray* a = out->R2L_GetIntArray(id);
      if (!a) return "null";
      std::string o = "[";
      for (size_t k = 0; k < a->size(); ++k) o += (k ? ", " : "") + std::to_string((*a)[k]);
      return o + "]";
    }
    case ConnType::StringArray: {
      CStringArray* a = out->R2L_GetStringArray(id);
      if (!a) return "null";
      std::string o = "[";
      for (size_t k = 0; k < a->size(); ++k) o += (k ? ", " : "") + JsonText(qv::CodePageToUtf8((*a)[k]));
      return o + "]";
    }
    case ConnType::Colour: {
      uint32_t* c = out->R2L_GetColor(id);
      return c ? std::to_string(*c) : "null";
    }
    case ConnType::Area: {
      float* a = out->R2L_GetArea(id);
      if (!a) return "null";
      return "[" + JsonFloat(a[0]) + ", " + JsonFloat(a[1]) + ", " + JsonFloat(a[2]) + ", " + JsonFloat(a[3]) + "]";
    }
    case ConnType::Graph: {
      CFloatBuffer* g = out->R2L_GetGraph(id);
      if (!g) return "null";
      std::string o = "[";
      for (int k = 0; k < g->m_count; ++k) o += (k ? ", " : "") + JsonFloat(g->m_pData[k]);
      return o + "]";
    }
    default: return "null";
  }
}

// ---- Mems, mem arrays and bus arrays (the wave family's values)

void WriteFile(const std::string& path, const void* data, size_t n);

// A component's path as the steps write it (indices from the root), or empty.
std::string ComponentPath(CInst* c, CInstCustom* root) {
  std::string path;
  while (c && c != static_cast<CInst*>(root)) {
    CInstCustom* parent = c->GetParent();
    CInst* parentInst = parent ? ModuleOps::AsInst(parent) : nullptr;
    if (!parent) return {};
    const auto& kids = parent->Contents().m_children;
    size_t k = 0;
    while (k < kids.size() && kids[k] != c) ++k;
    if (k == kids.size()) return {};
    path = std::to_string(k) + (path.empty() ? "" : "/" + path);
    c = parentInst;
  }
  return path;
}

// Describes a mem without its contents; --mem is the step that delivers the bytes. A null mem
// gives null, also as an element of a mem array.
std::string MemJson(MemBuffer* m, CInstCustom* root) {
  if (!m) return "null";
  std::string o = "{\"size\": " + std::to_string(m->m_size) + ", \"channels\": " + std::to_string(m->m_channels) +
                  ", \"readers\": [";
  bool first = true;
  for (IMemReader* r : m->m_readers) {
    // The readers are known only by the IMemReader interface, so a cast has to find the component
    // behind each. One that is no component, or has no path from the root, stays in the list as
    // null, and the list length remains the number of readers.
    auto* c = dynamic_cast<CInst*>(r);
    const std::string p = c ? ComponentPath(c, root) : std::string();
    o += (first ? "" : ", ") + (p.empty() ? std::string("null") : JsonText(p));
    first = false;
  }
  return o + "]}";
}

// Answers --mem and the --get forms for mems, mem arrays and bus arrays. The ordinary pulls go
// through the output, while the bus pulls ask the component c itself and pass the output's index,
// so c must be the owner of out.
std::string WaveStepJson(const Step& st, CInst* c, CInstOutput* out, int id, CInstCustom* root, int step) {
  const std::string head = "{\"step\": " + std::to_string(step);
  const int outIndex = out->GetIndex();
  if (st.type == "MemBytes") {
    MemBuffer* m = nullptr;
    if (st.wave.empty()) {
      m = out->R2L_GetMem(id);
    } else {
      CMemArray* a = out->R2L_GetMemArray(id);
      const size_t i = std::strtoul(st.wave.c_str(), nullptr, 10);
      // An index beyond the end is treated like an absent mem, not as a bad argument.
      m = a && i < a->size() ? (*a)[i] : nullptr;
    }
    // The count is 0 for an absent mem and for one without data. The file is written either way,
    // replacing an older one with an empty file; the report separates the cases by "bytes": null
    // for no mem and 0 for an empty one.
    const size_t n = m && m->m_pData && m->m_size > 0 ? size_t(m->m_size) : 0;
    WriteFile(st.value, n ? m->m_pData : "", n);
    return head + ", \"mem\": " + JsonText(st.name() + (st.wave.empty() ? "" : ":" + st.wave)) +
           ", \"bytes\": " + (m ? std::to_string(n) : "null") + "}";
  }
  std::string type = st.type, v;
  // Without a TYPE the output's own connector type chooses between the list and the single form;
  // MemStereo and MemMono outputs come out as "Mem".
  if (type.empty()) type = ValueTypeOf(out->GetType()) == ConnType::MemArray ? "MemArray" : "Mem";
  if (type == "Mem") {
    v = MemJson(out->R2L_GetMem(id), root);
  } else if (type == "MemArray") {
    CMemArray* a = out->R2L_GetMemArray(id);
    if (!a) {
      v = "null";
    } else {
      v = "[";
      for (size_t k = 0; k < a->size(); ++k) v += (k ? ", " : "") + MemJson((*a)[k], root);
      v += "]";
    }
  } else {
    // The element name is what follows the first '=': "BusIntArray=Steps" pulls the element
    // "Steps". The last branch needs no test of its own, since IsBusArrayType admits only the
    // three prefixes.
    const std::string name = type.substr(type.find('=') + 1);
    if (type.rfind("BusStringArray=", 0) == 0) {
      CStringArray* a = c->R2L_BusGetStringArray(name, id, outIndex);
      if (!a) v = "null";
      else {
        v = "[";
        for (size_t k = 0; k < a->size(); ++k) v += (k ? ", " : "") + JsonText(qv::CodePageToUtf8((*a)[k]));
        v += "]";
      }
    } else if (type.rfind("BusIntArray=", 0) == 0) {
      CIntArray* a = c->R2L_BusGetIntArray(name, id, outIndex);
      if (!a) v = "null";
      else {
        v = "[";
        for (size_t k = 0; k < a->size(); ++k) v += (k ? ", " : "") + std::to_string((*a)[k]);
        v += "]";
      }
    } else {
      CFloatArray* a = c->R2L_BusGetFloatArray(name, id, outIndex);
      if (!a) v = "null";
      else {
        v = "[";
        for (size_t k = 0; k < a->size(); ++k) v += (k ? ", " : "") + JsonFloat((*a)[k]);
        v += "]";
      }
    }
  }
  return head + ", \"get\": " + JsonText(st.name()) + ", \"type\": " + JsonText(type) + ", \"value\": " + v + "}";
}

// A single character that is no digit is looked up in the keyboard layout, everything else is a
// number with an optional 0x prefix. A lone "5" therefore means virtual key 5, not the key
// labelled 5, which is 0x35.
int VirtualKeyOf(const std::string& t) {
  if (t.size() == 1 && !std::isdigit(static_cast<unsigned char>(t[0]))) {
    int r = qv::VkKeyScan(t[0]);
    if (r < 0) throw BadArgument{"no key types: " + t};
    // VkKeyScan returns the key in the low byte and the shift state above it. Only the key is
    // kept, so "a" and "A" press the same key; Shift needs its own --key step.
    return r & 0xFF;
  }
  char* end = nullptr;
  long v = std::strtol(t.c_str(), &end, 0);
  if (t.empty() || *end || v <= 0 || v > 255) throw BadArgument{"bad virtual key: " + t};
  return int(v);
}

// Replaces the file whole; the old one (maybe the schematic being run) stays on failure.
void WriteFile(const std::string& path, const void* data, size_t n) {
  std::string why;
  if (!qv::ReplaceFileContents(path, data, n, &why)) throw BadArgument{"cannot write: " + why};
}

// Parses, loads, runs the steps and prints one JSON object. Results are collected and printed only
// at the end, so a step that fails leaves nothing on stdout, just the message on stderr and exit
// code 2.
int Run(const std::vector<std::string>& args) {
  std::string file;
  int version = 115;
  size_t i = 0;
  std::vector<Step> steps;
  bool editMode = false;
  try {
    // Options and the file may come in any order; the first argument that is neither starts the
    // steps. An option without its value also stops the loop and is then refused by ParseSteps as
    // unknown.
    for (; i < args.size(); ++i) {
      if (args[i] == "--version" && i + 1 < args.size()) {
        char* end = nullptr;
        version = int(std::strtol(args[++i].c_str(), &end, 10));
        if (*end || version < 1) throw BadArgument{"bad --version: " + args[i]};
      } else if (args[i] == "--http-port" && i + 1 < args.size()) {
        char* end = nullptr;
        const long port = std::strtol(args[++i].c_str(), &end, 10);
        if (*end || port < 1 || port > 65535) throw BadArgument{"bad --http-port: " + args[i]};
        values::SetHttpPostPort(int(port));  // the port every Http Post uses
      } else if (args[i] == "--edit") {
        editMode = true;
      } else if (args[i] == "--setting" && i + 1 < args.size()) {
        const std::string& kv = args[++i];
        const size_t eq = kv.find('=');
        if (eq == std::string::npos || eq == 0) throw BadArgument{"--setting needs NAME=VALUE: " + kv};
        // Split at the first '=', so the value may contain further ones or be empty.
        devlib::SetDeviceSettingOverride(kv.substr(0, eq), kv.substr(eq + 1));
      } else if (file.empty() && args[i].rfind("--", 0) != 0) {
        file = args[i];
      } else {
        break;
      }
    }
    if (file.empty()) throw BadArgument{"usage: qvtool eval SCHEMATIC [--version V] [--http-port N] STEP..."};
    steps = ParseSteps(args, i);
  } catch (const BadArgument& e) {
    std::fprintf(stderr, "qvtool eval: %s\n", e.text.c_str());
    return 2;
  }

  // Nobody is there to close a dialog, so message boxes are recorded and come out under
  // "messages". The records are cleared first, so the output shows only what this run caused.
  qv::SetMessageBoxesHeadless(true);
  qv::ClearRecordedMessageBoxes();
  qv::ClearRecordedDesktopOpens();
  // Has to exist before the event queue starts its timer below, so that this timer too runs on
  // virtual time and moves with --tick, --run and --wait. Being declared before the engine, it is
  // also destroyed after it.
  qv::ScopedVirtualTimers timers;
  SyncEventQueue::Instance().StartTimer();
  RunningModeFlags::exported = true;
  RunningModeFlags::exportedProgram = true;
  RunningModeFlags::programEdits = editMode;  // as `quorvane --edit` runs
  InitSymbolLibrary();
  // Found out in advance because the offline driver is installed before the settings are loaded
  // and the engine is created, long before the first --run is reached.
  bool runsAudio = false;
  for (const Step& st : steps) runsAudio = runsAudio || st.type == "RunFrames";
  if (runsAudio) qvtool::InstallOfflineDriver(44100, 256);
  LoadEngineSettings();  // "Internal" and the others act here as in the program

  auto engine = std::make_unique<CSynth>();
  std::error_code ec;
  engine->m_filePath = std::filesystem::absolute(file, ec).string();
  // The error_code overload does not throw; if no absolute path can be formed, the name is used as
  // typed.
  if (ec) engine->m_filePath = file;
  qv::SetDocumentPath(engine->m_filePath);  // as the program does: Start Folder answers its folder

  // 0 stands for the load and the steps count from 1. The sinks hold a pointer to this variable,
  // so it must be set before a step sends anything.
  int currentStep = 0;
  std::vector<Fired> fired;
  std::map<std::string, std::unique_ptr<ToolSource>> sources;  // by "PATH:IN"
  std::map<std::string, std::unique_ptr<ToolSink>> sinks;      // by "PATH:OUT"
  // Remembered so that --save can take exactly these links out of their modules and put them back.
  // The list borrows the pointers and does not delete them.
  std::vector<CLink*> toolLinks;
  // Carries an error out of the load callback. The callback runs inside LoadSchematicFile, whose
  // surrounding catch handles only std::exception, so a BadArgument is caught in linkParts and
  // examined after the load.
  std::optional<BadArgument> linkError;

  // Runs as the load's callback and creates one source per input and one sink per output, each in
  // the same module as the component it is linked to. Targets of --set, --trigger and --watch are
  // resolved here, so a wrong one ends the run before step 1; a --get target is resolved only when
  // its step runs.
  auto linkParts = [&](CSynth* synth) {
    CInstCustom* root = synth->m_pRootModule;
    // Every tool link is made before any component adopts a type, as a load makes the
    // file's links: a Selector, Multiplexer or Bus Create adopting the first link would
    // otherwise trim the connectors that later steps name.
    std::vector<std::pair<CInst*, int>> linkedInputs;
    try {
      for (const Step& st : steps) {
        if (st.kind == StepKind::Set || st.kind == StepKind::Trigger) {
          // Several steps on one input share one source and one link. A later --trigger thus sends
          // the value of the last --set again.
          if (sources.count(st.name())) continue;
          CInst* c = ResolvePath(root, st.path);
          const int index = std::atoi(st.conn.c_str());
          CInstInput* in = index >= 0 ? c->GetInputAt(index) : nullptr;
          if (!in) throw BadArgument{"no input " + st.name()};
          // An explicit TYPE wins over the input's own type, which lets a value of another type be
          // sent into the input. Type 0 means no step type fits: a --trigger can do without a
          // value, a --set cannot.
          int type = !st.type.empty() ? TypeNames().at(st.type) : ValueTypeOf(in->GetType());
          if (st.type.empty() && in->GetType() == ConnType::Trigger) type = ConnType::Trigger;
          if (type == 0) {
            if (st.kind == StepKind::Trigger) type = ConnType::Trigger;
            else throw BadArgument{"a TYPE is needed for input " + st.name()};
          }
          auto src = std::make_unique<ToolSource>(c->GetParent(), type);
          auto* link = new CLink(c->GetParent());
          link->SetEnd(in);
          link->SetStart(src->Output(0));
          ModuleOps::AddLink(c->GetParent(), link);
          toolLinks.push_back(link);
          linkedInputs.emplace_back(c, in->GetIndex());
          sources[st.name()] = std::move(src);
        } else if (st.kind == StepKind::Watch) {
          if (sinks.count(st.name())) continue;
          CInst* c = ResolvePath(root, st.path);
          const int index = std::atoi(st.conn.c_str());
          CInstOutput* out = index >= 0 ? c->GetOutputToLink(index) : nullptr;
          if (!out) throw BadArgument{"no output " + st.name()};
          auto sink = std::make_unique<ToolSink>(c->GetParent(), out->GetType() ? out->GetType() : ConnType::Trigger,
                                                 &fired, st.name(), &currentStep);
          // Only the first --watch of an output decides whether its reports carry a value, since a
          // later one for the same name is skipped above.
          if (!st.type.empty()) {
            sink->m_watched = out;
            sink->m_valueType = TypeNames().at(st.type);
          }
          auto* link = new CLink(c->GetParent());
          link->SetEnd(sink->Input(0));
          link->SetStart(out);
          ModuleOps::AddLink(c->GetParent(), link);
          toolLinks.push_back(link);
          sinks[st.name()] = std::move(sink);
        }
      }
      for (auto [c, in] : linkedInputs) c->AdoptInputType(in);
      // Leading watches see the load itself (step 0).
      for (const Step& st : steps) {
        // Stops at the first step of another kind. With --watch A, --set B, --watch C only A
        // records triggers during the load; C starts to record when step 3 is reached.
        if (st.kind != StepKind::Watch) break;
        sinks[st.name()]->m_active = true;
      }
    } catch (const BadArgument& e) {
      linkError = e;
    }
  };

  SchematicDocument doc;
  try {
    doc = LoadSchematicFile(file, engine.get(), version, [&](CSynth* synth) { linkParts(synth); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  // The tool's parts were created with modules of the engine as their parents, so they are removed
  // while the engine still exists.
  auto cleanup = [&]() {
    sources.clear();
    sinks.clear();
    engine.reset();
  };
  // The schematic is loaded but its start sequence has not run yet, so a wrong step target ends
  // here without any "After Load" effects.
  if (linkError) {
    std::fprintf(stderr, "qvtool eval: %s\n", linkError->text.c_str());
    cleanup();
    return 2;
  }
  // The header's link-depth mode, as the program applies it while loading.
  engine->SetTriggerLimitMode(doc.header.linkDepthMode);
  engine->TriggerStartInsts();  // "After Load"
  // Carries out what the start triggers posted, so its effects belong to step 0 and not to the
  // first step.
  qv::RunPostedCalls();

  std::vector<std::string> results;
  std::map<std::string, int> waves;
  bool offlineStarted = false, offlinePlays = false;
  // Gives the change id of a step. Steps with the same @W label share one id, so --set 1:0=5@a and
  // --get 3:0@a act within one change, while each unlabelled step gets a new id. Without a root
  // component the engine's counter is advanced directly.
  auto waveId = [&](const Step& st) {
    if (st.wave.empty()) return engine->GetRootInst() ? engine->GetRootInst()->NewChangeId() : ++engine->m_changeId;
    auto it = waves.find(st.wave);
    if (it != waves.end()) return it->second;
    int id = engine->GetRootInst() ? engine->GetRootInst()->NewChangeId() : ++engine->m_changeId;
    waves[st.wave] = id;
    return id;
  };
  // Moves the recorded triggers into the results. Get steps call it before adding their own line,
  // so triggers caused by a pull are listed ahead of the pulled value; other steps rely on the
  // call after the switch.
  auto flushFired = [&]() {
    for (const Fired& f : fired)
      results.push_back("{\"step\": " + std::to_string(f.step) + ", \"fired\": " + JsonText(f.name) +
                        ", \"id\": " + std::to_string(f.id) +
                        (f.value.empty() ? std::string() : ", \"value\": " + f.value) + "}");
    fired.clear();
  };
  flushFired();

  try {
    for (size_t k = 0; k < steps.size(); ++k) {
      const Step& st = steps[k];
      currentStep = int(k) + 1;
      switch (st.kind) {
        case StepKind::Set:
        case StepKind::Trigger: {
          ToolSource* src = sources.at(st.name()).get();
          // The value is stored before Send, because receivers pull it back from the source while
          // the trigger travels. Parsing also happens before the lock is taken. A --trigger leaves
          // the stored value as it is.
          if (st.kind == StepKind::Set) ParseValue(st.value, src->m_type, src->m_v);
          const int id = waveId(st);
          GuiLockGuard gui(engine.get());
          src->Output(0)->Send(id);
          break;
        }
        case StepKind::Get: {
          if (st.type == "RunFrames") {
            // The driver is started by the first --run only; later ones continue the same session,
            // so two runs of 1000 frames follow on from each other.
            if (!offlineStarted) {
              offlineStarted = true;
              engine->m_sampleRate = 44100;
              offlinePlays = qvtool::StartOffline(engine.get());
            }
            qvtool::RunOffline(engine.get(), std::strtoll(st.value.c_str(), nullptr, 10),
                               [](uint64_t ms, void* t) { (*static_cast<qv::ScopedVirtualTimers*>(t))->Advance(ms); },
                               &timers);
            flushFired();
            results.push_back("{\"step\": " + std::to_string(currentStep) + ", \"run\": " + st.value +
                              ", \"audio\": " + (offlinePlays ? "true" : "false") + "}");
            break;
          }
          CInst* c = ResolvePath(engine->m_pRootModule, st.path);
          const int index = std::atoi(st.conn.c_str());
          CInstOutput* out = index >= 0 ? c->GetOutputToLink(index) : nullptr;
          if (!out) throw BadArgument{"no output " + st.name()};
          if (st.type == "MemBytes" || st.type == "Mem" || st.type == "MemArray" || IsBusArrayType(st.type) ||
              (st.type.empty() && (ValueTypeOf(out->GetType()) == ConnType::Mem ||
                                   ValueTypeOf(out->GetType()) == ConnType::MemArray))) {
            // A fresh id and not waveId: for --mem the wave field holds the element index, which
            // waveId would mistake for a label and share with other steps.
            const int id = engine->GetRootInst() ? engine->GetRootInst()->NewChangeId() : ++engine->m_changeId;
            std::string r;
            {
              GuiLockGuard gui(engine.get());
              r = WaveStepJson(st, c, out, id, engine->m_pRootModule, currentStep);
            }
            flushFired();
            results.push_back(r);
            break;
          }
          if (st.type == "BitmapFile") {
            const int id = engine->GetRootInst() ? engine->GetRootInst()->NewChangeId() : ++engine->m_changeId;
            std::string r;
            {
              GuiLockGuard gui(engine.get());
              r = BitmapStepJson(st, out, id, currentStep);
            }
            flushFired();
            results.push_back(r);
            break;
          }
          if (st.type == "Pointer") {
            // The module's path as indices from the root, or null.
            const int id = waveId(st);
            std::string v = "null";
            {
              GuiLockGuard gui(engine.get());
              std::vector<int32_t> path;
              CInstCustom* m = out->R2L_GetInstCustom(id);
              if (m && instpath::GetPath(m, engine->m_pRootModule, path)) {
                v = "[";
                // The path lists the innermost index first, so it is printed backwards to start at
                // the root: {4, 0, 2} becomes [2, 0, 4]. The test k-- > 0 decreases k before the
                // body, which makes k 0 the last element, the one without a comma. This k hides
                // the step index of the outer loop.
                for (size_t k = path.size(); k-- > 0;) v += std::to_string(path[k]) + (k ? ", " : "");
                v += "]";
              }
            }
            flushFired();
            results.push_back("{\"step\": " + std::to_string(currentStep) + ", \"get\": " + JsonText(st.name()) +
                              ", \"type\": \"Pointer\", \"value\": " + v + "}");
            break;
          }
          int type = !st.type.empty() ? TypeNames().at(st.type) : ValueTypeOf(out->GetType());
          if (type == 0) throw BadArgument{"a TYPE is needed for output " + st.name()};
          const int id = waveId(st);
          std::string v;
          {
            GuiLockGuard gui(engine.get());
            v = GetValueJson(out, type, id);
          }
          flushFired();
          results.push_back("{\"step\": " + std::to_string(currentStep) + ", \"get\": " + JsonText(st.name()) +
                            ", \"type\": " + JsonText(NameOfType(type)) + ", \"value\": " + v + "}");
          break;
        }
        case StepKind::Watch: sinks.at(st.name())->m_active = true; break;
        case StepKind::Relink: engine->RelinkAllWireless(); break;
        case StepKind::Tick:
          // Finishes pending work before time moves: the trigger threads are waited for, then
          // their posted calls run. The second RunPostedCalls picks up what the timers post while
          // advancing, so it takes effect within this step.
          values::WaitForTriggerThreads();
          qv::RunPostedCalls();
          timers->Advance(uint64_t(std::strtoull(st.value.c_str(), nullptr, 10)));
          qv::RunPostedCalls();
          break;
        case StepKind::Wait:
        case StepKind::WaitFor: {
          // Real time: the virtual timers follow the clock, so the event queue's drain, the
          // 100 Hz ticker and whatever device threads post all run as in the program.
          const long long span = st.kind == StepKind::WaitFor ? 60000 : std::strtoll(st.value.c_str(), nullptr, 10);
          // The function tells PassRealTime when to stop early. For --wait-for only triggers of
          // the current step count, so one that fired in an earlier step does not end the wait.
          // Reaching the limit is not an error: the step ends without a "fired" line for the
          // output.
          qvtool::PassRealTime(*timers, span, [&] {
            if (st.kind != StepKind::WaitFor) return false;
            for (const Fired& f : fired)
              if (f.step == currentStep && f.name == st.name()) return true;
            return false;
          });
          break;
        }
        case StepKind::Key: {
          size_t c = st.value.rfind(':');
          const int vk = VirtualKeyOf(st.value.substr(0, c));
          const bool down = st.value.substr(c + 1) == "down";
          // Has to be read before RecordKeyEvent changes the state. It becomes the "previously
          // down" flag of the message, so a second down without an up in between looks like
          // auto-repeat; an up always reports the key as having been down.
          const bool wasDown = qv::IsKeyDown(vk);
          qv::RecordKeyEvent(vk, down);
          qv::ScanCode sc;
          sc.code = uint8_t(qv::MapVirtualKeyToScanCode(vk));
          const unsigned flags = qv::KeyFlagsWord(qv::KeyMessageFlags(1, sc, false, down ? wasDown : true, !down));
          GuiLockGuard gui(engine.get());
          if (down) engine->OnKeyDown(vk, 1, int(flags));
          else engine->OnKeyUp(vk, 1, int(flags));
          break;
        }
        case StepKind::Save: {
          // Without the tool's links: they leave the module lists while the archive is written.
          for (CLink* l : toolLinks) ModuleOps::RemoveLink(l->GetParent(), l);
          qv::CMemFile mem;
          SaveSchematicStream(mem, engine.get(), engine->m_pRootModule, doc.header, false);
          // The links return before the file is written, so they are in place again for the
          // following steps and also if the write fails.
          for (CLink* l : toolLinks) ModuleOps::AddLink(l->GetParent(), l);
          size_t n = 0;
          // Detach hands the buffer over to this block, which must release it with std::free. The
          // catch does so on a failed write and then passes the error on to end the run.
          uint8_t* data = mem.Detach(&n);
          try {
            WriteFile(st.value, data, n);
          } catch (...) {
            std::free(data);
            throw;
          }
          std::free(data);
          break;
        }
      }
      flushFired();
    }
  } catch (const BadArgument& e) {
    std::fprintf(stderr, "qvtool eval: step %d: %s\n", currentStep, e.text.c_str());
    // The same stop as on the normal way out: a driver started by --run is stopped before cleanup
    // destroys the engine it works with.
    if (offlineStarted && CSynth::s_driverState.load() == 2) engine->StopAsio(true);
    cleanup();
    return 2;
  }
  if (offlineStarted && CSynth::s_driverState.load() == 2) engine->StopAsio(true);

  std::string o = "{\"results\": [";
  // The entries are finished JSON texts already and are only joined; the messages and opens below
  // are engine strings and need both conversion and quoting.
  for (size_t k = 0; k < results.size(); ++k) o += (k ? ", " : "") + results[k];
  o += "], \"messages\": [";
  auto boxes = qv::RecordedMessageBoxes();
  for (size_t k = 0; k < boxes.size(); ++k) o += (k ? ", " : "") + JsonText(qv::CodePageToUtf8(boxes[k].text));
  o += "], \"opens\": [";
  auto opens = qv::RecordedDesktopOpens();  // the desktop opener's targets, in order
  for (size_t k = 0; k < opens.size(); ++k) o += (k ? ", " : "") + JsonText(qv::CodePageToUtf8(opens[k]));
  o += "]}";
  std::printf("%s\n", o.c_str());
  std::fflush(stdout);
  cleanup();
  return 0;
}

// Constructing this object enters eval into the tool with Run as its handler. The last string
// restates the options accepted by Run and ParseSteps with their value kinds and bounds, such as 1
// to 65535 for the port, so a new option or step has to be added there as well.
qvtool::Command reg("eval",
                    "SCHEMATIC [--version V] [--http-port N] [--edit] [--setting NAME=VALUE]... STEP...  load a schematic "
                    "and run --set, --trigger, --get, --watch, --tick, --wait, --wait-for, --key, --save steps",
                    "#1 --version=int:1:1000000 --http-port=int:1:65535 --edit --setting=text --set=text --trigger=text --get=text --watch=text --mem=text --bitmap=text --run=int:0: --tick=int:0: --wait=int:0: --wait-for=text --key=text --save=text --relink", &Run);

}  // namespace
