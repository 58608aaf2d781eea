// The .xlsx writer: the one file that includes libxlsxwriter.
#include <xlsxwriter.h>

#include <cstdlib>

#include "olvd/sheet_writer.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

// Builds a workbook of one sheet whose cells are all strings. begin() opens it, makes the two
// formats and writes the header as row 0; row() adds the rows below through the same row_of(), and
// finish() sets the filter and closes the book. They share rows_, the index of the next row to
// write.
class XlsxWriter : public SheetWriter {
 public:
  ~XlsxWriter() override {
    // A sheet not finished is closed all the same (the library has no
    // other way to free it); its file is the caller's to remove.
    if (book_) workbook_close(book_);
  }

  bool begin(const std::string& path, const std::vector<std::string>& columns,
             const std::vector<int>& widths) override {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    const char* tmp = std::getenv("TMPDIR");
    tmpdir_ = tmp && *tmp ? tmp : "/tmp";
    options.tmpdir = tmpdir_.data();
    options.use_zip64 = LXW_TRUE;
    book_ = workbook_new_opt(path.c_str(), &options);
    if (!book_) return failed("cannot start the workbook " + printable(path));
    sheet_ = workbook_add_worksheet(book_, "Catalogue");
    header_ = workbook_add_format(book_);
    text_ = workbook_add_format(book_);
    if (!sheet_ || !header_ || !text_) return failed("cannot start the sheet");
    format_set_bold(header_);
    format_set_num_format(header_, "@");
    format_set_num_format(text_, "@");
    columns_ = static_cast<lxw_col_t>(columns.size());
    // text_ as the column's format also covers the cells row_of() leaves out as empty. A column
    // without a width gets 12.
    for (lxw_col_t c = 0; c < columns_; ++c)
      worksheet_set_column(sheet_, c, c, c < widths.size() ? widths[c] : 12, text_);
    worksheet_freeze_panes(sheet_, 1, 0);
    return row_of(columns, header_);
  }

  bool row(const std::vector<std::string>& values) override { return row_of(values, text_); }

  bool finish() override {
    // rows_ counts the header too: after two rows of values it is 3, and the filter spans rows 0
    // to 2. With no columns, columns_ - 1 would wrap round.
    if (columns_ > 0) worksheet_autofilter(sheet_, 0, 0, rows_ > 0 ? rows_ - 1 : 0, columns_ - 1);
    const lxw_error e = workbook_close(book_);
    // The library frees the book even when closing fails, so the pointer is cleared before the
    // error is looked at; the destructor would otherwise close it again.
    book_ = nullptr;
    if (e != LXW_NO_ERROR) return failed(lxw_strerror(e));
    return true;
  }

 private:
  bool row_of(const std::vector<std::string>& values, lxw_format* format) {
    // Values beyond the header's columns are dropped.
    for (lxw_col_t c = 0; c < values.size() && c < columns_; ++c) {
      if (values[c].empty()) continue;  // an empty cell: nothing to show
      const lxw_error e = worksheet_write_string(sheet_, rows_, c, values[c].c_str(), format);
      if (e != LXW_NO_ERROR) return failed(lxw_strerror(e));
    }
    // A row of empty values still takes its place.
    ++rows_;
    return true;
  }

  bool failed(const std::string& why) {
    error_ = why;
    return false;
  }

  std::string tmpdir_;
  lxw_workbook* book_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;
  lxw_format* header_ = nullptr;
  lxw_format* text_ = nullptr;
  lxw_col_t columns_ = 0;
  lxw_row_t rows_ = 0;
};

}  // namespace

SheetWriter* new_xlsx_writer() { return new XlsxWriter(); }

}  // namespace olvd::cli
