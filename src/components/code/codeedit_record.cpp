// The code component's record in the schematic archive, the upgrade of texts saved by older
// file versions, and the code stored for processors of the other SSE2 kind.
#include <cmath>
#include <cstdio>

#include "compiler/code.h"
#include "compiler/lang/dspcode.h"
#include "compiler/var.h"
#include "components/code/codeedit.h"
#include "core/synth.h"
#include "platform/archive.h"

namespace {

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (a < b && space(s[a])) ++a;
  while (b > a && space(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// Replaces every occurrence of `piece`, scanning forward past each replacement.
void ReplaceAll(std::string& s, const std::string& piece, const std::string& with) {
  if (piece.empty()) return;
  for (size_t p = s.find(piece); p != std::string::npos; p = s.find(piece, p + with.size())) s.replace(p, piece.size(), with);
}

std::string Format(const char* fmt, const std::vector<std::string>& args) {
  std::string out;
  size_t a = 0;
  for (const char* p = fmt; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      if (a < args.size()) out += args[a++];
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

bool StartsXmm(const std::string& s) { return s.compare(0, 3, "xmm") == 0; }

// Whether stored DSP code reads one of the user's variables where its source has a number:
// compilers before numbers had names of their own called the number 2 F2, and a user's F2
// took its place. Only code with a variable of such a name is compiled again to find out.
bool StoredCodeReadsNamesAsNumbers(const CCode& code, const std::string& source) {
  bool numberLike = false;
  for (const auto& v : code.Vars()) {
    const std::string& n = v->GetName();
    if (IsRenamedNumberName(n)) return false;  // compiled with names of the compiler's own
    if (n.size() > 1 && n[0] == 'F' && ((n[1] >= '0' && n[1] <= '9') || n[1] == 'M' || n[1] == 'P'))
      numberLike = true;
  }
  return numberLike && DspTextRenamesNumbers(CompileDspCode(source));
}

// Stored code of a text that stops inside a loop, hop or stage block was compiled, before
// such blocks were closed at the fault, with a loop counter pushed and never popped (the
// routine crashes on its return) or a jump to a label nothing defines: it is compiled again.
bool StoredCodeLeavesABlockOpen(const std::string& source) {
  if (source.find("loop") == std::string::npos && source.find("hop") == std::string::npos &&
      source.find("stage") == std::string::npos)
    return false;
  CompileDspCode(source);
  return GetLastDspCompileResult().closedBlocks;
}

// The flips of the processor flag that the DSP compiler and the engine read.
struct Sse2Flip {
  Sse2Flip() { Flip(); }
  ~Sse2Flip() { Flip(); }
  static void Flip() {
    CSynth::s_sse2 = !CSynth::s_sse2;
    GetDspCodeSettings().sse2 = CSynth::s_sse2;
  }
};

}  // namespace

std::string CInstCodeEdit::MakeSseCompatibleText(const std::string& source) {
  if (source.find("cvtps2dq") == std::string::npos && source.find("cvtdq2ps") == std::string::npos) return {};
  std::string r = source;
  for (const char* mnemonic : {"cvtps2dq", "cvtdq2ps"}) {
    const bool toInt = mnemonic[3] == 'p';
    size_t pos = 0;
    for (;;) {
      const size_t i = r.find(mnemonic, pos);
      if (i == std::string::npos) break;
      const size_t opsStart = i + 9;
      const size_t semi = opsStart <= r.size() ? r.find(';', opsStart) : std::string::npos;
      if (semi == std::string::npos) break;
      const std::string ops = r.substr(opsStart, semi - opsStart);
      const size_t comma = ops.find(',');
      const std::string D = Trim(ops.substr(0, comma));
      const std::string S = comma == std::string::npos ? std::string() : Trim(ops.substr(comma + 1));
      std::string with;
      if (StartsXmm(D)) {
        if (StartsXmm(S))
          with = Format(toInt ? "movaps ztIntVarTemp,%s; movaps ztIntVarTemp2,%s; fld ztIntVarTemp[0]; fistp "
                                "ztIntVarTemp2[0]; fld ztIntVarTemp[1]; fistp ztIntVarTemp2[1]; fld ztIntVarTemp[2]; "
                                "fistp ztIntVarTemp2[2]; fld ztIntVarTemp[3]; fistp ztIntVarTemp2[3]; movaps "
                                "%s,ztIntVarTemp2"
                              : "movaps ztIntVarTemp,%s; movaps ztIntVarTemp2,%s; fild ztIntVarTemp[0]; fstp "
                                "ztIntVarTemp2[0]; fild ztIntVarTemp[1]; fstp ztIntVarTemp2[1]; fild ztIntVarTemp[2]; "
                                "fstp ztIntVarTemp2[2]; fild ztIntVarTemp[3]; fstp ztIntVarTemp2[3]; movaps "
                                "%s,ztIntVarTemp2",
                        {S, D, D});
        else
          with = Format(toInt ? "movaps ztIntVarTemp,%s; fld %s[0]; fistp ztIntVarTemp[0]; fld %s[1]; fistp "
                                "ztIntVarTemp[1]; fld %s[2]; fistp ztIntVarTemp[2]; fld %s[3]; fistp ztIntVarTemp[3]; "
                                "movaps %s,ztIntVarTemp"
                              : "movaps ztIntVarTemp,%s; fild %s[0]; fstp ztIntVarTemp[0]; fild %s[1]; fstp "
                                "ztIntVarTemp[1]; fild %s[2]; fstp ztIntVarTemp[2]; fild %s[3]; fstp ztIntVarTemp[3]; "
                                "movaps %s,ztIntVarTemp",
                        {D, S, S, S, S, D});
      }
      const std::string piece = std::string(mnemonic) + " " + ops;
      const bool here = r.compare(i, piece.size(), piece) == 0;
      // Occurrences before this one shift it by the length difference each.
      size_t shift = 0;
      for (size_t p = r.find(piece); p != std::string::npos && p < i; p = r.find(piece, p + piece.size())) ++shift;
      ReplaceAll(r, piece, with);
      const long delta = long(with.size()) - long(piece.size());
      const size_t at = size_t(long(i) + long(shift) * delta);
      // Go on after the ";" that ends the instruction just handled.
      pos = here ? at + with.size() + 1 : at + (semi - i) + 1;
    }
  }
  return r;
}

bool CInstCodeEdit::RewriteStages(std::string& s, int mode) {
  if (mode != 0 && mode != 2) return false;
  bool any = false;
  size_t pos = 0;
  for (;;) {
    const size_t i = s.find("stage", pos);
    if (i == std::string::npos) break;
    const size_t after = i + 5;
    pos = after;
    if (mode == 0) {
      const size_t semi = s.find(';', after);
      if (semi == std::string::npos || Trim(s.substr(after, semi - after)) != "1") continue;
      ReplaceAll(s, s.substr(i, semi - i + 1), "stage2;");
      pos = i + 7;
    } else {
      const size_t open = s.find('(', after);
      if (open == std::string::npos || Trim(s.substr(i, open - i)) != "stage") continue;
      const size_t close = s.find(')', open + 1);
      if (close == std::string::npos || Trim(s.substr(open + 1, close - open - 1)) != "1") continue;
      ReplaceAll(s, s.substr(i, close - i + 1), "stage(2)");
      pos = i + 8;
    }
    any = true;
  }
  return any;
}

void CInstCodeEdit::SaveProperties(qv::CArchive& ar) {
  CSynth* s = GetSynth();
  const bool omitSource = s && s->m_exportOmitCodeSource;
  const bool storeCompatible = s && s->m_exportSaveCompiledCode;
  ar << uint8_t(m_pCode ? 1 : 0);
  if (m_pCode) m_pCode->Store(ar);
  if (!omitSource) ar << m_source;
  ar << m_width << m_height;
  ar << uint8_t(GetInputCount()) << uint8_t(GetOutputCount() > 0 ? GetOutputCount() - 1 : 0);
  // An export record has no source: in event mode, where nothing is compiled, the event code
  // travels in the assembly text's place (empty in that mode otherwise) so that the exported
  // component splits its handlers again.
  ar << (!omitSource ? m_codeText : m_mode == 3 ? SplittableEventText(m_pCode) : std::string());
  ar << uint8_t(CSynth::s_sse2 ? 1 : 0);
  if (m_mode == 2 && s) {
    ar << uint8_t(storeCompatible ? 1 : 0);
    if (storeCompatible) {
      Sse2Flip flip;
      std::unique_ptr<CCode> other = CompileCode(CompileDspCode(m_source));
      other->Store(ar);
    }
    return;
  }
  if (m_mode == 0 && s && CSynth::s_sse2 && storeCompatible) {
    const std::string text = MakeSseCompatibleText(m_source);
    ar << uint8_t(text.empty() ? 0 : 1);
    if (!text.empty()) CompileCode(text)->Store(ar);
    return;
  }
  ar << uint8_t(0);
}

void CInstCodeEdit::LoadProperties(qv::CArchive& ar, int v) {
  CSynth* s = GetSynth();
  const bool omitSource = s ? s->m_exportOmitCodeSource != 0 : s_readExportFormWithoutEngine;
  // Everything is read before anything is applied: a damaged record throws the archive's
  // error and leaves the component as it was.
  std::unique_ptr<CCode> code;
  if (v > 24) {
    uint8_t follows = 0;
    ar >> follows;
    if (follows) {
      code = std::make_unique<CCode>(this, 0, 0, 0, 0);
      code->Load(ar, v);
    }
  }
  std::string source;
  if (!omitSource) ar >> source;
  const bool sourceRead = !omitSource;
  float w = 0, h = 0;
  uint8_t inputs = 0, outputs = 0;
  if (v > 6) ar >> w >> h >> inputs >> outputs;
  std::string assembly;
  bool haveAssembly = false;
  if (v > 70) {
    ar >> assembly;
    haveAssembly = !omitSource;
  }
  // An export record's event code (see SaveProperties).
  const std::string storedEvents = (omitSource && m_mode == 3) ? assembly : std::string();
  uint8_t madeForSse2 = 0, compatible = 0;
  if (v > 72) ar >> madeForSse2;
  if (v > 85) ar >> compatible;
  std::unique_ptr<CCode> other;
  if (compatible == 1) {
    other = std::make_unique<CCode>(this, 0, 0, 0, 0);
    other->Load(ar, v);
  }
  if (v > 6 && !(std::isfinite(w) && std::isfinite(h)))
    throw qv::CArchiveException(qv::CArchiveException::badSchema, "code component: bad text area size");

  // 1: the stored code object.
  const bool codeRead = code != nullptr;
  if (code) {
    delete m_pCode;
    m_pCode = code.release();
    m_codeLoaded = true;
  }
  // 2, 3: the source text, with the stage statements of older versions renumbered.
  if (sourceRead) m_source = source;
  m_storedEvents = storedEvents;
  if (v <= 112 && RewriteStages(m_source, m_mode) && s && s->m_pClientLists) s->m_pClientLists->m_flags[2] = 1;
  // 4: the assembly text (only from a source that was read: an exported record keeps its code).
  const bool rebuild = !codeRead || (v == 25 && sourceRead);
  if (m_mode == 0 && sourceRead) m_codeText = m_source;
  if (m_mode == 2 && rebuild && sourceRead) {
    m_codeText = CompileDspCode(m_source);
    SendOutput0();
  }
  if (rebuild) SplitEventCode(true);
  // 5.
  m_pEditor->SetText(m_source, false);
  // 6: the text area and the connectors the links will find.
  if (v > 6) {
    SetPanelSize(w + 4, h + 2);
    for (int i = 0; i < inputs; ++i) AddCodeInput(20, false);
    for (int i = 0; i < outputs; ++i) AddCodeOutput(20, false);
    UpdateConnectors(true);
  }
  // 7.
  if (haveAssembly) m_codeText = assembly;
  // 10: code for the other kind of processor.
  const bool sse2Made = madeForSse2 != 0;
  if (other) {
    if (sse2Made != CSynth::s_sse2) {
      delete m_pCode;
      m_pCode = other.release();
      m_codeLoaded = true;
    }
  }
  if (m_pCode) m_pCode->SetEventOwner(this);
  // The record holds no event handlers: split them again from the event text.
  SplitEvents();
  // 11: texts rebuilt for this processor, for the stage renumbering, for numbers that read
  // the user's variables of their names, or for a block left open at a fault.
  const bool namesAsNumbers =
      m_mode == 2 && sourceRead && m_codeLoaded && m_pCode && StoredCodeReadsNamesAsNumbers(*m_pCode, m_source);
  const bool openBlock = m_mode == 2 && sourceRead && m_codeLoaded && StoredCodeLeavesABlockOpen(m_source);
  if (((sse2Made && !CSynth::s_sse2 && compatible == 0) || v <= 112 || namesAsNumbers || openBlock) && sourceRead) {
    if (m_mode == 2) {
      m_codeText = CompileDspCode(m_source);
      if (s && s->m_pClientLists) s->m_pClientLists->m_flags[1] = 1;
      m_codeLoaded = false;
    } else if (m_mode == 0 && v <= 112) {
      if (s && s->m_pClientLists) s->m_pClientLists->m_flags[1] = 1;
      m_codeText = m_source;
      m_codeLoaded = false;
    }
  }
}
