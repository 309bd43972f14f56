// The developer option QV_FACE_LOG=FILE (tests): the texts each component of the shown level
// drew last, and the text of any in-place edit window open over it, kept in FILE as JSON
// (replaced whole when they change, checked ten times a second):
//   {"faces": [{"index": 0, "type": 11, "texts": ["0.5"], "edit": null, "panel": []}, ...]}
// "index" is the component's place among the level's children, "type" its type number,
// "texts" the texts its face drew in its last picture, "edit" the text of the edit window
// open over it (null when none), "panel" the items of a module's front panel drawn on its
// face, in the order drawn: {"path": [2, 0], "type": 193, "texts": [...], "edit": ...} with
// the item's child indices inside the module, its own texts and edit window.
#pragma once
#include <memory>
#include <string>

class CSynth;

class FaceLog {
 public:
  // Null when the variable is not set.
  static std::unique_ptr<FaceLog> Start(CSynth* engine);
  ~FaceLog();
  FaceLog(const FaceLog&) = delete;
  FaceLog& operator=(const FaceLog&) = delete;

 private:
  FaceLog(CSynth* engine, std::string file) : m_engine(engine), m_file(std::move(file)) {}
  void Write();
  CSynth* m_engine;
  std::string m_file;
  std::string m_last;
};
