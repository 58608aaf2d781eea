// The rows of a file to import: CSV (comma, semicolon or tab, found from the
// header line), TSV (tab-separated, no quoting, as export writes it), JSON
// (one array of objects) or the first sheet of an .xlsx or .ods file (told
// by its content: a zip archive), as values by column name.
//
// The columns are those of an export (the record's and the image columns),
// matched by name in any order, case and surrounding blanks ignored, or
// the user's own names given a column with a map (`Disk #=number`; `usage`
// takes the whole usage text, `-` leaves a column out).  A file with
// columns of other names is refused whole, naming every one, the known
// columns and, when each has a plain guess, the map that takes the file;
// so is one with a column named twice or no number column.  Each row
// carries the line it starts on (for a sheet, its row), so that a bad one
// can be named.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "olvd/input_text.h"
#include "platform/file_service/file_index.h"
#include "platform/handoff.h"
#include "platform/thread.h"

namespace olvd::cli {

// What no row of a diskette could need: its 23 fields at their widths,
// each character written as a JSON escape of six bytes, with room to
// spare; and the widest field (the image's path) so written.
constexpr std::size_t kMaxRowBytes = 16384;
constexpr std::size_t kMaxFieldBytes = 4096;
// What no catalogue's file could need, for input kept in a temporary file.
constexpr std::uint64_t kMaxCopiedBytes = std::uint64_t{1} << 30;
// A JSON object's "files" array is read element by element outside the
// object's bound: at most as many as a scan lists of one diskette, each
// element no longer than a file's path and values so written could be.
constexpr std::size_t kMaxFileObjectBytes = 8192;

// The columns an import knows: record_columns() then image_columns().
const std::vector<std::string>& import_columns();

struct Row {
  long line = 0;
  // By column of import_columns(); empty for a column the row does not
  // have (a missing column, a key an object leaves out).
  std::vector<std::optional<std::string>> values;
  // A row that cannot be read as one (a field too many, an object that is
  // not JSON): why; values are then empty.
  std::string error;
  // A JSON object's "files", when it has them: the diskette's file list.
  std::optional<std::vector<FileRow>> files;
  // A JSON object's "sectors", when it has them: what its image marked of
  // its sectors.
  std::optional<SectorsRow> sectors;
};

// Whether a row's values keep to the bounds above; false with `why` (a
// field or the row longer than any could be).  The readers of this file
// keep to them as they read; a source that gets its rows whole (a
// spreadsheet's cells) checks each row here.
bool row_within_bounds(const Row& row, std::string& why);

class RowSource {
 public:
  enum class Form { csv, tsv, json, xlsx, ods };

  RowSource();
  ~RowSource();
  RowSource(const RowSource&) = delete;
  RowSource& operator=(const RowSource&) = delete;

  // Opens the file, reads it through once (above) and reads its header
  // (for JSON, every object's names).  A CSV or TSV file is read in
  // `encoding`, a JSON file in `json_encoding` (JSON is UTF-8 whatever
  // the output encoding was when it was written).  False with error()
  // saying what is wrong with the file.
  bool open(const std::string& path, InputEncoding encoding = InputEncoding::automatic,
            InputEncoding json_encoding = InputEncoding::automatic);
  Form form() const { return form_; }
  // The encoding the file is read in: the one asked for, or the one its
  // content shows.
  InputEncoding encoding() const { return encoding_; }
  // Whether any of the image columns is in the file.
  bool has_image_columns() const { return has_images_; }
  // Whether any JSON object has "files" (or "sectors").
  bool has_files() const { return any_files_; }
  // Whether column `c` of import_columns() is in the header (CSV, TSV) or
  // in some object (JSON).
  bool has_column(std::size_t c) const { return present_[c]; }
  // "line", or "row" for a sheet: what a row's number counts.
  const char* place() const { return sheet_ ? "row" : "line"; }
  // Whether a column mapped to `usage` gives the whole usage text: it is
  // then the usage_1 value, and usage_2 to usage_6 are empty.
  bool usage_whole() const { return usage_whole_; }

  // The user's column names, before open(): "Name=column,..."; false
  // with `why` for a column that is not one.
  bool set_map(const std::string& map, std::string& why);

  // The next row; false at the end or when the file could not be read on
  // (error() then says so).  Give the same `row` each time: its room is
  // used again.
  bool next(Row& row);
  const std::string& error() const { return error_; }

  struct CsvState;

 private:
  bool read_through();
  bool read_lines_through();
  bool start_again();
  bool fill();
  int peek();
  void take(std::size_t n);
  void skip_blanks();
  void skip_bom();
  bool read_line(std::string& line);
  std::string here() const;
  bool set_header(const std::vector<std::string>& names, long line);
  bool column_of(const std::string& name, long line, std::size_t& column);
  bool open_delimited();
  bool mapped_column(const std::string& name, std::size_t& column) const;
  std::string unknown_columns(const std::vector<std::string>& unknown, long line) const;
  bool open_sheet(const std::string& path);
  bool next_sheet_row(Row& row);
  bool next_delimited(Row& row);
  bool feed_csv(const std::string& line);
  bool open_json();
  bool next_object(std::string& text, long& line);
  bool after_array();
  bool next_json(Row& row);
  bool read_files(Row& row);
  void fill_row(Row& row, long line, const std::vector<std::string>& fields);

  Form form_ = Form::csv;
  InputEncoding asked_ = InputEncoding::automatic, asked_json_ = InputEncoding::automatic;
  InputEncoding encoding_ = InputEncoding::utf8;
  int fd_ = -1;
  bool own_fd_ = false;
  int copy_ = -1;           // the temporary copy of input that cannot be read twice
  bool reading_through_ = false;  // the first reading: checked, scanned, copied
  Utf8Scan scan_;
  std::uint64_t copied_ = 0;
  std::string path_;
  std::string error_;
  std::vector<char> buffer_;
  std::size_t buffer_at_ = 0, buffer_end_ = 0;
  bool at_eof_ = false;
  long line_ = 0;             // line ends read so far
  std::uint64_t offset_ = 0;  // bytes read so far
  std::vector<bool> present_;
  bool has_images_ = false;
  std::vector<std::size_t> header_;  // column of each field of a delimited row (or a sheet's)
  std::vector<std::pair<std::string, std::string>> map_;  // name (lowered) -> column, "usage" or "-"
  bool usage_whole_ = false;
  std::unique_ptr<class SheetReader> sheet_;
  std::vector<std::string> cells_;  // a sheet's row, its room kept
  std::unique_ptr<CsvState> csv_;
  std::vector<std::string> fields_;  // a TSV row's, kept for their room
  enum class JsonAt { start, first, after_object, end } json_at_ = JsonAt::start;
  std::string object_;  // the JSON object at hand
  std::vector<std::string> file_objects_;  // the elements of its "files", each as written
  bool has_files_ = false;                 // whether it has "files"
  bool any_files_ = false;
  bool collecting_names_ = false;
};

// The rows of an opened RowSource, read and parsed on a thread of their
// own a few batches ahead of the one that takes them, so that the text is
// read while the records are written.  Without the thread (it could not
// be started), the rows are read as they are taken.
class RowsAhead {
 public:
  explicit RowsAhead(RowSource& source);  // starts reading
  ~RowsAhead();                           // stops the reading and waits for it
  RowsAhead(const RowsAhead&) = delete;
  RowsAhead& operator=(const RowsAhead&) = delete;

  // As RowSource::next(); after it returned false the source's error()
  // says whether the file could not be read on.
  bool next(Row& row);

 private:
  struct Batch;
  void read();

  RowSource& source_;
  // Batches go round: read into, handed over full, given back to be read
  // into again.
  Handoff<std::unique_ptr<Batch>> full_, empty_;
  std::unique_ptr<Batch> taking_;  // the batch rows are taken from
  std::size_t at_ = 0;             // the next row in it
  Thread thread_;
};

}  // namespace olvd::cli
