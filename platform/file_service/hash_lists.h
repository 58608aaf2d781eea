// HashLists: the list file DISK-LST.DAT, the published hash lists a
// catalogue has loaded (software lists and DAT files), against which its
// images and files are identified.  It lives beside the catalogue's other
// files, since what a diskette was identified as names its entries, and is
// backed up, locked and moved with them.  Like the file index it is not of
// the fixed-record layout: an SQLite database of its own schema,
//
//   lists(id INTEGER PRIMARY KEY, name UNIQUE, format, title, source,
//         loaded, entries, digests, skipped)
//   roms(list, set_name, description, publisher, year, part, position,
//        count, name, size, crc32, md5, sha1), indexed on each digest
//
// marked as ours by application_id and user_version 1 (a file that is not
// is refused with "39").  The digests are raw bytes (4, 16, 20); a rom
// without any digest is never stored.  Every text is UTF-8, as the lists
// give it.
//
// A list is loaded in one transaction: a run that fails or is killed
// leaves the file as it was.  Not for several threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_service/file_status.h"

namespace olvd {

constexpr const char* kListFileName = "DISK-LST.DAT";

// One diskette (rom) of a list, with the set (software, game) it is part
// of.  `position` of `count`: the diskette's place among the set's.
struct ListEntry {
  std::string set_name, description, publisher, year;
  std::string part;  // the part's name (MAME) or the rom's (DAT files)
  unsigned position = 1, count = 1;
  std::string name;
  std::optional<std::uint64_t> size;
  std::string crc32, md5, sha1;  // raw bytes; empty: not given
};

struct ListSummary {
  std::string name, format, title, source, loaded;
  std::uint64_t entries = 0, digests = 0, skipped = 0;
};

// An entry as matched: its list's name beside it.
struct ListMatch {
  std::string list;
  ListEntry entry;
};

class HashLists {
 public:
  HashLists();
  ~HashLists();
  HashLists(const HashLists&) = delete;
  HashLists& operator=(const HashLists&) = delete;

  // Opens the list file at `path`; for writing it is made when missing.
  // "35" when it is missing and only read, "39" when it is not ours.
  FileStatus open(const std::string& path, bool write);
  void close();
  bool is_open() const;

  // Several changes in one transaction (each change is otherwise one of
  // its own): all are kept at commit(), none after rollback().  The
  // indexes by digest are made again at commit (a load of many lists is
  // quicker so).
  FileStatus begin();
  FileStatus commit();
  void rollback();

  // A list replaced (or added) under `summary.name`, its format one of
  // the readers' names: `fill` is given a sink to call once per entry, and
  // returns false to give the load up (nothing of it is then written).
  using Sink = std::function<FileStatus(const ListEntry&)>;
  FileStatus put_list(ListSummary& summary, const std::function<bool(const Sink&)>& fill);
  // "23" when there is no such list.
  FileStatus remove_list(const std::string& name);
  FileStatus summaries(std::vector<ListSummary>& out);

  // Every entry of every list (or of one), in list, set and position
  // order; `each` returns false to stop.
  FileStatus each_entry(const std::function<bool(const ListMatch&)>& each, const std::string& list = {});

  const std::string& last_error() const { return error_; }

 private:
  struct Impl;
  // SQLite's status of what failed (the connection's last result, or `rc`),
  // with its words kept for last_error().
  FileStatus failed(const std::string& what, int rc = -1);
  // "39": closed, with the words of a file that is not ours.
  FileStatus not_a_list_file();
  std::unique_ptr<Impl> impl_;
  std::string error_;
};

}  // namespace olvd
