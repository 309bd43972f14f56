// The array record of value components: int32 count, then the elements (int32, float32 or
// archive strings). The count is checked against the bytes left before anything is kept.
#pragma once
#include <string>
#include <type_traits>
#include <vector>

#include "components/values/valuecommon.h"
#include "platform/archive.h"

namespace values {

// Appends the record's elements to a (`component` names the component in a load error).
template <class T>
void ReadArrayRecord(qv::CArchive& ar, std::vector<T>& a, const std::string& component) {
  const int32_t n = ReadCheckedCount(ar, std::is_same_v<T, std::string> ? 1 : 4, component);
  a.reserve(a.size() + static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    T v{};
    ar >> v;
    a.push_back(v);
  }
}

template <class T>
void WriteArrayRecord(qv::CArchive& ar, const std::vector<T>& a) {
  ar << static_cast<int32_t>(a.size());
  for (const T& v : a) ar << v;
}

}  // namespace values
