/*
 * Turns volume and file records into DFXML elements and writes them to the stdio stream the writer
 * was given. The caller's order is begin, then volume followed by that diskette's file rows,
 * repeated per diskette, then end. Two flags carry the state between calls: in_volume_ says that a
 * volume element is still open, and ok_ records whether every write so far has succeeded. Each
 * element is built as one string, with free text escaped on the way in, and goes out through put.
 */
#include "olvd/dfxml.h"

#include <cstdio>

#include "olvd/markup_text.h"

namespace olvd::cli {

namespace {

// Text for an element or an attribute.  The paths hold no control
// characters (the file index keeps them as glyphs).
std::string xml(std::string_view text) { return markup_text(text, Markup::xml); }

}  // namespace

std::string hex_of(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char b : bytes) {
    // The cast keeps a byte of 0x80 or more from becoming a negative index where char is signed;
    // 0xE5 gives "e5".
    out += kDigits[static_cast<unsigned char>(b) >> 4];
    out += kDigits[static_cast<unsigned char>(b) & 0xF];
  }
  return out;
}

// A failure is sticky: after one short write nothing more is written and every later call returns
// false, so callers may ignore the results in between.
bool DfxmlWriter::put(const std::string& s) {
  if (ok_ && std::fwrite(s.data(), 1, s.size(), out_) != s.size()) ok_ = false;
  return ok_;
}

bool DfxmlWriter::begin() {
  return put("<?xml version='1.0' encoding='UTF-8'?>\n"
             "<dfxml xmlns='http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML' "
             "xmlns:dc='http://purl.org/dc/elements/1.1/' xmlns:olvd='urn:olvd:dfxml' version='1.0'>\n"
             "  <creator version='1.0'>\n    <program>olvd</program>\n  </creator>\n");
}

bool DfxmlWriter::volume(unsigned long number, const std::string& file_system, const std::string& image_path,
                         const std::string& image_sha256) {
  // There is no call to close a volume, so the next one closes the one before it; the first finds
  // in_volume_ false and writes no closing tag.
  if (in_volume_) put("  </volume>\n");
  in_volume_ = true;
  char digits[8];
  std::snprintf(digits, sizeof digits, "%05lu", number);
  std::string v = "  <volume offset='0'>\n    <olvd:diskette>" + std::string(digits) + "</olvd:diskette>\n";
  if (!image_path.empty()) v += "    <image_filename>" + xml(image_path) + "</image_filename>\n";
  if (!image_sha256.empty()) v += "    <hashdigest type='sha256'>" + xml(image_sha256) + "</hashdigest>\n";
  if (!file_system.empty()) v += "    <ftype_str>" + xml(file_system) + "</ftype_str>\n";
  return put(v);
}

bool DfxmlWriter::file(const FileRow& row) {
  // The trailing slash is the only mark of a directory here: "DOS/" becomes the name "DOS" with
  // type "d".
  const bool directory = row.path.ends_with("/");
  std::string name = directory ? row.path.substr(0, row.path.size() - 1) : row.path;
  std::string f = "    <fileobject>\n      <filename>" + xml(name) + "</filename>\n";
  f += std::string("      <name_type>") + (directory ? "d" : "r") + "</name_type>\n";
  // An absent size leaves the element out, while a size of 0 is still written.
  if (row.size) f += "      <filesize>" + std::to_string(*row.size) + "</filesize>\n";
  f += "      <alloc>1</alloc>\n";
  if (!row.mtime.empty()) f += "      <mtime>" + xml(row.mtime) + "</mtime>\n";
  if (!row.md5.empty()) f += "      <hashdigest type='md5'>" + hex_of(row.md5) + "</hashdigest>\n";
  if (!row.sha1.empty()) f += "      <hashdigest type='sha1'>" + hex_of(row.sha1) + "</hashdigest>\n";
  if (!row.sha256.empty()) f += "      <hashdigest type='sha256'>" + hex_of(row.sha256) + "</hashdigest>\n";
  if (!row.note.empty()) f += "      <olvd:note>" + xml(row.note) + "</olvd:note>\n";
  f += "    </fileobject>\n";
  return put(f);
}

bool DfxmlWriter::end() {
  if (in_volume_) put("  </volume>\n");
  in_volume_ = false;
  put("</dfxml>\n");
  // stdio may hold the last bytes in its buffer, so a full disk can show up only at this flush.
  if (ok_ && std::fflush(out_) != 0) ok_ = false;
  return ok_;
}

}  // namespace olvd::cli
