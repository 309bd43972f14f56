// The catalogue entries that still wait for their pins, labels and help texts (and, for
// some, the exact drawing of their symbol). Each gets them with the component it describes:
// fill the entry's row in the entries_*.cpp table and take its id off this list.
#include <algorithm>

#include "catalogue/entrytable.h"

namespace catalogue {

const std::vector<int>& EntriesAwaitingPins() {
  static const std::vector<int> kIds = [] {
    std::vector<int> v = {
      14, 39, 429, 430, 462, 463, 610,
      611, 621, 646, 647, 651, 652, 654, 655, 656, 658, 659,
      1018,
    };
    std::sort(v.begin(), v.end());
    return v;
  }();
  return kIds;
}

}  // namespace catalogue
