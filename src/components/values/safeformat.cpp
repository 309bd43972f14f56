#include "components/values/safeformat.h"

#include <cstdio>
#include <cstring>
#include <locale.h>
#include <vector>

#include "components/values/valuecommon.h"

namespace values {

std::string SafeFormatNumber(const std::string& format, double value) {
  std::string clean;  // the format with only the checked conversion left in it
  char conv = 0;
  std::string lengthModifier;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      clean += c;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      clean += "%%";
      ++i;
      continue;
    }
    if (conv) return {};  // a second conversion
    std::string conversion = "%";
    size_t j = i + 1;
    while (j < format.size() && std::strchr("-+ #0", format[j])) conversion += format[j++];
    auto number = [&]() -> int {
      int n = 0, digits = 0;
      while (j < format.size() && format[j] >= '0' && format[j] <= '9') {
        n = n * 10 + (format[j++] - '0');
        if (++digits > 3) return 1000;
      }
      return n;
    };
    int width = number();
    if (width > 100) return {};
    if (width) conversion += std::to_string(width);
    if (j < format.size() && format[j] == '.') {
      ++j;
      int prec = number();
      if (prec > 100) return {};
      conversion += "." + std::to_string(prec);
    }
    // Length modifiers: the one argument is an int (32 bits, as long is) or a double, so "l"
    // and "L" change nothing; "h" and "hh" print the int as a short or a char. A 64-bit
    // conversion ("ll") would read past the one argument: refused.
    while (j < format.size() && std::strchr("hlL", format[j])) lengthModifier += format[j++];
    if (!lengthModifier.empty() && lengthModifier != "h" && lengthModifier != "hh" && lengthModifier != "l" &&
        lengthModifier != "L")
      return {};
    if (j >= format.size() || !std::strchr("diuoxXceEfFgG", format[j])) return {};
    conv = format[j];
    conversion += conv;
    clean += conversion;
    i = j;
  }
  int32_t asInt = FloatToInt32(value);
  const bool isSigned = conv == 'd' || conv == 'i';
  if (lengthModifier == "h") asInt = isSigned ? int32_t(int16_t(asInt)) : int32_t(uint16_t(asInt));
  else if (lengthModifier == "hh") asInt = isSigned ? int32_t(int8_t(asInt)) : int32_t(uint8_t(asInt));
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  locale_t old = uselocale(cLocale);
  std::vector<char> buf(format.size() + 512);
  int n = 0;
  switch (conv) {
    case 0: n = std::snprintf(buf.data(), buf.size(), clean.c_str(), 0); break;
    case 'd': case 'i': case 'c':
      n = std::snprintf(buf.data(), buf.size(), clean.c_str(), asInt);
      break;
    case 'u': case 'o': case 'x': case 'X':
      n = std::snprintf(buf.data(), buf.size(), clean.c_str(), static_cast<unsigned>(asInt));
      break;
    default: n = std::snprintf(buf.data(), buf.size(), clean.c_str(), value); break;
  }
  uselocale(old);
  if (n < 0) return {};
  if (static_cast<size_t>(n) >= buf.size()) {
    // %f of a huge value can be long: size exactly and format again.
    buf.resize(static_cast<size_t>(n) + 1);
    old = uselocale(cLocale);
    switch (conv) {
      case 'd': case 'i': case 'c': std::snprintf(buf.data(), buf.size(), clean.c_str(), asInt); break;
      case 'u': case 'o': case 'x': case 'X':
        std::snprintf(buf.data(), buf.size(), clean.c_str(), static_cast<unsigned>(asInt));
        break;
      default: std::snprintf(buf.data(), buf.size(), clean.c_str(), value); break;
    }
    uselocale(old);
  }
  return std::string(buf.data(), static_cast<size_t>(n));
}

}  // namespace values
