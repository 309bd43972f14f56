// The four colourers as span tables (start-end and a colour letter, in firing order) and the
// cutting of spans into per-line runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "compiler/colouring/colouring.h"
#include "compiler/colouring/scan.h"

namespace {

// M magenta, B blue, G green, K black, O olive, R maroon, D dark olive, E red.
char Letter(uint32_t c) {
  // Colour values hold blue in the high byte and red in the low byte, so 0xFF0000 is blue and
  // 0x0000FF is red.
  switch (c) {
    case 0xFF00FF: return 'M';
    case 0xFF0000: return 'B';
    case 0x008000: return 'G';
    case 0x000000: return 'K';
    case 0x008080: return 'O';
    case 0x000080: return 'R';
    case 0x004040: return 'D';
    case 0x0000FF: return 'E';
  }
  // An unexpected colour becomes a question mark, which no expected table contains, so the
  // comparison fails visibly.
  return '?';
}

// Spans are written in the order they were produced, neither sorted nor merged. Repeats left by
// alternatives that were tried and then failed stay in the table, so these tests also fix the
// order in which the forms are tried.
std::string Table(const std::vector<CFormat>& spans) {
  std::string s;
  for (const CFormat& f : spans) {
    if (!s.empty()) s += ' ';
    s += std::to_string(f.m_start) + "-" + std::to_string(f.m_end) + Letter(f.m_color);
  }
  return s;
}

enum class Lang { Asm, Dsp, Event, Test };

// Runs one colourer on a fresh vector. Labels reach only the assembler colourer; the other
// languages ignore the argument.
std::string Colour(Lang lang, const std::string& text, const LabelNames* labels = nullptr) {
  std::vector<CFormat> spans;
  switch (lang) {
    case Lang::Asm: ColourAsmCode(text, &spans, labels, nullptr); break;
    case Lang::Dsp: ColourDspCode(text, &spans); break;
    case Lang::Event: ColourEventCode(text, &spans); break;
    case Lang::Test: ColourTestCode(text, &spans); break;
  }
  return Table(spans);
}

// One row: the description shown on failure, the language, the source text and the expected table.
// The description is also searched by the loop below to choose the labels.
struct Case {
  const char* what;
  Lang lang;
  std::string text;
  std::string spans;
};

// The blanks around the name are deliberate test data: the jump target loop1 still has to be
// found.
const LabelNames kLoopLabel{" loop1 "};

// To read a row, take the end as exclusive and expect spans of failed attempts to remain. In
// "fsincos;" the shorter fsin fires first as 0-4, then the full mnemonic as 0-7, then the
// semicolon as 7-8. Equal start and end, such as 35-35B, is an attempt that consumed no
// characters. Where a row's table stops before the end of its text, colouring gave up there, as
// with capital letters in assembler code.
TEST(Colourers, SpanTables) {
  const Case cases[] = {
      {"asm worked example: form 1 fails at the variable, form 2 matches", Lang::Asm, "addps xmm0, buf;",
       "0-5M 6-10B 10-11K 0-5M 6-10B 10-11K 12-15G 15-16K"},
      {"asm prefix attempts of mov before movaps", Lang::Asm, "movaps xmm0, xmm1;",
       "0-3M 0-3M 0-3M 0-3M 0-3M 3-11G 0-3M 0-3M 0-3M 0-6M 0-6M 7-11B 11-12K 0-6M 7-11G "
       "0-6M 7-11B 11-12K 13-17G 0-6M 7-11B 11-12K 13-17B 17-18K"},
      {"asm fsin tried before fsincos", Lang::Asm, "fsincos;", "0-4M 0-7M 7-8K"},
      {"asm capitals end the colouring", Lang::Asm, "mov EAX, ebx; ret;",
       "0-3M 0-3M 0-3M 0-3M 0-3M 4-7G 0-3M 0-3M 0-3M"},
      {"asm hexadecimal one span over 0x", Lang::Asm, "and eax, 0x1F;", "0-3M 4-7B 7-8K 9-13R 13-14K"},
      {"asm integer where no 0x", Lang::Asm, "and eax, 12;", "0-3M 4-7B 7-8K 9-11R 11-12K"},
      {"asm form 59 with fixed registers and silent +", Lang::Asm, "mov eax, [ebp+16];",
       "0-3M 0-3M 4-7B 7-8K 9-10K 10-13B 14-16R 16-17K 17-18K"},
      {"asm array declaration with rand", Lang::Asm, "float x[4] = rand(0, 1);",
       "0-5M 6-7G 7-8K 8-9R 9-10K 11-12K 17-18K 18-19O 19-20K 21-22O 22-23K 23-24K"},
      {"asm underscore ends the colouring", Lang::Asm, "polyin a_b; ret;", "0-6M 7-8G"},
      {"asm known label blue, label colon first", Lang::Asm, "loop1: jnz loop1;", "5-6K 0-6B 7-10M 11-16B 16-17K"},
      {"asm stage marker black over its number", Lang::Asm, "stage1;", "5-6R 6-7K 0-7K"},
      {"asm lone colon is a label", Lang::Asm, ":", "0-1K 0-1B"},
      {"asm label may not start a jump target", Lang::Asm, "jnz 1abc;", "0-3M 0-3M 4-5R"},
      {"asm comments between statements, CR LF counts 2", Lang::Asm, "/* c */ ret; // x\r\nret;",
       "8-11M 11-12K 19-22M 22-23K"},
      {"asm unclosed block comment ends the colouring", Lang::Asm, "ret; /* ret;", "0-3M 3-4K"},
      {"asm comment inside a statement", Lang::Asm, "push /*x*/ eax;", "0-4M 11-14B 14-15K"},
      {"asm name across white space is one span", Lang::Asm, "movaps my var, xmm1;",
       "0-3M 0-3M 0-3M 0-3M 0-3M 3-13G 0-3M 0-3M 0-3M 0-6M 0-6M 0-6M 7-13G 0-6M 0-6M 0-6M 0-6M 7-13G 13-14K 15-19B "
       "19-20K"},
      {"asm other register ends the colouring", Lang::Asm, "push esi;", "0-4M"},
      {"asm empty and comment-only texts", Lang::Asm, "  // only\r\n/* c */ ", ""},
      {"asm bytes above 0x7F end the colouring", Lang::Asm, "ret;\xe9t\xe9;", "0-3M 3-4K"},
      {"dsp declarations and a statement", Lang::Dsp, "monoin a;\r\nmonoout b;\r\nb = a * 2;",
       "0-6M 7-8B 8-9M 11-18M 19-20B 20-21M 23-24B 25-26M 27-28B 27-28B 29-30M 31-32D 32-33M"},
      {"dsp undeclared name ends the colouring", Lang::Dsp, "float a;\r\nb = 1;", "0-5G 6-7B 6-7B 6-7B 7-8M"},
      {"dsp < tried before <=", Lang::Dsp, "float a;a = a <= 1;",
       "0-5G 6-7B 6-7B 6-7B 7-8M 8-9B 10-11M 12-13B 12-13B 14-15M 14-16M 17-18D 18-19M"},
      {"dsp function prefix of a declared name", Lang::Dsp, "float absolute,y;y = absolute;",
       "0-5G 6-14B 6-14B 6-14B 14-15M 15-16B 15-16B 15-16B 16-17M 17-18B 19-20M 21-24G 21-29B 21-29B 29-30M"},
      {"dsp signed number is one factor", Lang::Dsp, "float a;a = a * -1;",
       "0-5G 6-7B 6-7B 6-7B 7-8M 8-9B 10-11M 12-13B 12-13B 14-15M 16-18D 18-19M"},
      {"dsp stage block", Lang::Dsp, "float a;stage(2){a = 1;}",
       "0-5G 6-7B 6-7B 6-7B 7-8M 8-13G 13-14M 14-15D 15-16M 16-17M 17-18B 19-20M 21-22D 22-23M 23-24M"},
      {"dsp stage digit beyond 3 ends", Lang::Dsp, "float a;stage(4){a=1;}", "0-5G 6-7B 6-7B 6-7B 7-8M 8-13G 13-14M"},
      {"dsp int parentheses without spans", Lang::Dsp, "float a;a = int(a);",
       "0-5G 6-7B 6-7B 6-7B 7-8M 8-9B 10-11M 12-15G 16-17B 16-17B 18-19M"},
      {"dsp array item: name fires in branch a and b", Lang::Dsp, "float x[4];", "0-5G 6-7B 6-7B 7-8M 8-9D 9-10M 10-11M"},
      {"dsp memin is no keyword", Lang::Dsp, "memin a;", ""},
      {"dsp declaration after the body ends", Lang::Dsp, "float a;a=1;float b;",
       "0-5G 6-7B 6-7B 6-7B 7-8M 8-9B 9-10M 10-11D 11-12M"},
      {"event worked example with integer expression", Lang::Event, "monoin a;\r\na.trigger(){x = 2*(3+4);}",
       "0-6M 7-8B 11-12B 11-12B 13-20G 23-24B 27-28D 25-26M 34-35M 35-35B 35-35B 35-35B"},
      {"event sleep after three blue attempts", Lang::Event, "floatin t;t.trigger(){sleep();}",
       "0-7M 8-9B 10-11B 10-11B 12-19G 22-27B 22-27B 22-27B 22-27G 27-28M 28-29M 29-30M 30-30B 30-30B 30-30B"},
      {"event double declaration ends", Lang::Event, "monoin a;monoin a;", "0-6M 7-8B 9-15M"},
      {"event a after ab is new", Lang::Event, "monoin ab;monoin a;", "0-6M 7-9B 10-16M 17-18B"},
      {"event comment ends the colouring", Lang::Event, "// x\nmonoin a;", ""},
      {"event empty target", Lang::Event, "monoin a;a.trigger(){.trigger();}",
       "0-6M 7-8B 9-10B 9-10B 11-18G 21-21B 21-21B 22-29G 31-32M 32-32B 32-32B 32-32B"},
      {"event midi handler and note send", Lang::Event,
       "polyin m;polyout o;m.midievent(status,channel,data1,data2){o.midievent(noteon);}",
       "0-6M 7-8B 9-16M 17-18B 19-20B 21-30G 59-60B 59-60B 59-60B 61-70G 70-71M 71-77B 77-78M 78-79M 79-79B 79-79B "
       "79-79B"},
      {"event undeclared handler owner ends", Lang::Event, "b.trigger(){}", ""},
      {"test colourer", Lang::Test, "test test foo test", "0-4M 5-9M"},
  };
  for (const Case& c : cases) {
    // Only a row whose description contains "known label" gets the label set. Rewording that
    // description would leave its jump target unknown, and the expected blue span would come out
    // red.
    const LabelNames* labels = std::string(c.what).find("known label") != std::string::npos ? &kLoopLabel : nullptr;
    EXPECT_EQ(Colour(c.lang, c.text, labels), c.spans) << c.what;
  }
}

// An unknown jump target is the exception among unknown names: it gets a red span and the
// statements after it are still coloured. The first two checks differ in the letter of span 3-8
// alone.
TEST(Colourers, UnknownJumpTargetRedAndColouringGoesOn) {
  EXPECT_EQ(Colour(Lang::Asm, "jz there; ret;"), "0-2M 3-8E 8-9K 10-13M 13-14K");
  LabelNames labels{"there"};
  EXPECT_EQ(Colour(Lang::Asm, "jz there; ret;", &labels), "0-2M 3-8B 8-9K 10-13M 13-14K");
  LabelNames upper{"There"};
  // Label lookup respects case: There does not satisfy a jump to there.
  EXPECT_EQ(Colour(Lang::Asm, "jz there;", &upper), "0-2M 3-8E 8-9K");
}

// The colourers must forget declared names between calls, because a name left over would change
// how the next text is coloured.
TEST(Colourers, NoStateSurvivesACall) {
  const std::string dsp = "float a;a = a;";
  EXPECT_EQ(Colour(Lang::Dsp, dsp), Colour(Lang::Dsp, dsp));
  // A name declared in one call is unknown in the next.
  EXPECT_EQ(Colour(Lang::Dsp, "a = 1;"), "");
  // The second monoin a stops the colouring as a double declaration. If the name outlived a call,
  // whichever of these two calls ran second would stop at its first declaration and give a shorter
  // table.
  EXPECT_EQ(Colour(Lang::Event, "monoin a;monoin a;"), Colour(Lang::Event, "monoin a;monoin a;"));
}

// A million open brackets would exhaust the stack if each one cost a level of recursion. The first
// loop checks nothing but that every colourer returns; the tails make the text end once on a
// bracket and once on a number.
TEST(Colourers, HostileTextsEndNormally) {
  const std::string deep(1 << 20, '(');
  for (const std::string& tail : {std::string(), std::string("1")}) {
    std::vector<CFormat> spans;
    ColourDspCode("float a;a = " + deep + tail, &spans);
    ColourEventCode("monoin a;a.trigger(){x = " + deep + tail, &spans);
    ColourAsmCode(deep, &spans);
    ColourTestCode(deep, &spans);
  }
  // Nesting within the limit still colours.
  std::string ok = "float a;a = " + std::string(900, '(') + "a" + std::string(900, ')') + ";";
  std::vector<CFormat> spans;
  ColourDspCode(ok, &spans);
  ASSERT_FALSE(spans.empty());
  // The last span starts at the final character, the semicolon, which shows that colouring went
  // through the whole statement.
  EXPECT_EQ(spans.back().m_start, int(ok.size()) - 1);
  // Past the limit the statement is not coloured to its end.
  std::string deeper = "float a;a = " + std::string(1100, '(') + "a" + std::string(1100, ')') + ";";
  // Emptied so that spans of the accepted text cannot be mistaken for results of the deeper one.
  spans.clear();
  ColourDspCode(deeper, &spans);
  // A span over the closing semicolon would end exactly at the text size, so a strictly smaller
  // end proves that it was not reached.
  for (const CFormat& f : spans) EXPECT_LT(f.m_end, int(deeper.size()));
  EXPECT_NE(spans.back().m_start, int(deeper.size()) - 1);
  // Mnemonic at the very end, no ";".
  EXPECT_EQ(Colour(Lang::Asm, "ret"), "0-3M");
}

TEST(Colourers, SpansStayInsideAndRunsCoverEveryCharacter) {
  // A fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  // The letters of keywords and registers are mixed with punctuation, line ends and bytes above
  // 0x7F, so that random texts sometimes get past the first token.
  const char alphabet[] = "ab01x;:,.=()[]{}+-*/ \r\n\x80\xffmovaps xmm eax stage float monoin trigger";
  for (int round = 0; round < 400; ++round) {
    std::string text;
    // Lengths run from 0 to 79, so empty texts occur too.
    int n = int(rng() % 80);
    // The subtraction leaves out the terminating zero of the literal.
    for (int i = 0; i < n; ++i) text += alphabet[rng() % (sizeof(alphabet) - 1)];
    for (int lang = 0; lang < 4; ++lang) {
      std::vector<CFormat> spans;
      switch (lang) {
        case 0: ColourAsmCode(text, &spans); break;
        case 1: ColourDspCode(text, &spans); break;
        case 2: ColourEventCode(text, &spans); break;
        case 3: ColourTestCode(text, &spans); break;
      }
      for (const CFormat& f : spans) {
        ASSERT_LE(0, f.m_start);
        // Start may equal end, because empty spans are legitimate results; an end equal to the
        // text size is allowed too, since it is exclusive.
        ASSERT_LE(f.m_start, f.m_end);
        ASSERT_LE(f.m_end, int(text.size()));
      }
      auto lines = qv::colour::BuildTextLineSpans(text, spans);
      for (const auto& runs : lines) {
        int next = 0;
        for (const auto& r : runs) {
          // Within a line the runs start at 0 and follow each other without gap or overlap. The
          // last position of a run is inclusive, so the next run has to start one after it.
          ASSERT_EQ(r.first, next);
          ASSERT_LE(r.first, r.last);
          next = r.last + 1;
        }
      }
    }
  }
}

using qv::colour::LineRun;

TEST(LineRuns, Cases) {
  // The constants have red in the low byte, while the CFormat constructor takes red, green and
  // blue in that order: (255, 0, 0) is 0x0000FF.
  const uint32_t red = 0x0000FF, blue = 0xFF0000;
  // Later span wins where two overlap; the character after a piece takes its colour.
  std::vector<CFormat> overlap{CFormat(0, 3, 255, 0, 0), CFormat(2, 5, 0, 0, 255)};
  // Red first takes 0 to 3, then blue takes 2 to 5 and replaces red on 2 and 3, leaving red on 0
  // and 1. Position 5 is blue although the span ends there, and position 6, the last of the line,
  // stays black.
  EXPECT_EQ(qv::colour::BuildLineSpans(overlap, 0, 6),
            (std::vector<LineRun>{{0, 1, red}, {2, 5, blue}, {6, 6, 0}}));
  std::vector<CFormat> comma{CFormat(0, 2, 0, 0, 255)};
  EXPECT_EQ(qv::colour::BuildLineSpans(comma, 0, 3), (std::vector<LineRun>{{0, 2, blue}, {3, 3, 0}}));
  // Untouched second line: one black run; positions relative to the line.
  auto lines = qv::colour::BuildTextLineSpans("ab\r\ncd", std::vector<CFormat>{CFormat(0, 0, 0, 0, 255)});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (std::vector<LineRun>{{0, 0, blue}, {1, 1, 0}}));
  // The c is character 4 of the text but position 0 of its own line.
  EXPECT_EQ(lines[1], (std::vector<LineRun>{{0, 1, 0}}));
  // A span reaching into the next line colours its first character too.
  lines = qv::colour::BuildTextLineSpans("ab\r\ncd", std::vector<CFormat>{CFormat(1, 4, 0, 0, 255)});
  // The span ends at 4, which is the c of the second line, and the character at the end takes the
  // colour as well.
  EXPECT_EQ(lines[1], (std::vector<LineRun>{{0, 0, blue}, {1, 1, 0}}));
  // No spans: no lines; a text ending in CR LF has no entry for the empty last line.
  EXPECT_TRUE(qv::colour::BuildTextLineSpans("ab\r\ncd", {}).empty());
  EXPECT_EQ(qv::colour::BuildTextLineSpans("ab\r\n", comma).size(), 1u);
  EXPECT_EQ(qv::colour::BuildTextLineSpans("\r\n\r\nab", comma).size(), 3u);
  // An empty line keeps its entry with no runs, so an index into the result remains the line
  // number.
  EXPECT_TRUE(qv::colour::BuildTextLineSpans("\r\n\r\nab", comma)[0].empty());
}

}  // namespace

// The declared-name table: the longest entry that prefixes the text, and a cost that grows
// with the length of the names, not with how many there are (counted in table steps, so it
// holds on a busy machine).
TEST(NameTable, LongestPrefixAndLinearCost) {
  // Names and texts are passed as begin and end pointers, so the table has to respect the end it
  // is given rather than look for a terminating zero.
  qv::colour::NameTable t;
  const auto add = [&t](const std::string& s) { t.Add(s.data(), s.data() + s.size()); };
  const auto match = [&t](const std::string& s) { return t.Match(s.data(), s.data() + s.size()); };
  // abc is added twice and an empty name once. Neither may disturb the lookup: an empty entry
  // could match only with length 0, which is also the answer for no match.
  for (const char* n : {"a", "abc", "abcde", "x_1", "\xE9t\xE9", "abc", ""}) add(n);
  const struct { const char* text; size_t len; } cases[] = {
      {"", 0}, {"b", 0}, {"a", 1}, {"ab", 1}, {"abc", 3}, {"abcd", 3}, {"abcde", 5}, {"abcdef", 5},
      {"x_", 0}, {"x_1 = 2", 3}, {"\xE9t\xE9!", 3}, {"\xE9t", 0}, {"A", 0},
  };
  // For "abcd" the search gets beyond abc towards abcde, fails, and must fall back to the last
  // complete entry, length 3. "x_" gives 0 because it is only the beginning of an entry.
  for (const auto& c : cases) EXPECT_EQ(match(c.text), c.len) << c.text;
  // A text that ends inside an entry does not match it.
  const std::string abcd = "abcde";
  // Only abcd lies within the given range, so the answer is abc with length 3, even though the e
  // follows in memory.
  EXPECT_EQ(t.Match(abcd.data(), abcd.data() + 4), 3u);

  // Looks each name up before and after adding it, so the step count includes misses as well as
  // hits while the table grows.
  const auto cost = [](int count) {
    qv::colour::NameTable table;
    for (int i = 0; i < count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "x%05d", i);  // names of one length
      const std::string text = std::string(name) + " = 3;";
      table.Match(text.data(), text.data() + text.size());
      // The name is x and five digits, 6 characters, for every count used here.
      table.Add(name, name + 6);
      table.Match(text.data(), text.data() + text.size());
    }
    return table.Steps();
  };
  const size_t small = cost(5000), big = cost(20000);
  // Four times as many names should cost about four times the steps; the factor 5 leaves some
  // slack. A search through all names would grow about sixteenfold and fail.
  EXPECT_LT(big, small * 5) << small << " steps for 5,000 names, " << big << " for 20,000";
}
