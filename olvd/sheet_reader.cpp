// The sheet reader of the sheets module: the one file that includes
// libxml2, whose SAX2 parser reads the parts.
//
// Why libxml2 and not expat: on the sheet of the largest catalogue (99,999
// diskettes, 76 MB of XML, measured 2027-01) expat took 0.75 s with
// handlers that did nothing, libxml2's SAX2 push parser 0.49 s and its
// pull parser 0.43 s (its reader API 1.05 s).  The parsing thread is the
// one the import waits on: olvd import --replace of the .xlsx took
// 1.14-1.24 s with expat and 0.72-0.89 s now, beside 0.47-0.53 s for the
// CSV of the same catalogue in the same runs (bench_sheets: ratio 2.33-2.56
// before, 1.41-1.76 now).
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include "olvd/sheet_reader.h"
#include "olvd/zip_archive.h"
#include "platform/handoff.h"
#include "platform/text_encoding.h"
#include "platform/thread.h"

namespace olvd::cli {

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kSheetBound = 1024 * kMiB;     // the sheet's XML
constexpr std::uint64_t kStringsBound = 512 * kMiB;    // an .xlsx's shared strings, as XML
constexpr std::size_t kStringsKept = 128 * kMiB;      // ... and their text
constexpr std::uint64_t kSmallBound = 16 * kMiB;       // workbook, relations, media type

// A count or a row number from the file, kept within what arithmetic on
// it can hold (a sheet has at most 1,048,576 rows): its leading digits
// after any blanks and sign, 0 when it has none or is negative.
long bounded_number(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  if (at < text.size() && text[at] == '-') return 0;
  if (at < text.size() && text[at] == '+') ++at;
  long n = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    n = n * 10 + (text[at] - '0');
    if (n > (1L << 24)) return 1L << 24;
  }
  return n;
}

constexpr const char* kOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr const char* kTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr const char* kText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr const char* kCalcExt = "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0";

bool same_uri(const xmlChar* uri, const char* wanted) {
  return uri && std::strcmp(reinterpret_cast<const char*>(uri), wanted) == 0;
}

// A name as the parser gives it, compared without measuring it first (a
// sheet has millions).
class XmlName {
 public:
  explicit XmlName(const xmlChar* s) : s_(s ? reinterpret_cast<const char*>(s) : "") {}
  bool operator==(const char* other) const { return std::strcmp(s_, other) == 0; }
  // One letter long, and which.
  char single() const { return s_[0] && !s_[1] ? s_[0] : '\0'; }
  std::string_view view() const { return s_; }

 private:
  const char* s_;
};

// An element's name: the local part and the namespace (null for none).
// A sheet of an .xlsx is read by local names.
struct Name {
  XmlName local;
  const xmlChar* uri = nullptr;
};

// An element's attributes, as SAX2 gives them: five pointers each (local
// name, prefix, namespace, the value's first byte and the byte after it).
class Attributes {
 public:
  Attributes(const xmlChar** a, int n) : a_(a), n_(n) {}
  // The value of the attribute `local` (in the namespace `uri`, or in any
  // when it is null); none when the element has no such attribute.
  std::optional<std::string_view> get(const char* local, const char* uri = nullptr) const {
    for (int i = 0; i < n_; ++i) {
      const xmlChar** at = a_ + 5 * i;
      if (XmlName(at[0]) == local && (!uri || same_uri(at[2], uri))) return value(i);
    }
    return std::nullopt;
  }
  int size() const { return n_; }
  XmlName local(int i) const { return XmlName(a_[5 * i]); }
  std::string_view value(int i) const {
    const xmlChar* const* at = a_ + 5 * i;
    return std::string_view(reinterpret_cast<const char*>(at[3]), static_cast<std::size_t>(at[4] - at[3]));
  }

 private:
  const xmlChar** a_;
  int n_;
};

std::string column_name(std::size_t column) {
  std::string s;
  for (std::size_t n = column + 1; n > 0; n = (n - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
  return s;
}

// libxml2's set-up, once, from the thread that opens the first sheet, and
// its messages for no context (an encoding it cannot convert) kept off the
// standard error on every thread: the reader says what failed itself.
void quiet(void*, const char*, ...) {}
void set_up_libxml2() {
  static const bool done = [] {
    xmlInitParser();
    xmlThrDefSetGenericErrorFunc(nullptr, quiet);
    return true;
  }();
  (void)done;
  xmlSetGenericErrorFunc(nullptr, quiet);
}

// One XML member of the archive, parsed as a stream, its handlers calling
// the subclass: either step by step, each step feeding the next chunk to
// the parser, or whole, the parser pulling its input (which is quicker:
// 0.43 s against 0.49 s on the sheet above).
//
// What no sheet has is refused as soon as it begins: a document type
// declaration (so no entity is ever declared, nor a DTD loaded: entities
// are replaced only because the five built-in ones and character
// references must be, in attribute values too), and the network is never
// used.  The parser's own limits hold (names, text nodes, depth).
class XmlPart {
 public:
  virtual ~XmlPart() {
    if (parser_) xmlFreeParserCtxt(parser_);
  }

  // With `ahead`, the part is inflated on a thread of its own.
  bool start(ZipReader& zip, const std::string& name, std::uint64_t bound, bool ahead = false) {
    name_ = name;
    member_ = zip.open_member(name, bound, ahead);
    if (!member_) return fail(zip.error());
    set_up_libxml2();
    return true;
  }

  // Feeds one chunk; false at the end of the part or on an error.
  bool step() {
    if (done_ || !error_.empty()) return false;
    xmlSetGenericErrorFunc(nullptr, quiet);  // this thread's, the one parsing
    if (!parser_) {
      xmlSAXHandler sax = handlers();
      parser_ = xmlCreatePushParserCtxt(&sax, this, nullptr, 0, nullptr);
      if (!parser_) return fail("out of memory");
      xmlCtxtUseOptions(parser_, kOptions);
    }
    std::string_view chunk;
    const long n = member_->next(chunk);
    if (n < 0) return fail(member_->error());
    const int s = xmlParseChunk(parser_, chunk.data(), static_cast<int>(chunk.size()), n == 0);
    if (s != 0 || !parser_->wellFormed) return parsed();
    if (n == 0) done_ = true;
    return error_.empty() && !done_;
  }
  bool run() {
    while (step()) {
    }
    return error_.empty();
  }
  // The whole part, the parser pulling its input; false with error().
  bool run_pulled() {
    xmlSetGenericErrorFunc(nullptr, quiet);
    xmlSAXHandler sax = handlers();
    parser_ = xmlCreateIOParserCtxt(&sax, this, on_read, nullptr, this, XML_CHAR_ENCODING_NONE);
    if (!parser_) return fail("out of memory");
    xmlCtxtUseOptions(parser_, kOptions);
    if (xmlParseDocument(parser_) != 0 || !parser_->wellFormed) parsed();
    return error_.empty();
  }

  const std::string& error() const { return error_; }

 protected:
  virtual void element(const Name& name, const Attributes& attrs) = 0;
  virtual void element_end(const Name& name) = 0;
  virtual void text(const char* s, std::size_t n) = 0;

  bool fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    if (parser_) xmlStopParser(parser_);
    return false;
  }
  // The part need not be read further.
  void finish() {
    done_ = true;
    xmlStopParser(parser_);
  }
  std::string name_;

 private:
  static constexpr int kOptions = XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOWARNING;
  static xmlSAXHandler handlers() {
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = on_start;
    sax.endElementNs = on_end;
    sax.characters = on_text;
    sax.ignorableWhitespace = on_text;  // blanks are a cell's text too
    sax.internalSubset = on_doctype;
    sax.entityDecl = on_entity;
    sax.serror = on_error;
    return sax;
  }
  // The parser stopped or failed: false, with error() unless finish() had
  // ended it.
  bool parsed() {
    if (!done_ && error_.empty()) fail(name_ + " is not sound XML" + (xml_error_.empty() ? "" : " at " + xml_error_));
    return false;
  }

  static XmlPart* self_of(void* self) { return static_cast<XmlPart*>(self); }
  static int on_read(void* self, char* to, int size) {
    XmlPart* p = self_of(self);
    if (size <= 0) return 0;
    const long n = p->member_->read(to, static_cast<std::size_t>(size));
    // Not fail(): the parser is not stopped inside its own reading.
    if (n < 0 && p->error_.empty()) p->error_ = p->member_->error();
    return static_cast<int>(n);
  }
  static void on_start(void* self, const xmlChar* local, const xmlChar*, const xmlChar* uri, int, const xmlChar**,
                       int n_attrs, int, const xmlChar** attrs) {
    self_of(self)->element(Name{XmlName(local), uri}, Attributes(attrs, n_attrs));
  }
  static void on_end(void* self, const xmlChar* local, const xmlChar*, const xmlChar* uri) {
    self_of(self)->element_end(Name{XmlName(local), uri});
  }
  static void on_text(void* self, const xmlChar* s, int n) {
    self_of(self)->text(reinterpret_cast<const char*>(s), static_cast<std::size_t>(n));
  }
  static void on_doctype(void* self, const xmlChar*, const xmlChar*, const xmlChar*) {
    XmlPart* p = self_of(self);
    p->fail(p->name_ + " has a document type declaration, which no sheet has");
  }
  static void on_entity(void* self, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    XmlPart* p = self_of(self);
    p->fail(p->name_ + " declares an entity, which no sheet does");
  }
  // The first error that ends the parsing: "line N: what".
  static void on_error(void* self, xmlErrorPtr e) {
    XmlPart* p = self_of(self);
    if (!e || e->level != XML_ERR_FATAL || !p->xml_error_.empty()) return;
    std::string what = e->message ? e->message : "an error";
    while (!what.empty() && (what.back() == '\n' || what.back() == ' ')) what.pop_back();
    p->xml_error_ = "line " + std::to_string(e->line) + ": " + printable(what);
  }

  std::unique_ptr<ZipReader::Member> member_;
  xmlParserCtxtPtr parser_ = nullptr;
  std::string error_, xml_error_;
  bool done_ = false;
};

// A whole small part through a handler of its elements.
class ElementScan : public XmlPart {
 public:
  explicit ElementScan(std::function<void(std::string_view, const Attributes&)> on) : on_(std::move(on)) {}

 private:
  void element(const Name& name, const Attributes& attrs) override { on_(name.local.view(), attrs); }
  void element_end(const Name&) override {}
  void text(const char*, std::size_t) override {}
  std::function<void(std::string_view, const Attributes&)> on_;
};

// A row ready to be taken, `repeat` times from `number` on.
struct ReadyRow {
  long number = 0;
  long repeat = 1;
  std::vector<std::string> cells;
};

// Rows ready, in the order read.  The rows keep their room: the cells a
// row was taken with hold the cells of a row read later.
struct RowBatch {
  static constexpr std::size_t kRows = 256;
  std::vector<ReadyRow> rows;
  std::size_t count = 0;
};

// What both kinds share: the cells of the row being read, the rows ready.
class RowParts : public XmlPart {
 public:
  RowBatch* filling = nullptr;  // where rows go
  // With it, called with each batch of kRows: false when no more are taken.
  std::function<bool()> batch_full;
  long rows_with_values = 0;

 protected:
  // Puts `value` at `column` (`repeat` times); false after fail().
  bool put_cell(std::size_t column, std::string_view value, std::size_t repeat) {
    if (value.empty()) return true;
    if (column + repeat > SheetReader::kMaxColumns)
      return fail("row " + std::to_string(row_number_) + " has a value beyond column " +
                  column_name(SheetReader::kMaxColumns - 1) + ", more columns than any import needs");
    if (cells_.size() < column + repeat) cells_.resize(column + repeat);
    for (std::size_t i = 0; i < repeat; ++i) cells_[column + i].assign(value);
    width_ = std::max(width_, column + repeat);
    return true;
  }
  // A row begins: no cell has a value.
  void start_row() {
    for (std::size_t i = 0; i < width_; ++i) cells_[i].clear();
    width_ = 0;
  }
  bool add_cell_text(std::string& to, const char* s, std::size_t n) {
    if (to.size() + n > SheetReader::kMaxCellBytes)
      return fail("row " + std::to_string(row_number_) + " has a cell of more than " +
                  std::to_string(SheetReader::kMaxCellBytes) + " bytes, longer than any field could need");
    to.append(s, n);
    return true;
  }
  void end_row(long repeat) {
    if (width_ > 0) {
      rows_with_values += repeat;
      if (rows_with_values > SheetReader::kMaxRows) {
        fail("the sheet has more than " + std::to_string(SheetReader::kMaxRows - 1) +
             " rows of diskettes (row " + std::to_string(row_number_) + "), more than a catalogue holds");
        return;
      }
      RowBatch& b = *filling;
      if (b.count == b.rows.size()) b.rows.emplace_back();
      ReadyRow& r = b.rows[b.count++];
      r.number = row_number_;
      r.repeat = repeat;
      cells_.resize(width_);
      std::swap(r.cells, cells_);  // the cells it held are the next row's room, the text's too
      width_ = cells_.size();
      start_row();
      if (batch_full && b.count == RowBatch::kRows && !batch_full()) finish();
    }
  }
  long row_number_ = 0;  // the row being read
  // The row's cells; those from width_ on are empty (kept for their room).
  std::vector<std::string> cells_;
  std::size_t width_ = 0;
};

// --- .xlsx -------------------------------------------------------------------

// Text of <t> elements, those of phonetic runs (<rPh>) left out.
struct RunText {
  int in_t = 0, in_phonetic = 0;
  void start(XmlName local) {
    if (local == "t") ++in_t;
    else if (local == "rPh") ++in_phonetic;
  }
  void end(XmlName local) {
    if (local == "t" && in_t) --in_t;
    else if (local == "rPh" && in_phonetic) --in_phonetic;
  }
  bool taking() const { return in_t > 0 && in_phonetic == 0; }
};

class SharedStrings : public XmlPart {
 public:
  std::string blob;  // every string, one after another
  std::vector<std::size_t> ends;

  bool get(std::size_t i, std::string_view& to) const {
    if (i >= ends.size()) return false;
    const std::size_t from = i ? ends[i - 1] : 0;
    to = std::string_view(blob).substr(from, ends[i] - from);
    return true;
  }

 private:
  void element(const Name& name, const Attributes&) override {
    const XmlName local = name.local;
    if (local == "si") {
      in_si_ = true;
      at_ = blob.size();
    }
    run_.start(local);
  }
  void element_end(const Name& name) override {
    const XmlName local = name.local;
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
  void element(const Name& name, const Attributes& attrs) override {
    const XmlName local = name.local;
    const std::optional<std::string_view> id = attrs.get("numFmtId");
    if (local == "numFmt" && id) {
      const std::optional<std::string_view> code = attrs.get("formatCode");
      if (code) custom_.emplace_back(bounded_number(*id), date_code(*code));
    } else if (local == "cellXfs") {
      in_xfs_ = true;
    } else if (local == "xf" && in_xfs_) {
      const long n = id ? bounded_number(*id) : 0;
      bool is_date = (n >= 14 && n <= 22) || (n >= 27 && n <= 36) || (n >= 45 && n <= 47) || (n >= 50 && n <= 58);
      for (const auto& [cid, d] : custom_)
        if (cid == n) is_date = d;
      date.push_back(is_date);
    }
  }
  void element_end(const Name& name) override {
    if (name.local == "cellXfs") in_xfs_ = false;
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
bool column_of_reference(std::string_view r, std::size_t& column) {
  std::size_t c = 0, n = 0;
  for (; n < r.size() && r[n] >= 'A' && r[n] <= 'Z'; ++n) {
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
  void element(const Name& name, const Attributes& attrs) override {
    const XmlName local = name.local;
    if (local == "c") {
      in_cell_ = true;
      value_.clear();
      // The cell's attributes in one pass: there is one per cell.
      std::optional<std::string_view> r, t, st;
      for (int i = 0; i < attrs.size(); ++i) {
        const char n = attrs.local(i).single();
        if (n == 'r') r = attrs.value(i);
        else if (n == 't') t = attrs.value(i);
        else if (n == 's') st = attrs.value(i);
      }
      if (!r || !column_of_reference(*r, column_)) column_ = next_column_;
      type_ = !t ? Type::number
              : *t == "s" ? Type::shared
              : *t == "b" ? Type::boolean
              : *t == "n" ? Type::number
              : *t == "d" ? Type::date
                          : Type::text;
      const std::size_t style = st ? static_cast<std::size_t>(bounded_number(*st)) : 0;
      date_style_ = styles && style < styles->date.size() && styles->date[style];
    } else if (local == "row") {
      const std::optional<std::string_view> r = attrs.get("r");
      row_number_ = r ? bounded_number(*r) : std::min(row_number_ + 1, 1L << 24);
      next_column_ = 0;
      start_row();
    } else if (in_cell_) {
      if (local == "v") in_v_ = true;
      else if (local == "is") in_is_ = true;
      else if (in_is_) run_.start(local);
    }
  }
  void element_end(const Name& name) override {
    const XmlName local = name.local;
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
    std::string_view shown = value_;  // inlineStr, str, e (the error value), n and d as stored
    std::string date;
    if (type_ == Type::shared) {
      std::size_t i = 0;
      const auto [end, ec] = std::from_chars(value_.data(), value_.data() + value_.size(), i);
      if (value_.empty() || ec != std::errc() || end != value_.data() + value_.size() || !strings ||
          !strings->get(i, shown)) {
        fail("row " + std::to_string(row_number_) + ", column " + column_name(column_) +
             ": a shared string that the file does not have");
        return;
      }
    } else if (type_ == Type::boolean) {
      if (value_ == "1") shown = "TRUE";
      else if (value_ == "0") shown = "FALSE";
    } else if (type_ == Type::number && date_style_ && !(date = date_of_serial(value_)).empty()) {
      shown = date;  // a date cell: the date it shows
    } else if (type_ == Type::date && shown.size() == 19 && shown.substr(10) == "T00:00:00") {
      shown = shown.substr(0, 10);
    }
    put_cell(column_, shown, 1);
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
  enum class Ns { other, office, table, text };
  // The namespace of a name, told by the parser's pointer to it once its
  // text has been compared (the content of an .ods is 154 MB of XML for
  // the largest catalogue, most of it names in these three).
  Ns ns_of(const xmlChar* uri) {
    if (!uri) return Ns::other;
    for (const auto& [known, ns] : known_)
      if (known == uri) return ns;
    const Ns ns = same_uri(uri, kOffice) ? Ns::office
                  : same_uri(uri, kTable) ? Ns::table
                  : same_uri(uri, kText)  ? Ns::text
                                          : Ns::other;
    if (known_.size() < 16) known_.emplace_back(uri, ns);
    return ns;
  }

  void element(const Name& name, const Attributes& attrs) override {
    if (skip_depth_) {
      ++skip_depth_;
      return;
    }
    const Ns ns = ns_of(name.uri);
    if (!in_table_) {
      if (!seen_table_ && ns == Ns::table && name.local == "table") in_table_ = seen_table_ = true;
      return;
    }
    if (ns == Ns::table && (name.local == "table-cell" || name.local == "covered-table-cell")) {
      start_cell(attrs);
    } else if (ns == Ns::table && name.local == "table-row") {
      const std::optional<std::string_view> r = attrs.get("number-rows-repeated", kTable);
      row_repeat_ = r ? std::max(1L, bounded_number(*r)) : 1;
      ++row_number_;
      column_ = 0;
      start_row();
    } else if (in_cell_) {
      if (ns == Ns::office && name.local == "annotation") {
        skip_depth_ = 1;  // a comment on the cell is not its value
      } else if (ns == Ns::text && name.local == "p") {
        if (paragraphs_++ > 0) add_cell_text(text_, "\n", 1);
      } else if (ns == Ns::text && name.local == "s") {
        const std::optional<std::string_view> c = attrs.get("c", kText);
        const long n = c ? bounded_number(*c) : 1;
        for (long i = 0; i < n && error().empty(); ++i) add_cell_text(text_, " ", 1);
      } else if (ns == Ns::text && name.local == "tab") {
        add_cell_text(text_, "\t", 1);
      } else if (ns == Ns::text && name.local == "line-break") {
        add_cell_text(text_, "\n", 1);
      }
    }
  }
  void element_end(const Name& name) override {
    if (skip_depth_) {
      --skip_depth_;
      return;
    }
    if (!in_table_) return;
    const Ns ns = ns_of(name.uri);
    if (ns == Ns::table && (name.local == "table-cell" || name.local == "covered-table-cell")) {
      end_cell();
    } else if (ns == Ns::table && name.local == "table-row") {
      const long repeat = row_repeat_;
      row_number_ += repeat - 1;
      const long first = row_number_ - repeat + 1;
      const long keep = row_number_;
      row_number_ = first;
      end_row(repeat);
      row_number_ = keep;
    } else if (ns == Ns::table && name.local == "table") {
      in_table_ = false;
      finish();  // the first table is the sheet
    }
  }
  void text(const char* s, std::size_t n) override {
    if (in_cell_ && !skip_depth_ && paragraphs_ > 0) add_cell_text(text_, s, n);
  }

  void start_cell(const Attributes& attrs) {
    in_cell_ = true;
    paragraphs_ = 0;
    text_.clear();
    value_.clear();
    has_value_ = false;
    const std::optional<std::string_view> r = attrs.get("number-columns-repeated", kTable);
    column_repeat_ = r ? static_cast<std::size_t>(std::max(1L, bounded_number(*r))) : 1;
    const std::optional<std::string_view> type = attrs.get("value-type", kOffice);
    const std::optional<std::string_view> calc = attrs.get("value-type", kCalcExt);
    if (calc == "error") return;  // the error value is the cell's text
    if (!type) return;
    std::optional<std::string_view> v;
    if (type == "float" || type == "percentage" || type == "currency") v = attrs.get("value", kOffice);
    else if (type == "date") v = attrs.get("date-value", kOffice);
    else if (type == "time") v = attrs.get("time-value", kOffice);
    else if (type == "boolean") v = attrs.get("boolean-value", kOffice) == "true" ? "TRUE" : "FALSE";
    else if (type == "string") v = attrs.get("string-value", kOffice);
    if (!v) return;
    value_ = *v;
    // A date at midnight is the date.
    if (type == "date" && value_.size() == 19 && value_.compare(10, 9, "T00:00:00") == 0) value_.resize(10);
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
  std::vector<std::pair<const xmlChar*, Ns>> known_;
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
    while (!taking_ || at_ == taking_->count) {
      if (!next_batch()) return false;
    }
    ReadyRow& r = taking_->rows[at_];
    row = r.number;
    if (r.repeat > 1) {
      cells = r.cells;
      ++r.number;
      --r.repeat;
    } else {
      std::swap(cells, r.cells);  // the caller's cells are room for a later row
      ++at_;
    }
    return true;
  }

  const std::string& error() const override { return error_; }

  ~SheetFile() override {
    if (!pump_) return;
    pump_->full.stop();
    pump_->empty.stop();
    pump_->thread.join();
  }

 private:
  // The sheet parsed on a thread of its own, a few batches of rows ahead
  // of next(): batches go round, filled there, taken here, given back.
  // The part is the thread's until the last batch is taken.
  struct Pump {
    static constexpr std::size_t kBatches = 4;
    Handoff<std::unique_ptr<RowBatch>> full{kBatches}, empty{kBatches + 1};
    std::unique_ptr<RowBatch> filling;
    bool out_of_memory = false;
    Thread thread;
  };

  RowParts& sheet() { return ods_ ? static_cast<RowParts&>(*ods_) : static_cast<RowParts&>(*xlsx_); }

  // The sheet's part is started: it is parsed ahead on a thread, or step
  // by step as next() asks when none can be made.
  bool started() {
    RowParts& part = sheet();
    part.filling = &batch_;
    auto pump = std::make_unique<Pump>();
    for (std::size_t i = 0; i < Pump::kBatches; ++i) (void)pump->empty.give(std::make_unique<RowBatch>());
    pump->filling = std::make_unique<RowBatch>();
    Pump& p = *pump;
    const bool on_thread = p.thread.start([&p, &part] {
      part.filling = p.filling.get();
      part.batch_full = [&p, &part] {
        std::optional<std::unique_ptr<RowBatch>> b;
        const bool given = p.full.give(std::move(p.filling));
        if (given) b = p.empty.take();
        p.filling = b ? std::move(*b) : std::make_unique<RowBatch>();  // stopped: somewhere for the rows
        p.filling->count = 0;
        part.filling = p.filling.get();
        return b.has_value();
      };
      try {
        part.run_pulled();
        if (p.filling->count > 0) (void)p.full.give(std::move(p.filling));
      } catch (const std::bad_alloc&) {
        p.out_of_memory = true;
      }
      p.full.done();
    });
    if (on_thread) pump_ = std::move(pump);
    return true;
  }

  // The next batch of rows into taking_; false at the end or on an error.
  bool next_batch() {
    RowParts& part = sheet();
    at_ = 0;
    if (pump_) {
      taking_ = nullptr;
      if (taken_) (void)pump_->empty.give(std::move(taken_));  // never waits: there is room for every batch
      std::optional<std::unique_ptr<RowBatch>> b = pump_->full.take();
      if (!b) {  // the thread is done with the part
        if (pump_->out_of_memory) return fail("out of memory reading the sheet");
        return part.error().empty() ? false : fail(part.error());
      }
      taken_ = std::move(*b);
      taking_ = taken_.get();
      return true;
    }
    batch_.count = 0;
    while (batch_.count == 0) {
      if (!part.step()) {
        if (!part.error().empty()) return fail(part.error());
        break;
      }
    }
    taking_ = &batch_;
    return batch_.count > 0;
  }

  bool open_ods(const std::string& path) {
    if (!zip_.has("content.xml")) return fail(printable(path) + " is an OpenDocument spreadsheet without its content.xml");
    ods_ = std::make_unique<OdsContent>();
    if (!ods_->start(zip_, "content.xml", kSheetBound, true)) return fail(ods_->error());
    return started();
  }

  bool open_xlsx(const std::string& path) {
    // The workbook is the package's office document.
    std::string workbook = "xl/workbook.xml";
    if (zip_.has("_rels/.rels")) {
      ElementScan rels([&](std::string_view local, const Attributes& attrs) {
        const std::optional<std::string_view> type = attrs.get("Type"), target = attrs.get("Target");
        if (local == "Relationship" && type && target && type->ends_with("/officeDocument"))
          workbook = member_of_target("", std::string(*target));
      });
      if (!rels.start(zip_, "_rels/.rels", kSmallBound) || !rels.run()) return fail(rels.error());
    }
    if (!zip_.has(workbook))
      return fail(printable(path) + " is a zip archive but not a spreadsheet (it has no " + printable(workbook) + ")");
    std::string first_id;
    ElementScan book([&](std::string_view local, const Attributes& attrs) {
      const std::optional<std::string_view> id = attrs.get("id");
      if (local == "sheet" && first_id.empty() && id) first_id = *id;
    });
    if (!book.start(zip_, workbook, kSmallBound) || !book.run()) return fail(book.error());
    if (first_id.empty()) return fail(printable(path) + " has no sheet");
    const std::string folder = folder_of(workbook);
    const std::string book_rels = folder + "_rels/" + workbook.substr(folder.size()) + ".rels";
    std::string sheet, strings, styles;
    ElementScan rels([&](std::string_view local, const Attributes& attrs) {
      const std::optional<std::string_view> id = attrs.get("Id"), type = attrs.get("Type"),
                                            target = attrs.get("Target");
      if (local != "Relationship" || !target) return;
      if (id && first_id == *id) sheet = member_of_target(folder, std::string(*target));
      if (type && type->ends_with("/sharedStrings")) strings = member_of_target(folder, std::string(*target));
      if (type && type->ends_with("/styles")) styles = member_of_target(folder, std::string(*target));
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
    if (!xlsx_->start(zip_, sheet, kSheetBound, true)) return fail(xlsx_->error());
    return started();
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
  RowBatch batch_;                   // without the pump, the rows of the last steps
  std::unique_ptr<Pump> pump_;       // stopped first, by the destructor
  std::unique_ptr<RowBatch> taken_;  // from the pump: the batch taking_ is
  RowBatch* taking_ = nullptr;       // the batch next() takes rows from
  std::size_t at_ = 0;               // the next row in it
};

}  // namespace

SheetReader* new_sheet_reader() { return new SheetFile(); }

}  // namespace olvd::cli
