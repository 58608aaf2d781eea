/*
 * Joins the known-as records to the image records by diskette number and keeps, in a map under
 * that number, one folded text for each identified diskette whose two SHA-256 fields agree. A
 * search then looks a diskette up by the number digits in its raw library record.
 */
#include "catalogue/known_texts.h"

#include <sys/stat.h>

#include "catalogue/img_record.h"
#include "catalogue/knw_record.h"
#include "catalogue/lib_record.h"
#include "catalogue/query.h"
#include "platform/file_service/indexed_file.h"
#include "platform/record.h"

namespace olvd {

bool read_known_texts(KnownTexts& out, std::string& why) {
  struct stat sb {};
  // Tested before either open, so a missing file leaves the map as it came and is no failure.
  if (::stat(kDiskKnw.name.data(), &sb) != 0 || ::stat(kDiskImg.name.data(), &sb) != 0) return true;
  IndexedFile knw(kDiskKnw), img(kDiskImg);
  FileStatus s = knw.open(OpenMode::input);
  if (s.ok()) s = img.open(OpenMode::input);
  if (!s.ok()) {
    why = (knw.is_open() ? img.last_error() : knw.last_error());
    return false;
  }
  KnwRecord k;
  ImgRecord i;
  while ((s = knw.read_next(k)).ok()) {
    if (trimmed(k.get(knw_list)).empty()) continue;
    i.put_text(img_number, k.get(knw_number));
    // No image record: the diskette's image is no longer on file.  Any
    // other failure is not a "no": known: words would miss without a word.
    if (const FileStatus r = img.read(i); r == "23") {
      continue;
    } else if (!r.ok()) {
      why = std::string(kDiskImg.name) + " could not be read (status " + std::string(r.code()) + ": " +
            img.last_error() + ")";
      (void)knw.close();
      (void)img.close();
      return false;
    }
    if (i.get(img_sha256) != k.get(knw_sha256)) continue;
    // The blanks between the parts stop a wildcard from running from one into the next, as * and ?
    // take no blank.
    out[k.number(knw_number)] = folded_text(trimmed(k.get(knw_entry)) + " " + trimmed(k.get(knw_description)) + " " +
                                            trimmed(k.get(knw_publisher)));
  }
  (void)knw.close();
  (void)img.close();
  // The loop also ends at the end of the file; failed() tells a read error from that.
  if (s.failed()) {
    why = std::string(kDiskKnw.name) + " could not be read to its end";
    return false;
  }
  return true;
}

// The view points into the map's own string, so it must not outlive that entry.
std::string_view known_text_of(const KnownTexts* known, const char* lib_record) {
  if (!known || known->empty()) return {};
  const auto it = known->find(parse_digits(std::string_view(lib_record + lib_number.offset, lib_number.length)));
  return it == known->end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace olvd
