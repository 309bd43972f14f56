// The developer option QV_EDIT_SNAPSHOT=FILE: the document's schematic is kept there (plain
// archive, through a temporary file renamed over it, so a reader never sees half a file).
// `qvtool edit` writes it after every edit, undo and redo; the program's keeper writes it
// within about a second after anything the file records changes (edits, values, panel values,
// ticked options) and once more when the program ends, from a writer thread.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CInstCustom;
class CSynth;
struct ExportedAppHeader;

// Installs the window's snapshot hook for an engine and the header its saves carry; without
// the variable nothing is installed. The header must outlive the engine's edits. `root`
// names where the document keeps its schematic's root module (the program's engine holds it
// under its top module with the devices the loader adds); null: the engine's root module is
// the document's root (qvtool).
void InstallEditSnapshot(CSynth* engine, const ExportedAppHeader* header, CInstCustom* const* root = nullptr);
// Writes the snapshot of `root` (the engine's root module when null) now, when the variable
// names a file; false when the write failed.
bool WriteEditSnapshot(CSynth* engine, const ExportedAppHeader& header, CInstCustom* root = nullptr);

// The program's keeper. A check shortly after each edit, and a timed one a second apart when
// an edit or a recorded change was marked since the last save (MarkRecordedChange: values,
// panel values, MIDI, presets), saves the schematic in memory on the main thread and, when
// the bytes differ from the last kept, hands them to its writer thread, which replaces the
// file whole; at rest nothing is saved. A run of edits costs one save per check, never a file
// write on the edit's own path. Destroyed while the engine still holds the schematic: the last
// change is saved and written before it returns.
class EditSnapshotKeeper {
 public:
  // The window's client size at zoom 100%, which a save writes into the header's window width
  // and height (false: the header's own fields stay).
  using WindowSize = std::function<bool(int* width, int* height)>;
  // Null without the variable. `root` as for InstallEditSnapshot (null there: no write).
  static std::unique_ptr<EditSnapshotKeeper> Start(CSynth* engine, const ExportedAppHeader* header,
                                                   CInstCustom* const* root, unsigned periodMs = 1000,
                                                   WindowSize windowSize = nullptr);
  ~EditSnapshotKeeper();
  EditSnapshotKeeper(const EditSnapshotKeeper&) = delete;
  EditSnapshotKeeper& operator=(const EditSnapshotKeeper&) = delete;
  // An edit was made: a check runs shortly (one for a run of edits).
  void Changed();
  // Saves and hands over now when the bytes changed; true when they were handed over.
  bool Check();
  // Whether a timed check has something to save: an edit or a recorded change marked since
  // the last save, or a failed write to try again.
  bool Due() const;
  // The last check saved, handed over and waits until the writer has written it.
  void Finish();
  // Writes done by the writer thread, and saves handed to it (tests).
  int Writes() const;
  int HandedOver() const { return m_handed; }
  // Saves made by checks (tests; the one at the start not counted).
  int Saves() const { return m_saves; }
  // While this answers true (a drag in the window), the timed checks wait for a later one.
  std::function<bool()> m_deferWhile;

 private:
  EditSnapshotKeeper(CSynth* engine, const ExportedAppHeader* header, CInstCustom* const* root, std::string file);
  void Run();
  bool Save(std::vector<uint8_t>* out);  // the schematic's bytes now (main thread)
  CSynth* m_engine;
  const ExportedAppHeader* m_header;
  CInstCustom* const* m_root;
  WindowSize m_windowSize;
  std::string m_file;
  std::vector<uint8_t> m_last;  // the bytes last handed to the writer (main thread)
  bool m_soon = false;          // the check after an edit is set
  bool m_edited = false;        // an edit since the last save
  bool m_finished = false;
  int m_handed = 0, m_saves = 0;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake, m_idle;
  std::vector<uint8_t> m_pending;
  bool m_hasPending = false, m_writing = false, m_stop = false, m_failed = false, m_reported = false;
  int m_writes = 0;
  std::thread m_thread;
};
