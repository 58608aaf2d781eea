// The sheet reader of the sheets module: the one file that includes expat.
#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>

#include "olvd/sheet_reader.h"
#include "olvd/zip_archive.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kSheetBound = 1024 * kMiB;     // the sheet's XML
constexpr std::uint64_t kStringsBound = 512 * kMiB;    // an .xlsx's shared strings, as XML
constexpr std::size_t kStringsKept = 128 * kMiB;      // ... and their text
constexpr std::uint64_t kSmallBound = 16 * kMiB;       // workbook, relations, media type

// A count or a row number from the file, kept within what arithmetic on
// it can hold (a sheet has at most 1,048,576 rows).
long bounded_number(const char* text) {
  const long n = std::atol(text);
  return n < 0 ? 0 : n > (1L << 24) ? (1L << 24) : n;
}

constexpr const char* kOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr const char* kTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr const char* kText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr const char* kCalcExt = "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0";

// The local part of a name: of "uri|local" as expat gives a name in a
// namespace, or of "prefix:local" from a parser without namespaces.
std::string_view local_name(const char* name) {
  const char* colon = nullptr;
  const char* c = name;
  for (; *c; ++c) {
    if (*c == '|') return std::string_view(c + 1);
    if (*c == ':') colon = c;
  }
  return colon ? std::string_view(colon + 1, static_cast<std::size_t>(c - colon - 1))
               : std::string_view(name, static_cast<std::size_t>(c - name));
}
bool is_name(const char* name, const char* uri, const char* local) {
  const std::size_t n = std::strlen(uri);
  return std::strncmp(name, uri, n) == 0 && name[n] == '|' && std::strcmp(name + n + 1, local) == 0;
}
const char* attribute(const char** attrs, const char* uri, const char* local) {
  for (; *attrs; attrs += 2)
    if (uri ? is_name(attrs[0], uri, local) : local_name(attrs[0]) == local) return attrs[1];
  return nullptr;
}

std::string column_name(std::size_t column) {
  std::string s;
  for (std::size_t n = column + 1; n > 0; n = (n - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
  return s;
}

// One XML member of the archive, parsed as a stream: each step feeds the
// next chunk to expat, whose handlers call the subclass.
class XmlPart {
 public:
  virtual ~XmlPart() {
    if (parser_) XML_ParserFree(parser_);
  }

  // With `namespaces`, names come as "uri|local"; without, as written
  // (an .xlsx is read by local names, which is quicker).
  // With `ahead`, the part is inflated on a thread of its own.
  bool start(ZipReader& zip, const std::string& name, std::uint64_t bound, bool namespaces = false,
             bool ahead = false) {
    name_ = name;
    member_ = zip.open_member(name, bound, ahead);
    if (!member_) return fail(zip.error());
    parser_ = namespaces ? XML_ParserCreateNS("UTF-8", '|') : XML_ParserCreate("UTF-8");
    if (!parser_) return fail("out of memory");
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, on_start, on_end);
    XML_SetCharacterDataHandler(parser_, on_text);
    XML_SetStartDoctypeDeclHandler(parser_, on_doctype);
    XML_SetEntityDeclHandler(parser_, on_entity);
    return true;
  }

  // Feeds one chunk; false at the end of the part or on an error.
  bool step() {
    if (done_ || !error_.empty()) return false;
    // Read straight into the parser's buffer.
    constexpr int kChunk = 1 << 17;
    void* buffer = XML_GetBuffer(parser_, kChunk);
    if (!buffer) return fail("out of memory");
    const long n = member_->read(static_cast<char*>(buffer), kChunk);
    if (n < 0) return fail(member_->error());
    const XML_Status s = XML_ParseBuffer(parser_, static_cast<int>(n), n == 0);
    if (s == XML_STATUS_ERROR) {
      if (done_) return false;  // finish(): the rest is not needed
      if (error_.empty())
        fail(name_ + " is not sound XML at line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ": " +
             XML_ErrorString(XML_GetErrorCode(parser_)));
      return false;
    }
    if (n == 0) done_ = true;
    return error_.empty() && !done_;
  }
  bool run() {
    while (step()) {
    }
    return error_.empty();
  }

  const std::string& error() const { return error_; }

 protected:
  virtual void element(const char* name, const char** attrs) = 0;
  virtual void element_end(const char* name) = 0;
  virtual void text(const char* s, std::size_t n) = 0;

  bool fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    if (parser_) XML_StopParser(parser_, XML_FALSE);
    return false;
  }
  // The part need not be read further.
  void finish() {
    done_ = true;
    XML_StopParser(parser_, XML_FALSE);
  }
  std::string name_;

 private:
  static void on_start(void* self, const char* name, const char** attrs) {
    static_cast<XmlPart*>(self)->element(name, attrs);
  }
  static void on_end(void* self, const char* name) { static_cast<XmlPart*>(self)->element_end(name); }
  static void on_text(void* self, const char* s, int n) {
    static_cast<XmlPart*>(self)->text(s, static_cast<std::size_t>(n));
  }
  static void on_doctype(void* self, const char*, const char*, const char*, int) {
    auto* p = static_cast<XmlPart*>(self);
    p->fail(p->name_ + " has a document type declaration, which no sheet has");
  }
  static void on_entity(void* self, const char*, int, const char*, int, const char*, const char*, const char*,
                        const char*) {
    auto* p = static_cast<XmlPart*>(self);
    p->fail(p->name_ + " declares an entity, which no sheet does");
  }

  std::unique_ptr<ZipReader::Member> member_;
  XML_Parser parser_ = nullptr;
  std::string error_;
  bool done_ = false;
};

// A whole small part through a handler of its elements.
class ElementScan : public XmlPart {
 public:
  explicit ElementScan(std::function<void(std::string_view, const char**)> on) : on_(std::move(on)) {}

 private:
  void element(const char* name, const char** attrs) override { on_(local_name(name), attrs); }
  void element_end(const char*) override {}
  void text(const char*, std::size_t) override {}
  std::function<void(std::string_view, const char**)> on_;
};

// A row ready to be taken, `repeat` times from `number` on.
struct ReadyRow {
  long number = 0;
  long repeat = 1;
  std::vector<std::string> cells;
};

// What both kinds share: the cells of the row being read, the rows ready.
class RowParts : public XmlPart {
 public:
  std::deque<ReadyRow> ready;
  std::vector<std::vector<std::string>> spare;  // rows' cells given back
  long rows_with_values = 0;

 protected:
  // Puts `value` at `column` (`repeat` times); false after fail().
  bool put_cell(std::size_t column, std::string value, std::size_t repeat) {
    if (value.empty()) return true;
    if (column + repeat > SheetReader::kMaxColumns)
      return fail("row " + std::to_string(row_number_) + " has a value beyond column " +
                  column_name(SheetReader::kMaxColumns - 1) + ", more columns than any import needs");
    if (cells_.size() < column + repeat) cells_.resize(column + repeat);
    for (std::size_t i = 1; i < repeat; ++i) cells_[column + i] = value;
    cells_[column] = std::move(value);
    return true;
  }
  bool add_cell_text(std::string& to, const char* s, std::size_t n) {
    if (to.size() + n > SheetReader::kMaxCellBytes)
      return fail("row " + std::to_string(row_number_) + " has a cell of more than " +
                  std::to_string(SheetReader::kMaxCellBytes) + " bytes, longer than any field could need");
    to.append(s, n);
    return true;
  }
  void end_row(long repeat) {
    if (!cells_.empty()) {
      rows_with_values += repeat;
      if (rows_with_values > SheetReader::kMaxRows) {
        fail("the sheet has more than " + std::to_string(SheetReader::kMaxRows - 1) +
             " rows of diskettes (row " + std::to_string(row_number_) + "), more than a catalogue holds");
        return;
      }
      ready.push_back(ReadyRow{row_number_, repeat, std::move(cells_)});
      cells_.clear();
      if (!spare.empty()) {
        std::swap(cells_, spare.back());  // its room used again
        spare.pop_back();
        cells_.clear();
      }
    }
  }
  long row_number_ = 0;  // the row being read
  std::vector<std::string> cells_;
};

// --- .xlsx -------------------------------------------------------------------

// Text of <t> elements, those of phonetic runs (<rPh>) left out.
struct RunText {
  int in_t = 0, in_phonetic = 0;
  void start(std::string_view local) {
    if (local == "t") ++in_t;
    else if (local == "rPh") ++in_phonetic;
  }
  void end(std::string_view local) {
    if (local == "t" && in_t) --in_t;
    else if (local == "rPh" && in_phonetic) --in_phonetic;
  }
  bool taking() const { return in_t > 0 && in_phonetic == 0; }
};

class SharedStrings : public XmlPart {
 public:
  std::string blob;  // every string, one after another
  std::vector<std::size_t> ends;

  bool get(std::size_t i, std::string& to) const {
    if (i >= ends.size()) return false;
    const std::size_t from = i ? ends[i - 1] : 0;
    to.assign(blob, from, ends[i] - from);
    return true;
  }

 private:
  void element(const char* name, const char**) override {
    const std::string_view local = local_name(name);
    if (local == "si") {
      in_si_ = true;
      at_ = blob.size();
    }
    run_.start(local);
  }
  void element_end(const char* name) override {
    const std::string_view local = local_name(name);
    run_.end(local);
    if (local == "si") {
      in_si_ = false;
      ends.push_back(blob.size());
    }
  }
  void text(const char* s, std::size_t n) override {
    if (!in_si_ || !run_.taking()) return;
    if (blob.size() - at_ + n > SheetReader::kMaxCellBytes) {
      fail("shared string " + std::to_string(ends.size()) + " is more than " +
           std::to_string(SheetReader::kMaxCellBytes) + " bytes, longer than any field could need");
      return;
    }
    if (blob.size() + n > kStringsKept) {
      fail("the shared strings hold more text than any catalogue needs");
      return;
    }
    blob.append(s, n);
  }
  bool in_si_ = false;
  std::size_t at_ = 0;
  RunText run_;
};

// Which cell formats (the styles' cellXfs, by index) show a date: those
// of a built-in date format or of a format code with days or years in it.
class CellStyles : public XmlPart {
 public:
  std::vector<bool> date;

 private:
  void element(const char* name, const char** attrs) override {
    const std::string_view local = local_name(name);
    const char* id = attribute(attrs, nullptr, "numFmtId");
    if (local == "numFmt" && id) {
      const char* code = attribute(attrs, nullptr, "formatCode");
      if (code) custom_.emplace_back(bounded_number(id), date_code(code));
    } else if (local == "cellXfs") {
      in_xfs_ = true;
    } else if (local == "xf" && in_xfs_) {
      const long n = id ? bounded_number(id) : 0;
      bool is_date = (n >= 14 && n <= 22) || (n >= 27 && n <= 36) || (n >= 45 && n <= 47) || (n >= 50 && n <= 58);
      for (const auto& [cid, d] : custom_)
        if (cid == n) is_date = d;
      date.push_back(is_date);
    }
  }
  void element_end(const char* name) override {
    if (local_name(name) == "cellXfs") in_xfs_ = false;
  }
  void text(const char*, std::size_t) override {}

  // A format code that shows days or years, outside quoted text and
  // brackets ([h]:mm shows hours only).
  static bool date_code(std::string_view code) {
    bool quoted = false;
    int bracket = 0;
    for (char c : code) {
      if (c == '"') quoted = !quoted;
      else if (!quoted && c == '[') ++bracket;
      else if (!quoted && c == ']' && bracket) --bracket;
      else if (!quoted && !bracket && (c == 'd' || c == 'D' || c == 'y' || c == 'Y')) return true;
    }
    return false;
  }
  std::vector<std::pair<long, bool>> custom_;
  bool in_xfs_ = false;
};

// The ISO date of a whole serial number of the 1900 date system (1 is
// 1900-01-01; the days count from 1899-12-30, the leap day 1900 never was
// being after day 60); empty for another value.
std::string date_of_serial(const std::string& v) {
  char* end = nullptr;
  const double d = std::strtod(v.c_str(), &end);
  if (v.empty() || *end || d < 61 || d > 2958465 || d != static_cast<double>(static_cast<long>(d))) return {};
  // Days from 1970-01-01, then the civil date (H. Hinnant's algorithm).
  long z = static_cast<long>(d) - 25569 + 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const long day = doy - (153 * mp + 2) / 5 + 1;
  const long month = mp < 10 ? mp + 3 : mp - 9;
  const long year = yoe + era * 400 + (month <= 2);
  char text[64];
  std::snprintf(text, sizeof text, "%04ld-%02ld-%02ld", year, month, day);
  return text;
}

// The column of a cell reference ("C12" -> 2); false when it has none.
bool column_of_reference(const char* r, std::size_t& column) {
  std::size_t c = 0, n = 0;
  for (; r[n] >= 'A' && r[n] <= 'Z'; ++n) {
    c = c * 26 + static_cast<std::size_t>(r[n] - 'A' + 1);
    if (c > (1u << 20)) return false;
  }
  if (n == 0) return false;
  column = c - 1;
  return true;
}

class XlsxSheet : public RowParts {
 public:
  const SharedStrings* strings = nullptr;
  const CellStyles* styles = nullptr;

 private:
  void element(const char* name, const char** attrs) override {
    const std::string_view local = local_name(name);
    if (local == "row") {
      const char* r = attribute(attrs, nullptr, "r");
      row_number_ = r ? bounded_number(r) : std::min(row_number_ + 1, 1L << 24);
      next_column_ = 0;
      cells_.clear();
    } else if (local == "c") {
      in_cell_ = true;
      value_.clear();
      // The cell's attributes in one pass: there is one per cell.
      const char *r = nullptr, *t = nullptr, *st = nullptr;
      for (const char** a = attrs; *a; a += 2) {
        const std::string_view n = local_name(a[0]);
        if (n.size() != 1) continue;
        if (n[0] == 'r') r = a[1];
        else if (n[0] == 't') t = a[1];
        else if (n[0] == 's') st = a[1];
      }
      if (!r || !column_of_reference(r, column_)) column_ = next_column_;
      type_ = !t ? Type::number
              : !std::strcmp(t, "s") ? Type::shared
              : !std::strcmp(t, "b") ? Type::boolean
              : !std::strcmp(t, "n") ? Type::number
              : !std::strcmp(t, "d") ? Type::date
                                     : Type::text;
      const std::size_t style = st ? static_cast<std::size_t>(bounded_number(st)) : 0;
      date_style_ = styles && style < styles->date.size() && styles->date[style];
    } else if (in_cell_) {
      if (local == "v") in_v_ = true;
      else if (local == "is") in_is_ = true;
      else if (in_is_) run_.start(local);
    }
  }
  void element_end(const char* name) override {
    const std::string_view local = local_name(name);
    if (local == "v") in_v_ = false;
    else if (local == "is") in_is_ = false;
    else if (in_is_) run_.end(local);
    else if (local == "c" && in_cell_) {
      in_cell_ = false;
      end_cell();
    } else if (local == "row") {
      end_row(1);
    } else if (local == "sheetData") {
      finish();
    }
  }
  void text(const char* s, std::size_t n) override {
    if (in_v_ || (in_is_ && run_.taking())) add_cell_text(value_, s, n);
  }

  void end_cell() {
    next_column_ = column_ + 1;
    std::string shown;
    if (type_ == Type::shared) {
      char* end = nullptr;
      const unsigned long i = std::strtoul(value_.c_str(), &end, 10);
      if (value_.empty() || *end || !strings || !strings->get(i, shown)) {
        fail("row " + std::to_string(row_number_) + ", column " + column_name(column_) +
             ": a shared string that the file does not have");
        return;
      }
    } else if (type_ == Type::boolean) {
      shown = value_ == "1" ? "TRUE" : value_ == "0" ? "FALSE" : value_;
    } else if (type_ == Type::number && date_style_ && !(shown = date_of_serial(value_)).empty()) {
      // A date cell: the date it shows.
    } else {
      shown = std::move(value_);  // inlineStr, str, e (the error value), n and d as stored
      if (type_ == Type::date && shown.size() == 19 && shown.compare(10, 9, "T00:00:00") == 0) shown.resize(10);
    }
    put_cell(column_, std::move(shown), 1);
    value_.clear();
  }
  bool in_cell_ = false, in_v_ = false, in_is_ = false, date_style_ = false;
  std::size_t column_ = 0, next_column_ = 0;
  // inlineStr, str and e (the error value) are text.
  enum class Type { shared, boolean, number, date, text } type_ = Type::number;
  std::string value_;
  RunText run_;
};

// --- .ods --------------------------------------------------------------------

class OdsContent : public RowParts {
 private:
  void element(const char* name, const char** attrs) override {
    if (skip_depth_) {
      ++skip_depth_;
      return;
    }
    if (!in_table_) {
      if (!seen_table_ && is_name(name, kTable, "table")) in_table_ = seen_table_ = true;
      return;
    }
    if (is_name(name, kTable, "table-row")) {
      const char* r = attribute(attrs, kTable, "number-rows-repeated");
      row_repeat_ = r ? std::max(1L, bounded_number(r)) : 1;
      ++row_number_;
      column_ = 0;
      cells_.clear();
    } else if (is_name(name, kTable, "table-cell") || is_name(name, kTable, "covered-table-cell")) {
      start_cell(attrs);
    } else if (in_cell_) {
      if (is_name(name, kOffice, "annotation")) {
        skip_depth_ = 1;  // a comment on the cell is not its value
      } else if (is_name(name, kText, "p")) {
        if (paragraphs_++ > 0) add_cell_text(text_, "\n", 1);
      } else if (is_name(name, kText, "s")) {
        const char* c = attribute(attrs, kText, "c");
        const long n = c ? bounded_number(c) : 1;
        for (long i = 0; i < n && error().empty(); ++i) add_cell_text(text_, " ", 1);
      } else if (is_name(name, kText, "tab")) {
        add_cell_text(text_, "\t", 1);
      } else if (is_name(name, kText, "line-break")) {
        add_cell_text(text_, "\n", 1);
      }
    }
  }
  void element_end(const char* name) override {
    if (skip_depth_) {
      --skip_depth_;
      return;
    }
    if (!in_table_) return;
    if (is_name(name, kTable, "table-cell") || is_name(name, kTable, "covered-table-cell")) {
      end_cell();
    } else if (is_name(name, kTable, "table-row")) {
      const long repeat = row_repeat_;
      row_number_ += repeat - 1;
      const long first = row_number_ - repeat + 1;
      const long keep = row_number_;
      row_number_ = first;
      end_row(repeat);
      row_number_ = keep;
    } else if (is_name(name, kTable, "table")) {
      in_table_ = false;
      finish();  // the first table is the sheet
    }
  }
  void text(const char* s, std::size_t n) override {
    if (in_cell_ && !skip_depth_ && paragraphs_ > 0) add_cell_text(text_, s, n);
  }

  void start_cell(const char** attrs) {
    in_cell_ = true;
    paragraphs_ = 0;
    text_.clear();
    value_.clear();
    has_value_ = false;
    const char* r = attribute(attrs, kTable, "number-columns-repeated");
    column_repeat_ = r ? static_cast<std::size_t>(std::max(1L, bounded_number(r))) : 1;
    const char* type = attribute(attrs, kOffice, "value-type");
    const char* calc = attribute(attrs, kCalcExt, "value-type");
    if (calc && std::strcmp(calc, "error") == 0) return;  // the error value is the cell's text
    if (!type) return;
    const char* v = nullptr;
    if (!std::strcmp(type, "float") || !std::strcmp(type, "percentage") || !std::strcmp(type, "currency"))
      v = attribute(attrs, kOffice, "value");
    else if (!std::strcmp(type, "date")) v = attribute(attrs, kOffice, "date-value");
    else if (!std::strcmp(type, "time")) v = attribute(attrs, kOffice, "time-value");
    else if (!std::strcmp(type, "boolean")) {
      const char* b = attribute(attrs, kOffice, "boolean-value");
      v = b && !std::strcmp(b, "true") ? "TRUE" : "FALSE";
    } else if (!std::strcmp(type, "string")) {
      v = attribute(attrs, kOffice, "string-value");
    }
    if (!v) return;
    value_ = v;
    // A date at midnight is the date.
    if (!std::strcmp(type, "date") && value_.size() == 19 && value_.compare(10, 9, "T00:00:00") == 0)
      value_.resize(10);
    has_value_ = true;
  }

  void end_cell() {
    in_cell_ = false;
    const std::string& v = has_value_ ? value_ : text_;
    if (v.size() > SheetReader::kMaxCellBytes) {
      add_cell_text(text_, v.data(), v.size());  // names the row and fails
      return;
    }
    if (!v.empty()) put_cell(column_, v, column_repeat_);
    column_ = std::min(column_ + column_repeat_, SheetReader::kMaxColumns + 1);
  }

  bool in_table_ = false, seen_table_ = false, in_cell_ = false, has_value_ = false;
  long row_repeat_ = 1;
  int skip_depth_ = 0, paragraphs_ = 0;
  std::size_t column_ = 0, column_repeat_ = 1;
  std::string text_, value_;
};

// --- the reader ----------------------------------------------------------------

std::string folder_of(const std::string& part) {
  const std::size_t slash = part.rfind('/');
  return slash == std::string::npos ? "" : part.substr(0, slash + 1);
}

// A relation's target as a member name, from the folder of its source.
std::string member_of_target(const std::string& folder, std::string target) {
  if (!target.empty() && target[0] == '/') return target.substr(1);
  std::string base = folder;
  while (target.compare(0, 3, "../") == 0) {
    target.erase(0, 3);
    if (!base.empty()) base.pop_back();
    base = folder_of(base);
  }
  return base + target;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

class SheetFile : public SheetReader {
 public:
  bool open(const std::string& path) override {
    if (!zip_.open(path)) return fail(printable(path) + " is not a spreadsheet: " + zip_.error());
    std::string media;
    if (zip_.has("mimetype") && zip_.read_whole("mimetype", kSmallBound, media)) {
      while (!media.empty() && (media.back() == '\n' || media.back() == '\r' || media.back() == ' ')) media.pop_back();
      if (media == "application/vnd.oasis.opendocument.spreadsheet") return open_ods(path);
      if (media.compare(0, 31, "application/vnd.oasis.opendocum") == 0)
        return fail(printable(path) + " is an OpenDocument file but not a spreadsheet (" + printable(media) + ")");
    }
    if (zip_.has("[Content_Types].xml")) return open_xlsx(path);
    if (zip_.has("content.xml")) return open_ods(path);
    return fail(printable(path) + " is a zip archive but not a spreadsheet (no sheet of .xlsx or .ods in it)");
  }

  const char* kind() const override { return ods_ ? "ods" : "xlsx"; }

  bool next(long& row, std::vector<std::string>& cells) override {
    if (!error_.empty()) return false;
    RowParts& part = ods_ ? static_cast<RowParts&>(*ods_) : static_cast<RowParts&>(*xlsx_);
    while (part.ready.empty()) {
      if (!part.step()) {
        if (!part.error().empty()) return fail(part.error());
        if (part.ready.empty()) return false;
      }
    }
    ReadyRow& r = part.ready.front();
    row = r.number;
    if (r.repeat > 1) {
      cells = r.cells;
      ++r.number;
      --r.repeat;
    } else {
      std::swap(cells, r.cells);
      if (part.spare.size() < 8) part.spare.push_back(std::move(r.cells));
      part.ready.pop_front();
    }
    return true;
  }

  const std::string& error() const override { return error_; }

 private:
  bool open_ods(const std::string& path) {
    if (!zip_.has("content.xml")) return fail(printable(path) + " is an OpenDocument spreadsheet without its content.xml");
    ods_ = std::make_unique<OdsContent>();
    if (!ods_->start(zip_, "content.xml", kSheetBound, true, true)) return fail(ods_->error());
    return true;
  }

  bool open_xlsx(const std::string& path) {
    // The workbook is the package's office document.
    std::string workbook = "xl/workbook.xml";
    if (zip_.has("_rels/.rels")) {
      ElementScan rels([&](std::string_view local, const char** attrs) {
        const char* type = attribute(attrs, nullptr, "Type");
        const char* target = attribute(attrs, nullptr, "Target");
        if (local == "Relationship" && type && target && ends_with(type, "/officeDocument"))
          workbook = member_of_target("", target);
      });
      if (!rels.start(zip_, "_rels/.rels", kSmallBound) || !rels.run()) return fail(rels.error());
    }
    if (!zip_.has(workbook))
      return fail(printable(path) + " is a zip archive but not a spreadsheet (it has no " + printable(workbook) + ")");
    std::string first_id;
    ElementScan book([&](std::string_view local, const char** attrs) {
      const char* id = attribute(attrs, nullptr, "id");
      if (local == "sheet" && first_id.empty() && id) first_id = id;
    });
    if (!book.start(zip_, workbook, kSmallBound) || !book.run()) return fail(book.error());
    if (first_id.empty()) return fail(printable(path) + " has no sheet");
    const std::string folder = folder_of(workbook);
    const std::string book_rels = folder + "_rels/" + workbook.substr(folder.size()) + ".rels";
    std::string sheet, strings, styles;
    ElementScan rels([&](std::string_view local, const char** attrs) {
      const char* id = attribute(attrs, nullptr, "Id");
      const char* type = attribute(attrs, nullptr, "Type");
      const char* target = attribute(attrs, nullptr, "Target");
      if (local != "Relationship" || !target) return;
      if (id && first_id == id) sheet = member_of_target(folder, target);
      if (type && ends_with(type, "/sharedStrings")) strings = member_of_target(folder, target);
      if (type && ends_with(type, "/styles")) styles = member_of_target(folder, target);
    });
    if (!rels.start(zip_, book_rels, kSmallBound) || !rels.run()) return fail(rels.error());
    if (sheet.empty() || !zip_.has(sheet)) return fail(printable(path) + ": its first sheet is missing");
    if (!strings.empty() && zip_.has(strings)) {
      if (!strings_.start(zip_, strings, kStringsBound) || !strings_.run()) return fail(strings_.error());
    }
    if (!styles.empty() && zip_.has(styles)) {
      if (!styles_.start(zip_, styles, kSmallBound) || !styles_.run()) return fail(styles_.error());
    }
    xlsx_ = std::make_unique<XlsxSheet>();
    xlsx_->strings = &strings_;
    xlsx_->styles = &styles_;
    if (!xlsx_->start(zip_, sheet, kSheetBound, false, true)) return fail(xlsx_->error());
    return true;
  }

  bool fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    return false;
  }

  ZipReader zip_;
  SharedStrings strings_;
  CellStyles styles_;
  std::unique_ptr<XlsxSheet> xlsx_;
  std::unique_ptr<OdsContent> ods_;
  std::string error_;
};

}  // namespace

SheetReader* new_sheet_reader() { return new SheetFile(); }

}  // namespace olvd::cli
