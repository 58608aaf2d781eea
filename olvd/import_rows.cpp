#include "olvd/import_rows.h"

#include <csv.h>
#include <pthread.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "olvd/image_text.h"
#include "olvd/record_from_text.h"
#include "olvd/record_text.h"
#include "olvd/sheet_reader.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

// Header places for a column left out and for the whole usage text.
constexpr std::size_t kLeftOut = static_cast<std::size_t>(-1);
constexpr std::size_t kWholeUsage = static_cast<std::size_t>(-2);

}  // namespace

const std::vector<std::string>& import_columns() {
  static const std::vector<std::string> columns = [] {
    std::vector<std::string> c = record_columns();
    for (const std::string& name : image_columns()) c.push_back(name);
    return c;
  }();
  return columns;
}

struct RowSource::CsvState {
  csv_parser parser{};
  // The fields of the row being read: the first `used` of `fields`, whose
  // strings are kept from row to row so that their room is used again.
  std::vector<std::string> fields;
  std::size_t used = 0;
  std::deque<std::pair<long, std::vector<std::string>>> rows;
  std::vector<std::vector<std::string>> spare;  // rows given back, for their room
  long line = 0;  // the line being fed
  ~CsvState() { csv_free(&parser); }

  static void end_field(void* s, std::size_t length, void* data) {
    auto* self = static_cast<CsvState*>(data);
    if (self->used == self->fields.size()) self->fields.emplace_back();
    self->fields[self->used++].assign(s ? static_cast<const char*>(s) : "", s ? length : 0);
  }
  static void end_row(int, void* data) {
    auto* self = static_cast<CsvState*>(data);
    // The row began as many lines up as its fields hold line ends.
    long start = self->line;
    self->fields.resize(self->used);
    for (const std::string& f : self->fields) start -= static_cast<long>(std::count(f.begin(), f.end(), '\n'));
    self->rows.emplace_back(start, std::move(self->fields));
    if (!self->spare.empty()) {
      self->fields = std::move(self->spare.back());
      self->spare.pop_back();
    } else {
      self->fields.clear();
    }
    self->used = 0;
  }
  // Blanks are data: a value's leading blanks are kept.
  static int no_blanks(unsigned char) { return 0; }
};

namespace {

std::string lowered_trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  std::string out = s.substr(b, e - b);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool ends_with(const std::string& s, const char* tail) {
  const std::size_t n = std::strlen(tail);
  if (s.size() < n) return false;
  std::string end = s.substr(s.size() - n);
  for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == tail;
}

// The separator of a header line: the most frequent of comma, semicolon
// and tab outside quotes (a comma when none is there).
char separator_of(const std::string& header) {
  std::size_t comma = 0, semicolon = 0, tab = 0;
  bool quoted = false;
  for (char c : header) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    comma += c == ',';
    semicolon += c == ';';
    tab += c == '\t';
  }
  if (tab > comma && tab >= semicolon) return '\t';
  if (semicolon > comma) return ';';
  return ',';
}

void strip_line_end(std::string& line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) break;
    at = tab + 1;
  }
  return fields;
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

RowSource::RowSource() : present_(import_columns().size(), false) {}

RowSource::~RowSource() {
  if (file_ && file_ != stdin) std::fclose(file_);
}

bool RowSource::read_line(std::string& line) {
  line.clear();
  for (;;) {
    if (buffer_at_ == buffer_end_) {
      if (at_eof_) {
        if (line.empty()) return false;
        ++line_;
        return true;
      }
      // What is there, not a full buffer: a pipe's rows are taken as they come.
      buffer_.resize(1 << 16);
      ssize_t n;
      do n = ::read(::fileno(file_), buffer_.data(), buffer_.size());
      while (n < 0 && errno == EINTR);
      if (n < 0) {
        error_ = "cannot read " + printable(path_) + ": " + std::strerror(errno);
        return false;
      }
      buffer_at_ = 0;
      buffer_end_ = static_cast<std::size_t>(n);
      at_eof_ = n == 0;
      continue;
    }
    const char* from = buffer_.data() + buffer_at_;
    const void* nl = std::memchr(from, '\n', buffer_end_ - buffer_at_);
    const std::size_t n = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - from) + 1 : buffer_end_ - buffer_at_;
    line.append(from, n);
    buffer_at_ += n;
    if (nl) {
      ++line_;
      return true;
    }
  }
}

namespace {

// A name as people write it: lowered, blanks at the ends dropped, "_",
// "-" and runs of blanks as one blank.
std::string plain_name(const std::string& name) {
  std::string out;
  for (char c : name) {
    const char l = (c == '_' || c == '-' || c == '\t') ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (l == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += l;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The column a user's own header name most plainly means; empty for none.
std::string guessed_column(const std::string& name) {
  static const std::pair<const char*, const char*> kGuesses[] = {
      {"disk #", "number"},        {"disk", "number"},          {"disk no", "number"},
      {"disk no.", "number"},      {"disk nr", "number"},       {"disk number", "number"},
      {"diskette", "number"},      {"diskette #", "number"},    {"diskette number", "number"},
      {"#", "number"},             {"no", "number"},            {"no.", "number"},
      {"nr", "number"},            {"num", "number"},           {"id", "number"},
      {"description", "usage"},    {"desc", "usage"},           {"contents", "usage"},
      {"content", "usage"},        {"title", "usage"},          {"programs", "usage"},
      {"program", "usage"},        {"software", "usage"},       {"usage", "usage"},
      {"capacity", "size"},        {"disk size", "size"},       {"format", "size"},
      {"loc", "location"},         {"place", "location"},       {"shelf", "location"},
      {"box #", "box"},            {"box no", "box"},           {"container", "box"},
      {"label", "volume"},         {"disk label", "volume"},    {"vol", "volume"},
      {"date made", "date"},       {"created", "date"},         {"date created", "date"},
      {"updated", "last_update"},  {"last updated", "last_update"}, {"modified", "last_update"},
      {"keyword", "primary_word"}, {"key word", "primary_word"}, {"primary", "primary_word"},
      {"secondary", "secondary_word"}, {"alternate", "alternate_word"}};
  const std::string plain = plain_name(name);
  for (const std::string& c : import_columns())
    if (plain_name(c) == plain) return c;
  for (const auto& [n, c] : kGuesses)
    if (plain == n) return c;
  return {};
}

// A name for a shell command line, in single quotes where it needs them.
std::string shell_word(const std::string& s) {
  bool plain = !s.empty();
  for (char c : s) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_-.,=:/@", c));
  if (plain) return s;
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

bool RowSource::set_map(const std::string& map, std::string& why) {
  std::size_t at = 0;
  while (at <= map.size()) {
    std::size_t comma = map.find(',', at);
    if (comma == std::string::npos) comma = map.size();
    const std::string pair = map.substr(at, comma - at);
    at = comma + 1;
    if (lowered_trimmed(pair).empty()) continue;
    const std::size_t eq = pair.rfind('=');
    if (eq == std::string::npos) {
      why = "--map: \"" + printable(pair) + "\" is not NAME=COLUMN";
      return false;
    }
    const std::string name = lowered_trimmed(pair.substr(0, eq));
    std::string target = lowered_trimmed(pair.substr(eq + 1));
    if (target.empty()) target = "-";
    const auto& columns = import_columns();
    if (target != "-" && target != "usage" && std::find(columns.begin(), columns.end(), target) == columns.end()) {
      std::string known;
      for (const std::string& c : columns) known += c + ", ";
      why = "--map: \"" + printable(target) + "\" is not a column (the columns are " + known +
            "usage for the whole usage text, or - to leave a column out)";
      return false;
    }
    map_.emplace_back(name, target);
  }
  return true;
}

bool RowSource::mapped_column(const std::string& name, std::size_t& column) const {
  const std::string wanted = lowered_trimmed(name);
  for (const auto& [n, target] : map_) {
    if (n != wanted) continue;
    if (target == "-") column = kLeftOut;
    else if (target == "usage") column = kWholeUsage;
    else column = static_cast<std::size_t>(std::find(import_columns().begin(), import_columns().end(), target) -
                                           import_columns().begin());
    return true;
  }
  const auto& columns = import_columns();
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (columns[c] == wanted) {
      column = c;
      return true;
    }
  }
  return false;
}

std::string RowSource::unknown_columns(const std::vector<std::string>& unknown, long line) const {
  std::string names, known, map;
  bool plain = true;
  std::vector<std::string> taken;
  for (std::size_t c = 0; c < present_.size(); ++c)
    if (present_[c]) taken.push_back(import_columns()[c]);
  if (usage_whole_) taken.push_back("usage");
  for (const std::string& n : unknown) {
    names += std::string(names.empty() ? "" : ", ") + "\"" + printable(n) + "\"";
    const std::string guess = guessed_column(n);
    const bool usage_line = guess.compare(0, 6, "usage_") == 0;
    if (guess.empty() || std::find(taken.begin(), taken.end(), guess) != taken.end() ||
        (guess == "usage" && std::find_if(taken.begin(), taken.end(), [](const std::string& t) {
                               return t.compare(0, 6, "usage_") == 0;
                             }) != taken.end()) ||
        (usage_line && std::find(taken.begin(), taken.end(), "usage") != taken.end()))
      plain = false;
    taken.push_back(guess);
    map += (map.empty() ? "" : ",") + n + "=" + guess;
  }
  for (const std::string& c : import_columns()) known += (known.empty() ? "" : ", ") + c;
  std::string text = std::string(place()) + " " + std::to_string(line) + ": unknown column" +
                     (unknown.size() == 1 ? " " : "s ") + names + " (the columns are " + known +
                     ", and with --map usage for the whole usage text)";
  bool printable_map = true;
  for (char c : map) printable_map = printable_map && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
  if (plain && printable_map) text += "; the file is taken as it is with --map " + shell_word(map);
  else text += "; --map 'NAME=column,...' gives each its column (NAME=- leaves one out)";
  return text;
}

bool RowSource::column_of(const std::string& name, long line, std::size_t& column) {
  if (mapped_column(name, column)) return true;
  error_ = unknown_columns({name}, line);
  return false;
}

bool RowSource::set_header(const std::vector<std::string>& names, long line) {
  const std::string where = std::string(place()) + " " + std::to_string(line) + ": ";
  std::vector<std::string> unknown;
  for (const std::string& name : names) {
    std::size_t c = 0;
    if (!mapped_column(name, c)) {
      unknown.push_back(name);
      c = kLeftOut;
    } else if (c == kWholeUsage) {
      if (usage_whole_) {
        error_ = where + "two columns are mapped to usage";
        return false;
      }
      usage_whole_ = true;
    } else if (c != kLeftOut) {
      if (present_[c]) {
        error_ = where + "the column \"" + import_columns()[c] + "\" comes twice";
        return false;
      }
      present_[c] = true;
    }
    header_.push_back(c);
  }
  if (!unknown.empty()) {
    error_ = unknown_columns(unknown, line);
    return false;
  }
  if (usage_whole_) {
    for (std::size_t c = kUsage1Column; c < kUsage1Column + 6; ++c) {
      if (present_[c]) {
        error_ = where + "the column mapped to usage fills usage_1 to usage_6, and the file has " +
                 import_columns()[c] + " too";
        return false;
      }
      present_[c] = true;
    }
  }
  if (!present_[0]) {
    error_ = where + "no number column";
    return false;
  }
  for (std::size_t c = record_columns().size(); c < present_.size(); ++c) has_images_ = has_images_ || present_[c];
  return true;
}

bool RowSource::open_sheet(const std::string& path) {
  std::string why;
  sheet_ = SheetReader::make(why);
  if (!sheet_) {
    error_ = why;
    return false;
  }
  if (!sheet_->open(path)) {
    error_ = sheet_->error();
    return false;
  }
  form_ = std::string_view(sheet_->kind()) == "ods" ? Form::ods : Form::xlsx;
  long row = 0;
  if (!sheet_->next(row, cells_)) {
    error_ = sheet_->error().empty() ? printable(path) + ": the first sheet is empty: no header row" : sheet_->error();
    return false;
  }
  return set_header(cells_, row);
}

// A sheet's row: the cells its last values leave out are empty.
bool RowSource::next_sheet_row(Row& row) {
  long number = 0;
  if (!sheet_->next(number, cells_)) {
    if (!sheet_->error().empty()) error_ = sheet_->error();
    return false;
  }
  if (cells_.size() > header_.size()) {
    row.line = number;
    row.values.assign(import_columns().size(), std::nullopt);
    row.error = "a value beyond the header's " + std::to_string(header_.size()) + " columns";
    return true;
  }
  cells_.resize(header_.size());
  fill_row(row, number, cells_);
  return true;
}

bool RowSource::open(const std::string& path) {
  path_ = path;
  struct stat sb {};
  if (path != "-" && ::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode)) {
    // A sheet is told by its content (of a file that can be read twice); a name that says sheet and content
    // that is not one is refused for what it is.
    const bool sheet_name = ends_with(path, ".xlsx") || ends_with(path, ".ods") || ends_with(path, ".xls");
    if (starts_like_zip(path)) return open_sheet(path);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    char head[8] = {};
    const std::size_t n = f ? std::fread(head, 1, sizeof head, f) : 0;
    if (f) std::fclose(f);
    if (n == 8 && std::memcmp(head, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0) {
      error_ = printable(path) + " is a spreadsheet of the old binary kind (.xls): save it as .xlsx or .ods";
      return false;
    }
    if (f && sheet_name) {
      error_ = printable(path) + " is not an .xlsx or .ods file: it is not a zip archive";
      return false;
    }
  }
  file_ = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (path == "-") path_ = "the standard input";
  if (!file_) {
    error_ = "cannot open " + printable(path) + ": " + std::strerror(errno);
    return false;
  }
  std::string first;
  while (read_line(first)) {
    if (line_ == 1 && first.compare(0, kBom.size(), kBom) == 0) first.erase(0, kBom.size());
    std::size_t b = first.find_first_not_of(" \t\r\n");
    if (b != std::string::npos) break;
    first.clear();
  }
  if (!error_.empty()) return false;
  if (first.compare(0, 4, "PK\x03\x04") == 0) {
    error_ = "a spreadsheet cannot be read from " + path_ + ": name its file";
    return false;
  }
  const std::size_t b = first.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) {
    error_ = printable(path) + " is empty: no header line";
    return false;
  }
  if (first[b] == '[' || ends_with(path, ".json")) {
    form_ = Form::json;
    json_ = first;
    json_line_ = line_;
    json_line_at_ = 0;
    return open_json();
  }
  const long header_line = line_;
  const char separator = separator_of(first);
  if (separator == '\t') {
    form_ = Form::tsv;
    strip_line_end(first);
    return set_header(split_tabs(first), header_line);
  }
  form_ = Form::csv;
  csv_ = std::make_unique<CsvState>();
  if (csv_init(&csv_->parser, 0) != 0) {
    error_ = "out of memory";
    return false;
  }
  csv_set_delim(&csv_->parser, static_cast<unsigned char>(separator));
  csv_set_space_func(&csv_->parser, CsvState::no_blanks);
  csv_->line = header_line;
  csv_parse(&csv_->parser, first.data(), first.size(), CsvState::end_field, CsvState::end_row, csv_.get());
  std::string line;
  while (csv_->rows.empty() && read_line(line)) {
    csv_->line = line_;
    csv_parse(&csv_->parser, line.data(), line.size(), CsvState::end_field, CsvState::end_row, csv_.get());
  }
  if (!error_.empty()) return false;
  if (csv_->rows.empty()) {
    csv_->line = line_;
    csv_fini(&csv_->parser, CsvState::end_field, CsvState::end_row, csv_.get());
  }
  if (csv_->rows.empty()) {
    error_ = printable(path) + " has no header line";
    return false;
  }
  auto header = std::move(csv_->rows.front());
  csv_->rows.pop_front();
  return set_header(header.second, header.first);
}

// Fills `row` in place: a value already there keeps its room, so that a
// run of rows takes no new memory.
void RowSource::fill_row(Row& row, long line, const std::vector<std::string>& fields) {
  if (usage_whole_) {
    if (row.values.size() != import_columns().size()) row.values.assign(import_columns().size(), std::nullopt);
    for (std::size_t c = kUsage1Column + 1; c < kUsage1Column + 6; ++c) row.values[c] = std::string();
  }
  row.line = line;
  row.error.clear();
  if (row.values.size() != import_columns().size()) row.values.assign(import_columns().size(), std::nullopt);
  if (fields.size() != header_.size()) {
    row.error = std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") + " where the header has " +
                std::to_string(header_.size());
    return;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (header_[i] == kLeftOut) continue;
    std::optional<std::string>& v = row.values[header_[i] == kWholeUsage ? kUsage1Column : header_[i]];
    if (v) v->assign(fields[i]);
    else v = fields[i];
  }
}

bool RowSource::next_delimited(Row& row) {
  std::string line;
  if (form_ == Form::tsv) {
    while (read_line(line)) {
      strip_line_end(line);
      if (line.empty()) continue;
      fill_row(row, line_, split_tabs(line));
      return true;
    }
    return false;
  }
  while (csv_->rows.empty()) {
    if (!read_line(line)) {
      if (!error_.empty()) return false;
      csv_->line = line_;
      csv_fini(&csv_->parser, CsvState::end_field, CsvState::end_row, csv_.get());
      break;
    }
    csv_->line = line_;
    if (csv_parse(&csv_->parser, line.data(), line.size(), CsvState::end_field, CsvState::end_row, csv_.get()) !=
        line.size()) {
      error_ = "line " + std::to_string(line_) + ": " + csv_strerror(csv_error(&csv_->parser));
      return false;
    }
  }
  if (csv_->rows.empty()) return false;
  auto [at, fields] = std::move(csv_->rows.front());
  csv_->rows.pop_front();
  fill_row(row, at, fields);
  csv_->spare.push_back(std::move(fields));
  return true;
}

bool RowSource::next(Row& row) {
  if (form_ == Form::json) return next_json(row);
  if (sheet_) return next_sheet_row(row);
  return next_delimited(row);
}

// JSON: the whole text is read, then each object of the array is found by
// its braces (outside strings) and parsed on its own, so that a bad one is
// named by its line and the others are still read.
namespace {

void skip_blanks(const std::string& s, std::size_t& at) {
  while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\r' || s[at] == '\n')) ++at;
}

// The end (one past the closing brace) of the object that starts at `at`;
// npos when it is not closed.
std::size_t object_end(const std::string& s, std::size_t at) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = at; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string::npos;
}

}  // namespace

bool RowSource::open_json() {
  std::string line;
  while (read_line(line)) json_ += line;
  if (!error_.empty()) return false;
  if (json_.compare(0, kBom.size(), kBom) == 0) json_.erase(0, kBom.size());
  std::size_t at = 0;
  skip_blanks(json_, at);
  if (at >= json_.size() || json_[at] != '[') {
    error_ = printable(path_) + " is not a JSON array of objects";
    return false;
  }
  json_at_ = at + 1;
  // The names of every object, for the columns the file has.
  const std::size_t start = json_at_;
  const long start_line = json_line_;
  const std::size_t start_line_at = json_line_at_;
  Row row;
  while (next_json(row)) {
    if (!error_.empty()) return false;
  }
  if (!error_.empty()) return false;
  if (!present_[0]) {
    error_ = printable(path_) + ": no object has a number";
    // An empty array has no rows and needs no number.
    std::size_t a = start;
    skip_blanks(json_, a);
    if (a < json_.size() && json_[a] == ']') error_.clear();
    else return false;
  }
  for (std::size_t c = record_columns().size(); c < present_.size(); ++c) has_images_ = has_images_ || present_[c];
  json_at_ = start;
  json_line_ = start_line;
  json_line_at_ = start_line_at;
  return true;
}

bool RowSource::next_json(Row& row) {
  skip_blanks(json_, json_at_);
  if (json_at_ < json_.size() && json_[json_at_] == ',') {
    ++json_at_;
    skip_blanks(json_, json_at_);
  }
  json_line_ += static_cast<long>(std::count(json_.begin() + static_cast<long>(json_line_at_),
                                             json_.begin() + static_cast<long>(json_at_), '\n'));
  json_line_at_ = json_at_;
  if (json_at_ >= json_.size()) {
    error_ = printable(path_) + ": the JSON array is not closed";
    return false;
  }
  if (json_[json_at_] == ']') return false;
  row = Row{};
  row.line = json_line_;
  row.values.assign(import_columns().size(), std::nullopt);
  if (json_[json_at_] != '{') {
    error_ = "line " + std::to_string(json_line_) + ": not a JSON object";
    return false;
  }
  const std::size_t end = object_end(json_, json_at_);
  if (end == std::string::npos) {
    error_ = "line " + std::to_string(json_line_) + ": the JSON object is not closed";
    return false;
  }
  const std::string_view text(json_.data() + json_at_, end - json_at_);
  json_at_ = end;
  nlohmann::json object = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (object.is_discarded() || !object.is_object()) {
    row.error = "not a JSON object";
    return true;
  }
  for (auto it = object.begin(); it != object.end(); ++it) {
    std::size_t c = 0;
    if (!column_of(it.key(), row.line, c)) return false;
    if (c == kLeftOut) continue;
    if (c == kWholeUsage) {
      usage_whole_ = true;
      c = kUsage1Column;
      for (std::size_t u = kUsage1Column + 1; u < kUsage1Column + 6; ++u) row.values[u] = std::string();
    }
    present_[c] = true;
    const nlohmann::json& v = it.value();
    if (v.is_string()) row.values[c] = v.get<std::string>();
    else if (v.is_number_unsigned() || v.is_number_integer()) row.values[c] = v.dump();
    else if (v.is_null()) row.values[c] = std::string();
    else if (row.error.empty()) row.error = "the value of " + import_columns()[c] + " is not text";
  }
  return true;
}

// A batch of rows; the rows keep their room from batch to batch.
struct RowsAhead::Batch {
  static constexpr std::size_t kRows = 256;
  std::vector<Row> rows = std::vector<Row>(kRows);
  std::size_t count = 0;
};

constexpr std::size_t kBatchesAhead = 4;

RowsAhead::RowsAhead(RowSource& source) : source_(source), full_(kBatchesAhead), empty_(kBatchesAhead) {
  for (std::size_t i = 0; i < kBatchesAhead; ++i) (void)empty_.give(std::make_unique<Batch>());
  (void)start_ahead_thread(thread_, [this] { read(); });  // else read as they are taken
}

RowsAhead::~RowsAhead() {
  if (!thread_.joinable()) return;
  full_.stop();
  empty_.stop();
  thread_.join();
}

void RowsAhead::read() {
  for (;;) {
    std::optional<std::unique_ptr<Batch>> b = empty_.take();
    if (!b) return;  // stopped
    Batch& batch = **b;
    batch.count = 0;
    bool more = true;
    while (batch.count < Batch::kRows && (more = source_.next(batch.rows[batch.count]))) ++batch.count;
    if (!full_.give(std::move(*b))) return;
    if (!more) return full_.done();
  }
}

bool RowsAhead::next(Row& row) {
  if (!thread_.joinable()) return source_.next(row);
  while (!taking_ || at_ == taking_->count) {
    if (taking_) (void)empty_.give(std::move(taking_));  // never waits: no more batches than room
    std::optional<std::unique_ptr<Batch>> b = full_.take();
    if (!b) return false;
    taking_ = std::move(*b);
    at_ = 0;
  }
  std::swap(row, taking_->rows[at_++]);
  return true;
}

}  // namespace olvd::cli
