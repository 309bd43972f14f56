// String array components: join, split, split an array, find an entry.
#include <algorithm>
#include <cctype>
#include <string>

#include "components/values/valuecommon.h"
#include "core/factory.h"
#include "core/textsplit.h"
#include "platform/text.h"

using namespace values;

namespace {
std::string UpperC(std::string s) {
  return qv::ToUpper(s);  // ASCII case rules: the same under any locale
}
// Appends text in pieces of w bytes (the whole text when w < 1 or w >= its length).
void AppendPieces(CStringArray& out, const std::string& text, int32_t w) {
  // Testing w < 1 first matters for 0, with which the loop below would never advance. An empty
  // text with a positive w is also caught here and adds one empty entry.
  if (w < 1 || static_cast<size_t>(w) >= text.size()) {
    out.push_back(text);
    return;
  }
  // substr shortens the last piece: "abcde" with w = 2 gives "ab", "cd", "e".
  for (size_t p = 0; p < text.size(); p += static_cast<size_t>(w)) out.push_back(text.substr(p, static_cast<size_t>(w)));
}
}  // namespace

class CInstStringArrayToString : public CInst {
 public:
  using CInst::CInst;
  // Only passes the trigger on. The text is built anew on each pull, so there is no stored result
  // to keep up to date.
  void L2R_TriggerId(int id, int) override { SendOn(this, 0, id); }
  std::string R2L_GetString(int id, int, void*) override {
    std::string s;
    // A null array is treated like an empty one and gives the empty text.
    if (CStringArray* a = PullStringArray(this, 0, id))
      for (const std::string& e : *a) s += e;
    return s;
  }
  std::string GetTypeName() override { return "String Array to String"; }
  std::string GetHelpText() override {
    return "Converts a string array to a single string by appending the array entries together";
  }
};

class CInstStringArrayToString2 : public CInstPassOn {
 public:
  using CInstPassOn::CInstPassOn;
  std::string R2L_GetString(int id, int, void*) override {
    CStringArray* a = PullStringArray(this, 0, id);
    const std::string sep = PullString(this, 1, id);
    std::string s;
    if (!a) return s;
    for (size_t i = 0; i < a->size(); ++i) {
      // The separator goes before every entry but the first: {"a", "b", "c"} with "-" gives
      // "a-b-c", and a single entry gets none. Empty entries keep their separators, so {"a", "",
      // "c"} gives "a--c".
      if (i) s += sep;
      s += (*a)[i];
    }
    return s;
  }
  std::string GetTypeName() override { return "String Array to String"; }
  std::string GetHelpText() override {
    return "Converts a string array to a single string by appending the array entries together using the supplied "
           "separator in between items";
  }
};

class CInstStringToStringArray2 : public CInstPassOn {
 public:
  using CInstPassOn::CInstPassOn;
  CStringArray* R2L_GetStringArray(int id, int) override {
    const std::string text = PullString(this, 0, id);
    const std::string delim = PullString(this, 1, id);
    m_result.clear();
    // The delimiter and the width work together: the text is split first, then each item is cut to
    // the width. Items "abcd" and "ef" with a width of 3 become "abc", "d", "ef". A width below 1
    // leaves the items whole.
    if (!delim.empty()) {
      CStringArray items;
      SplitStringToArray(text, items, delim, true, false);
      const int32_t w = PullInt(this, 2, id);
      for (const std::string& item : items) AppendPieces(m_result, item, w);
    } else {
      // With no delimiter only the width cuts. If that is below 1 too, the result is one entry
      // holding the whole text.
      AppendPieces(m_result, text, PullInt(this, 2, id));
    }
    // The array belongs to the component, and the next pull overwrites it.
    return &m_result;
  }
  std::string GetTypeName() override { return "String to String Array"; }
  std::string GetHelpText() override {
    return "Converts a string to an array by splitting it up into parts using a supplied delimiter or fixed sub "
           "string size to determine the split points";
  }
  CStringArray m_result;
};

class CInstStringArraySplit : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int id, int) override {
    RenewChangeId(id);
    SendOn(this, 0, id);
    SendOn(this, 1, id);
  }
  // Output 0 gives the first p entries and any other output the rest. For five entries, p = 2
  // gives 2 and 3, p = -1 gives 0 and 5, and p = 9 gives 5 and 0.
  CStringArray* R2L_GetStringArray(int id, int out) override {
    CStringArray* a = PullStringArray(this, 0, id);
    const int32_t p = PullInt(this, 1, id);
    // Without an input array the result is null, not an empty array.
    if (!a) return nullptr;
    const size_t n = a->size();
    if (out == 0) {
      m_left.clear();
      if (p <= 0) return &m_left;
      // p is positive here, so the cast keeps its value, and the minimum keeps the end iterator
      // inside the array.
      const size_t k = std::min(static_cast<size_t>(p), n);
      m_left.assign(a->begin(), a->begin() + static_cast<std::ptrdiff_t>(k));
      return &m_left;
    }
    m_right.clear();
    // Raised to 0 before the cast: a negative p would otherwise become a huge size, and the right
    // part would come out empty instead of whole.
    const size_t c = static_cast<size_t>(std::max(p, 0));
    if (c >= n) return &m_right;
    m_right.assign(a->begin() + static_cast<std::ptrdiff_t>(c), a->end());
    return &m_right;
  }
  std::string GetTypeName() override { return "String Array Split"; }
  std::string GetHelpText() override { return "Splits a string array in two at a particular array position"; }
  // One array per output, so pulling one side does not overwrite the result already handed out for
  // the other.
  CStringArray m_left, m_right;
};

class CInstStringArrayFind : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int id, int) override { SendOn(this, 0, id); }
  // Compares whole entries: "ab" is not found in {"abc"}. A null array gives -1, the same as no
  // match.
  int32_t R2L_GetInt(int id, int) override {
    CStringArray* a = PullStringArray(this, 0, id);
    std::string find = PullString(this, 1, id);
    const bool matchCase = PullBool(this, 2, id);
    const bool rev = PullBool(this, 3, id);
    if (!a) return -1;
    // The search text is converted once, the entries one by one as they are compared. The
    // conversion works on copies, so the source array keeps its case.
    if (!matchCase) find = UpperC(find);
    auto equal = [&](const std::string& e) { return (matchCase ? e : UpperC(e)) == find; };
    const int32_t n = static_cast<int32_t>(a->size());
    if (!rev) {
      for (int32_t i = 0; i < n; ++i)
        if (equal((*a)[static_cast<size_t>(i)])) return i;
    } else {
      // Searches from the end, but the position still counts from the front: "a" in {"a", "b",
      // "a"} gives 2 here and 0 in the forward search. The signed index lets the loop end below 0,
      // and lets it skip an empty array.
      for (int32_t i = n - 1; i >= 0; --i)
        if (equal((*a)[static_cast<size_t>(i)])) return i;
    }
    return -1;
  }
  std::string GetTypeName() override { return "String Array Find"; }
  std::string GetHelpText() override {
    return "Finds the array position of the first occurance of a given sub string.\nA value of -1 indicates that the "
           "sub string was not found";
  }
};

QV_REGISTER_COMPONENT(CInstStringArrayToString, 441);
QV_REGISTER_COMPONENT(CInstStringArrayToString2, 573);
QV_REGISTER_COMPONENT(CInstStringToStringArray2, 572);
QV_REGISTER_COMPONENT(CInstStringArraySplit, 494);
QV_REGISTER_COMPONENT(CInstStringArrayFind, 493);
