// A record of the texts each item of a picture draws, for tests (the program turns it on
// under QV_FACE_LOG): while an owner scope is open, every text drawn is kept for its owner,
// replacing what that owner drew in its previous scope. Off, a drawn text costs one test.
// Main thread only, as drawing is.
#pragma once
#include <string>
#include <vector>

namespace qv {

void EnableFaceRecord();
bool FaceRecordOn();

// The texts drawn until the scope closes belong to `owner` (scopes nest: the outer owner
// takes the texts again after an inner scope). An owner whose scope opens inside another's
// is one of that owner's parts (a front panel's items inside their module's face), listed
// in the order drawn.
class FaceOwnerScope {
 public:
  explicit FaceOwnerScope(const void* owner);
  ~FaceOwnerScope();
  FaceOwnerScope(const FaceOwnerScope&) = delete;
  FaceOwnerScope& operator=(const FaceOwnerScope&) = delete;

 private:
  const void* m_prev = nullptr;
  bool m_on = false;
};

// Keeps a drawn text (UTF-8) for the open scope's owner; nothing outside a scope.
void RecordDrawnText(const std::string& utf8);
// The open scope's owner passes its drawing over where the clip does not reach it: the
// texts (or the parts) its scope before recorded stand, as the picture keeps them.
void KeepFaceTexts();
void KeepFaceParts();
// The texts `owner` drew in its last scope, in order; empty when it drew none.
std::vector<std::string> FaceTexts(const void* owner);
// The owners whose scopes opened inside `owner`'s last scope, in the order first opened
// (each once; the caller matches them with what it holds); their texts are their own.
std::vector<const void*> FaceParts(const void* owner);

}  // namespace qv
