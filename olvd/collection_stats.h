// CollectionStats: the collection at a glance, as `olvd stats` prints it and
// the web page opens with it: how many diskettes there are of each year, of
// each size code and in each box.  Counted record by record, so a reader
// can stream the library through it.
//
// Years are four-digit years as the query language reads them (a record's
// two digits as POSIX %y reads them); a diskette with no date (00/00/00, or
// no year in its digits) is counted apart, never as a year.  The years run
// from the first to the last with a diskette, the years between with none
// included, so a chart of them has no gaps.  Size codes 1 to 4 are always
// listed; any other code (blank among them) only when a diskette has it.
// Boxes come in ascending character order, as the page and the box report
// group them; the blank box is "" and comes first.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/lib_record.h"

namespace olvd::cli {

// What a size code stands for ("1.44 MB" for "4"); empty for another code.
std::string_view size_meaning(std::string_view code);
// The legend of the codes: "1 = 1.2 MB, 2 = 360 KB, 3 = 720 KB, 4 = 1.44 MB".
std::string size_legend();

class CollectionStats {
 public:
  void add(const LibRecord& record);

  struct Count {
    std::string key;  // the year's four digits, the size code, the box (code page 437, trailing blanks dropped)
    std::size_t diskettes = 0;
  };
  std::size_t diskettes() const { return diskettes_; }
  std::size_t undated() const { return undated_; }
  std::vector<Count> years() const;
  std::vector<Count> sizes() const;
  std::vector<Count> boxes() const;

 private:
  std::size_t diskettes_ = 0, undated_ = 0;
  std::map<int, std::size_t> years_;
  std::map<std::string, std::size_t> sizes_, boxes_;
};

// A bar of block characters (code page 437 full and half blocks) for
// `count` of `most`, at most `width` columns; empty for 0.  A count above
// nothing shows at least half a block.
std::string block_bar(std::size_t count, std::size_t most, std::size_t width);

}  // namespace olvd::cli
