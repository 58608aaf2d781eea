// The record a scan proposes for a diskette, from what was read of it
// (a Medium), and the image record kept beside it.  Pure: no file is read or
// written here, so the rules can be checked one by one.
//
//   - the number: --number, else the last run of one to five digits in the
//     file name ("00123.img", "disk-123.ima");
//   - the size code from the image's size (1,228,800 "1", 368,640 "2",
//     737,280 "3", 1,474,560 "4"); a mounted diskette by its file system's
//     size, which is a little below its diskette's; otherwise blank;
//   - the date: the newest modification of a file on it, as MMDDYY;
//   - the usage lines: the volume label, else the first program file
//     (.EXE, .COM, .BAT), else the first file; then every name in listing
//     order, directories ending in "\", two blanks apart, a name never split
//     across lines; when they do not all fit, the last line ends "+N more";
//   - the primary word from usage line 1, as the record form derives it;
//     the other fields from the options; the last update today.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/img_record.h"
#include "catalogue/lib_record.h"
#include "olvd/medium.h"

namespace olvd::cli {

// What the user gives for every diskette of a scan, as code page 437 text.
struct ScanFields {
  std::string location, box, volume, secondary_word, alternate_word;
};

// The number in a file name (its last run of one to five digits, not zero);
// none when there is no such run.
std::optional<unsigned long> number_from_name(std::string_view file_name);

// The size code of an image of `bytes`, or of a mounted diskette whose file
// system holds `bytes`; blank when it is no diskette's.
char size_code_of_image(std::uint64_t bytes);
char size_code_of_file_system(std::uint64_t bytes);

// The six usage lines (each at most 45 characters) of a medium's listing.
std::array<std::string, 6> usage_lines(const Medium& medium);

// The record for diskette `number`; `today` is MMDDYY.  `mounted`: the
// medium is a mounted directory, not an image.
LibRecord proposed_record(const Medium& medium, bool mounted, unsigned long number, const ScanFields& fields,
                          std::string_view today);

// The image record: `path` as it is to be kept (code page 437).
ImgRecord image_record(const Medium& medium, unsigned long number, std::string_view path, std::string_view today);

// A record whose scanned fields (size, date, usage lines, and so the primary
// word and the date key) are those of `scanned`, the rest `stored`'s, last
// updated `today`.
LibRecord with_scanned_fields(const LibRecord& stored, const LibRecord& scanned, std::string_view today);

}  // namespace olvd::cli
