// FileStatus: the two-character outcome of the last operation on an indexed
// file.  Every operation of the file service returns one; nothing is thrown.
//
//   "00" success              "10" end (no record beyond the position)
//   "22" duplicate key 1      "23" no such record
//   "30" I/O or database failure (disk full, damaged file, lock)
//   "35" file missing         "37" permission refused
//   "39" not one of ours, or another layout
//   "41" already open         "42" not open
//   "46" read with no position
//   "47" "48" "49" read, write, rewrite/delete on a connection not opened for it
//
// Callers act on ok() and exception() (end or invalid key); anything else is
// a failure that a caller reports with its code.
#pragma once

#include <string_view>

namespace olvd {

class [[nodiscard]] FileStatus {
 public:
  constexpr FileStatus() : code_{'0', '0'} {}
  constexpr explicit FileStatus(std::string_view code)
      : code_{code.size() > 0 ? code[0] : '9', code.size() > 1 ? code[1] : '9'} {}

  static constexpr FileStatus success() { return FileStatus("00"); }

  constexpr std::string_view code() const { return {code_, 2}; }
  constexpr bool ok() const { return code_[0] == '0' && code_[1] == '0'; }
  // End of file ("10", "46") or invalid key ("22", "23"): the conditions a
  // program acts on.  "46" is the end condition of a read with no position.
  constexpr bool exception() const {
    return code() == "10" || code() == "46" || code() == "22" || code() == "23";
  }
  constexpr bool end() const { return code() == "10" || code() == "46"; }
  // Neither success nor the exception condition.
  constexpr bool failed() const { return !ok() && !exception(); }

  constexpr bool operator==(const FileStatus& o) const { return code() == o.code(); }
  constexpr bool operator==(std::string_view c) const { return code() == c; }

 private:
  char code_[2];
};

}  // namespace olvd
