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

#include <string>
#include <string_view>

namespace olvd {

class [[nodiscard]] FileStatus {
 public:
  constexpr FileStatus() : code_{'0', '0'} {}
  constexpr explicit FileStatus(std::string_view code)
      : code_{code.size() > 0 ? code[0] : '9', code.size() > 1 ? code[1] : '9'} {}

  // The statuses by name, for code that gives or tests one.
  static constexpr FileStatus success() { return FileStatus("00"); }
  static constexpr FileStatus end_of_file() { return FileStatus("10"); }
  static constexpr FileStatus duplicate() { return FileStatus("22"); }
  static constexpr FileStatus not_found() { return FileStatus("23"); }
  static constexpr FileStatus failure() { return FileStatus("30"); }
  static constexpr FileStatus missing() { return FileStatus("35"); }
  static constexpr FileStatus permission_refused() { return FileStatus("37"); }
  static constexpr FileStatus not_ours() { return FileStatus("39"); }
  static constexpr FileStatus already_open() { return FileStatus("41"); }
  static constexpr FileStatus not_open() { return FileStatus("42"); }
  static constexpr FileStatus no_position() { return FileStatus("46"); }
  static constexpr FileStatus not_open_for_read() { return FileStatus("47"); }
  static constexpr FileStatus not_open_for_write() { return FileStatus("48"); }
  static constexpr FileStatus not_open_for_rewrite() { return FileStatus("49"); }

  constexpr std::string_view code() const { return {code_, 2}; }
  constexpr bool ok() const { return code_[0] == '0' && code_[1] == '0'; }
  // End of file ("10", "46") or invalid key ("22", "23"): the conditions a
  // program acts on.  "46" is the end condition of a read with no position.
  constexpr bool exception() const { return end() || *this == duplicate() || *this == not_found(); }
  constexpr bool end() const { return *this == end_of_file() || *this == no_position(); }
  // Neither success nor the exception condition.
  constexpr bool failed() const { return !ok() && !exception(); }

  constexpr bool operator==(const FileStatus& o) const { return code() == o.code(); }
  constexpr bool operator==(std::string_view c) const { return code() == c; }

 private:
  char code_[2];
};

// "status 30 (disk I/O error)": a status with the words of what went wrong
// (an IndexedFile's last_error()), for a message; no brackets without words.
inline std::string status_words(FileStatus s, std::string_view detail) {
  std::string words = "status " + std::string(s.code());
  if (!detail.empty()) words.append(" (").append(detail).append(")");
  return words;
}

}  // namespace olvd
