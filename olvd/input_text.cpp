/*
 * Decodes the bytes of an input file to UTF-8 and takes that on to code page 437, with a reason in
 * words for a value it refuses. Utf8Scan is fed the whole file in pieces first, since
 * decided_encoding() can only choose from a finished scan; each value is then decoded with
 * append_text_of_input(). Decoding passes UTF-8 through unchecked, so cp437_of_input() is where
 * its bad bytes come to light. Only the scan keeps state between calls.
 */
#include "olvd/input_text.h"

#include <cstdint>
#include <cstring>

#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

// At least four hex digits, more when needed: 0xE9 gives "U+00E9", 0x1F600 gives "U+1F600".
std::string code_point_text(char32_t u) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string digits;
  for (char32_t v = u; v != 0 || digits.size() < 4; v >>= 4) digits.insert(digits.begin(), kHex[v & 0xF]);
  return "U+" + digits;
}

}  // namespace

const char* encoding_name(InputEncoding encoding) {
  switch (encoding) {
    case InputEncoding::utf8: return "UTF-8";
    case InputEncoding::cp1252: return "Windows-1252";
    case InputEncoding::cp437: return "code page 437";
    case InputEncoding::automatic: break;
  }
  return "decided from the file";
}

void Utf8Scan::feed(std::string_view bytes) {
  if (broken_ || bytes.empty()) return;
  std::string joined;
  // A piece ending in 0xC3 leaves that byte in carry_; if the next starts with 0xA9, the two are
  // read here as one character. `bytes` then points into `joined`, which must therefore outlive
  // this block.
  if (!carry_.empty()) {
    joined = carry_;
    joined.append(bytes);
    bytes = joined;
    carry_.clear();
  }
  std::size_t i = 0;
  while (i < bytes.size()) {
    // ASCII, the most of any file, eight bytes at a time.
    while (i + 8 <= bytes.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i == bytes.size()) break;
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    char32_t u = 0;
    const int n = utf8_length(bytes, i, u);
    // Negative means the piece ends inside a character, which may still be completed; zero means
    // no later byte can mend it, and the scan stays broken.
    if (n < 0) {
      carry_.assign(bytes.substr(i));
      return;
    }
    if (n == 0) {
      broken_ = true;
      return;
    }
    i += static_cast<std::size_t>(n);
  }
}

InputEncoding decided_encoding(InputEncoding requested, const Utf8Scan& scan) {
  if (requested != InputEncoding::automatic) return requested;
  return scan.valid() ? InputEncoding::utf8 : InputEncoding::cp1252;
}

void append_text_of_input(std::string& out, std::string_view bytes, InputEncoding encoding) {
  switch (encoding) {
    case InputEncoding::cp437:
      return append_utf8_of_cp437_file(out, bytes);
    case InputEncoding::cp1252:
      return append_utf8_of_cp1252(out, bytes);
    case InputEncoding::utf8:
    case InputEncoding::automatic:
      out.append(bytes);
      return;
  }
}

std::string text_of_input(std::string_view bytes, InputEncoding encoding) {
  std::string out;
  append_text_of_input(out, bytes, encoding);
  return out;
}

bool cp437_of_input(std::string_view utf8, bool substitute, std::string& cp437, std::size_t& substituted,
                    std::string& why) {
  bool plain = true;  // printable ASCII, the most of any file: the same bytes
  for (char c : utf8) plain = plain && c >= 0x20 && c < 0x7F;
  if (plain) {
    cp437.assign(utf8);
    return true;
  }
  std::size_t bad_at = 0;
  if (cp437_of_text(utf8, cp437, bad_at)) return true;  // the usual case: every character has its byte
  // Start afresh, character by character, to find those that need a plain form, a "?" or a
  // refusal.
  cp437.clear();
  std::size_t i = 0;
  std::string one;
  while (i < utf8.size()) {
    char32_t u = 0;
    const int n = utf8_length(utf8, i, u);
    if (n <= 0) {
      why = "has bytes that are not UTF-8 (\"" + printable(utf8.substr(i, 1)) + "\" at byte " +
            std::to_string(i + 1) + "; is the file in another encoding? --input-encoding names it)";
      return false;
    }
    const std::string_view character = utf8.substr(i, static_cast<std::size_t>(n));
    i += static_cast<std::size_t>(n);
    if (const char* form = plain_form(u)) {
      cp437 += form;
      continue;
    }
    if (cp437_of_text(character, one, bad_at)) {
      cp437 += one;
      continue;
    }
    if (substitute) {
      cp437 += '?';
      // Added to and not reset here, so one counter can total many values.
      ++substituted;
      continue;
    }
    why = "has a character with no code page 437 byte: \"" + printable(character) + "\" (" + code_point_text(u) +
          "; --substitute puts \"?\" for it)";
    return false;
  }
  return true;
}

}  // namespace olvd::cli
