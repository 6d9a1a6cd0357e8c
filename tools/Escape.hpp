// Byte strings shown on a terminal: a key may hold any bytes, so what is printed must never garble
// the screen and must tell every key apart.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace stringset::tools {

/// The length of the valid UTF-8 sequence at the start of `s` (1 to 4), or 0 when `s` does not
/// begin with one. Overlong forms, surrogates and code points past U+10FFFF are not valid.
inline std::size_t utf8Length(std::string_view s) noexcept {
  const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80;  // the second byte's range, narrowed where the first byte needs it
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < n || byte(1) < lo || byte(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return n;
}

/// `bytes` for a terminal: valid UTF-8 as it is; the control bytes (0x00..0x1F, 0x7F) and every byte
/// of an invalid sequence as \xHH (lower-case hex); the backslash as \\. So the output is one line of
/// printable text, and two different keys never print the same.
inline std::string escaped(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto b = static_cast<unsigned char>(bytes[0]);
    std::size_t n = 1;
    if (b == '\\') {
      out += "\\\\";
    } else if (b < 0x20 || b == 0x7F || (b >= 0x80 && (n = utf8Length(bytes)) == 0)) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
      n = 1;
    } else {
      out.append(bytes.substr(0, n));
    }
    bytes.remove_prefix(n);
  }
  return out;
}

/// The value of one hexadecimal digit, or -1.
inline int hexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Typed text with \xHH and \\ turned into the bytes they stand for; any other backslash is kept.
inline std::string unescaped(std::string_view typed) {
  std::string out;
  out.reserve(typed.size());
  for (std::size_t i = 0; i < typed.size(); ++i) {
    if (typed[i] == '\\' && i + 1 < typed.size()) {
      if (typed[i + 1] == '\\') {
        out += '\\';
        ++i;
        continue;
      }
      if (typed[i + 1] == 'x' && i + 3 < typed.size() && hexValue(typed[i + 2]) >= 0 &&
          hexValue(typed[i + 3]) >= 0) {
        out += static_cast<char>(hexValue(typed[i + 2]) * 16 + hexValue(typed[i + 3]));
        i += 3;
        continue;
      }
    }
    out += typed[i];
  }
  return out;
}

}  // namespace stringset::tools
