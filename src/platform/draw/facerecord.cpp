#include "platform/draw/facerecord.h"

#include <unordered_map>

namespace qv {

namespace {
bool g_on = false;
const void* g_owner = nullptr;
std::unordered_map<const void*, std::vector<std::string>>& Texts() {
  static std::unordered_map<const void*, std::vector<std::string>> texts;
  return texts;
}
}  // namespace

void EnableFaceRecord() { g_on = true; }
bool FaceRecordOn() { return g_on; }

FaceOwnerScope::FaceOwnerScope(const void* owner) : m_on(g_on) {
  if (!m_on) return;
  m_prev = g_owner;
  g_owner = owner;
  Texts()[owner].clear();
}

FaceOwnerScope::~FaceOwnerScope() {
  if (m_on) g_owner = m_prev;
}

void RecordDrawnText(const std::string& utf8) {
  if (g_on && g_owner) Texts()[g_owner].push_back(utf8);
}

std::vector<std::string> FaceTexts(const void* owner) {
  auto it = Texts().find(owner);
  return it == Texts().end() ? std::vector<std::string>() : it->second;
}

}  // namespace qv
