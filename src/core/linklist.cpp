/*
 * Keeps connector link lists and the position fields inside the links in agreement. The field is
 * passed as a member pointer, so the same code serves both ends of a link. Changes to a list's
 * members or order report WiringChanged, while renumbering alone writes only the fields.
 */
#include "core/linklist.h"

#include <algorithm>
#include <unordered_set>

#include "core/link.h"

namespace {
uint64_t g_renumbers = 0;
}  // namespace

uint64_t LinkListRenumbers() { return g_renumbers; }

void RenumberLinkList(std::vector<CLink*>& links, LinkPositionField pos) {
  ++g_renumbers;
  for (size_t i = 0; i < links.size(); ++i) links[i]->*pos = static_cast<uint32_t>(i);
}

void SortLinkList(std::vector<CLink*>& links, LinkPositionField pos) {
  WiringChanged();
  if (links.size() == 2) {
    // Swaps only on a strictly smaller position, so equal ones keep their order as in the stable
    // sort below.
    if (links[1]->*pos < links[0]->*pos) std::swap(links[0], links[1]);
    return;
  }
  if (links.size() > 2)
    std::stable_sort(links.begin(), links.end(), [pos](CLink* a, CLink* b) { return a->*pos < b->*pos; });
}

void DropFromLinkList(std::vector<CLink*>& links, const std::vector<CLink*>& going, LinkPositionField pos) {
  WiringChanged();
  std::unordered_set<CLink*> set(going.begin(), going.end());
  links.erase(std::remove_if(links.begin(), links.end(), [&](CLink* l) { return set.count(l) != 0; }), links.end());
  RenumberLinkList(links, pos);
}

void AppendLoadedLink(std::vector<CLink*>& links, CLink* link) {
  links.push_back(link);
  WiringChanged();
}

void OrderLoadedLinkList(std::vector<CLink*>& links, LinkPositionField pos) {
  if (links.size() <= 256) SortLinkList(links, pos);
  else RenumberLinkList(links, pos);
}

// With sort, the link's position must be set beforehand, and the returned index may no longer be
// its place afterwards.
int AddToLinkList(std::vector<CLink*>& links, CLink* link, bool renumber, bool sort, LinkPositionField pos) {
  links.push_back(link);
  WiringChanged();
  int at = static_cast<int>(links.size()) - 1;
  if (renumber) RenumberLinkList(links, pos);
  else if (sort) SortLinkList(links, pos);
  else link->*pos = static_cast<uint32_t>(at);
  return at;
}
