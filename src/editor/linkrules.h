// The editor's rules for which connector may be linked to which, and the selection's link
// sets with the copying of inner links when components are duplicated.
#pragma once
#include <vector>

#include "editor/instref.h"

class CLink;
class CInstCustom;

// Connector data types the rules name.
enum LinkRuleType : int {
  kLtString = 1, kLtFloat = 2, kLtInt = 3, kLtMidi = 4, kLtPoly = 5, kLtMono = 6, kLtArea = 8, kLtTrigger = 9,
  kLtGraph = 10, kLtCode = 11, kLtColour = 13, kLtPen = 14, kLtBoolean = 15, kLtFont = 17, kLtStringFormat = 18,
  kLtTemplate = 20, kLtFloatArray = 23, kLtIntArray = 24, kLtPolyBoolean = 25, kLtPolyInt = 26, kLtPreset = 27,
  kLtMono4 = 28, kLtMonoBoolean = 31, kLtStringArray = 33, kLtMonoInt = 34, kLtMem = 35, kLtMemArray = 36,
  kLtMemStereo = 37, kLtMemMono = 38, kLtStream = 39, kLtStreamBoolean = 44,
};

// The type table (step 3 of the rules): a the output-side type, b the input's type,
// genericStream: the output-side connector is declared a generic stream connector.
bool LinkTypesMatch(int a, int b, bool genericStream);

// What the double-precision guard (step 2) answers: -1 not concerned, 0 refused, 1 allowed.
// outDoubleSide: the output-side connector is on the double side of 520 or 521.
int DoubleGuard(int outTypeId, bool outDoubleSide, int inTypeId);

// The whole rule for two connectors: Shift+Ctrl allow everything, then the guard, the
// type table and the stream-section tests.
bool CanLinkConnectors(const InstRef& out, int outConnector, const InstRef& in, int inIndex, bool shiftCtrl);

// Data type of a connector by number (inputs first, then outputs); 0 when none.
int ConnectorType(CInst* c, int connector);

// Creates a link from output connector `outConnector` of `from` to input `inIndex` of `to`
// inside from's parent module, at the given positions in the two link orders (-1: last).
CLink* CreateLinkBetween(const InstRef& from, int outConnector, const InstRef& to, int inIndex, bool relink,
                         int outPos, int inPos);

std::vector<CLink*> CollectInternalLinks(const std::vector<InstRef>& selection);
std::vector<CLink*> CollectBoundaryLinks(const std::vector<InstRef>& selection);
// Recreates the inner links of `sources` among `copies` (parallel lists; a null copy
// marks a source whose duplicate failed: links touching it are skipped).
void CopyInternalLinks(const std::vector<InstRef>& sources, const std::vector<InstRef>& copies);
// Duplicates the selection into a module with its inner links; the copies in selection
// order (failed copies left out).
std::vector<InstRef> DuplicateInto(const std::vector<InstRef>& selection, CInstCustom* target);
