// The link lists of connectors. A link keeps its place in the list at either end in one
// of its position fields (m_outputPosition at the output, m_inputPosition at the input);
// these helpers keep a list and those fields in step for either end.
#pragma once
#include <cstdint>
#include <vector>

class CLink;

using LinkPositionField = uint32_t CLink::*;

// Writes every link's place in the list into its position field.
void RenumberLinkList(std::vector<CLink*>& links, LinkPositionField pos);
// Lists renumbered since the process began (for tests).
uint64_t LinkListRenumbers();
// Takes every link of `going` out of the list in one pass and renumbers it once.
void DropFromLinkList(std::vector<CLink*>& links, const std::vector<CLink*>& going, LinkPositionField pos);
// Orders the list by the links' position fields (equal positions keep their order).
void SortLinkList(std::vector<CLink*>& links, LinkPositionField pos);
// Appends link, then renumbers the whole list (renumber), sorts it (sort), or gives the new
// link its place; returns the index it was appended at.
int AddToLinkList(std::vector<CLink*>& links, CLink* link, bool renumber, bool sort, LinkPositionField pos);
// Loading a level: each link read is appended with the position it was stored with, and each
// list is ordered once when the level's links are all read. A list of up to 256 links is
// sorted by the stored positions (equal positions keep the record order); a longer list
// keeps the record order, which the one-byte positions cannot describe, and is renumbered.
void AppendLoadedLink(std::vector<CLink*>& links, CLink* link);
void OrderLoadedLinkList(std::vector<CLink*>& links, LinkPositionField pos);
