// The compiled-code record, its older layouts, and the text forms (dump, static source).
#include <cstdio>
#include <cstring>

#include "compiler/code.h"
#include "compiler/textfmt.h"
#include "platform/archive.h"

namespace {
using compiler_text::Fmt;

// Writes a compiled-code record to an archive, reads it back and renders it as text. Store puts
// connectors, variables, stage bytes and table references out in a fixed order, and Load reads
// that order, skipping the parts that lower versions lack. Load fills a temporary CCode and checks
// it; a failed check ends in Refuse, which throws, so the moves into the live object come only
// after the last check. Dump and WriteCppSource walk the same fields without changing them.
[[noreturn]] void Refuse(const std::string& what) {
  throw qv::CArchiveException(qv::CArchiveException::badSchema, "CCode::Load> " + what);
}

// Stage sizes beyond this are not compiled code.
constexpr uint32_t kMaxStageBytes = 64u << 20;
}  // namespace

// Load depends on this exact order and on these field widths, so a change here needs a matching
// one there.
void CCode::Store(qv::CArchive& ar) const {
  auto connectors = [&](const std::vector<std::string>& names, const std::vector<uint16_t>& types) {
    // The count takes one byte, so 300 names are cut to the first 255. A name without a type entry
    // is written with type 0, and a type keeps just its low 8 bits.
    size_t n = names.size() > 255 ? 255 : names.size();
    ar << static_cast<uint8_t>(n);
    for (size_t i = 0; i < n; ++i) ar << static_cast<uint8_t>(i < types.size() ? types[i] : 0) << names[i];
  };
  connectors(m_inputNames, m_inputTypes);
  connectors(m_outputNames, m_outputTypes);
  // Load reads this count as a signed 16-bit number and refuses a negative one, which is why the
  // cap is 32767 and not 65535.
  size_t nv = m_vars.size() > 32767 ? 32767 : m_vars.size();
  ar << static_cast<uint16_t>(nv);
  for (size_t i = 0; i < nv; ++i) m_vars[i]->Store(ar);
  for (int i = 0; i < 4; ++i) {
    ar << static_cast<uint32_t>(m_stageSize[i]);
    if (m_stageSize[i] > 0) ar.Write(m_stage[i], size_t(m_stageSize[i]));
  }
  auto refs = [&](const std::vector<uint16_t>& ids, const std::vector<uint16_t>& offs) {
    size_t n = ids.size() > 255 ? 255 : ids.size();
    ar << static_cast<uint8_t>(n);
    for (size_t i = 0; i < n; ++i) ar << static_cast<uint8_t>(ids[i]) << offs[i];
  };
  refs(m_tableRefIds, m_tableRefOffsets);
  refs(m_initTableRefIds, m_initTableRefOffsets);
}

void CCode::Load(qv::CArchive& ar, int version) {
  // Everything is read into a fresh object first and checked; only a sound record replaces
  // this object's contents, so a damaged record never leaves half-patched code behind.
  CCode tmp;
  auto connectors = [&](std::vector<std::string>& names, std::vector<uint16_t>& types) {
    uint8_t n;
    ar >> n;
    for (int i = 0; i < n; ++i) {
      uint8_t t;
      std::string name;
      ar >> t >> name;
      types.push_back(t);
      names.push_back(name);
    }
  };
  connectors(tmp.m_inputNames, tmp.m_inputTypes);
  connectors(tmp.m_outputNames, tmp.m_outputTypes);
  int16_t nv;
  ar >> nv;
  if (nv < 0) Refuse("variable count " + std::to_string(nv));
  for (int i = 0; i < nv; ++i) {
    auto v = LoadVarRecord(ar, version);
    if (!v) Refuse("unknown variable kind in variable " + std::to_string(i));
    tmp.m_vars.push_back(std::move(v));
  }
  // Stage 0 is in the record from version 37 on; before that it keeps what it had.
  for (int i = (version >= 37 ? 0 : 1); i < 4; ++i) {
    uint32_t size;
    ar >> size;
    // Tested before AllocStage, so a damaged size cannot ask for a huge buffer or read past the
    // end of the archive.
    if (size > kMaxStageBytes || size > ar.Remaining())
      Refuse("stage " + std::to_string(i) + " size " + std::to_string(size) + " exceeds the record (" +
             std::to_string(ar.Remaining()) + " bytes remain)");
    tmp.AllocStage(i, int32_t(size));
    if (size) ar.Read(tmp.m_stage[i], size);
    tmp.m_stageSize[i] = int32_t(size);
  }
  // The old stage 0 is copied, not moved: a later check may still refuse the record, and this
  // object must then be unchanged. The copy also has to precede the reference checks, which test
  // against the stage sizes in tmp.
  if (version < 37 && m_stage[0]) {
    tmp.AllocStage(0, m_stageSize[0]);
    std::memcpy(tmp.m_stage[0], m_stage[0], size_t(m_stageSize[0]));
    tmp.m_stageSize[0] = m_stageSize[0];
  }
  auto refs = [&](std::vector<uint16_t>& ids, std::vector<uint16_t>& offs, bool init) {
    uint8_t n;
    ar >> n;
    for (int i = 0; i < n; ++i) {
      uint8_t id;
      uint16_t off;
      ar >> id >> off;
      // An init reference belongs to stage 0 and its id is the table number. Otherwise the id
      // holds both: 2 is table 2 in stage 1, 52 is table 2 in stage 2, and 103 is table 3 in stage
      // 3.
      int stage = 0, table = id;
      if (!init) {
        if (id < 50) stage = 1, table = id;
        else if (id < 100) stage = 2, table = id - 50;
        else stage = 3, table = id - 100;
      }
      // The offset is taken as signed, so 0xFFFC becomes -4 and is refused. A reference covers
      // four bytes: in a 20-byte stage offset 16 passes and 17 does not. Table numbers outside 1
      // to 3 skip this test and stay in the lists.
      int soff = static_cast<int16_t>(off);
      if (table >= 1 && table <= 3 && (soff < 0 || soff + 4 > tmp.m_stageSize[stage]))
        Refuse("wave-table reference " + std::to_string(id) + " at offset " + std::to_string(soff) +
               " lies outside stage " + std::to_string(stage) + " (" + std::to_string(tmp.m_stageSize[stage]) +
               " bytes)");
      ids.push_back(id);
      offs.push_back(off);
    }
  };
  if (version >= 26) {
    refs(tmp.m_tableRefIds, tmp.m_tableRefOffsets, false);
    if (version >= 92) refs(tmp.m_initTableRefIds, tmp.m_initTableRefOffsets, true);
  }
  // Every variable reference must name a field inside its stage's bytes.
  for (auto& v : tmp.m_vars)
    for (int i = 0; i < v->GetRefCount(); ++i) {
      int st = v->GetRefStage(i);
      if (st > 3) continue;  // never patched
      if (uint64_t(v->GetRefOffset(i)) + 4 > uint64_t(tmp.m_stageSize[st]))
        Refuse("reference of variable " + v->GetName() + " at offset " + std::to_string(v->GetRefOffset(i)) +
               " lies outside stage " + std::to_string(st) + " (" + std::to_string(tmp.m_stageSize[st]) + " bytes)");
    }
  // Sound: take it over and write the current table addresses.
  m_inputNames = std::move(tmp.m_inputNames);
  m_inputTypes = std::move(tmp.m_inputTypes);
  m_outputNames = std::move(tmp.m_outputNames);
  m_outputTypes = std::move(tmp.m_outputTypes);
  m_vars = std::move(tmp.m_vars);
  for (int i = 0; i < 4; ++i) {
    // The old buffer goes before its pointer is overwritten. Clearing the pointer and the owned
    // flag in tmp afterwards leaves this object as the single holder of the bytes.
    FreeStage(i);
    m_stage[i] = tmp.m_stage[i];
    m_stageSize[i] = tmp.m_stageSize[i];
    m_stageCap[i] = tmp.m_stageCap[i];
    m_stageOwned[i] = tmp.m_stageOwned[i];
    tmp.m_stage[i] = nullptr;
    tmp.m_stageOwned[i] = false;
  }
  if (version >= 26) {
    m_tableRefIds = std::move(tmp.m_tableRefIds);
    m_tableRefOffsets = std::move(tmp.m_tableRefOffsets);
    m_initTableRefIds = std::move(tmp.m_initTableRefIds);
    m_initTableRefOffsets = std::move(tmp.m_initTableRefOffsets);
    PatchTableReferences();
  }
}

// Ten bytes to a row, each row led by its decimal offset: 12 bytes give "size=12", a row 000--
// with ten and a row 010-- with two. Zero bytes give just the size.
static std::string StageBytes(const uint8_t* p, int32_t n) {
  std::string s = Fmt("size=%d", n);
  for (int32_t i = 0; i < n; ++i) {
    if (i % 10 == 0) s += Fmt("\r\n%.3d--", i);
    s += Fmt("%.2X ", p[i]);
  }
  return s;
}

std::string CCode::Dump() const {
  std::string s = "----- inputs -----\r\n";
  for (size_t i = 0; i < m_inputNames.size(); ++i)
    s += Fmt("type=%d name=", i < m_inputTypes.size() ? m_inputTypes[i] : 0) + m_inputNames[i] + "\r\n";
  s += "----- outputs -----\r\n";
  for (size_t i = 0; i < m_outputNames.size(); ++i)
    s += Fmt("type=%d name=", i < m_outputTypes.size() ? m_outputTypes[i] : 0) + m_outputNames[i] + "\r\n";
  s += "----- vars -----\r\n";
  for (auto& v : m_vars) s += v->GetString();
  s += "----- stageInit -----\r\n" + StageBytes(m_stage[0], m_stageSize[0]);
  s += "\r\n----- stage1 -----\r\n" + StageBytes(m_stage[2], m_stageSize[2]);
  s += "\r\n----- stage2 -----\r\n" + StageBytes(m_stage[1], m_stageSize[1]);
  s += "\r\n----- stage3 -----\r\n" + StageBytes(m_stage[3], m_stageSize[3]);
  return s;
}

std::string CCode::WriteCppSource(const std::string& title) const {
  std::string s = "//----- " + title + " -----\r\n";
  s += "\t\t\tm_pStaticCode=new CCode();\r\n";
  auto conns = [&](const char* what, const std::vector<std::string>& names, const std::vector<uint16_t>& types) {
    s += std::string("\t\t\tCString ") + what + "=\"";
    for (size_t i = 0; i < names.size(); ++i) s += Fmt("%d:", i < types.size() ? types[i] : 0) + names[i] + ",";
    s += "\";\r\n";
  };
  conns("sInputs", m_inputNames, m_inputTypes);
  conns("sOutputs", m_outputNames, m_outputTypes);
  s += "\t\t\tCString sVar;\r\n";
  for (auto& v : m_vars) s += v->GetSourceLine() + "\t\t\tm_pStaticCode->AddSVar(sVar);\r\n";
  for (int k = 1; k <= 3; ++k) {
    s += Fmt("\t\t\tCString sCode%d=\"", k);
    for (int32_t i = 0; i < m_stageSize[k]; ++i) {
      // Splits the hex text into literals of 40 bytes. It also fires at i = 0, so the opening
      // literal stays empty: 41 bytes give an empty one, one of 80 digits and one of 2.
      if (i % 40 == 0) s += Fmt("\";\r\n\t\t\tsCode%d+=\"", k);
      s += Fmt("%.2X", m_stage[k][i]);
    }
    s += "\";\r\n";
    s += Fmt("\t\t\tm_pStaticCode->AddSCode%d(sCode%d);\r\n", k, k);
  }
  CopyTextToClipboard(s);
  return s;
}
