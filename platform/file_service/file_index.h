// FileIndex: the file index DISK-FIL.DAT, every file and directory of every
// scanned diskette.  Unlike the other files of a catalogue it is not of the
// fixed-record layout: an SQLite database of its own schema,
//
//   files(id INTEGER PRIMARY KEY, number, path, size, mtime, attributes,
//         crc32, md5, sha1, sha256, note), unique on (number, path)
//   names, a contentless FTS5 table (trigram, detail=none) over each path's
//         folded text, rowid = files.id
//   file_names(name, number, path), the key: each row's folded last name
//         (a directory's without its "/"), so that a whole name is one lookup
//   sectors(number INTEGER PRIMARY KEY, container, bad, deleted, missing,
//         sha256, faults): what the image's container says of its sectors;
//         optional, made by the first write of such a row (a file without
//         it is whole: its diskettes have none)
//
// marked as ours by application_id and user_version as the others are.
// A file of the first layout (without file_names, as the first version
// wrote it) is read and written as it is; its names are then found
// through the trigrams.
// The digests are raw bytes (4, 16, 20, 32), to keep a row small.
//
// It is attached to the connection of another file of the catalogue (the
// library), so that a diskette's rows are written in the same transaction
// as its record and its image record: one commit, and a crash leaves all or
// none.  A catalogue without the file is whole; it has no file lists.
//
// The trigram table only narrows the rows a name is looked for in: what it
// gives is a superset of the rows holding the text, and the caller's own
// matcher decides.  The folding of a path into the indexed text is the
// caller's (the platform knows no text rules): the same fold must be given
// to every FileIndex of a file, since a row's indexed text is folded again
// to remove it.
//
// Not for several threads: one connection, one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_service/file_status.h"
#include "platform/file_service/file_upkeep.h"
#include "platform/file_service/indexed_file.h"

struct sqlite3_stmt;

namespace olvd {

constexpr std::string_view kFileIndexName = "DISK-FIL.DAT";

// One file or directory of a diskette.
struct FileRow {
  std::string path{};  // UTF-8, "/" between names; a directory ends with "/"
  std::optional<std::uint64_t> size{};
  std::string mtime{};       // as the medium holds it, ISO 8601; empty: none
  std::string attributes{};  // the file system's own letters; empty: none
  std::string crc32{}, md5{}, sha1{}, sha256{};  // raw digests; empty: not made
  std::string note{};        // why something is missing or doubtful
  bool operator==(const FileRow&) const = default;
};

// What a diskette's image says of its sectors: the container that holds
// them, how many it marks as bad, as deleted data and as missing, the
// digest of the sectors themselves, and the list of those sectors as the
// caller writes it (the platform reads no text of it).
struct SectorsRow {
  std::string container{};  // empty: raw sectors (whose own bytes mark faults)
  unsigned long bad = 0, deleted = 0, missing = 0;
  std::string sha256{};  // raw (32 bytes); empty: none made
  std::string faults{};  // the caller's text; empty: none
  bool operator==(const SectorsRow&) const = default;
};

class FileIndex {
 public:
  using Fold = std::string (*)(std::string_view path);
  explicit FileIndex(Fold fold);
  ~FileIndex();
  FileIndex(const FileIndex&) = delete;
  FileIndex& operator=(const FileIndex&) = delete;

  // Makes a new, empty file index at `path`: built under another name and
  // put in place by rename, so that a killed run leaves none or a whole
  // one.  "00" also when one is there already (it is left as it is).
  static FileStatus create(const std::string& path, std::string& error);

  // Attaches the file at `path` to the connection of `file` (open for
  // update to write, or for input to read).  "35" when it is missing: the
  // catalogue has no file lists; "39" when it is not ours.
  FileStatus attach(IndexedFile& file, const std::string& path = std::string(kFileIndexName));
  bool attached() const;
  void detach();  // the statements only; the connection keeps the file

  // The rows of diskette `number` replaced by `rows` (none: removed).
  // Inside the owning file's transaction when one is open (begin()), else
  // a transaction of its own.
  FileStatus replace_rows(unsigned long number, const std::vector<FileRow>& rows);
  // The diskette's rows removed, and its sectors' row with them.
  FileStatus remove_rows(unsigned long number);

  // The sectors' row of diskette `number` replaced by `row` (null:
  // removed), in a transaction as replace_rows().  The table is made by
  // the first row written, inside the same transaction.
  FileStatus replace_sectors(unsigned long number, const SectorsRow* row);
  // The sectors' row of one diskette; empty when it has none.
  FileStatus sectors_of(unsigned long number, std::optional<SectorsRow>& row);
  // Every sectors' row, in number order; `each` returns false to stop.
  FileStatus each_sectors(const std::function<bool(unsigned long number, const SectorsRow& row)>& each);

  // The rows of one diskette in path order.
  FileStatus rows_of(unsigned long number, std::vector<FileRow>& rows);
  // Every row, in number and path order; `each` returns false to stop.
  FileStatus each_row(const std::function<bool(unsigned long number, const FileRow& row)>& each);
  // Every file that has a digest and is not empty, in no particular
  // order, with only what a match by digest needs; the views last until
  // `each` returns.  `each` returns false to stop.  With `want`, only the
  // rows it wants are given to `each`: it sees the size and the digests,
  // not yet the number and the path.
  struct Digested {
    unsigned long number;
    std::string_view path;
    std::uint64_t size;
    std::string_view crc32, md5, sha1;  // raw; empty: not made
  };
  // With `ids`, only the rows whose ids lie in [first, end): a part of
  // the file that another connection's reader leaves to this one.
  struct Ids {
    std::int64_t first, end;
  };
  FileStatus each_digested(const std::function<bool(const Digested&)>& each,
                           const std::function<bool(const Digested&)>& want = {},
                           std::optional<Ids> ids = std::nullopt);
  // The ids of the rows lie in [first, end) (empty when there is none).
  FileStatus id_span(Ids& span);
  // The paths whose folded text may hold every one of `pieces` (each at
  // least three characters of folded text; the trigram table narrows), in
  // no particular order.  With no pieces, every path.
  FileStatus candidates(const std::vector<std::string>& pieces,
                        const std::function<bool(unsigned long number, std::string_view path)>& each);
  // The paths whose folded last name (a directory's without its "/") is
  // `folded`, or begins with it when `prefix`, in no particular order: a
  // superset of the rows a file: word of that whole name matches.  "35"
  // when the file has no name list (has_name_list()).
  FileStatus named(const std::string& folded, bool prefix,
                   const std::function<bool(unsigned long number, std::string_view path)>& each);
  // The files found on more than one diskette, by SHA-256 (empty files
  // and files not digested aside), by digest, then number and path.
  FileStatus copies(const std::function<bool(unsigned long number, const FileRow& row)>& each);
  // Per diskette, how many of its files have a digest and are not empty.
  FileStatus digested_counts(std::map<unsigned long, unsigned long>& out);
  // The numbers of the diskettes that have rows (of files or of their
  // sectors), ascending.
  FileStatus numbers(std::vector<unsigned long>& out);
  // Whether the trigram table is there (a file without it is still read,
  // by a scan of the names).
  bool has_name_table() const;
  // Whether the file keeps the name list (one of the first layout does not).
  bool has_name_list() const;

  // SQLite's own check of the file and FTS5's integrity check of the
  // trigram table; findings as lines.  (Open for update: the check of the
  // trigram table is a statement that writes nothing but needs a writer.)
  FileStatus check(std::vector<std::string>& findings);

  // The file at `path` examined on a connection of its own, reading only:
  // ours (open_status "39" when not), SQLite's check of its pages, and its
  // rows counted as `records`.  For backups and their checks.  With
  // `numbers`, also FTS5's check of the trigram table (in a transaction
  // rolled back: it writes nothing, but takes the writer's lock a moment)
  // and the diskette numbers that have rows, ascending.
  static FileSoundness examine(const std::string& path, std::vector<unsigned long>* numbers = nullptr);

  const std::string& last_error() const { return error_; }

  // For its test: whether the layout's rows as written out in the code are
  // those the linked SQLite makes (both are taken; the first costs nothing).
  static bool written_schema_is_current();

 private:
  struct Statements;
  // What a file holds beside its rows.
  struct Layout {
    bool name_table = false;  // the trigram table
    bool name_list = false;   // file_names
    bool sectors = false;     // the sectors' table (when the file was opened)
  };
  FileStatus failed(int rc, const std::string& what);
  FileStatus check_schema();
  static FileStatus check_schema(sqlite3* db, const std::string& schema, Layout& layout, std::string& error);
  FileStatus prepare();
  FileStatus in_transaction(const std::function<FileStatus()>& change);
  FileStatus make_sectors_table();
  bool has_sectors_table();
  FileStatus sectors_statements();
  FileStatus read_sectors(::sqlite3_stmt* q, const std::function<bool(unsigned long, const SectorsRow&)>& each);
  FileStatus delete_rows(unsigned long number);
  FileStatus delete_names(unsigned long number, std::int64_t id, const std::string& path);
  FileStatus insert_row(unsigned long number, const FileRow& row);
  FileStatus read_rows(::sqlite3_stmt* q, const std::function<bool(unsigned long, const FileRow&)>& each);
  FileStatus each_path(::sqlite3_stmt* q, const std::function<bool(unsigned long, std::string_view)>& each);

  Fold fold_;
  IndexedFile* file_ = nullptr;
  std::string schema_;
  Layout layout_;
  std::unique_ptr<Statements> st_;
  std::string error_;
};

}  // namespace olvd
