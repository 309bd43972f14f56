/*
 * Keeps a current and a previous list of texts and parts for each owner pointer in one map, next
 * to the owner whose scope is open. Opening a scope moves the current lists to the previous ones
 * and starts empty; closing it gives the outer owner back. Drawn texts join the open owner's
 * current list, and the Keep functions bring the previous lists back.
 */
#include "platform/draw/facerecord.h"

#include <algorithm>
#include <unordered_map>

namespace qv {

namespace {
bool g_on = false;
const void* g_owner = nullptr;
struct Face {
  std::vector<std::string> texts;
  std::vector<const void*> parts;
  // What the scope before the open one recorded (what stands when this one is passed over).
  std::vector<std::string> lastTexts;
  std::vector<const void*> lastParts;
};
std::unordered_map<const void*, Face>& Faces() {
  static std::unordered_map<const void*, Face> faces;
  return faces;
}
}  // namespace

void EnableFaceRecord() { g_on = true; }
bool FaceRecordOn() { return g_on; }

FaceOwnerScope::FaceOwnerScope(const void* owner) : m_on(g_on) {
  if (!m_on) return;
  m_prev = g_owner;
  // An owner reopened inside itself is not its own part.
  if (m_prev && owner && m_prev != owner) {
    std::vector<const void*>& parts = Faces()[m_prev].parts;
    if (std::find(parts.begin(), parts.end(), owner) == parts.end()) parts.push_back(owner);
  }
  g_owner = owner;
  Face& face = Faces()[owner];
  face.lastTexts = std::move(face.texts);
  face.lastParts = std::move(face.parts);
  // A moved-from vector has no promised content, so it is emptied explicitly.
  face.texts.clear();
  face.parts.clear();
}

FaceOwnerScope::~FaceOwnerScope() {
  // Tests the switch as it stood at opening, so a scope opened with recording off leaves g_owner
  // alone.
  if (m_on) g_owner = m_prev;
}

void RecordDrawnText(const std::string& utf8) {
  if (g_on && g_owner) Faces()[g_owner].texts.push_back(utf8);
}

void KeepFaceTexts() {
  if (!g_on || !g_owner) return;
  Face& face = Faces()[g_owner];
  face.texts = face.lastTexts;
}

void KeepFaceParts() {
  if (!g_on || !g_owner) return;
  Face& face = Faces()[g_owner];
  for (const void* part : face.lastParts)
    if (std::find(face.parts.begin(), face.parts.end(), part) == face.parts.end()) face.parts.push_back(part);
}

std::vector<std::string> FaceTexts(const void* owner) {
  auto it = Faces().find(owner);
  return it == Faces().end() ? std::vector<std::string>() : it->second.texts;
}

std::vector<const void*> FaceParts(const void* owner) {
  auto it = Faces().find(owner);
  return it == Faces().end() ? std::vector<const void*>() : it->second.parts;
}

}  // namespace qv
