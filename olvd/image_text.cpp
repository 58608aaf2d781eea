/*
 * Turns image records into export text and back, one column at a time. Names, values and the field
 * table must keep one order, because a column's position alone picks its field. A refused digest
 * or size returns before the record is written.
 */
#include "olvd/image_text.h"

#include "olvd/record_from_text.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

constexpr Field kImageFields[] = {img_path, img_sha256, img_bytes, img_file_system, img_volume_label};

}  // namespace

const std::vector<std::string>& image_columns() {
  static const std::vector<std::string> columns = {"image_path", "image_sha256", "image_bytes", "file_system",
                                                   "volume_label"};
  return columns;
}

std::vector<std::string> image_values(const ImgRecord& r) {
  return {trimmed(r.get(img_path)), trimmed(r.get(img_sha256)), std::to_string(r.number(img_bytes)),
          trimmed(r.get(img_file_system)), trimmed(r.get(img_volume_label))};
}

// Sized from the column names, so a blank row stays as wide as a filled one.
std::vector<std::string> no_image_values() { return std::vector<std::string>(image_columns().size()); }

bool put_image_column(ImgRecord& r, std::size_t column, std::string_view cp437, std::string& why) {
  const Field f = kImageFields[column];
  if (f.offset == img_sha256.offset) {
    std::string digest(cp437);
    for (char& c : digest) {
      // Both cases are stored as lower case, so import's digest comparison sees one image, not
      // two.
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
        why = "is not a SHA-256 digest (64 hexadecimal digits)";
        return false;
      }
    }
    // An empty digest passes.
    if (!digest.empty() && digest.size() != 64) {
      why = "is not a SHA-256 digest (64 hexadecimal digits)";
      return false;
    }
    r.put_text(f, digest);
    return true;
  }
  if (f.offset == img_bytes.offset) {
    // Leading zeros go before the length check: 007 counts as one digit, and 000 keeps its last
    // zero.
    std::string_view digits = cp437;
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    for (char c : digits)
      if (c < '0' || c > '9') {
        why = "is not a size in bytes";
        return false;
      }
    if (digits.size() > f.length) {
      why = "is longer than " + std::to_string(f.length) + " digits";
      return false;
    }
    r.put_digits(f, parse_digits(digits));
    return true;
  }
  // Path, file system and label have only put_text_field's checks.
  return put_text_field(r.data() + f.offset, f.length, cp437, why);
}

}  // namespace olvd::cli
