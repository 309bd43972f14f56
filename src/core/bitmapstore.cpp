#include "core/bitmapstore.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "core/bitmapvalue.h"
#include "core/synth.h"
#include "platform/archive.h"

CBitmapStore::~CBitmapStore() { DeleteAll(); }

CBitmapStore& CBitmapStore::ProcessStore() {
  static CBitmapStore store;
  return store;
}

CZTBitmap* CBitmapStore::Add(CZTBitmap* bitmap) {
  if (!bitmap) return nullptr;
  for (CZTBitmap* b : m_bitmaps) {
    if (b == bitmap) {
      ++b->m_shareCount;
      return b;
    }
    if (b->IsEqual(bitmap)) {
      delete bitmap;
      ++b->m_shareCount;
      return b;
    }
  }
  m_bitmaps.push_back(bitmap);
  ++bitmap->m_shareCount;
  return bitmap;
}

CZTBitmap* CBitmapStore::AddFromFile(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  return Add(new CZTBitmap(path));
}

bool CBitmapStore::Release(CZTBitmap* bitmap, bool remove) {
  auto it = std::find(m_bitmaps.begin(), m_bitmaps.end(), bitmap);
  if (!bitmap || it == m_bitmaps.end()) return false;
  --bitmap->m_shareCount;
  if (bitmap->m_shareCount != 0) return false;
  // A bitmap parked for a component that an edit took out stays for its undo.
  if (remove && (RunningModeFlags::exported || RunningModeFlags::exportedProgram) && !IsParked(bitmap)) {
    m_bitmaps.erase(it);
    delete bitmap;
  }
  return true;
}

void CBitmapStore::Park(CZTBitmap* bitmap) {
  if (bitmap) ++m_parked[bitmap];
}

void CBitmapStore::Unpark(CZTBitmap* bitmap) {
  auto p = m_parked.find(bitmap);
  if (p == m_parked.end()) return;
  if (--p->second > 0) return;
  m_parked.erase(p);
  // Nobody holds it now: in the exported modes it goes, as a release with remove would take it.
  auto it = std::find(m_bitmaps.begin(), m_bitmaps.end(), bitmap);
  if (it != m_bitmaps.end() && bitmap->m_shareCount == 0 &&
      (RunningModeFlags::exported || RunningModeFlags::exportedProgram)) {
    m_bitmaps.erase(it);
    delete bitmap;
  }
}

bool CBitmapStore::IsParked(const CZTBitmap* bitmap) const { return m_parked.count(bitmap) > 0; }

int CBitmapStore::IndexOf(const CZTBitmap* bitmap) const {
  if (!bitmap) return kNone;
  auto it = std::find(m_bitmaps.begin(), m_bitmaps.end(), bitmap);
  return it == m_bitmaps.end() ? kNone : static_cast<int>(it - m_bitmaps.begin());
}

CZTBitmap* CBitmapStore::GetAt(int position) {
  if (position < 0 || position >= GetCount()) return nullptr;
  CZTBitmap* b = m_bitmaps[position];
  ++b->m_shareCount;
  return b;
}

void CBitmapStore::PurgeUnused(bool deleteThem) {
  std::vector<CZTBitmap*> keep;
  for (CZTBitmap* b : m_bitmaps) {
    if (b->m_shareCount == 0 && deleteThem && IsParked(b)) {
      keep.push_back(b);  // a component taken out by an edit comes back to it
    } else if (b->m_shareCount == 0) {
      // Snapshot entries stay alive for RestoreSnapshot.
      if (deleteThem && std::find(m_snapshot.begin(), m_snapshot.end(), b) == m_snapshot.end()) delete b;
    } else {
      keep.push_back(b);
    }
  }
  m_bitmaps.swap(keep);
}

void CBitmapStore::SnapshotAndPurge() {
  m_snapshot = m_bitmaps;
  PurgeUnused(false);
}

void CBitmapStore::RestoreSnapshot() {
  m_bitmaps = m_snapshot;
  m_snapshot.clear();
}

void CBitmapStore::DeleteAll() {
  for (CZTBitmap* b : m_bitmaps) delete b;
  // Bitmaps only in the snapshot (purged but kept for undo) go too.
  for (CZTBitmap* b : m_snapshot)
    if (std::find(m_bitmaps.begin(), m_bitmaps.end(), b) == m_bitmaps.end()) delete b;
  m_bitmaps.clear();
  m_snapshot.clear();
  m_parked.clear();
}

void CBitmapStore::Save(qv::CArchive& ar) {
  if (!ar.IsStoring()) throw qv::CArchiveException(qv::CArchiveException::readOnly, "CBitmapStore::Save on a loading archive");
  ar << static_cast<int32_t>(m_bitmaps.size());
  for (CZTBitmap* b : m_bitmaps) {
    std::vector<uint8_t> png;
    if (b->HasImage() && b->m_shareCount > 0) png = b->EncodePng();
    ar << static_cast<int32_t>(png.size());
    if (!png.empty()) ar.Write(png.data(), png.size());
  }
}

void CBitmapStore::Load(qv::CArchive& ar) {
  int32_t count = 0;
  ar >> count;
  // Every entry holds at least its 4-byte length.
  if (count < 0 || static_cast<uint64_t>(count) * 4 > ar.Remaining())
    throw qv::CArchiveException(qv::CArchiveException::badSchema, "CBitmapStore::Load> bad count");
  for (int32_t i = 0; i < count; ++i) {
    int32_t len = 0;
    ar >> len;
    if (len < 0 || static_cast<uint64_t>(len) > ar.Remaining())
      throw qv::CArchiveException(qv::CArchiveException::endOfFile, "CBitmapStore::Load> bad entry length");
    // An entry without image bytes keeps its position as an empty bitmap, so that the
    // positions components saved still name their own bitmaps.
    std::vector<uint8_t> data(static_cast<size_t>(len));
    if (len > 0) ar.Read(data.data(), data.size());
    std::unique_ptr<CZTBitmap> b = CZTBitmap::FromEncoded(data.data(), data.size());
    m_bitmaps.push_back(b.release());
  }
}
