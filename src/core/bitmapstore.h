// Per-engine store of shared bitmaps. Two components that load the same picture share one
// CZTBitmap, counted in its share count; components refer to bitmaps by position. The
// store is saved ahead of the root module as a count, then per entry a length and PNG bytes.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class CZTBitmap;
namespace qv {
class CArchive;
}

class CBitmapStore {
 public:
  // IndexOf's answer for a bitmap that is not stored.
  static constexpr int kNone = -1;

  CBitmapStore() = default;
  ~CBitmapStore();
  CBitmapStore(const CBitmapStore&) = delete;
  CBitmapStore& operator=(const CBitmapStore&) = delete;

  // The store for components without an engine.
  static CBitmapStore& ProcessStore();

  // Answers the bitmap to use: an equal stored one (the new one is deleted) or the new one,
  // appended; either way with its share count raised by 1. Null for null.
  CZTBitmap* Add(CZTBitmap* bitmap);
  // Loads the file when it exists and adds it; null otherwise.
  CZTBitmap* AddFromFile(const std::string& path);
  // Lowers the count; true when it reached 0. With remove set, in the exported modes, a
  // bitmap at 0 that is not parked leaves the list and is deleted. False for a bitmap not in
  // the store.
  bool Release(CZTBitmap* bitmap, bool remove);
  // A component taken out by an edit parks the bitmap it released, for its undo: the bitmap
  // stays (by pointer, whatever positions the others' removals shift) until unparked, also
  // through a purge with delete. Unparked by nobody, a bitmap at 0 goes in the exported modes.
  void Park(CZTBitmap* bitmap);
  void Unpark(CZTBitmap* bitmap);
  bool IsParked(const CZTBitmap* bitmap) const;
  // Position of the bitmap, or kNone when absent.
  int IndexOf(const CZTBitmap* bitmap) const;
  // The bitmap at a position with its count raised by 1; null past the end (or for a
  // negative position).
  CZTBitmap* GetAt(int position);
  void PurgeUnused(bool deleteThem);
  void SnapshotAndPurge();
  void RestoreSnapshot();
  void DeleteAll();
  int GetCount() const { return static_cast<int>(m_bitmaps.size()); }

  void Save(qv::CArchive& ar);
  void Load(qv::CArchive& ar);

  std::vector<CZTBitmap*> m_bitmaps;
  std::vector<CZTBitmap*> m_snapshot;
  std::unordered_map<const CZTBitmap*, int> m_parked;  // parked bitmaps and their parkers
};
