// The first sheet of a spreadsheet file, .xlsx (Office Open XML) or .ods
// (OpenDocument), row by row, for import.  The kind is found from the
// content: a zip archive with xl/workbook.xml is an .xlsx, one whose media
// type is an OpenDocument spreadsheet is an .ods.
//
// A cell gives the text a user sees for text (shared and inline strings,
// the paragraphs of an .ods cell joined by line ends), a number as the
// sheet stores it (`1` for a box 001 a spreadsheet made a number, `100000`
// for 1E5), the ISO text of an .ods date, TRUE or FALSE, and the error
// value itself (`#NAME?`, `Err:509`), so that import can see what a
// spreadsheet did to a value.
//
// Reading is bounded: the XML is read as a stream (a document type
// declaration, which no sheet has, is refused: so are entity expansions),
// a member expanding beyond what any catalogue needs, a cell of more than
// kMaxCellBytes, a value beyond column kMaxColumns or more than kMaxRows
// rows with values end the reading with error(), in constant memory but
// for the shared strings of an .xlsx (themselves bounded).
//
// The sheet is parsed on a thread of its own (thread.h), a few batches of
// rows ahead of next(), and inflated on another; where no thread can be
// made, it is read as next() asks.  A SheetReader is used from one thread
// at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace olvd::cli {

class SheetReader {
 public:
  static constexpr std::size_t kMaxCellBytes = 4096;
  static constexpr std::size_t kMaxColumns = 1024;
  static constexpr long kMaxRows = 100000;  // the header and 99,999 diskettes

  // Through the sheets module; null with `why` when it cannot be loaded.
  static std::unique_ptr<SheetReader> make(std::string& why);
  virtual ~SheetReader() = default;

  // False with error(): not a zip archive, a zip that is not a sheet, a
  // sheet whose parts cannot be read.
  virtual bool open(const std::string& path) = 0;
  // "xlsx" or "ods".
  virtual const char* kind() const = 0;
  // The next row with a value: its number in the sheet (1 for the first)
  // and its cells from column A up to the last with a value.  False at the
  // end, or on an error (error() is then not empty).
  virtual bool next(long& row, std::vector<std::string>& cells) = 0;
  virtual const std::string& error() const = 0;
};

// Whether the first bytes of a file are a zip archive's.
bool starts_like_zip(const std::string& path);

}  // namespace olvd::cli
