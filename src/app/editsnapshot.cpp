#include "app/editsnapshot.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/schematicdoc.h"
#include "core/recordedchange.h"
#include "core/synth.h"
#include "editor/action.h"
#include "editor/schematicwnd.h"
#include "platform/archive.h"
#include "platform/mainloop.h"
#include "platform/safefile.h"

namespace {
const ExportedAppHeader* g_header = nullptr;
CInstCustom* const* g_root = nullptr;
bool g_reported = false;

void Hook(CSchematicWnd* w) {
  if (!w || !w->Synth() || !g_header) return;
  // A document whose root is gone (taken out in the editor) keeps its last snapshot.
  if (g_root && !*g_root) return;
  WriteEditSnapshot(w->Synth(), *g_header, g_root ? *g_root : nullptr);
}

const char* SnapshotFile() {
  const char* file = std::getenv("QV_EDIT_SNAPSHOT");
  return file && *file ? file : nullptr;
}

constexpr qv::TimerId kPeriodTimer = 1, kSoonTimer = 2;
constexpr unsigned kSoonMs = 200;
}  // namespace

bool WriteEditSnapshot(CSynth* engine, const ExportedAppHeader& header, CInstCustom* root) {
  const char* file = SnapshotFile();
  if (!root && engine) root = engine->m_pRootModule;
  if (!file || !engine || !root) return true;
  bool ok = false;
  std::string why = "write failed";
  try {
    qv::CMemFile mem;
    {
      // MIDI delivery changes the components under the GUI lock: the tree is read under it.
      GuiLockGuard gui(engine);
      SaveSchematicStream(mem, engine, root, header, false);
    }
    // Replaced whole (synced before the rename), so a reader never sees half a snapshot.
    ok = qv::ReplaceFileContents(file, mem.data(), size_t(mem.GetLength()));
  } catch (const std::exception& e) {
    ok = false;
    why = e.what();
  }
  if (!ok && !g_reported) {
    std::fprintf(stderr, "edit snapshot %s: %s\n", file, why.c_str());
    g_reported = true;
  }
  return ok;
}

void InstallEditSnapshot(CSynth* engine, const ExportedAppHeader* header, CInstCustom* const* root) {
  if (!SnapshotFile() || !engine) return;
  g_header = header;
  g_root = root;
  SetEditSnapshotHook(&Hook);
}

// ---- The program's keeper

std::unique_ptr<EditSnapshotKeeper> EditSnapshotKeeper::Start(CSynth* engine, const ExportedAppHeader* header,
                                                              CInstCustom* const* root, unsigned periodMs,
                                                              WindowSize windowSize) {
  const char* file = SnapshotFile();
  if (!file || !engine || !header || !root) return nullptr;
  std::unique_ptr<EditSnapshotKeeper> k(new EditSnapshotKeeper(engine, header, root, file));
  EditSnapshotKeeper* self = k.get();
  self->m_windowSize = std::move(windowSize);
  // The schematic as loaded is no change: the file is first written when something changes.
  TakeRecordedChange();
  self->Save(&self->m_last);
  // A timed check saves only after a mark: at rest it costs a look at two flags.
  qv::SetTimer(qv::WindowId(self), kPeriodTimer, periodMs, [self](qv::WindowId, qv::TimerId) {
    if (!self->Due()) return;
    if (!self->m_deferWhile || !self->m_deferWhile()) self->Check();
  });
  return k;
}

EditSnapshotKeeper::EditSnapshotKeeper(CSynth* engine, const ExportedAppHeader* header, CInstCustom* const* root,
                                       std::string file)
    : m_engine(engine), m_header(header), m_root(root), m_file(std::move(file)) {
  m_thread = std::thread([this]() { Run(); });
}

EditSnapshotKeeper::~EditSnapshotKeeper() {
  Finish();
  {
    std::lock_guard<std::mutex> l(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void EditSnapshotKeeper::Changed() {
  m_edited = true;
  if (m_soon || m_finished) return;
  m_soon = true;
  qv::SetTimer(qv::WindowId(this), kSoonTimer, kSoonMs, [this](qv::WindowId, qv::TimerId) {
    qv::KillTimer(qv::WindowId(this), kSoonTimer);
    m_soon = false;
    if (!m_deferWhile || !m_deferWhile()) Check();
  });
}

bool EditSnapshotKeeper::Save(std::vector<uint8_t>* out) {
  CInstCustom* root = *m_root;
  if (!root || !m_engine) return false;  // the document's root is gone: the last snapshot stays
  // The window opens again at the size it was last shown at.
  ExportedAppHeader header = *m_header;
  int width = 0, height = 0;
  if (m_windowSize && m_windowSize(&width, &height) && width > 0 && height > 0) {
    header.windowWidth = width;
    header.windowHeight = height;
  }
  try {
    qv::CMemFile mem;
    {
      GuiLockGuard gui(m_engine);  // as in WriteEditSnapshot
      SaveSchematicStream(mem, m_engine, root, header, false);
    }
    out->assign(mem.data(), mem.data() + size_t(mem.GetLength()));
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> l(m_mutex);
    if (!m_reported) std::fprintf(stderr, "edit snapshot %s: %s\n", m_file.c_str(), e.what());
    m_reported = true;
    return false;
  }
  return true;
}

bool EditSnapshotKeeper::Due() const {
  if (m_edited || RecordedChangeMarked()) return true;
  std::lock_guard<std::mutex> l(m_mutex);
  return m_failed;  // a failed write is tried again
}

bool EditSnapshotKeeper::Check() {
  // Whatever was marked up to here is in this save; a change while it runs marks again.
  m_edited = false;
  TakeRecordedChange();
  std::vector<uint8_t> bytes;
  ++m_saves;
  if (!Save(&bytes)) return false;
  {
    std::lock_guard<std::mutex> l(m_mutex);
    // A failed write is tried again at the next check.
    if (m_failed) {
      m_failed = false;
      m_last.clear();
    }
    if (bytes == m_last) return false;
    m_last = bytes;
    m_pending = std::move(bytes);
    m_hasPending = true;
  }
  ++m_handed;
  m_wake.notify_all();
  return true;
}

void EditSnapshotKeeper::Finish() {
  if (m_finished) return;
  qv::KillTimer(qv::WindowId(this), kPeriodTimer);
  qv::KillTimer(qv::WindowId(this), kSoonTimer);
  m_soon = false;
  Check();
  m_finished = true;
  std::unique_lock<std::mutex> l(m_mutex);
  m_idle.wait(l, [this]() { return !m_hasPending && !m_writing; });
}

int EditSnapshotKeeper::Writes() const {
  std::lock_guard<std::mutex> l(m_mutex);
  return m_writes;
}

void EditSnapshotKeeper::Run() {
  std::unique_lock<std::mutex> l(m_mutex);
  for (;;) {
    m_wake.wait(l, [this]() { return m_hasPending || m_stop; });
    if (!m_hasPending) return;
    std::vector<uint8_t> data = std::move(m_pending);
    m_pending.clear();
    m_hasPending = false;
    m_writing = true;
    l.unlock();
    // Replaced whole (synced before the rename), so a reader never sees half a snapshot.
    std::string why;
    const bool ok = qv::ReplaceFileContents(m_file, data.data(), data.size(), &why);
    l.lock();
    m_writing = false;
    if (ok) {
      ++m_writes;
    } else {
      m_failed = true;
      if (!m_reported) std::fprintf(stderr, "edit snapshot %s: write failed: %s\n", m_file.c_str(), why.c_str());
      m_reported = true;
    }
    m_idle.notify_all();
  }
}
