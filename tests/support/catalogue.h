// The test catalogue builder: diskettes described by their fields, made
// into library records and written as the catalogue files, the same for
// every test folder.
//
//   write_catalogue(".", {{1, "MS-DOS 3.31 system disk", "SYSTEM"},
//                         {.number = 2, .usage = "Lotus 1-2-3", .box = "B7",
//                          .more_usage = {"spreadsheet", "disk 1 of 2"}}});
//
// The index is written as OLVDXREF writes it, from entries_of(), so a test
// of the index itself keeps its own table of expected entries.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/lib_record.h"
#include "catalogue/xrf_record.h"

namespace olvd::test {

struct Diskette {
  unsigned number = 0;
  std::string usage = {};  // usage line 1
  std::string secondary = {};
  std::string alternate = {};
  std::string date = "010191";  // MMDDYY; the date key follows it
  std::string location = {}, box = {}, size = {}, volume = {};
  std::string last_update = {};  // MMDDYY, blank when never updated
  // The stored primary word; unless given, the first word of usage line 1.
  std::optional<std::string> primary = {};
  std::array<std::string, 5> more_usage = {};  // usage lines 2 to 6
};

// Usage line n (1 to 6) of the diskette.
inline const std::string& usage_line(const Diskette& d, int n) {
  return n == 1 ? d.usage : d.more_usage[static_cast<std::size_t>(n - 2)];
}

LibRecord record_of(const Diskette& d);

// A library record as a new one is (set_up_blank) with only its number,
// usage line 1 and, when given, its date key (YYMMDD) set: for the tests
// of the file layer, which care for the keys and little else.
LibRecord bare_record(unsigned number, std::string_view usage = {}, std::string_view date_key = {});
// A new record with its number, usage line 1 and key words (the primary
// word the first of usage line 1): for the tests of what the key words do.
LibRecord keyed_record(unsigned number, std::string_view usage, std::string_view secondary = {},
                       std::string_view alternate = {});

// A key-word entry: `word` of diskette `number`, of key type `type`.
XrfRecord entry_of(std::string_view word, unsigned number, char type = '1');

// DISK-LIB.DAT of `diskettes` in `dir`, replacing what is there.  A file
// that cannot be written fails the test.
void write_library(const std::vector<Diskette>& diskettes, const std::string& dir = ".");
// DISK-LIB.DAT and DISK-XRF.DAT in `dir`, the index with the entries
// OLVDXREF would write for the diskettes.
void write_catalogue(const std::string& dir, const std::vector<Diskette>& diskettes);

// An empty DISK-FIL.DAT at `path` as the first version of the file index
// made it (without the name list), for the tests that it is still read
// and written.  A file that cannot be made fails the test.
void write_first_file_index(const std::string& path);

}  // namespace olvd::test
