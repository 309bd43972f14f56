// Font families (Windows names resolved through fontconfig), fonts, string formats and the
// text layout that drawing, measuring and text paths share.
#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/codepage.h"
#include "platform/mainloop.h"
#include "platform/draw/internal.h"
#include "platform/text.h"

namespace qv {

namespace {

std::string Lower(std::string s) {
  return qv::ToLower(s);  // ASCII only: names match under any locale
}

// Families installed, by lower-case name.
const std::map<std::string, std::string>& InstalledFamilies() {
  // Built once on the first call and never freed, so references into it stay valid to the end of
  // the process. Families installed after that call are not seen.
  static std::map<std::string, std::string>* fams = [] {
    auto* m = new std::map<std::string, std::string>;
    FcInit();
    FcPattern* pat = FcPatternCreate();
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fs = FcFontList(nullptr, pat, os);
    if (fs) {
      for (int i = 0; i < fs->nfont; ++i) {
        FcChar8* fam = nullptr;
        if (FcPatternGetString(fs->fonts[i], FC_FAMILY, 0, &fam) == FcResultMatch && fam) {
          std::string name(reinterpret_cast<const char*>(fam));
          // The key is lower case for lookups and the value keeps fontconfig's spelling. Many
          // faces share one family; emplace keeps the first and ignores the rest.
          m->emplace(Lower(name), name);
        }
      }
      FcFontSetDestroy(fs);
    }
    FcObjectSetDestroy(os);
    FcPatternDestroy(pat);
    return m;
  }();
  return *fams;
}

// One row of the table below. Candidates are tried from left to right and null slots are skipped;
// heavy later makes Font use the Black weight, and symbol is handed on to the font's own symbol
// mark.
struct Substitute {
  const char* windowsName;
  const char* candidates[3];
  bool heavy;
  bool symbol;
};

// Windows families of schematics and the installed faces that stand in for them (metric
// compatible where such a face exists).
const Substitute kSubstitutes[] = {
    {"Arial", {"Liberation Sans", "DejaVu Sans", nullptr}, false, false},
    {"Arial Black", {"DejaVu Sans", "Liberation Sans", nullptr}, true, false},
    {"Arial Narrow", {"Liberation Sans Narrow", "DejaVu Sans Condensed", "Liberation Sans"}, false, false},
    {"Helvetica", {"Liberation Sans", "DejaVu Sans", nullptr}, false, false},
    {"Microsoft Sans Serif", {"Liberation Sans", "DejaVu Sans", nullptr}, false, false},
    {"MS Sans Serif", {"Liberation Sans", "DejaVu Sans", nullptr}, false, false},
    {"Segoe UI", {"Liberation Sans", "DejaVu Sans", nullptr}, false, false},
    {"Tahoma", {"DejaVu Sans", "Liberation Sans", nullptr}, false, false},
    {"Verdana", {"DejaVu Sans", "Liberation Sans", nullptr}, false, false},
    {"Courier New", {"Liberation Mono", "DejaVu Sans Mono", nullptr}, false, false},
    {"Courier", {"Liberation Mono", "DejaVu Sans Mono", nullptr}, false, false},
    {"Lucida Console", {"DejaVu Sans Mono", "Liberation Mono", nullptr}, false, false},
    {"Consolas", {"DejaVu Sans Mono", "Liberation Mono", nullptr}, false, false},
    {"Times New Roman", {"Liberation Serif", "DejaVu Serif", nullptr}, false, false},
    {"Times", {"Liberation Serif", "DejaVu Serif", nullptr}, false, false},
    {"Georgia", {"DejaVu Serif", "Liberation Serif", nullptr}, false, false},
    {"Marlett", {"DejaVu Sans", "Liberation Sans", nullptr}, false, true},
};

// The family can be filled in while found is false: it is then a fallback to draw with, not an
// answer to the name asked for.
struct Resolution {
  std::string family;
  bool heavy = false, symbol = false, found = false;
};

// Answers the family fontconfig considers nearest, which may have little to do with the name, so a
// non-empty result does not prove that the name is installed.
std::string FontconfigMatch(const std::string& name) {
  FcInit();
  FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(name.c_str()));
  if (!pat) return std::string();
  // FcFontMatch expects a pattern that has been through both substitutions; without them the
  // configured aliases and default properties would not take part in the match.
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult res;
  FcPattern* m = FcFontMatch(nullptr, pat, &res);
  std::string out;
  FcChar8* fam = nullptr;
  if (m && FcPatternGetString(m, FC_FAMILY, 0, &fam) == FcResultMatch && fam)
    out = reinterpret_cast<const char*>(fam);
  if (m) FcPatternDestroy(m);
  FcPatternDestroy(pat);
  return out;
}

// Tries the substitute table, then the installed families, then fontconfig's nearest match. The
// table comes first, so "Arial" gives Liberation Sans where that is installed, even if a real
// Arial is there too. Results are cached by the name as spelled, failures included, and the lock
// is held throughout because any thread may ask.
Resolution Resolve(const std::string& name) {
  static std::mutex mu;
  static std::map<std::string, Resolution> cache;
  std::lock_guard<std::mutex> l(mu);
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  Resolution r;
  const auto& inst = InstalledFamilies();
  std::string low = Lower(name);
  for (const Substitute& s : kSubstitutes) {
    if (low != Lower(s.windowsName)) continue;
    for (const char* c : s.candidates) {
      if (c && inst.count(Lower(c))) {
        r.family = inst.at(Lower(c));
        r.heavy = s.heavy;
        r.symbol = s.symbol;
        r.found = true;
        break;
      }
    }
    // A name matches one row at most; if none of its candidates is installed, the search goes on
    // with the name itself among the installed families.
    break;
  }
  if (!r.found && inst.count(low)) {
    r.family = inst.at(low);
    r.found = true;
  }
  if (!r.found) {
    static const std::set<std::string> generic = {"sans serif", "sans-serif", "sans", "serif", "monospace", "mono"};
    std::string m = FontconfigMatch(name);
    // The nearest match is kept as the family to draw with, but it counts as found just for the
    // generic names. An unknown name thus still draws, while FontFamily reports FontFamilyNotFound
    // for it.
    r.family = m.empty() ? std::string("DejaVu Sans") : m;
    r.found = generic.count(low) > 0 && !m.empty();
  }
  cache[name] = r;
  return r;
}

// A one-pixel image that serves as the paint device for font metrics, so that text is measured at
// the resolution of the drawing surfaces and not at that of a screen.
QImage& RefDevice() {
  static QImage* img = [] {
    auto* i = new QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
    SetStandardDpi(*i);
    return i;
  }();
  return *img;
}

// Pixels in one unit at 96 dpi: 12 points give 12 * 96 / 72 = 16 pixels.
REAL UnitToPixels(Unit u) {
  switch (u) {
    case UnitPoint: return 96.0f / 72.0f;
    case UnitInch: return 96.0f;
    case UnitDocument: return 96.0f / 300.0f;
    case UnitMillimeter: return 96.0f / 25.4f;
    default: return 1.0f;  // world, display, pixel
  }
}

// Turns a pixel size into points, so 16 px becomes 12 pt; the floor of 0.01 is there because Qt
// refuses a point size of zero or less. Hinting is off so that glyph widths follow the size
// instead of snapping to the pixel grid.
QFont BuildQFont(const FontFamily& fam, REAL px, INT style) {
  QFont f(QString::fromStdString(fam.ResolvedName()));
  // Point size at the 96 dpi of our surfaces gives the pixel size (fractional sizes stay exact).
  f.setPointSizeF(std::max<qreal>(px, 0.01) * 72.0 / (kDotsPerMeter96 * 0.0254));
  f.setHintingPreference(QFont::PreferNoHinting);
  f.setWeight((style & FontStyleBold) ? (fam.Name().empty() ? QFont::Bold : QFont::Bold) : QFont::Normal);
  f.setItalic(style & FontStyleItalic);
  f.setUnderline(style & FontStyleUnderline);
  f.setStrikeOut(style & FontStyleStrikeout);
  f.setKerning(true);
  return f;
}

// A name label drawn and measured a few times per item per picture makes its font each
// time: the fonts made are kept per thread (up to 256, then made afresh), so that they are
// one shared font, which also compares equal at once.
QFont MakeQFont(const FontFamily& fam, REAL px, INT style) {
  // The name is the resolved one, so Arial and Helvetica at one size and style share an entry when
  // both resolve to the same face. The size must not be NaN, which would break the map's ordering;
  // EmPixels sees to that for fonts.
  struct Key {
    std::string name;
    REAL px;
    INT style;
    bool operator<(const Key& o) const {
      if (px != o.px) return px < o.px;
      if (style != o.style) return style < o.style;
      return name < o.name;
    }
  };
  thread_local std::map<Key, QFont> kept;
  Key key{fam.ResolvedName(), px, style};
  auto it = kept.find(key);
  if (it != kept.end()) return it->second;
  // Dropping the whole map is harmless to fonts in use, since callers hold their own implicitly
  // shared copies.
  if (kept.size() >= 256) kept.clear();
  QFont f = BuildQFont(fam, px, style);
  kept.emplace(std::move(key), f);
  return f;
}

}  // namespace

// An application object that exists but has no GUI makes this false; it is not replaced, as a
// process can have one application object.
bool EnsureGuiApp() {
  // The platform's application object, made once on the main thread (with its fallback to
  // the offscreen platform when the display cannot be reached).
  if (QCoreApplication::instance()) return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
  return qv::EnsureApplication() && qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

bool DrawStartup() { return EnsureGuiApp(); }

QString TextToQt(const std::string& text1252) {
  return QString::fromStdU16String(CodePageToUtf16(text1252));
}

// Replaces symbol-font letters with Unicode shapes that ordinary faces can show. Each entry is a
// single UTF-16 unit and other characters pass through, so the length and the character indexes
// stay the same.
QString MapSymbolText(const QString& s) {
  static const std::map<QChar, QString> map = {
      {QChar('0'), QStringLiteral("\u2581")}, {QChar('1'), QStringLiteral("\u25A1")},
      {QChar('2'), QStringLiteral("\u2750")}, {QChar('3'), QStringLiteral("\u25C0")},
      {QChar('4'), QStringLiteral("\u25B6")}, {QChar('5'), QStringLiteral("\u25B2")},
      {QChar('6'), QStringLiteral("\u25BC")}, {QChar('7'), QStringLiteral("\u25C2")},
      {QChar('8'), QStringLiteral("\u25B8")}, {QChar('a'), QStringLiteral("\u2713")},
      {QChar('b'), QStringLiteral("\u2022")}, {QChar('h'), QStringLiteral("\u25E2")},
      {QChar('i'), QStringLiteral("!")},      {QChar('n'), QStringLiteral("\u25CF")},
      {QChar('r'), QStringLiteral("\u2715")}, {QChar('s'), QStringLiteral("?")},
      {QChar('t'), QStringLiteral("\u25B8")}, {QChar('u'), QStringLiteral("\u25BE")},
  };
  QString out;
  for (QChar c : s) {
    auto it = map.find(c);
    out += it != map.end() ? it->second : QString(c);
  }
  return out;
}

// Unlike the FontFamily constructor, this hides the fallback: a name that was not found gives an
// empty string.
std::string ResolveFontFamily(const std::string& name) {
  if (name.empty()) return std::string();
  Resolution r = Resolve(name);
  return r.found ? r.family : std::string();
}

// ---- FontFamily ----

FontFamily::FontFamily() = default;

FontFamily::FontFamily(const std::string& name) : m_name(name) {
  if (name.empty()) return;
  Resolution r = Resolve(name);
  // The resolved family is set even when the status becomes FontFamilyNotFound, so a Font made
  // from this family can still draw.
  m_resolved = r.family;
  m_heavy = r.heavy;
  m_symbol = r.symbol;
  m_status = r.found ? Ok : FontFamilyNotFound;
}

const FontFamily* FontFamily::GenericSansSerif() {
  static const FontFamily* f = new FontFamily("Microsoft Sans Serif");
  return f;
}
const FontFamily* FontFamily::GenericSerif() {
  static const FontFamily* f = new FontFamily("Times New Roman");
  return f;
}
const FontFamily* FontFamily::GenericMonospace() {
  static const FontFamily* f = new FontFamily("Courier New");
  return f;
}

namespace {
struct DesignMetrics {
  UINT em, ascent, descent, spacing;
};
// Measures at an em of 2048 pixels, which makes the pixel metrics equal to design units on a 2048
// em. GetEmHeight returns the same number, so the two must change together.
DesignMetrics Metrics(const FontFamily& fam, INT style) {
  // Without a GUI application or a resolved name no font can be measured; these fixed values use
  // the same em, so ratios taken from them still work.
  if (!EnsureGuiApp() || fam.ResolvedName().empty()) return {2048, 1854, 434, 2355};
  QFont f = MakeQFont(fam, 2048, style);
  QFontMetricsF fm(f, &RefDevice());
  return {2048, UINT(std::lround(fm.ascent())), UINT(std::lround(fm.descent())), UINT(std::lround(fm.lineSpacing()))};
}
}  // namespace

UINT FontFamily::GetEmHeight(INT) const { return 2048; }
UINT FontFamily::GetCellAscent(INT style) const { return Metrics(*this, style).ascent; }
UINT FontFamily::GetCellDescent(INT style) const { return Metrics(*this, style).descent; }
UINT FontFamily::GetLineSpacing(INT style) const { return Metrics(*this, style).spacing; }

// ---- InstalledFontCollection ----

std::vector<std::string> InstalledFontCollection::FamilyNames() const {
  // Starts from a copy of the installed families and adds the Windows names that resolve. The
  // lower-case keys sort the list without regard to case and keep a name that is both installed
  // and in the table from appearing twice.
  std::map<std::string, std::string> names = InstalledFamilies();
  for (const Substitute& s : kSubstitutes)
    if (ResolveFontFamily(s.windowsName).size()) names.emplace(Lower(s.windowsName), s.windowsName);
  std::vector<std::string> out;
  for (auto& kv : names) out.push_back(kv.second);
  return out;
}

INT InstalledFontCollection::GetFamilyCount() const { return INT(FamilyNames().size()); }

Status InstalledFontCollection::GetFamilies(INT numSought, FontFamily* families, INT* numFound) const {
  if (!families || !numFound || numSought < 0) return InvalidParameter;
  auto names = FamilyNames();
  // Writes no more than the caller's array holds: with room for 5 and 200 families known, 5 are
  // filled and numFound is 5.
  INT n = std::min<INT>(numSought, INT(names.size()));
  for (INT i = 0; i < n; ++i) families[i] = FontFamily(names[size_t(i)]);
  *numFound = n;
  return Ok;
}

// ---- Font ----

Font::Font(const FontFamily* family, REAL emSize, INT style, Unit unit)
    : m_family(family ? *family : FontFamily()), m_size(emSize), m_style(style), m_unit(unit), m_impl(new Impl) {
  // Without an application the QFont stays default-made; the other fields are still set.
  if (EnsureGuiApp()) {
    m_impl->qfont = MakeQFont(m_family, EmPixels(), style);
    // Replaces the weight the style asked for. The change detaches this copy, so the font kept by
    // MakeQFont, which other families may share, is not affected.
    if (m_family.m_heavy) m_impl->qfont.setWeight(QFont::Black);
  }
  m_impl->symbol = m_family.IsSymbolFamily();
}

// The temporary family lives until the delegated constructor returns, which is long enough because
// that constructor copies it.
Font::Font(const std::string& familyName, REAL emSize, INT style, Unit unit)
    : Font(std::make_unique<FontFamily>(familyName).get(), emSize, style, unit) {}

// Each font owns its Impl, so copies are deep and can be changed or destroyed independently.
Font::Font(const Font& o)
    : m_family(o.m_family), m_size(o.m_size), m_style(o.m_style), m_unit(o.m_unit), m_impl(new Impl(*o.m_impl)) {}

Font& Font::operator=(const Font& o) {
  if (this != &o) {
    m_family = o.m_family;
    m_size = o.m_size;
    m_style = o.m_style;
    m_unit = o.m_unit;
    *m_impl = *o.m_impl;
  }
  return *this;
}

Font::~Font() = default;

// Picks the em size whose ascent plus descent equals the given height. With an ascent of 1854 and
// a descent of 434 the cell is 2288, so a height of 143 gives an em of 143 * 2048 / 2288 = 128
// pixels.
Font Font::FromCellHeight(const std::string& familyName, REAL cellHeight, INT style) {
  FontFamily fam(familyName);
  UINT cell = fam.GetCellAscent(style) + fam.GetCellDescent(style);
  REAL em = cell > 0 ? cellHeight * REAL(fam.GetEmHeight(style)) / REAL(cell) : cellHeight;
  return Font(&fam, em, style, UnitPixel);
}

// Always gives a finite size above zero, even for a zero, negative or NaN size, so the layout code
// can divide by the line height. The bad size itself is reported by GetLastStatus.
REAL Font::EmPixels() const {
  REAL px = m_size * UnitToPixels(m_unit);
  return std::isfinite(px) ? std::clamp(px, 0.01f, 100000.0f) : 0.01f;
}

Status Font::GetLastStatus() const {
  // Written as a negated comparison so that NaN fails as well.
  if (!(m_size > 0) || !std::isfinite(m_size)) return InvalidParameter;
  return m_family.GetLastStatus();
}

REAL Font::GetHeight(REAL dpi) const {
  if (!EnsureGuiApp()) return 0;
  QFontMetricsF fm(m_impl->qfont, &RefDevice());
  return REAL(fm.lineSpacing() * dpi / 96.0);
}

REAL Font::GetHeight(const Graphics*) const { return GetHeight(96.0f); }

// ---- StringFormat ----

StringFormat::StringFormat(INT flags, int) : m_flags(flags) {}

const StringFormat* StringFormat::GenericDefault() {
  static const StringFormat* f = new StringFormat();
  return f;
}

// A shared format that the caller must not delete. It lets ShapeText leave out the side padding
// and, through the line limit, shows whole lines only.
const StringFormat* StringFormat::GenericTypographic() {
  static const StringFormat* f = [] {
    auto* s = new StringFormat(StringFormatFlagsLineLimit | StringFormatFlagsNoClip | StringFormatFlagsNoFitBlackBox);
    s->m_trimming = StringTrimmingNone;
    s->m_typographic = true;
    return s;
  }();
  return f;
}

Status StringFormat::SetTabStops(REAL first, INT count, const REAL* stops) {
  if (count < 0 || (count > 0 && !stops)) return InvalidParameter;
  m_tabFirst = first;
  m_tabs.assign(stops, stops + count);
  return Ok;
}

// ---- Layout ----

TextShape ShapeText(const QString& textIn, const Font& font, REAL width, REAL height, const StringFormat* format) {
  // Does the part of the layout that does not depend on position: cleans the text, breaks it into
  // lines, cuts them to the height and shortens them with an ellipsis. PlaceText then gives the
  // lines their coordinates.
  TextShape res;
  const StringFormat& f = format ? *format : *StringFormat::GenericDefault();
  INT flags = f.GetFormatFlags();
  bool vertical = (flags & StringFormatFlagsDirectionVertical) != 0;
  bool rtl = (flags & StringFormatFlagsDirectionRightToLeft) != 0;
  // Vertical text is laid out as horizontal text in a frame turned by 90 degrees, so its lines run
  // along the height and stack across the width.
  const REAL LW = vertical ? height : width, LH = vertical ? width : height;
  const QFont& qf = font.impl()->qfont;
  QFontMetricsF fm(qf, &RefDevice());
  qreal em = font.EmPixels();
  // Space kept free at each end of a line: an em of 24 pixels gives 4 on each side.
  res.pad = f.IsTypographic() ? 0 : em / 6.0;
  const qreal pad = res.pad;
  res.lineH = fm.lineSpacing();
  res.ascent = fm.ascent();
  const qreal lineH = res.lineH;

  QString text = textIn;
  // Removes the prefix marks: "&File" becomes "File", "A&&B" becomes "A&B", and a single mark at
  // the end disappears.
  if (f.GetHotkeyPrefix() != HotkeyPrefixNone) {
    QString t;
    for (int i = 0; i < text.size(); ++i) {
      if (text[i] == QChar('&')) {
        if (i + 1 < text.size() && text[i + 1] == QChar('&')) { t += QChar('&'); ++i; }
        continue;
      }
      t += text[i];
    }
    text = t;
  }
  // The pair goes first, as otherwise each "\r\n" would turn into two line breaks. All indexes
  // below, the fitted count too, refer to this cleaned text and not to the text passed in.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QChar('\r'), QChar('\n'));
  if (text.isEmpty()) {
    res.empty = true;
    return res;
  }

  // A width of zero or less means unbounded, so there is nothing to wrap against.
  bool wrap = !(flags & StringFormatFlagsNoWrap) && LW > 0;
  qreal availW = LW > 0 ? std::max<qreal>(0, LW - 2 * pad) : 0;
  bool keepTrailing = (flags & StringFormatFlagsMeasureTrailingSpaces) != 0;
  struct Raw {
    QString text;
    qreal width;
    int paraEnd;  // index in text just past this line's paragraph
    int start;
  };
  std::vector<Raw> raw;
  QStringList paras = text.split(QChar('\n'));
  int offset = 0;
  for (const QString& para : paras) {
    int paraEnd = offset + int(para.size());
    if (para.isEmpty()) {
      // An empty paragraph still makes a line, so that blank lines take up height.
      raw.push_back({QString(), 0, paraEnd, offset});
    } else {
      QTextLayout tl(para, qf, &RefDevice());
      QTextOption opt;
      opt.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
      opt.setTextDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
      if (!f.TabStops().empty()) {
        QList<qreal> tabs;
        qreal pos = f.TabOffset();
        // Stops are distances from one to the next, while Qt wants positions: an offset of 10 with
        // stops 20 and 30 gives 30 and 60.
        for (REAL s : f.TabStops()) { pos += s; tabs.push_back(pos); }
        opt.setTabArray(tabs);
      }
      tl.setTextOption(opt);
      tl.beginLayout();
      for (;;) {
        QTextLine line = tl.createLine();
        if (!line.isValid()) break;
        // At least 1 when wrapping, in case the padding uses up the whole width; otherwise so wide
        // that the line is not broken.
        line.setLineWidth(wrap ? std::max<qreal>(availW, 1) : 1e7);
        QString lt = para.mid(line.textStart(), line.textLength());
        qreal w = line.naturalTextWidth();
        // Trailing spaces count towards the width only on request; otherwise they are cut from the
        // line's text. A no-break space is kept as if it were visible.
        if (keepTrailing) w = fm.horizontalAdvance(lt);
        else {
          while (!lt.isEmpty() && lt.back().isSpace() && lt.back() != QChar(0x00A0)) lt.chop(1);
        }
        raw.push_back({lt, w, paraEnd, offset + line.textStart()});
      }
      tl.endLayout();
    }
    // Skips the line feed that split removed, keeping the offsets in step with the text.
    offset = paraEnd + 1;
  }

  int N = int(raw.size());
  int visible = N;
  if (LH > 0) {
    // With a height of 25 and lines of 10, the line limit shows 2 lines and otherwise 3 are shown,
    // the last one partly. The small tolerance keeps rounding errors from losing or adding a line.
    // Under the line limit a height below one line shows nothing; without it at least one line
    // remains.
    int full = int(std::floor(LH / lineH + 1e-4));
    int partial = int(std::ceil(LH / lineH - 1e-4));
    visible = std::min(N, (flags & StringFormatFlagsLineLimit) ? full : std::max(partial, 1));
  }
  StringTrimming trim = f.GetTrimming();
  bool ellipsis = trim == StringTrimmingEllipsisCharacter || trim == StringTrimmingEllipsisWord ||
                  trim == StringTrimmingEllipsisPath;
  if (ellipsis && availW > 0) {
    for (int i = 0; i < visible; ++i) {
      // Two cases need an ellipsis: the last visible line when lines after it are hidden, and a
      // line that is itself too wide, as happens without wrapping.
      bool more = i == visible - 1 && visible < N;
      bool over = raw[size_t(i)].width > availW + 0.01;
      if (!more && !over) continue;
      QString rest = text.mid(raw[size_t(i)].start, raw[size_t(i)].paraEnd - raw[size_t(i)].start);
      if (more) rest = raw[size_t(i)].text + QStringLiteral("\u2026\u2026");
      QString el = fm.elidedText(rest, trim == StringTrimmingEllipsisPath ? Qt::ElideMiddle : Qt::ElideRight, availW);
      if (el.isEmpty()) el = QStringLiteral("\u2026");
      raw[size_t(i)].text = el;
      raw[size_t(i)].width = fm.horizontalAdvance(el);
    }
  }

  qreal maxW = 0;
  int fitted = 0;
  for (int i = 0; i < visible; ++i) {
    maxW = std::max(maxW, raw[size_t(i)].width);
    fitted = raw[size_t(i)].start + int(raw[size_t(i)].text.size());
  }
  // A shortened line may hold an ellipsis that is not in the text, so the count is capped at the
  // start of the first hidden line. With all lines visible the whole text counts, including
  // trailing spaces cut above.
  if (visible < N) fitted = std::min<int>(fitted, raw[size_t(visible)].start);
  else fitted = int(text.size());
  res.maxW = maxW;
  res.fitted = fitted;
  res.lines.reserve(size_t(visible));
  for (int i = 0; i < visible; ++i) {
    TextShape::Line line;
    line.text = raw[size_t(i)].text;
    line.width = raw[size_t(i)].width;
    res.lines.push_back(std::move(line));
  }
  return res;
}

// Expects a shape made for the same layout size and format, since the line breaks already depend
// on them.
TextLayoutResult PlaceText(const TextShape& shape, const RectF& layout, const StringFormat* format) {
  TextLayoutResult res;
  const StringFormat& f = format ? *format : *StringFormat::GenericDefault();
  INT flags = f.GetFormatFlags();
  bool vertical = (flags & StringFormatFlagsDirectionVertical) != 0;
  bool rtl = (flags & StringFormatFlagsDirectionRightToLeft) != 0;
  // For vertical text the frame starts at the origin with its sides swapped: a 40 x 100 layout
  // becomes 100 x 40. The transform at the end brings the box back to the page.
  RectF L = vertical ? RectF(0, 0, layout.Height, layout.Width) : layout;
  if (shape.empty) {
    res.box = QRectF(L.X, L.Y, 0, 0);
    return res;
  }
  const qreal pad = shape.pad, lineH = shape.lineH;
  const int visible = int(shape.lines.size());
  qreal bw = shape.maxW + 2 * pad;
  if (L.Width > 0) bw = std::min<qreal>(bw, L.Width);
  qreal T = visible * lineH;
  int align = f.GetAlignment();
  // Near means the side where reading starts, which is the right one for right-to-left text.
  if (rtl && align != StringAlignmentCenter) align = align == StringAlignmentNear ? StringAlignmentFar : StringAlignmentNear;
  qreal factor = align == StringAlignmentCenter ? 0.5 : align == StringAlignmentFar ? 1.0 : 0.0;
  qreal vfactor = f.GetLineAlignment() == StringAlignmentCenter ? 0.5 : f.GetLineAlignment() == StringAlignmentFar ? 1.0 : 0.0;
  qreal boxX, regionX, regionW, topY;
  if (L.Width > 0) {
    // With a width, the box is aligned inside the layout: 100 wide with a box of 60, centred,
    // starts 20 in. Without one, L.X is an anchor point, and a centred box starts half its width
    // before it.
    boxX = L.X + factor * (L.Width - bw);
    regionX = L.X;
    regionW = L.Width;
  } else {
    boxX = L.X - factor * bw;
    regionX = boxX;
    regionW = bw;
  }
  if (L.Height > 0) topY = L.Y + vfactor * (L.Height - T);
  else topY = L.Y - vfactor * T;
  qreal boxY = topY, bh = T;
  if (L.Height > 0) {
    // Text taller than the layout can start above it: 40 of text centred in 30 starts 5 above. The
    // reported box is cut to the layout, here its full 30, while the baselines keep the uncut
    // start.
    qreal b = std::min<qreal>(topY + T, L.Y + L.Height);
    boxY = std::max<qreal>(topY, L.Y);
    bh = std::max<qreal>(0, b - boxY);
  }
  res.lines.reserve(size_t(visible));
  for (int i = 0; i < visible; ++i) {
    TextLine tl;
    tl.text = shape.lines[size_t(i)].text;
    tl.width = shape.lines[size_t(i)].width;
    // Aligns each line by its own width between the paddings: a region of 100 from 0, a padding of
    // 4 and a line of 40, centred, gives 4 + 0.5 * (92 - 40) = 30.
    tl.x = regionX + pad + factor * (regionW - 2 * pad - tl.width);
    tl.baseline = topY + i * lineH + shape.ascent;
    res.lines.push_back(tl);
  }
  res.fitted = shape.fitted;
  QRectF box(boxX, boxY, bw, bh);
  bool clip = L.Width > 0 && L.Height > 0 && !(flags & StringFormatFlagsNoClip);
  QRectF clipRect = clip ? QRectF(L.X, L.Y, L.Width, L.Height) : QRectF();
  if (vertical) {
    res.vertical = true;
    // The top right corner is the turned frame's origin: text runs down from it and further lines
    // go to the left. For a layout at (10, 20) of 40 x 100 the origin is (50, 20), and the frame
    // point (30, 5) lands on (45, 50).
    res.verticalOrigin = QPointF(layout.X + layout.Width, layout.Y);
    QTransform t;
    t.translate(res.verticalOrigin.x(), res.verticalOrigin.y());
    t.rotate(90);
    // The box is in page coordinates, while the lines' x and baseline stay in the turned frame
    // like the clip, so whoever draws them must apply the same translation and rotation.
    res.box = t.mapRect(box);
    res.clip = clip ? clipRect : QRectF();  // in the rotated frame
  } else {
    res.box = box;
    res.clip = clipRect;
  }
  return res;
}

// Shaping takes no position, so one shape can be placed again at other positions as long as the
// size, font and format stay the same.
TextLayoutResult LayoutText(const QString& text, const Font& font, const RectF& layout, const StringFormat* format) {
  return PlaceText(ShapeText(text, font, layout.Width, layout.Height, format), layout, format);
}

}  // namespace qv
