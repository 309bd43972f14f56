/*
 * Saves the values of connected preset components to a tab-separated text file and loads them
 * back, and lets preset calls pass through a section module. Both directions find their components
 * by asking output 0; loading then pairs them with the file's rows by name. SaveTo and LoadFrom
 * first set the shared mode fields (order column, current program only), on which the table
 * methods rely. LoadFrom picks the table or the column layout from the first line and hands each
 * entry to the matching reader, which stores the values and makes the component send its current
 * program.
 */
#include "modules/presetfile.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "catalogue/conntype.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "modules/presets.h"
#include "core/textsplit.h"
#include "modules/reentry.h"
#include "platform/text.h"
#include "platform/textfile.h"

QV_REGISTER_COMPONENT(CInstPresetSection, 192);
QV_REGISTER_COMPONENT(CInstPresetSave, 191);

namespace {

bool Linked(CInst* c, int in) { return c->Input(in) && c->Input(in)->GetLinkCount() > 0; }

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// A number line: the text after the first "=" (the whole line without one), trimmed.
int32_t NumberOf(const std::string& line) {
  // "Number of programs = 16" gives 16, and so does a line holding just "16", as in the column
  // layout.
  size_t eq = line.find('=');
  return qv::ParseInt(Trim(eq == std::string::npos ? line : line.substr(eq + 1)));
}

// A value line; beyond the float range it reads as an infinity of its sign.
float ValueOf(const std::string& text) {
  double d = qv::ParseDouble(Trim(text));
  if (std::isnan(d)) return static_cast<float>(d);
  // Converting a double outside the float range is undefined in C++, so the range is tested before
  // the cast: "1e39" becomes infinity.
  if (d > FLT_MAX) return INFINITY;
  if (d < -FLT_MAX) return -INFINITY;
  return static_cast<float>(d);
}

CStringArray SplitTabs(const std::string& text) {
  CStringArray v;
  SplitStringToArray(text, v, "\t", true, true);
  return v;
}

std::string Joined(const std::vector<std::string>& v, size_t from, const char* sep) {
  std::string s;
  for (size_t i = from; i < v.size(); ++i) {
    if (i > from) s += sep;
    s += v[i];
  }
  return s;
}

int Programs(CInstPresetBase* c) {
  if (auto* p = dynamic_cast<CInstPreset*>(c)) return p->m_programs;
  if (auto* s = dynamic_cast<CInstPresetString*>(c)) return s->m_programs;
  // An array keeps rows beyond its programs (rows are never removed): its count is the
  // programs announced.
  if (auto* a = dynamic_cast<CInstPresetArray*>(c)) return a->m_programs;
  return 0;
}

int CurrentProgram(CInstPresetBase* c) {
  if (auto* p = dynamic_cast<CInstPreset*>(c)) return p->m_current;
  if (auto* s = dynamic_cast<CInstPresetString*>(c)) return s->m_current;
  if (auto* a = dynamic_cast<CInstPresetArray*>(c)) return a->m_current;
  return 0;
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Preset Section

void CInstPresetSection::L2R_GetPresetInsts(CInstList* l, int) {
  // The three calls share m_passing, so wiring that leads back into this section stops here
  // instead of recursing without end.
  ReentryGuard g(m_passing);
  if (CInstOutput* o = Output(0); o && g.Entered()) o->GetPresetInsts(l);
}
void CInstPresetSection::L2R_SetNProgs(int n, int) {
  ReentryGuard g(m_passing);
  if (CInstOutput* o = Output(0); o && g.Entered()) o->SetNProgs(n);
}
void CInstPresetSection::L2R_SetCurrentProg(int p, int, int force) {
  ReentryGuard g(m_passing);
  if (CInstOutput* o = Output(0); o && g.Entered()) o->SetCurrentProg(p, force);
}

// ------------------------------------------------------------------------------------------
// Preset Text File

void CInstPresetSave::L2R_TriggerId(int id, int in) {
  // The id matters only to a load, which passes it on when it announces the loaded program names
  // at output 1.
  if (in == 1) Save();
  else if (in == 2) Load(id);
}

std::string CInstPresetSave::R2L_GetString(int, int out, void*) { return out == 1 ? m_loadedNames : std::string(); }

// The list is raw: it may hold components of other kinds or the same one twice, so users of it
// filter by cast.
CInstList CInstPresetSave::Collect() {
  CInstList found;
  if (CInstOutput* o = Output(0)) o->GetPresetInsts(&found);
  return found;
}

void CInstPresetSave::Save() {
  std::string path = Input(0) ? Input(0)->GetString(NewChangeId()) : std::string();
  std::string names;
  if (Linked(this, 5)) names = Input(5)->GetString(NewChangeId());
  // Options are read anew at each save; an unlinked input counts as false, and unlinked names are
  // passed as null.
  SaveTo(path, Linked(this, 3) && Input(3)->GetBoolean(NewChangeId()), Linked(this, 4) && Input(4)->GetBoolean(NewChangeId()),
         Linked(this, 5) ? &names : nullptr);
}

bool CInstPresetSave::SaveTo(const std::string& path, bool currentOnly, bool order, const std::string* names) {
  qv::TextFileWriter w;
  if (!w.Open(path)) return false;
  CInstList found = Collect();
  m_saveNames.clear();
  if (names) SplitStringToArray(*names, m_saveNames, ",", true, true);
  m_order = order;
  std::vector<CInstPresetBase*> params;
  // A preset reached by two routes is written once. The order of first appearance becomes the row
  // order, and the first one supplies the program count and current program for the header.
  for (CInst* c : found)
    if (auto* p = dynamic_cast<CInstPresetBase*>(c); p && p->IsStoredInPresets() &&
                                                    std::find(params.begin(), params.end(), p) == params.end())
      params.push_back(p);
  // With nothing to store, no line is written and neither output 2 nor output 3 fires.
  if (params.empty()) return w.Close();
  m_currentOnly = currentOnly;
  // Fires before any value is read, so whatever it sets off at once can still change what gets
  // saved.
  if (CInstOutput* o = Output(2)) o->Send(NewChangeId());
  WriteTable(w, params);
  // "After load/save" follows only a file that was written whole; on failure the old file stays.
  if (!w.Close()) return false;
  m_table = true;
  if (CInstOutput* o = Output(3)) o->Send(NewChangeId());
  return true;
}

// Needs at least one preset, because params[0] gives the program count. Each preset takes one row;
// an array adds one line per entry below its row.
void CInstPresetSave::WriteTable(qv::TextFileWriter& w, const std::vector<CInstPresetBase*>& params) {
  w.WriteLine(m_order ? kTableHeaderWithOrder : kTableHeader);
  const int P = m_currentOnly ? 1 : Programs(params[0]);
  w.WriteLine(qv::Format("Number of programs = %d", P));
  w.WriteLine(qv::Format("Number of parameters = %d", static_cast<int>(params.size())));
  w.WriteLine("");
  std::string cols = "Parameter\tType\t";
  if (m_order) cols += "Order\t";
  if (!m_currentOnly) {
    // Programs beyond the given names are numbered from 1: names "Lead" and "Pad" with three
    // programs give the columns Lead, Pad, 3.
    for (int j = 0; j < P; ++j)
      cols += (static_cast<size_t>(j) < m_saveNames.size() ? m_saveNames[static_cast<size_t>(j)] : qv::Format("%d", j + 1)) +
              "\t";
  } else {
    const int cur = CurrentProgram(params[0]);
    // A single name is taken whatever the current program is. Otherwise the name at the current
    // index is used: with three names and current program 1, the second.
    if (m_saveNames.size() == 1) cols += m_saveNames[0];
    else if (cur >= 0 && static_cast<size_t>(cur) < m_saveNames.size()) cols += m_saveNames[static_cast<size_t>(cur)];
    else cols += "1";
  }
  w.WriteLine(cols);
  for (CInstPresetBase* c : params) {
    std::string row = c->GetName(-1) + "\t";
    if (auto* a = dynamic_cast<CInstPresetArray*>(c)) {
      const int n = a->GetEntryCount();
      // The count in the type cell, as in "Float Array (8)", tells ReadTableRow how many entry
      // lines follow.
      row += qv::Format("Float Array (%d)", n);
      if (m_order) row += qv::Format("\t%d\t", a->m_order);
      w.WriteLine(row);
      for (int k = 0; k < n; ++k) {
        // The tabs leave the type and order cells empty, so values line up under the program
        // columns. ReadTableRow drops the same 3 or 2 leading cells.
        std::string line = qv::Format("%d", k + 1) + (m_order ? "\t\t\t" : "\t\t");
        if (m_currentOnly) {
          line += qv::Format("%f", static_cast<size_t>(k) < a->m_working.size() ? a->m_working[static_cast<size_t>(k)] : 0.0f);
        } else {
          for (int j = 0; j < a->m_programs; ++j) {
            if (j) line += "\t";
            const size_t row = static_cast<size_t>(j), entry = static_cast<size_t>(k);
            // A missing row or entry is written as zero, which keeps later values in their
            // columns.
            line += qv::Format("%f", row < a->m_rows.size() && entry < a->m_rows[row].size() ? a->m_rows[row][entry] : 0.0f);
          }
        }
        w.WriteLine(line);
      }
      continue;
    }
    const bool isString = c->IsStringPreset();
    row += isString ? "String\t" : "Float\t";
    if (m_order) row += qv::Format("%d\t", c->m_order);
    if (auto* s = dynamic_cast<CInstPresetString*>(c)) {
      // In this mode the text comes from m_text, not from the stored list; floats and arrays
      // likewise use m_value and m_working.
      if (m_currentOnly) {
        row += s->m_text;
      } else {
        for (int j = 0; j < s->m_programs; ++j) {
          if (j) row += "\t";
          // A program without a stored text still gets its empty cell, so the following texts do
          // not shift.
          row += static_cast<size_t>(j) < s->m_texts.size() ? s->m_texts[static_cast<size_t>(j)] : std::string();
        }
      }
    } else if (auto* p = dynamic_cast<CInstPreset*>(c)) {
      if (m_currentOnly) {
        row += qv::Format("%f", p->m_value);
      } else {
        for (int j = 0; j < p->m_programs; ++j) {
          if (j) row += "\t";
          row += qv::Format("%f", static_cast<size_t>(j) < p->m_values.size() ? p->m_values[static_cast<size_t>(j)] : 0.0f);
        }
      }
    }
    w.WriteLine(row);
  }
}

void CInstPresetSave::Load(int triggerId) {
  auto opts = [&] { return Linked(this, 6) ? Input(6)->GetInt(NewChangeId()) : 0; };
  std::string path = Input(0) ? Input(0)->GetString(NewChangeId()) : std::string();
  LoadFrom(path, Linked(this, 3) && Input(3)->GetBoolean(NewChangeId()), Linked(this, 4) && Input(4)->GetBoolean(NewChangeId()),
           opts(), triggerId);
}

// Returns false only when the file cannot be opened, before any update has begun. The options
// argument applies only while input 6 is unlinked.
bool CInstPresetSave::LoadFrom(const std::string& path, bool currentOnly, bool order, int options, int triggerId) {
  qv::TextFileReader r;
  if (!r.Open(path)) return false;
  CSynth* s = GetSynth();
  // The options are read again when the bracket closes.
  auto opts = [&] { return Linked(this, 6) ? Input(6)->GetInt(NewChangeId()) : options; };
  // Each option bit switches one argument off: options 5 gives false, true here for bits 1 and 2,
  // and false as the last argument of EndUpdate for bit 4.
  if (s) s->BeginUpdate(true, (options & 1) == 0, (options & 2) == 0);
  if (CInstOutput* o = Output(2)) o->Send(NewChangeId());
  std::string line;
  std::string format = r.ReadLine(line) ? line : std::string();
  // Only the first cell identifies the format, so further cells on that line do no harm.
  format = format.substr(0, format.find('\t'));
  // Any other first line selects the column layout; it is not refused.
  m_table = format == kTableHeader || format == kTableHeaderWithOrder;
  m_fileHasOrder = format == kTableHeaderWithOrder;
  m_order = order;
  m_currentOnly = currentOnly;
  const int32_t P = r.ReadLine(line) ? NumberOf(line) : 0;
  const int32_t M = r.ReadLine(line) ? NumberOf(line) : 0;
  // Skips the blank line that WriteTable puts after the two counts.
  r.ReadLine(line);
  // A missing or unreadable count restores nothing, yet the closing steps below still run, so the
  // update that was begun is also ended.
  if (P > 0 && M > 0) {
    CInstList found = Collect();
    auto match = [&](const std::string& name) -> CInstPresetBase* {
      // The first component with the name wins. A null result is still passed on, because the
      // readers must consume the lines of an entry nobody here owns.
      for (CInst* c : found)
        if (auto* p = dynamic_cast<CInstPresetBase*>(c); p && p->GetName(-1) == name) return p;
      return nullptr;
    };
    if (m_table) {
      if (r.ReadLine(line)) {
        CStringArray cols = SplitTabs(line);
        m_loadedNames.clear();
        // Skips the Parameter and Type headings, and Order where present: Parameter, Type, Order,
        // Lead, Pad leaves "Lead" and "Pad" on separate lines.
        const size_t leading = m_fileHasOrder ? 3 : 2;
        if (cols.size() > leading) m_loadedNames = Joined(cols, leading, "\r\n");
        // Rows are read while the file has lines: the counts in the file bound nothing.
        for (int32_t i = 0; i < M && r.ReadLine(line); ++i) {
          size_t tab = line.find('\t');
          std::string name = line.substr(0, tab);
          std::string rest = tab == std::string::npos ? std::string() : line.substr(tab + 1);
          ReadTableRow(r, match(name), rest);
        }
        if (!m_loadedNames.empty())
          if (CInstOutput* o = Output(1)) o->Send(triggerId);
      }
    } else {
      for (int32_t i = 0; i < M && r.ReadLine(line); ++i) ReadColumnEntry(r, match(line));
    }
  }
  r.Close();
  LockEngine();
  // Cleared before output 3 fires, so whatever that sets off finds the loading mark already gone.
  // Both steps happen under the engine lock.
  if (s) s->m_loading = 0;
  if (CInstOutput* o = Output(3)) o->Send(NewChangeId());
  UnlockEngine();
  if (s) {
    int o = opts();
    // Ends the update begun above; the return for an unopened file comes before that beginning, so
    // the two stay paired.
    s->EndUpdate(true, true, (o & 4) == 0);
  }
  return true;
}

// c may be null or of another kind than the row says. The casts then give null, and the row is
// consumed without effect.
void CInstPresetSave::ReadTableRow(qv::TextFileReader& r, CInstPresetBase* c, const std::string& rest) {
  CStringArray cols = SplitTabs(rest);
  if (cols.empty()) return;
  const std::string type = cols.front();
  cols.erase(cols.begin());
  auto* preset = dynamic_cast<CInstPreset*>(c);
  auto* text = dynamic_cast<CInstPresetString*>(c);
  auto* array = dynamic_cast<CInstPresetArray*>(c);
  const bool isArrayRow = type.rfind("Float Array", 0) == 0;
  // The order cell is removed even when orders are not wanted; otherwise it would be taken for the
  // first program's value.
  if (m_fileHasOrder) {
    if (cols.empty()) {
      // An array row may end here, as its values stand on the lines below, which still have to be
      // read.
      if (!isArrayRow) return;
    } else {
      const int32_t order = qv::ParseInt(cols.front());
      cols.erase(cols.begin());
      // A negative order in the file leaves the component's own order alone.
      if (m_order && order >= 0) {
        if (isArrayRow) {
          if (array) array->m_order = order;
        } else if (type.rfind("String", 0) == 0) {
          if (text) text->m_order = order;
        } else if (preset) {
          preset->m_order = order;
        }
      }
    }
  }
  if (isArrayRow) {
    // "Float Array (8)" gives 8. Without a proper pair of brackets the count stays 0 and no entry
    // lines are taken.
    size_t open = type.find('('), close = type.find(')');
    int64_t count = 0;
    if (open != std::string::npos && close != std::string::npos && close > open)
      count = qv::ParseInt64(type.substr(open + 1, close - open - 1));
    const size_t drop = m_fileHasOrder ? 3 : 2;
    std::string line;
    size_t valuesRead = 0;
    for (int64_t k = 0; k < count && r.ReadLine(line); ++k) {
      CStringArray v = SplitTabs(line);
      // A line too short to hold a value still counts as an entry, so the next line keeps its
      // index.
      if (v.size() <= drop) continue;
      v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(drop));
      valuesRead = std::max(valuesRead, v.size());
      if (!array || k > INT32_MAX) continue;
      // The first value column goes to the current program, whatever program it was saved from.
      if (m_currentOnly) array->SetEntry(array->m_current, static_cast<int>(k), ValueOf(v[0]), 0);
      else
        for (size_t j = 0; j < v.size() && j < static_cast<size_t>(INT32_MAX); ++j)
          array->SetEntry(static_cast<int>(j), static_cast<int>(k), ValueOf(v[j]), 0);
    }
    // valuesRead is the widest line seen. With current program 3 and lines of two values, the file
    // held nothing for that program, so nothing is sent.
    if (array && (m_currentOnly || (array->m_current >= 0 && static_cast<size_t>(array->m_current) < valuesRead)))
      array->SendCurrentProgram();
    return;
  }
  // A row without a value column sets nothing, whatever its type says.
  if (cols.empty()) return;
  if (type.rfind("String", 0) == 0) {
    if (!text) return;
    if (m_currentOnly) {
      if (text->m_current >= 0 && text->m_current < text->m_programs &&
          static_cast<size_t>(text->m_current) < text->m_texts.size())
        text->m_texts[static_cast<size_t>(text->m_current)] = cols[0];
    } else {
      // Stops at the shortest of cells, programs and stored texts: four cells for two programs set
      // two, and two cells for four programs leave the last two as they were.
      for (size_t j = 0; j < cols.size() && static_cast<int64_t>(j) < text->m_programs && j < text->m_texts.size(); ++j)
        text->m_texts[j] = cols[j];
    }
    text->SendCurrentProgram();
    return;
  }
  // A type that is neither an array nor a string is read as a float row.
  if (!preset) return;
  if (m_currentOnly) {
    if (preset->m_current >= 0 && preset->m_current < preset->m_programs &&
        static_cast<size_t>(preset->m_current) < preset->m_values.size())
      preset->m_values[static_cast<size_t>(preset->m_current)] = ValueOf(cols[0]);
  } else {
    for (size_t j = 0; j < cols.size() && static_cast<int64_t>(j) < preset->m_programs && j < preset->m_values.size(); ++j)
      preset->m_values[j] = ValueOf(cols[j]);
  }
  // Comes after the storing, so that the newly loaded value is the one available to send.
  preset->SendCurrentProgram();
}

// Reads one value per line after the name: a type line, the counts, then the values. m_currentOnly
// plays no part here, so all programs the file holds are read.
void CInstPresetSave::ReadColumnEntry(qv::TextFileReader& r, CInstPresetBase* c) {
  std::string type, line;
  if (!r.ReadLine(type)) return;
  type = Trim(type);
  if (type.rfind("Float Array", 0) == 0) {
    auto* array = dynamic_cast<CInstPresetArray*>(c);
    if (!r.ReadLine(line)) return;
    const int64_t A = NumberOf(line);
    if (!r.ReadLine(line)) return;
    const int64_t B = NumberOf(line);
    // Arrays of no entries hold no lines: however many the file announces, nothing is read.
    if (B <= 0) return;
    // Values come program by program: counts 2 and 3 mean six lines, the first three for program
    // 0. The end of the file stops the loops however large the counts are.
    for (int64_t i = 0; i < A; ++i) {
      for (int64_t j = 0; j < B; ++j) {
        if (!r.ReadLine(line)) return;
        if (array && i <= INT32_MAX && j <= INT32_MAX)
          array->SetEntry(static_cast<int>(i), static_cast<int>(j), ValueOf(line), 0);
      }
      // Sent once the current program's entries are all in, not after each one.
      if (array && i == array->m_current) array->SendCurrentProgram();
    }
    return;
  }
  // For a string preset or an unmatched name this is null; the value lines are then read and
  // dropped.
  auto* preset = (c && !c->IsStringPreset()) ? dynamic_cast<CInstPreset*>(c) : nullptr;
  if (!r.ReadLine(line)) return;
  const int64_t K = NumberOf(line);
  for (int64_t i = 0; i < K; ++i) {
    if (!r.ReadLine(line)) return;
    // Surplus lines are skipped rather than ending the loop, since the next entry's name follows
    // them: with 16 values for 4 programs, 12 lines are passed over.
    if (!preset || i >= preset->m_programs || static_cast<size_t>(i) >= preset->m_values.size()) continue;
    preset->m_values[static_cast<size_t>(i)] = ValueOf(line);
    // Sent as soon as its value is stored, so a file that breaks off later has still updated the
    // current program.
    if (i == preset->m_current) preset->SendCurrentProgram();
  }
}
