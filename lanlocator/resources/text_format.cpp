#include "lanlocator/resources/text_format.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace resources {

namespace {

constexpr std::string_view kFlags = "-+ #0";
constexpr std::string_view kLengthModifiers = "hlLqjzt";
constexpr size_t kMaxSpecLength = 32;  // flags, width and precision of one conversion
constexpr size_t kMaxFieldDigits = 4;  // width and precision below 10000: no bundle text may ask for more

bool fieldsWithinLimits(const std::string& spec) {
  size_t run = 0;
  for (char c : spec) {
    run = std::isdigit(static_cast<unsigned char>(c)) ? run + 1 : 0;
    if (run > kMaxFieldDigits) return false;
  }
  return spec.size() <= kMaxSpecLength && spec.find('*') == std::string::npos;
}

template <class T>
void appendPrintf(std::string& out, const char* spec, T value) {
  char buffer[128];
  int n = std::snprintf(buffer, sizeof buffer, spec, value);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof buffer) {
    out.append(buffer, static_cast<size_t>(n));
    return;
  }
  std::string wide(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(wide.data(), wide.size(), spec, value);
  out.append(wide.data(), static_cast<size_t>(n));
}

void appendText(std::string& out, const std::string& spec, std::string_view text) {
  // %.*s keeps embedded text exact without needing a NUL-terminated copy.
  // Only '-' and the width mean something for text; the other flags are undefined there.
  std::string withLength;
  for (char c : spec)
    if (c != '0' || (!withLength.empty() && std::isdigit(static_cast<unsigned char>(withLength.back()))))
      if (c != '#' && c != '+' && c != ' ') withLength += c;
  const size_t dot = withLength.find('.');
  int precision = static_cast<int>(text.size());
  if (dot != std::string::npos) {
    precision = std::min(precision, std::atoi(withLength.c_str() + dot + 1));
    withLength.erase(dot, withLength.size() - 1 - dot);
  }
  withLength.insert(withLength.size() - 1, ".*");
  char buffer[256];
  int n = std::snprintf(buffer, sizeof buffer, withLength.c_str(), precision, text.data());
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof buffer) {
    out.append(buffer, static_cast<size_t>(n));
    return;
  }
  std::string wide(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(wide.data(), wide.size(), withLength.c_str(), precision, text.data());
  out.append(wide.data(), static_cast<size_t>(n));
}

// One conversion with its own argument: the conversion letter says how to show it, the
// argument's kind what may be read.
void appendConversion(std::string& out, std::string spec, char conversion, const FormatArg& arg) {
  switch (conversion) {
    case 's':
      if (arg.kind() == FormatArg::Kind::Text) return appendText(out, spec + 's', arg.text());
      if (arg.kind() == FormatArg::Kind::Signed) return appendPrintf(out, (spec + PRId64).c_str(), arg.asSigned());
      return appendPrintf(out, (spec + PRIu64).c_str(), arg.asUnsigned());
    case 'c':
      if (arg.kind() == FormatArg::Kind::Text) return appendText(out, spec + 's', arg.text().substr(0, 1));
      return appendPrintf(out, (spec + 'c').c_str(),
                          static_cast<int>(static_cast<unsigned char>(arg.kind() == FormatArg::Kind::Signed
                                                                          ? arg.asSigned()
                                                                          : arg.asUnsigned())));
    default:
      break;
  }
  if (arg.kind() == FormatArg::Kind::Text) return appendText(out, spec + 's', arg.text());
  // Values are shown at the width the program passed them; a signed value under an unsigned
  // conversion wraps as printf would show a 32-bit int.
  if (conversion == 'd' || conversion == 'i') {
    int64_t value = arg.kind() == FormatArg::Kind::Signed ? arg.asSigned() : static_cast<int64_t>(arg.asUnsigned());
    return appendPrintf(out, (spec + PRId64).c_str(), value);
  }
  uint64_t value = arg.kind() == FormatArg::Kind::Unsigned ? arg.asUnsigned()
                   : (arg.asSigned() >= INT32_MIN && arg.asSigned() <= INT32_MAX)
                       ? static_cast<uint32_t>(arg.asSigned())
                       : static_cast<uint64_t>(arg.asSigned());
  const char* length = conversion == 'x' ? PRIx64 : conversion == 'X' ? PRIX64 : conversion == 'o' ? PRIo64 : PRIu64;
  appendPrintf(out, (spec + length).c_str(), value);
}

}  // namespace

std::string formatText(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  const FormatArg* next = args.begin();
  size_t i = 0;
  while (i < format.size()) {
    const size_t percent = format.find('%', i);
    out.append(format.substr(i, percent - i));
    if (percent == std::string_view::npos) break;
    size_t j = percent + 1;
    if (j < format.size() && format[j] == '%') {
      out += '%';
      i = j + 1;
      continue;
    }
    std::string spec = "%";
    while (j < format.size() && kFlags.find(format[j]) != std::string_view::npos) spec += format[j++];
    while (j < format.size() && (std::isdigit(static_cast<unsigned char>(format[j])) || format[j] == '.' || format[j] == '*'))
      spec += format[j++];
    while (j < format.size() && kLengthModifiers.find(format[j]) != std::string_view::npos) j++;
    if (j >= format.size()) break;  // a format ending inside a conversion prints nothing of it
    const char conversion = format[j];
    i = j + 1;
    if (std::string_view("diuxXocs").find(conversion) == std::string_view::npos) continue;
    const bool consumes = next != args.end();
    if (!consumes || !fieldsWithinLimits(spec)) {
      if (consumes) ++next;
      continue;
    }
    appendConversion(out, spec, conversion, *next++);
  }
  return out;
}

}  // namespace resources
