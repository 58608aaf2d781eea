/*
 * Walks the library and the image records side by side in number order, keeping one image record
 * read ahead. Call open() first: it opens the files and reads that first image record. Each next()
 * takes one library record and moves the images up to it.
 */
#include "olvd/catalogue_reader.h"

#include "catalogue/diskette_changes.h"

namespace olvd::cli {

bool CatalogueReader::open() {
  FileStatus s = lib_.open(OpenMode::input);
  if (s == "35") {
    error_ = "no catalogue here: DISK-LIB.DAT is missing";
    return false;
  }
  if (!s.ok()) {
    error_ = "DISK-LIB.DAT cannot be opened: " + status_words(s, lib_.last_error());
    return false;
  }
  s = files_.attach(lib_);
  if (!s.ok() && s != "35") {
    error_ = "DISK-FIL.DAT cannot be opened: " + status_words(s, files_.last_error());
    return false;
  }
  s = img_.open(OpenMode::input);
  // Without an image file image_ahead_ stays false, so next() never reads img_.
  if (s == "35") return true;
  if (!s.ok()) {
    error_ = "DISK-IMG.DAT cannot be opened: " + status_words(s, img_.last_error());
    return false;
  }
  if (advance_image() == Read::failed) return false;
  has_images_ = image_ahead_;
  return true;
}

void CatalogueReader::close() {
  (void)lib_.close();
  if (img_.is_open()) (void)img_.close();
}

CatalogueReader::Read CatalogueReader::advance_image() {
  FileStatus s = img_.read_next(image_);
  image_ahead_ = s.ok();
  if (s.ok() || s.end()) return s.ok() ? Read::record : Read::end;
  error_ = "DISK-IMG.DAT cannot be read: " + status_words(s, img_.last_error());
  return Read::failed;
}

CatalogueReader::Read CatalogueReader::next(LibRecord& record, const ImgRecord*& image) {
  image = nullptr;
  FileStatus s = lib_.read_next(record);
  if (s.end()) return Read::end;
  if (!s.ok()) {
    error_ = "DISK-LIB.DAT cannot be read: " + status_words(s, lib_.last_error());
    return Read::failed;
  }
  // Image records of numbers not in the library are passed over.
  while (image_ahead_ && image_.get(img_number) < record.get(lib_number))
    if (advance_image() == Read::failed) return Read::failed;
  // A matched record stays ahead until the next call: after 5 matches, library number 6 makes it
  // the smaller and it is passed over. The pointer therefore holds good only until then.
  if (image_ahead_ && image_.get(img_number) == record.get(lib_number)) image = &image_;
  return Read::record;
}

}  // namespace olvd::cli
