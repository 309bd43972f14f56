/*
 * Keeps a JSON file in step with what the faces of the current module's children show. Start
 * switches face recording on and sets a timer; each tick calls Write, which joins the recorded
 * texts, the open edit windows and the drawn panel items into one document. The file is replaced
 * only when that document differs from the last one written.
 */
#include "app/facelog.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "core/synth.h"
#include "modules/instcustom.h"
#include "platform/codepage.h"
#include "platform/draw/facerecord.h"
#include "platform/mainloop.h"
#include "platform/nativecontrols.h"
#include "platform/safefile.h"
#include "platform/text.h"

namespace {

constexpr qv::TimerId kFaceTimer = 1;

// The text of the edit window open over `c`, as a JSON value (null when none is open).
std::string EditOf(const std::vector<qv::NativeControl*>& open, const CInst* c) {
  const qv::NativeControl* edit = nullptr;
  for (const qv::NativeControl* n : open)
    if (n->Owner() == static_cast<const void*>(c) && n->NativeWidget()) edit = n;
  return edit ? qv::JsonQuote(qv::CodePageToUtf8(edit->Text())) : std::string("null");
}

std::string TextsOf(const void* owner) {
  std::string out = "[";
  const std::vector<std::string> texts = qv::FaceTexts(owner);
  for (size_t k = 0; k < texts.size(); ++k) {
    out += k ? ", " : "";
    out += qv::JsonQuote(texts[k]);
  }
  return out + "]";
}

// Every component inside `module` (at any depth) with its path of child indices.
using Paths = std::map<const void*, std::pair<std::vector<int>, CInst*>>;
// `path` is shared by the whole recursion and is back to its entry state on return, so each map
// entry takes its own copy. The third child of the first child gets {0, 2}.
void PathsIn(CInstCustom* module, std::vector<int>& path, Paths& paths) {
  const std::vector<CInst*>& kids = module->Contents().m_children;
  for (size_t i = 0; i < kids.size(); ++i) {
    path.push_back(int(i));
    paths[kids[i]] = {path, kids[i]};
    if (kids[i]->IsModule()) PathsIn(static_cast<CInstCustom*>(kids[i]), path, paths);
    path.pop_back();
  }
}

// The panel items a module's face drew (its front panel's view chain, each item passing the
// drawing on to the next), in the order first drawn: those still inside the module.
std::string PanelOf(CInst* c, const std::vector<qv::NativeControl*>& open) {
  // A work list that grows while it is walked, hence the index loop: inserting may move the
  // elements and would invalidate iterators.
  std::vector<const void*> parts = qv::FaceParts(c);
  if (parts.empty() || !c->IsModule()) return "[]";
  Paths paths;
  std::vector<int> path;
  PathsIn(static_cast<CInstCustom*>(c), path, paths);
  // Starting with `c` itself keeps the module out of its own list; the set also ends any loop of
  // parts that refer to each other.
  std::set<const void*> seen{c};
  std::string out = "[";
  bool first = true;
  for (size_t k = 0; k < parts.size(); ++k) {
    const void* part = parts[k];
    if (!seen.insert(part).second) continue;
    // Recorded parts are bare addresses, used only as keys until the map supplies the live
    // component.
    auto it = paths.find(part);
    if (it == paths.end()) continue;
    // The items it passed the drawing on to follow it.
    const std::vector<const void*> more = qv::FaceParts(part);
    // With parts A, B and A having passed the drawing to X, the list becomes A, X, B.
    parts.insert(parts.begin() + long(k) + 1, more.begin(), more.end());
    const std::vector<int>& where = it->second.first;
    CInst* item = it->second.second;
    out += first ? "" : ", ";
    first = false;
    out += "{\"path\": [";
    for (size_t d = 0; d < where.size(); ++d) out += (d ? ", " : "") + std::to_string(where[d]);
    out += "], \"type\": " + std::to_string(item->GetTypeId()) + ", \"texts\": " + TextsOf(item) +
           ", \"edit\": " + EditOf(open, item) + "}";
  }
  return out + "]";
}

}  // namespace

// Null when QV_FACE_LOG is unset or empty, or without an engine; recording then stays untouched.
std::unique_ptr<FaceLog> FaceLog::Start(CSynth* engine) {
  const char* file = std::getenv("QV_FACE_LOG");
  if (!file || !*file || !engine) return nullptr;
  std::unique_ptr<FaceLog> log(new FaceLog(engine, file));
  qv::EnableFaceRecord();
  FaceLog* self = log.get();
  qv::SetTimer(qv::WindowId(self), kFaceTimer, 100, [self](qv::WindowId, qv::TimerId) { self->Write(); });
  return log;
}

// The timer's callback holds a bare pointer to this log, so the timer must end with it.
FaceLog::~FaceLog() { qv::KillTimer(qv::WindowId(this), kFaceTimer); }

void FaceLog::Write() {
  CInstCustom* level = m_engine ? m_engine->m_pCurrentModule : nullptr;
  std::string out = "{\"faces\": [";
  if (level) {
    const std::vector<qv::NativeControl*> open = qv::OpenNativeControls();
    const std::vector<CInst*>& kids = level->Contents().m_children;
    for (size_t i = 0; i < kids.size(); ++i) {
      CInst* c = kids[i];
      out += i ? ", " : "";
      out += "{\"index\": " + std::to_string(i) + ", \"type\": " + std::to_string(c->GetTypeId()) +
             ", \"texts\": " + TextsOf(c) + ", \"edit\": " + EditOf(open, c) + ", \"panel\": " + PanelOf(c, open) +
             "}";
    }
  }
  out += "]}\n";
  if (out == m_last) return;
  // m_last moves on only after a successful write, so a failed one is tried again at the next
  // tick.
  if (qv::ReplaceFileContents(m_file, out.data(), out.size())) m_last = out;
}
