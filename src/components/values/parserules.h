// The parsing rule handed along Rule links: a stored rule of the rule machinery (Boost.Spirit
// classic, phrase level with white-space skipping). Rule components own one each and build
// it from the rules of the components their Rule outputs lead to, by reference, so that a
// tree of rule components becomes one parser. Captures run during the parse.
#pragma once
#include <boost/spirit/include/classic_core.hpp>

#include <string>

class CParseRule {
 public:
  using Scanner = boost::spirit::classic::phrase_scanner_t;
  using Rule = boost::spirit::classic::rule<Scanner>;
  Rule m_rule;  // undefined (never matches) until built
};

namespace values {

// Deepest nesting of rules during one parse: a rule that reaches itself before consuming a
// character would otherwise recurse without end. Beyond it the parse fails.
constexpr int kMaxRuleNesting = 10000;

// Parses text with a rule: white space may stand at the start and before every token; true
// when the rule matches and its match reaches the end of the text (trailing white space is
// not consumed). False also when the nesting bound was reached.
bool ParseWithRule(const CParseRule* rule, const std::string& text);

// Counts destroyed rule components: a parser whose rule was built before the count changed
// rebuilds it before parsing, so that no rule refers to a component that has gone.
int RuleGeneration();

}  // namespace values
