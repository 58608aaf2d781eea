// The media's character sets to UTF-8, and a file system's listing into
// the Medium a scan proposes from.  A control byte in a name becomes its
// control picture (U+2400 + byte), so no name carries a control code.
#include <string>

#include "common/console.h"  // append_utf8
#include "olvd/media.h"

namespace olvd::cli {

namespace {

char32_t control_picture(unsigned char b) { return b == 0x7F ? 0x2421 : 0x2400 + b; }

constexpr char32_t kMacRoman[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

}  // namespace

std::string utf8_of_mac_roman(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    append_utf8(out, b >= 0x80 ? kMacRoman[b - 0x80] : b < 0x20 || b == 0x7F ? control_picture(b) : b);
  }
  return out;
}

// The shifted set, as a C64 shows a directory after Commodore-Shift:
// 0x41-0x5A lower case, 0x61-0x7A and 0xC1-0xDA upper case.  Graphics
// characters with no Unicode match become U+FFFD.
std::string utf8_of_petscii(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    char32_t c = 0xFFFD;
    if (b >= 0x41 && b <= 0x5A) c = b + 0x20;
    else if (b >= 0x61 && b <= 0x7A) c = b - 0x20;
    else if (b >= 0xC1 && b <= 0xDA) c = b - 0x80;
    else if (b >= 0x20 && b <= 0x40) c = b;
    else if (b == 0x5B) c = '[';
    else if (b == 0x5C) c = 0x00A3;  // pound sign
    else if (b == 0x5D) c = ']';
    else if (b == 0x5E) c = 0x2191;  // up arrow
    else if (b == 0x5F) c = 0x2190;  // left arrow
    else if (b == 0xA0) c = 0x00A0;
    else if (b < 0x20) c = control_picture(b);
    append_utf8(out, c);
  }
  return out;
}

std::string utf8_of_latin1(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    append_utf8(out, b < 0x20 || (b >= 0x7F && b < 0xA0) ? control_picture(b < 0x80 ? b : 0x7F) : b);
  }
  return out;
}

std::string utf8_of_ascii(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    append_utf8(out, b >= 0x80 ? 0xFFFD : b < 0x20 || b == 0x7F ? control_picture(b) : b);
  }
  return out;
}

// The listing as the record shows it: "DIR\NAME" in code page 437.  A '\'
// inside a name (HFS and Amiga allow it) would read as a level, so it is
// shown as '/'.
void take_listing(const FileSystem& fs, std::time_t now, Medium& medium) {
  MediumWalk walk(medium, now);
  for (const FsEntry& e : fs.entries()) {
    std::string path = e.path;
    if (e.directory && !path.empty() && path.back() == '/') path.pop_back();
    for (char& c : path) c = c == '/' ? '\\' : c == '\\' ? '/' : c;
    if (!walk.entry(cp437_name(path), e.directory)) break;
    if (!e.directory) walk.file(e.size + e.resource_size, e.modified);
  }
  if (fs.cut()) medium.cut = true;
  medium.volume_label = cp437_name(fs.label());
  while (!medium.volume_label.empty() && medium.volume_label.back() == ' ') medium.volume_label.pop_back();
}

}  // namespace olvd::cli
