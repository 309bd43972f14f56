// Strings and text files: Text Load and Text Save, Sort String Array, String Array Get At,
// New Line, Code to String and the Float to String converter box.
//
// File paths come from the schematic: relative names resolve against the engine's file
// folder only, nothing is expanded, and only regular files are read or written (a FIFO or
// a device would block the main thread or never end; they fail silently like a missing file).
// Text Save replaces the file whole or leaves it as it was.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <string>

#include "core/factory.h"
#include "compiler/code.h"
#include "components/values/pinops.h"
#include "components/values/textfiles.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "platform/archive.h"
#include "platform/pathparse.h"
#include "platform/safefile.h"
#include "platform/textfile.h"

using values::PullInt;
using values::PullString;
using values::SendOn;

namespace values {

std::string NativeFilePath(const std::string& stored) {
  auto sep = [](char ch) { return ch == '\\' || ch == '/'; };
  if (stored.size() >= 2 && stored[1] == ':') return {};                  // a drive
  if (stored.size() >= 2 && sep(stored[0]) && sep(stored[1])) return {};  // a network share
  if (stored.empty() || !sep(stored[0])) return {};                         // not rooted
  return qv::TextFileNativePath(stored);
}

std::string ResolveFilePath(CInst* c, const std::string& text) {
  auto sep = [](char ch) { return ch == '\\' || ch == '/'; };
  if (text.size() >= 2 && text[1] == ':') return {};                // a drive
  if (text.size() >= 2 && sep(text[0]) && sep(text[1])) return {};  // a network share
  // The text converts once, at the file system; the folder is native already.
  CSynth* s = c->GetSynth();
  const std::string native = qv::SchematicNativePath(text, s ? s->GetFileFolder() : std::string());
  if (native.empty() || native[0] != '/') return {};  // not rooted: no folder to resolve against
  return native;
}

bool ReadRegularFile(const std::string& native, std::string& out) {
  if (native.empty()) return false;
  std::string data;
  if (!qv::ReadRegularFile(native, kMaxTextFileBytes, data)) return false;
  out = std::move(data);
  return true;
}

bool WriteRegularFile(const std::string& native, const std::string& bytes) {
  if (native.empty()) return false;
  // A failed write keeps the old file and sends no Done; why it failed goes to stderr once.
  std::string why;
  if (qv::ReplaceFileContents(native, bytes.data(), bytes.size(), &why)) return true;
  std::fprintf(stderr, "%s\n", why.c_str());
  return false;
}

std::string JoinTextLines(const std::string& data) {
  std::string out;
  size_t p = 0;
  bool first = true;
  while (p < data.size()) {
    size_t e = data.find('\n', p);
    std::string line = data.substr(p, e == std::string::npos ? std::string::npos : e - p);
    if (!line.empty() && line.back() == '\r') line.pop_back();  // text-mode line end
    if (!first) out += "\r\n";
    out += line;
    first = false;
    if (e == std::string::npos) break;
    p = e + 1;
  }
  return out;
}

}  // namespace values


class CInstTextLoad : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int, int in) override {
    if (in != 1) return;
    const std::string path = values::ResolveFilePath(this, PullString(this, 0, NewChangeId()));
    std::string data;
    if (!values::ReadRegularFile(path, data)) return;
    m_text = values::JoinTextLines(data);
    SendOn(this, 0, NewChangeId());
    SendOn(this, 1, NewChangeId());
  }
  std::string R2L_GetString(int, int, void*) override { return m_text; }
  std::string GetTypeName() override { return "Text Load"; }
  std::string GetHelpText() override { return "Loads a text file from the specified path"; }

 private:
  std::string m_text;
};

class CInstTextSave : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int, int in) override {
    if (in != 2) return;
    const std::string text = PullString(this, 0, NewChangeId());
    const std::string path = values::ResolveFilePath(this, PullString(this, 1, NewChangeId()));
    if (path.empty()) return;
    int32_t kb = 0, mb = 0;
    float gb = 0;
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    if (qv::GetFreeDiskSpaceKB(dir, &kb, &mb, &gb) && !(int64_t(text.size() / 1000 + 1) < int64_t(kb))) {
      std::fprintf(stderr, "Cannot write \"%s\": not enough free space\n", path.c_str());
      return;
    }
    if (!values::WriteRegularFile(path, text)) return;
    SendOn(this, 0, NewChangeId());
  }
  std::string GetTypeName() override { return "Text Save"; }
  std::string GetHelpText() override { return "Saves a text file with specified path and content"; }
};

// Byte order of the platform's multibyte-aware comparison for single-byte texts: unsigned.
static bool ByteLess(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  const int r = std::memcmp(a.data(), b.data(), n);
  return r != 0 ? r < 0 : a.size() < b.size();
}

class CInstStringArraySort : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int, int) override {
    CInstInput* in = Input(0);
    CStringArray* a = in ? in->GetStringArray(NewChangeId()) : nullptr;
    if (!a) return;
    m_sorted = *a;
    std::stable_sort(m_sorted.begin(), m_sorted.end(), ByteLess);
    SendOn(this, 0, NewChangeId());
  }
  CStringArray* R2L_GetStringArray(int, int) override { return &m_sorted; }
  std::string R2L_GetString(int, int out, void*) override {
    if (out != 0) return {};
    std::string s;
    for (const std::string& e : m_sorted) s += e + "\r\n";
    return s;
  }
  std::string GetTypeName() override { return "Sort String Array"; }
  std::string GetHelpText() override { return "Sorts an array of strings in ascending alphabetical order"; }

 private:
  CStringArray m_sorted;
};

class CInstStringGetAt : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int id, int in) override {
    RenewChangeId(id);
    if (in != 2) return;
    Compute();
    SendOn(this, 0, id);
    SendOn(this, 1, id);
  }
  std::string R2L_GetString(int, int, void*) override { return m_text; }
  void Init() override {
    if (!m_refresh) return;
    m_refresh = false;
    Compute();
  }
  void SaveProperties(qv::CArchive& ar) override { ar.WriteString(m_text); }
  void LoadProperties(qv::CArchive& ar, int v) override {
    if (v >= 94) {
      m_text = ar.ReadString();
    } else {
      m_refresh = true;
      AddToSynthList();
    }
  }
  std::string GetTypeName() override { return "String Array Get At"; }
  std::string GetHelpText() override { return "Extracts a string from an array of strings"; }

 private:
  void Compute() {
    m_text.clear();
    CInstInput* in = Input(0);
    CStringArray* a = in ? in->GetStringArray(NewChangeId()) : nullptr;
    const int32_t index = PullInt(this, 1, NewChangeId());
    if (a && index >= 0 && size_t(index) < a->size()) m_text = (*a)[size_t(index)];
  }
  std::string m_text;
  bool m_refresh = false;
};

class CInstNewLine : public CInst {
 public:
  using CInst::CInst;
  std::string R2L_GetString(int, int, void*) override { return "\r\n"; }
  bool WantsLinkChangeTrigger(int) override { return false; }
  std::string GetTypeName() override { return "New Line"; }
  std::string GetHelpText() override { return "Outputs the newline string"; }
};

class CInstCodeToString : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int id, int) override { SendOn(this, 0, id); }
  std::string R2L_GetString(int id, int, void*) override {
    CInstInput* in = Input(0);
    CCode* code = in ? in->GetCode(id) : nullptr;
    return code ? code->Dump() : std::string("CInstEditML::R2L_GetString");
  }
  std::string GetTypeName() override { return "Code to Str'g"; }
};

class CInstConvFloatToString : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "Float to String"; }
};

QV_REGISTER_COMPONENT(CInstTextLoad, 288);
QV_REGISTER_COMPONENT(CInstTextSave, 287);
QV_REGISTER_COMPONENT(CInstStringArraySort, 277);
QV_REGISTER_COMPONENT(CInstStringGetAt, 273);
QV_REGISTER_COMPONENT(CInstNewLine, 249);
QV_REGISTER_COMPONENT(CInstCodeToString, 31);
QV_REGISTER_COMPONENT(CInstConvFloatToString, 7);

