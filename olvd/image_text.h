// The image columns of an export: what the catalogue knows of a diskette's
// image (DISK-IMG), carried by export and import beside the record's own
// columns when the catalogue has image records.
//
// Columns, after the record's: image_path, image_sha256, image_bytes,
// file_system, volume_label.  A diskette without an image record has them
// blank.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalogue/img_record.h"

namespace olvd::cli {

const std::vector<std::string>& image_columns();

// The image record's values in column order, as code page 437 text.
std::vector<std::string> image_values(const ImgRecord& r);
// Blank values, for a diskette without an image record.
std::vector<std::string> no_image_values();

// Puts the value of image column `column` (0 to 4) into `r`.  False with
// `why` when it does not fit or is not of its kind (a digest is 64
// hexadecimal digits, the size decimal digits).
bool put_image_column(ImgRecord& r, std::size_t column, std::string_view cp437, std::string& why);

}  // namespace olvd::cli
