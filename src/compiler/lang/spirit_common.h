// Shared pieces of the code-language grammars (included only by .cpp files of
// this directory): the comment-skipping skipper, the expectation tracker that
// turns a stopped parse into a message, and small action adaptors.
#pragma once
#include <boost/spirit/include/classic.hpp>
#include <string>
#include <vector>

namespace langsp {

namespace sp = BOOST_SPIRIT_CLASSIC_NS;

// Moves over what skip_grammar would skip.
const char* SkipBlanksAndComments(const char* p, const char* end);

// The comment-skipping skipper: white space, "//" comments to the end of the line or
// text and "/*" ... "*/" comments. A primitive parser over const char* (a grammar of
// alternatives costs most of a compilation's time, as it runs before every token).
struct skip_grammar : public sp::parser<skip_grammar> {
  typedef skip_grammar self_t;
  template <typename ScannerT>
  typename sp::parser_result<self_t, ScannerT>::type parse(ScannerT const& scan) const {
    const char* save = scan.first;
    const char* p = SkipBlanksAndComments(save, scan.last);
    if (p == save) return scan.no_match();
    scan.first = p;
    return scan.create_match(static_cast<std::size_t>(p - save), sp::nil_t(), save, p);
  }
};

// Names are held in symbol tables whose depth grows with a name's length; a longer name
// than this is refused before parsing (no user name comes near it).
constexpr size_t kMaxNameLength = 1024;

// The first name (a letter, then letters, digits and "_") outside comments that is longer
// than kMaxNameLength; null when there is none.
const char* FindTooLongName(const char* p, const char* end);

// Line and column (both from 1) of a position.
void LineColumn(const char* begin, const char* pos, int* line, int* column);

// Records the furthest position at which an expected item failed to match.
class ExpectTracker {
 public:
  void Reset() {
    m_pos = nullptr;
    m_items.clear();
  }
  void Fail(const char* pos, const char* what) {
    if (m_pos && pos < m_pos) return;
    if (!m_pos || pos > m_pos) {
      m_pos = pos;
      m_items.clear();
    }
    for (const char* s : m_items)
      if (s == what) return;
    m_items.push_back(what);
  }
  const char* Pos() const { return m_pos; }
  std::string Describe() const {
    std::string s;
    for (size_t i = 0; i < m_items.size(); ++i) {
      if (i) s += (i + 1 == m_items.size()) ? " or " : ", ";
      s += m_items[i];
    }
    return s;
  }

 private:
  const char* m_pos = nullptr;
  std::vector<const char*> m_items;
};

// expect_parser: the subject parser, noting `what` in the tracker when it fails.
template <typename SubjectT>
struct expect_parser : public sp::unary<SubjectT, sp::parser<expect_parser<SubjectT>>> {
  typedef expect_parser<SubjectT> self_t;
  typedef sp::unary<SubjectT, sp::parser<self_t>> base_t;
  template <typename ScannerT>
  struct result {
    typedef typename sp::parser_result<SubjectT, ScannerT>::type type;
  };
  expect_parser(SubjectT const& s, const char* what, ExpectTracker* t)
      : base_t(s), m_what(what), m_tracker(t) {}
  template <typename ScannerT>
  typename sp::parser_result<self_t, ScannerT>::type parse(ScannerT const& scan) const {
    scan.at_end();  // lets the skipper run
    typename ScannerT::iterator_t save = scan.first;
    typename sp::parser_result<self_t, ScannerT>::type hit = this->subject().parse(scan);
    if (!hit) {
      m_tracker->Fail(save, m_what);
      scan.first = save;
    }
    return hit;
  }
  const char* m_what;
  ExpectTracker* m_tracker;
};

// Action adaptor: calls obj->*fn(first, last) for any parser, also for those whose
// attribute is a character or a number (then with the matched range).
template <typename ObjT>
struct range_action {
  typedef void (ObjT::*fn_t)(const char*, const char*);
  range_action(ObjT* o, fn_t f) : obj(o), fn(f) {}
  void operator()(const char* first, const char* last) const { (obj->*fn)(first, last); }
  ObjT* obj;
  fn_t fn;
};

}  // namespace langsp
