// The export as a spreadsheet (.xlsx or .ods): one sheet named "Catalogue",
// the export's columns, the header row bold, frozen and with a filter, the
// columns as wide as their fields, and every value a text cell of the text
// number format, so that a spreadsheet shows `001`, `1E5`, `=BOOT DISK=` or
// `3/4` as they are and never makes a number, a date or a formula of them
// (nor of a value typed into the sheet later).
//
// Rows are written as they come, in constant memory: .xlsx through
// libxlsxwriter in its constant-memory mode, .ods as a zip of XML files
// whose table is written to a scratch file first (the zip library reads
// each member whole at the end).  Both live in the sheets module
// (olvd-sheets.so), loaded only by a command that reads or writes a sheet:
// the zip, XML and xlsx libraries would otherwise slow the start of every
// command.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace olvd::cli {

enum class SheetKind { xlsx, ods };

class SheetWriter {
 public:
  // Through the sheets module; null with `why` when it cannot be loaded.
  static std::unique_ptr<SheetWriter> make(SheetKind kind, std::string& why);
  virtual ~SheetWriter() = default;

  // Starts the sheet file at `path` with its header row; `widths` in
  // characters, one per column.
  virtual bool begin(const std::string& path, const std::vector<std::string>& columns,
                     const std::vector<int>& widths) = 0;
  // One row of UTF-8 values.
  virtual bool row(const std::vector<std::string>& values) = 0;
  // Writes the file whole.
  virtual bool finish() = 0;
  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

// A file of its own for scratch work, in $TMPDIR (else /tmp), removed when
// it is closed; null with `error` when none can be made.  With `path`, the
// file keeps its name until the caller removes it.
std::FILE* scratch_file(std::string& error, std::string* path = nullptr);
// The whole of `from` (a scratch file), from its start, to `to`, flushed.
bool copy_scratch(std::FILE* from, std::FILE* to);
// Whether what is written to `fd` may wait for its reader for any time: a
// pipe, a socket, a terminal (a pager left open, Ctrl-S).
bool output_may_wait(int fd);

// Inside the sheets module: the writers and the reader it makes.
class SheetReader;
SheetWriter* new_sheet_writer(SheetKind kind);
SheetWriter* new_xlsx_writer();
SheetReader* new_sheet_reader();

}  // namespace olvd::cli
