// The catalogue entries that still wait for their pins, labels and help texts (and, for
// some, the exact drawing of their symbol). Each gets them with the component it describes:
// fill the entry's row in the entries_*.cpp table and take its id off this list.
#include <algorithm>

#include "catalogue/entrytable.h"

namespace catalogue {

const std::vector<int>& EntriesAwaitingPins() {
  static const std::vector<int> kIds = [] {
    std::vector<int> v = {
      14, 39, 271, 279, 286,
      342, 345, 349, 351, 352, 353, 354, 355, 362, 363, 368, 377, 378, 379, 380, 429,
      430, 445, 448, 451, 452, 455, 456, 462, 463, 468, 470, 471, 472, 473, 474, 475,
      476, 482, 484, 488, 490, 491, 527, 528, 530, 531, 532, 538, 544,
      564, 565, 566, 567, 568, 569, 570, 571, 574, 575, 576, 577, 578, 579, 580, 582,
      583, 585, 594, 595, 597, 598, 599, 600, 601, 602, 603, 608, 610, 611, 621, 645,
      646, 647, 648, 649, 650, 651, 652, 653, 654, 655, 656, 657, 658, 659, 660, 661,
      1013, 1014, 1018, 1024, 1025, 1026, 1027, 1028, 1029, 1030,
    };
    std::sort(v.begin(), v.end());
    return v;
  }();
  return kIds;
}

}  // namespace catalogue
