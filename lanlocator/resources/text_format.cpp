#include "lanlocator/resources/text_format.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace resources {

namespace {

constexpr std::string_view kConversions = "diuxXocs";
constexpr std::string_view kLengthModifiers = "hlLqjzt";
constexpr int kMaxField = 9999;  // width and precision: no bundle text may ask for more

// One conversion as the format gives it. Nothing of it ever reaches the C library's printf.
struct Spec {
  bool left = false, plus = false, space = false, alternate = false, zero = false;
  int width = 0;
  int precision = -1;
  bool valid = true;  // false: '*' or a field beyond kMaxField
  char conversion = 0;
};

// Reads flags, width, precision and length modifiers after the '%'; `i` ends at the conversion.
Spec parseSpec(std::string_view format, size_t& i) {
  Spec spec;
  for (; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '-') spec.left = true;
    else if (c == '+') spec.plus = true;
    else if (c == ' ') spec.space = true;
    else if (c == '#') spec.alternate = true;
    else if (c == '0') spec.zero = true;
    else break;
  }
  auto number = [&](int& field) {
    field = 0;
    for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i) {
      field = field * 10 + (format[i] - '0');
      if (field > kMaxField) {
        spec.valid = false;
        field = kMaxField;
      }
    }
    if (i < format.size() && format[i] == '*') {
      spec.valid = false;
      ++i;
    }
  };
  number(spec.width);
  if (i < format.size() && format[i] == '.') {
    ++i;
    number(spec.precision);
  }
  while (i < format.size() && kLengthModifiers.find(format[i]) != std::string_view::npos) ++i;
  if (i < format.size()) spec.conversion = format[i];
  return spec;
}

void pad(std::string& out, size_t length, const Spec& spec, auto&& body) {
  const size_t fill = static_cast<size_t>(spec.width) > length ? spec.width - length : 0;
  if (!spec.left) out.append(fill, ' ');
  body();
  if (spec.left) out.append(fill, ' ');
}

void appendText(std::string& out, std::string_view text, const Spec& spec) {
  if (spec.precision >= 0) text = text.substr(0, static_cast<size_t>(spec.precision));
  pad(out, text.size(), spec, [&] { out.append(text); });
}

void appendNumber(std::string& out, bool negative, uint64_t magnitude, const Spec& spec) {
  int base = 10;
  if (spec.conversion == 'x' || spec.conversion == 'X') base = 16;
  if (spec.conversion == 'o') base = 8;
  char digitBuffer[24];
  size_t digits = 0;
  if (magnitude != 0 || spec.precision != 0) {
    digits = static_cast<size_t>(std::to_chars(digitBuffer, digitBuffer + sizeof digitBuffer, magnitude, base).ptr - digitBuffer);
    if (spec.conversion == 'X') std::transform(digitBuffer, digitBuffer + digits, digitBuffer, [](char c) { return c >= 'a' ? c - 32 : c; });
  }
  std::string_view prefix;
  const bool isSigned = spec.conversion == 'd' || spec.conversion == 'i';
  if (isSigned) prefix = negative ? "-" : spec.plus ? "+" : spec.space ? " " : "";
  if (spec.alternate && magnitude != 0 && base == 16) prefix = spec.conversion == 'X' ? "0X" : "0x";
  size_t zeros = spec.precision > 0 && static_cast<size_t>(spec.precision) > digits ? spec.precision - digits : 0;
  if (spec.alternate && base == 8 && zeros == 0 && (digits == 0 || digitBuffer[0] != '0')) zeros = 1;
  size_t length = prefix.size() + zeros + digits;
  if (spec.zero && !spec.left && spec.precision < 0 && static_cast<size_t>(spec.width) > length) {
    zeros += spec.width - length;
    length = spec.width;
  }
  pad(out, length, spec, [&] {
    out.append(prefix);
    out.append(zeros, '0');
    out.append(digitBuffer, digits);
  });
}

// The conversion letter says how to show the argument, the argument's kind what may be read.
void appendConversion(std::string& out, Spec spec, const FormatArg& arg) {
  if (arg.kind() == FormatArg::Kind::Text) {
    if (spec.conversion == 'c') spec.precision = 1;
    return appendText(out, arg.text(), spec);
  }
  const bool negative = arg.kind() == FormatArg::Kind::Signed && arg.asSigned() < 0;
  // |INT64_MIN| does not fit int64_t, but does fit uint64_t.
  const uint64_t magnitude = arg.kind() == FormatArg::Kind::Unsigned ? arg.asUnsigned()
                             : negative ? 0 - static_cast<uint64_t>(arg.asSigned())
                                        : static_cast<uint64_t>(arg.asSigned());
  switch (spec.conversion) {
    case 'c': {
      const char character = static_cast<char>(negative ? arg.asSigned() : static_cast<int64_t>(magnitude & 0xFF));
      return appendText(out, std::string_view(&character, 1), spec);
    }
    case 's':
      spec.conversion = 'd';
      spec.precision = -1;
      return appendNumber(out, negative, magnitude, spec);
    case 'd':
    case 'i':
      return appendNumber(out, negative, magnitude, spec);
    default: {
      // A negative value under an unsigned conversion wraps as printf shows a 32-bit int.
      uint64_t value = magnitude;
      if (negative) value = arg.asSigned() >= INT32_MIN ? static_cast<uint32_t>(arg.asSigned()) : static_cast<uint64_t>(arg.asSigned());
      return appendNumber(out, false, value, spec);
    }
  }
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
    i = percent + 1;
    if (i < format.size() && format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    const Spec spec = parseSpec(format, i);
    if (i >= format.size()) break;  // a format ending inside a conversion prints nothing of it
    ++i;
    if (kConversions.find(spec.conversion) == std::string_view::npos) continue;
    if (next == args.end()) continue;
    const FormatArg& arg = *next++;
    if (spec.valid) appendConversion(out, spec, arg);
  }
  return out;
}

}  // namespace resources
