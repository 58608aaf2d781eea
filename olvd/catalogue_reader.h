// CatalogueReader: the diskettes of a catalogue in number order, each with
// its image record when DISK-IMG has one, read through the file service as
// a stream (nothing is held but the record at hand).
#pragma once

#include <string>

#include "catalogue/file_names.h"
#include "catalogue/img_record.h"
#include "catalogue/lib_record.h"
#include "platform/file_service/file_index.h"
#include "platform/file_service/indexed_file.h"

namespace olvd::cli {

class CatalogueReader {
 public:
  // Opens DISK-LIB (and DISK-IMG when it is there) for input in the current
  // directory.  False with error().
  bool open();
  // Whether DISK-IMG holds any record (the export then has image columns).
  bool has_images() const { return has_images_; }

  enum class Read { record, end, failed };
  // The next diskette; `image` is set when it has an image record.
  Read next(LibRecord& record, const ImgRecord*& image);
  const std::string& error() const { return error_; }
  // Closes both files once all is read.
  void close();

  // The file index, attached to the library's connection when DISK-FIL is
  // there; null when the catalogue has no file lists.
  FileIndex* files() { return files_.attached() ? &files_ : nullptr; }

 private:
  Read advance_image();

  IndexedFile lib_{kDiskLib};
  IndexedFile img_{kDiskImg};
  FileIndex files_{folded_path};
  bool has_images_ = false;
  bool image_ahead_ = false;  // image_ holds the next image record not yet matched
  ImgRecord image_;
  std::string error_;
};

}  // namespace olvd::cli
