// Fuzz target: a spreadsheet file of any content, as olvd import meets one.
//
// The input bytes are the file.  It is opened and read row by row as
// import reads a sheet.  Whatever the bytes, nothing crashes, hangs or
// trips a sanitizer, and what the reader promises holds:
//   - a refused file says why;
//   - no more rows than kMaxRows, no row wider than kMaxColumns, no cell
//     longer than kMaxCellBytes, and a row ends with a value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/scratch_dir.h"
#include "olvd/sheet_reader.h"
#include "olvd/sheet_writer.h"

namespace {

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "sheet_file_fuzz: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using olvd::cli::SheetReader;
  const olvd::fuzz::ScratchDir& dir = olvd::fuzz::ScratchDir::get();
  dir.write("sheet.xlsx", data, size);
  {
    std::unique_ptr<SheetReader> reader(olvd::cli::new_sheet_reader());
    if (!reader->open(dir.file("sheet.xlsx"))) {
      if (reader->error().empty()) finding("a file was refused without saying why");
    } else {
      long row = 0, rows = 0;
      std::vector<std::string> cells;
      while (reader->next(row, cells)) {
        if (++rows > SheetReader::kMaxRows) finding("more rows than the bound");
        if (cells.empty() || cells.back().empty()) finding("a row that does not end with a value");
        if (cells.size() > SheetReader::kMaxColumns) finding("a row wider than the bound");
        for (const std::string& c : cells)
          if (c.size() > SheetReader::kMaxCellBytes) finding("a cell longer than the bound");
      }
    }
  }
  dir.empty();
  return 0;
}
