#include "olvd/import_rows.h"

#include <csv.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "olvd/image_text.h"
#include "olvd/list_reader.h"
#include "olvd/medium.h"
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
  // The order matters: set_header() and open_json() take index 0 as the number column and every
  // index from record_columns().size() on as an image column. The list is built once, on first
  // use, and that is guarded by the language even when the reading thread gets here too.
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
  long row_start = 0;           // the line the row being read began on
  std::size_t row_bytes = 0;    // its bytes so far
  bool field_too_long = false;
  ~CsvState() { csv_free(&parser); }

  static void end_field(void* s, std::size_t length, void* data) {
    auto* self = static_cast<CsvState*>(data);
    if (length > kMaxFieldBytes) self->field_too_long = true;
    if (self->used == self->fields.size()) self->fields.emplace_back();
    self->fields[self->used++].assign(s ? static_cast<const char*>(s) : "", s ? length : 0);
  }
  static void end_row(int, void* data) {
    auto* self = static_cast<CsvState*>(data);
    self->fields.resize(self->used);
    self->rows.emplace_back(self->row_start, std::move(self->fields));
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
  // libcsv's states (csv.c): before a row; inside a field.
  static constexpr int kRowNotBegun = 0, kFieldBegun = 2;
};

namespace {

// The form in which a column name is compared. Line ends are cut from the tail as well, since a
// name may come from the end of a line.
std::string lowered_trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  std::string out = s.substr(b, e - b);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Only the end of `s` is lowered, so `tail` must be given in lower case: "ROWS.JSON" ends with
// ".json".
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
    // A doubled quote inside a quoted name flips the state twice and so leaves it as it was.
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    comma += c == ',';
    semicolon += c == ';';
    tab += c == '\t';
  }
  // Ties go to the comma first, then to the tab: one tab and one semicolon without a comma give a
  // tab, one comma and one semicolon give a comma. In a;b,c;d the semicolon wins by 2 to 1.
  if (tab > comma && tab >= semicolon) return '\t';
  if (semicolon > comma) return ';';
  return ',';
}

// Takes off one line end at most, "\n" before "\r" because that is how they lie at the end.
// Trailing tabs stay: they stand for empty last fields.
void strip_line_end(std::string& line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

void split_tabs(const std::string& line, std::vector<std::string>& fields) {
  std::size_t n = 0, at = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', at);
    if (n == fields.size()) fields.emplace_back();
    fields[n++].assign(line, at, tab == std::string::npos ? std::string::npos : tab - at);
    if (tab == std::string::npos) break;
    at = tab + 1;
  }
  fields.resize(n);
}

std::string too_long_row() {
  return "the row is longer than any row of diskettes could be (more than " + std::to_string(kMaxRowBytes) +
         " bytes)";
}
constexpr const char* kQuoteOpen = "is a quote on this line not closed?";

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What a byte of JSON starts, for a message about it.
std::string what_starts(int c) {
  if (c == '[') return "a second array";
  if (c == '{') return "an object";
  if (c == '"') return "a string";
  if (c == ',') return "a comma";
  if ((c >= '0' && c <= '9') || c == '-') return "a number";
  return "text (beginning \"" + printable(std::string(1, static_cast<char>(c))) + "\")";
}

// A temporary file, gone from its directory at once.
int temporary_file(std::string& error) {
  const char* dir = std::getenv("TMPDIR");
  std::string name = std::string(dir && *dir ? dir : "/tmp") + "/olvd-import-XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    error = "cannot make a temporary file in " + printable(name.substr(0, name.rfind('/'))) + ": " +
            std::strerror(errno);
    return -1;
  }
  ::unlink(name.c_str());
  return fd;
}

}  // namespace

bool row_within_bounds(const Row& row, std::string& why) {
  std::size_t total = 0;
  for (std::size_t c = 0; c < row.values.size(); ++c) {
    if (!row.values[c]) continue;
    const std::size_t n = row.values[c]->size();
    total += n;
    if (n > kMaxFieldBytes) {
      why = "the value of " + import_columns()[c] + " is longer than any field of a diskette could be (more than " +
            std::to_string(kMaxFieldBytes) + " bytes)";
      return false;
    }
  }
  if (total > kMaxRowBytes) {
    why = too_long_row();
    return false;
  }
  return true;
}

RowSource::RowSource() : present_(import_columns().size(), false) {}

RowSource::~RowSource() {
  if (own_fd_ && fd_ >= 0) ::close(fd_);
  if (copy_ >= 0) ::close(copy_);
}

// More bytes at the end of the buffer, those not yet taken kept at its
// start.  False at the end of the file or when it cannot be read (error_).
// The first reading scans and, for input that cannot be read twice, copies
// what it reads.
bool RowSource::fill() {
  if (at_eof_) return false;
  constexpr std::size_t kPiece = 1 << 16;
  if (buffer_.size() < 2 * kPiece) buffer_.resize(2 * kPiece);
  if (buffer_at_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + buffer_at_, buffer_end_ - buffer_at_);
    buffer_end_ -= buffer_at_;
    buffer_at_ = 0;
  }
  // What is there, not a full buffer: a pipe's rows are taken as they come.
  ssize_t n;
  do n = ::read(fd_, buffer_.data() + buffer_end_, kPiece);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    error_ = "cannot read " + printable(path_) + ": " + std::strerror(errno);
    return false;
  }
  if (n == 0) {
    at_eof_ = true;
    return false;
  }
  const std::string_view got(buffer_.data() + buffer_end_, static_cast<std::size_t>(n));
  buffer_end_ += got.size();
  if (reading_through_) {
    scan_.feed(got);
    if (copy_ >= 0) {
      copied_ += got.size();
      if (copied_ > kMaxCopiedBytes) {
        error_ = printable(path_) + " is longer than any catalogue's file could be (more than " +
                 std::to_string(kMaxCopiedBytes >> 20) + " MB)";
        return false;
      }
      for (std::size_t done = 0; done < got.size();) {
        const ssize_t w = ::write(copy_, got.data() + done, got.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          error_ = "cannot keep a copy of " + printable(path_) + " to read: " + std::strerror(errno);
          return false;
        }
        done += static_cast<std::size_t>(w);
      }
    }
  }
  return true;
}

// The next byte, not taken; -1 at the end (or after a read error).
int RowSource::peek() {
  if (buffer_at_ == buffer_end_ && !fill()) return -1;
  return static_cast<unsigned char>(buffer_[buffer_at_]);
}

void RowSource::take(std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) line_ += buffer_[buffer_at_ + i] == '\n';
  buffer_at_ += n;
  offset_ += n;
}

void RowSource::skip_blanks() {
  for (int c = peek(); c >= 0 && is_blank(c); c = peek()) take(1);
}

void RowSource::skip_bom() {
  if (asked_ != InputEncoding::automatic && asked_ != InputEncoding::utf8) return;
  while (buffer_end_ - buffer_at_ < kUtf8Bom.size() && fill()) {
  }
  const std::string_view start(buffer_.data() + buffer_at_, buffer_end_ - buffer_at_);
  if (start.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
    buffer_at_ += kUtf8Bom.size();
    offset_ += kUtf8Bom.size();
  }
}

// "line 12", or for JSON, where a line may hold the whole file, "line 1
// (byte 3456)".
std::string RowSource::here() const {
  std::string text = "line " + std::to_string(line_ + 1);
  if (form_ == Form::json) text += " (byte " + std::to_string(offset_ + 1) + ")";
  return text;
}

// A line with its end (LF, CR LF, or a CR alone as old Macintosh files
// end theirs); false at the end of the file, or with error_ when it cannot
// be read or the line is longer than any row could be.
bool RowSource::read_line(std::string& line) {
  line.clear();
  for (;;) {
    if (buffer_at_ == buffer_end_ && !fill()) {
      if (!error_.empty() || line.empty()) return false;
      ++line_;
      return true;
    }
    const char* from = buffer_.data() + buffer_at_;
    const std::size_t n = buffer_end_ - buffer_at_;
    const void* lf = std::memchr(from, '\n', n);
    std::size_t k = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - from) : n;
    if (const void* cr = std::memchr(from, '\r', k)) k = static_cast<std::size_t>(static_cast<const char*>(cr) - from);
    if (k < n && from[k] == '\r' && k + 1 == n && !at_eof_) {
      // A CR at the end of what is there: whether a LF follows is read first.
      line.append(from, k);
      buffer_at_ += k;
      offset_ += k;
      const std::size_t before = buffer_end_ - buffer_at_;
      if (!fill() && !error_.empty()) return false;
      if (buffer_end_ - buffer_at_ == before) {  // the end of the file: the CR ends the line
        line += '\r';
        ++buffer_at_;
        ++offset_;
        ++line_;
        return true;
      }
      continue;
    }
    std::size_t end = k == n ? n : k + 1;
    if (k < n && from[k] == '\r' && k + 1 < n && from[k + 1] == '\n') end = k + 2;
    line.append(from, end);
    buffer_at_ += end;
    offset_ += end;
    if (line.size() > kMaxRowBytes) {
      error_ = "line " + std::to_string(line_ + 1) + " is longer than any row of diskettes could be (more than " +
               std::to_string(kMaxRowBytes) + " bytes without a line end): is " + printable(path_) +
               " a file of diskettes?";
      return false;
    }
    if (k < n) {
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

bool RowSource::open(const std::string& path, InputEncoding encoding, InputEncoding json_encoding) {
  asked_ = encoding;
  asked_json_ = json_encoding;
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
  path_ = path == "-" ? "the standard input" : path;
  if (path == "-") {
    fd_ = STDIN_FILENO;
  } else {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    own_fd_ = fd_ >= 0;
    if (fd_ < 0) {
      error_ = "cannot open " + printable(path) + ": " + std::strerror(errno);
      return false;
    }
  }
  if (::fstat(fd_, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    copy_ = temporary_file(error_);
    if (copy_ < 0) return false;
  }
  if (!read_through()) return false;
  if (reading_through_) {
    // A CSV or TSV file in an encoding named: its bounds are checked as
    // its rows are read, and rows from a pipe are taken as they come.
    reading_through_ = false;
    encoding_ = asked_;
    if (copy_ >= 0) ::close(copy_);
    copy_ = -1;
    return open_delimited();
  }
  if (!start_again()) return false;
  if (form_ == Form::json) return open_json();
  return open_delimited();
}

// The first reading: the form from the first byte that is not blank, every
// bound checked, the encoding decided from all of it.  A CSV or TSV file
// whose encoding is named is left at its first line (reading_through_
// still set).
bool RowSource::read_through() {
  reading_through_ = true;
  if (asked_ == InputEncoding::automatic) {
    while (buffer_end_ - buffer_at_ < 2 && fill()) {
    }
    const std::string_view start(buffer_.data() + buffer_at_, buffer_end_ - buffer_at_);
    if (start.substr(0, 2) == "\xFF\xFE" || start.substr(0, 2) == "\xFE\xFF") {
      error_ = printable(path_) + " is UTF-16 text (what a spreadsheet saves as \"Unicode text\"): save it as "
               "CSV UTF-8 and import that";
      return false;
    }
  }
  skip_bom();
  skip_blanks();
  if (!error_.empty()) return false;
  while (buffer_end_ - buffer_at_ < 4 && fill()) {
  }
  if (std::string_view(buffer_.data() + buffer_at_, buffer_end_ - buffer_at_).substr(0, 4) == "PK\x03\x04") {
    error_ = "a spreadsheet cannot be read from " + printable(path_) + ": name its file";
    return false;
  }
  const int first = peek();
  if (first < 0) {
    if (error_.empty()) error_ = printable(path_) + " is empty: no header line";
    return false;
  }
  if (first == '[' || ends_with(path_, ".json")) {
    form_ = Form::json;
    asked_ = asked_json_;
    std::string text;
    long line = 0;
    while (next_object(text, line)) {
    }
  } else if (asked_ != InputEncoding::automatic) {
    return true;
  } else if (!read_lines_through()) {
    return false;
  }
  if (!error_.empty()) return false;
  encoding_ = decided_encoding(asked_, scan_);
  reading_through_ = false;
  return true;
}

// The lines of a CSV or TSV file, each within its bound, and in CSV the
// rows too: a quote left open does not run on through the file.
bool RowSource::read_lines_through() {
  std::string line;
  bool header = true, tsv = false, quoted = false;
  std::size_t row_bytes = 0;
  long row_start = 0;
  while (read_line(line)) {
    if (header) {
      if (line.find_first_not_of(" \t\r\n") == std::string::npos) continue;
      tsv = separator_of(line) == '\t';
      header = false;
    }
    if (tsv) continue;  // no quoting
    if (!quoted) {
      row_start = line_;
      row_bytes = 0;
    }
    row_bytes += line.size();
    if (std::count(line.begin(), line.end(), '"') % 2 == 1) quoted = !quoted;
    if (quoted && row_bytes > kMaxRowBytes) {
      error_ = "line " + std::to_string(row_start) + ": " + too_long_row() + ": " + kQuoteOpen;
      return false;
    }
  }
  return error_.empty();
}

// Back to the start of the file (or of its copy), for the next reading.
bool RowSource::start_again() {
  const int fd = copy_ >= 0 ? copy_ : fd_;
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    error_ = "cannot read " + printable(path_) + " again: " + std::strerror(errno);
    return false;
  }
  fd_ = fd;
  buffer_at_ = buffer_end_ = 0;
  at_eof_ = false;
  line_ = 0;
  offset_ = 0;
  json_at_ = JsonAt::start;
  skip_bom();
  return error_.empty();
}

bool RowSource::open_delimited() {
  std::string first;
  while (read_line(first)) {
    if (first.find_first_not_of(" \t\r\n") != std::string::npos) break;
    first.clear();
  }
  if (!error_.empty()) return false;
  first = text_of_input(first, encoding_);
  const long header_line = line_;
  const char separator = separator_of(first);
  if (separator == '\t') {
    form_ = Form::tsv;
    strip_line_end(first);
    split_tabs(first, fields_);
    return set_header(fields_, header_line);
  }
  form_ = Form::csv;
  csv_ = std::make_unique<CsvState>();
  if (csv_init(&csv_->parser, 0) != 0) {
    error_ = "out of memory";
    return false;
  }
  csv_set_delim(&csv_->parser, static_cast<unsigned char>(separator));
  csv_set_space_func(&csv_->parser, CsvState::no_blanks);
  if (!feed_csv(first)) return false;
  std::string line;
  while (csv_->rows.empty() && read_line(line)) {
    if (!feed_csv(text_of_input(line, encoding_))) return false;
  }
  if (!error_.empty()) return false;
  if (csv_->rows.empty()) csv_fini(&csv_->parser, CsvState::end_field, CsvState::end_row, csv_.get());
  if (csv_->rows.empty()) {
    error_ = printable(path_) + " has no header line";
    return false;
  }
  auto header = std::move(csv_->rows.front());
  csv_->rows.pop_front();
  return set_header(header.second, header.first);
}

// Fills `row` in place: a value already there keeps its room, so that a
// run of rows takes no new memory.  The fields are the file's text as
// UTF-8 already.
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

// One line (as UTF-8) into the CSV parser; false with error_ when the row
// or a field grows longer than any could be.
bool RowSource::feed_csv(const std::string& line) {
  CsvState& csv = *csv_;
  if (csv.parser.pstate == CsvState::kRowNotBegun) {
    csv.row_start = line_;
    csv.row_bytes = 0;
  }
  csv.row_bytes += line.size();
  csv_parse(&csv.parser, line.data(), line.size(), CsvState::end_field, CsvState::end_row, &csv);
  if (csv.field_too_long || csv.parser.entry_pos > kMaxFieldBytes || csv.row_bytes > kMaxRowBytes) {
    const bool quoted = csv.parser.quoted && csv.parser.pstate == CsvState::kFieldBegun;
    const bool row = csv.row_bytes > kMaxRowBytes && !csv.field_too_long && csv.parser.entry_pos <= kMaxFieldBytes;
    error_ = "line " + std::to_string(csv.row_start) + ": " +
             (row ? too_long_row()
                  : "a field is longer than any field of a diskette could be (more than " +
                        std::to_string(kMaxFieldBytes) + " bytes)") +
             (quoted ? std::string(": ") + kQuoteOpen : "");
    return false;
  }
  return true;
}

bool RowSource::next_delimited(Row& row) {
  std::string line;
  if (form_ == Form::tsv) {
    while (read_line(line)) {
      strip_line_end(line);
      if (line.empty()) continue;
      if (encoding_ != InputEncoding::utf8) line = text_of_input(line, encoding_);
      split_tabs(line, fields_);
      fill_row(row, line_, fields_);
      return true;
    }
    return false;
  }
  while (csv_->rows.empty()) {
    if (!read_line(line)) {
      if (!error_.empty()) return false;
      if (csv_->parser.quoted && csv_->parser.pstate == CsvState::kFieldBegun) {
        error_ = "line " + std::to_string(csv_->row_start) +
                 ": a quote is not closed: the row that begins here runs to the end of the file";
        return false;
      }
      csv_fini(&csv_->parser, CsvState::end_field, CsvState::end_row, csv_.get());
      break;
    }
    if (encoding_ != InputEncoding::utf8) line = text_of_input(line, encoding_);
    if (!feed_csv(line)) return false;
  }
  if (csv_->rows.empty()) return false;
  auto [at, fields] = std::move(csv_->rows.front());
  csv_->rows.pop_front();
  fill_row(row, at, fields);
  csv_->spare.push_back(std::move(fields));
  return true;
}

bool RowSource::next(Row& row) {
  const bool got = form_ == Form::json ? next_json(row) : sheet_ ? next_sheet_row(row) : next_delimited(row);
  if (!got) return false;
  if (row.error.empty() && !row_within_bounds(row, row.error)) row.values.assign(import_columns().size(), std::nullopt);
  return true;
}

// JSON: the objects of the one top-level array are found by their braces
// (outside strings), each no longer than kMaxRowBytes, and each is parsed
// on its own, so that a bad one is named by its line and the others are
// still read.  What follows the array, other than blanks, is refused.

// The next object's text and the line it begins on; false at the end of
// the array or with error_.
bool RowSource::next_object(std::string& text, long& line) {
  if (json_at_ == JsonAt::end) return false;
  if (json_at_ == JsonAt::start) {
    skip_blanks();
    if (peek() != '[') {
      if (error_.empty()) error_ = printable(path_) + " is not a JSON array of objects";
      return false;
    }
    take(1);
    json_at_ = JsonAt::first;
  }
  skip_blanks();
  int c = peek();
  if (json_at_ == JsonAt::after_object) {
    if (c == ',') {
      take(1);
      skip_blanks();
      c = peek();
    } else if (c >= 0 && c != ']') {
      error_ = here() + ": " + what_starts(c) + " where a comma or the end of the array should be";
      return false;
    }
  }
  if (c < 0) {
    if (error_.empty()) error_ = printable(path_) + ": the JSON array is not closed";
    return false;
  }
  if (c == ']') {
    take(1);
    json_at_ = JsonAt::end;
    return after_array();
  }
  if (c != '{') {
    error_ = here() + ": not a JSON object (" + what_starts(c) + ")";
    return false;
  }
  line = line_ + 1;
  const std::string start_place = here();
  text.clear();
  file_objects_.clear();
  has_files_ = false;
  int depth = 0;
  bool in_string = false, escaped = false;
  // The "files" array of the object is kept out of its text (as "[]"),
  // its elements each in file_objects_ under their own bound.
  std::string key;            // the last string at depth 1, when short
  bool key_done = false;      // and a colon has followed it
  bool in_files = false;      // between the array's brackets
  int element_depth = 0;      // inside an element of it
  enum { first, comma, element } files_next = first;  // what may come between elements
  for (;;) {
    if (buffer_at_ == buffer_end_ && !fill()) {
      if (error_.empty())
        error_ = "line " + std::to_string(line) + ": the JSON object is not closed";
      return false;
    }
    const char* from = buffer_.data() + buffer_at_;
    const std::size_t n = buffer_end_ - buffer_at_;
    std::size_t k = 0;
    bool closed = false;
    for (; k < n && !closed; ++k) {
      const char ch = from[k];
      if (in_files && element_depth == 0) {
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') continue;
        if (ch == ']' && files_next != element) {
          in_files = false;
        } else if (ch == ',' && files_next == comma) {
          files_next = element;
        } else if (ch == '{' && files_next != comma) {
          if (file_objects_.size() >= kMaxEntries) {
            error_ = "line " + std::to_string(line) + ": more files than a scan lists of one diskette (" +
                     std::to_string(kMaxEntries) + ")";
            return false;
          }
          file_objects_.emplace_back(1, ch);
          element_depth = 1;
          files_next = comma;
        } else {
          error_ = "line " + std::to_string(line) + ": " + what_starts(static_cast<unsigned char>(ch)) +
                   " in \"files\", where " + (files_next == comma ? "a comma or its end" : "a file's object") +
                   " should be";
          return false;
        }
        continue;
      }
      if (in_files) {  // inside an element
        std::string& e = file_objects_.back();
        e.push_back(ch);
        if (e.size() > kMaxFileObjectBytes) {
          error_ = "line " + std::to_string(line) + ": an element of \"files\" longer than any file's could be " +
                   "(more than " + std::to_string(kMaxFileObjectBytes) + " bytes)";
          return false;
        }
        if (in_string) {
          if (escaped) escaped = false;
          else if (ch == '\\') escaped = true;
          else if (ch == '"') in_string = false;
        } else if (ch == '"') {
          in_string = true;
        } else if (ch == '{' || ch == '[') {
          ++element_depth;
        } else if (ch == '}' || ch == ']') {
          --element_depth;
        }
        continue;
      }
      text.push_back(ch);
      if (in_string) {
        if (escaped) escaped = false;
        else if (ch == '\\') escaped = true;
        else if (ch == '"') in_string = false;
        else if (depth == 1 && key.size() < 8) key.push_back(ch);
      } else if (ch == '"') {
        in_string = true;
        if (depth == 1) key.clear(), key_done = false;
      } else if (ch == ':' && depth == 1) {
        key_done = true;
      } else if (ch == '[' && depth == 1 && key_done && key == "files" && !has_files_) {
        text.push_back(']');  // "files": [] in the object's text
        has_files_ = in_files = true;
        files_next = first;
      } else if (ch == '{' || ch == '[') {
        ++depth;
      } else if (ch == '}' || ch == ']') {
        closed = --depth == 0;
      } else if (ch == ',' && depth == 1) {
        key.clear(), key_done = false;
      }
    }
    take(k);
    if (text.size() > kMaxRowBytes) {
      error_ = start_place + ": a JSON object longer than any diskette's could be (more than " +
               std::to_string(kMaxRowBytes) + " bytes)";
      return false;
    }
    if (closed) break;
  }
  json_at_ = JsonAt::after_object;
  return true;
}

// After the array: blanks only.  A second array, an object or anything
// else would be rows read by nobody.
bool RowSource::after_array() {
  skip_blanks();
  const int c = peek();
  if (c >= 0)
    error_ = here() + ": " + what_starts(c) +
             " after the end of the array; a file of diskettes is one array of objects";
  return false;
}

namespace {

// The last \\u escape of a JSON token, as written there.
std::string escape_in(const std::string& token) {
  const std::size_t at = token.rfind("\\u");
  if (at == std::string::npos) return printable(token);
  return "\\u" + printable(token.substr(at + 2, 4));
}

// One object's members as values by column, through nlohmann's parser
// event by event, so that a key given twice is seen and a number keeps
// the text it was written as.
class ObjectEvents : public nlohmann::json_sax<nlohmann::json> {
 public:
  using Column = std::function<bool(const std::string& name, std::size_t& column)>;
  // `files_taken`: the splitter took the object's "files" array out (its
  // place holds "[]"); any other "files" would be read by nobody.
  ObjectEvents(Row& row, std::vector<bool>& present, Column column_of, bool files_taken)
      : row_(row),
        present_(present),
        column_of_(std::move(column_of)),
        given_(present.size(), false),
        files_taken_(files_taken) {}

  bool stopped_by_file = false;  // a name of no column: the file is refused
  std::string fault;             // the row's
  // The members of the object's "sectors", each as its text.
  std::optional<std::map<std::string, std::string>> sectors;

  bool null() override { return value(std::string()); }
  bool boolean(bool b) override { return not_text(b ? "true" : "false"); }
  bool number_integer(number_integer_t v) override { return value(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(std::to_string(v)); }
  bool number_float(number_float_t, const string_t& text) override { return value(text); }
  bool string(string_t& s) override { return value(s); }
  bool binary(binary_t&) override { return not_text("binary data"); }
  bool start_object(std::size_t) override {
    if (files_value_ && depth_ == 1) return files_not_a_list();
    if (in_sectors_ && depth_ == 2) return sector_not_text("an object");
    if (++depth_ == 2 && in_sectors_) return true;
    return depth_ == 1 || not_text("an object");
  }
  bool end_object() override {
    if (--depth_ == 1) in_sectors_ = false;
    return true;
  }
  bool start_array(std::size_t) override {
    if (in_sectors_ && depth_ == 1) return sectors_not_an_object();
    if (in_sectors_ && depth_ == 2) return sector_not_text("a list");
    if (files_value_ && depth_ == 1) {
      files_value_ = false;
      if (!files_taken_) {  // its key was written with an escape
        fault = "the key \"files\" is written with an escape, and a diskette's files are read only under the "
                "plain key";
        return false;
      }
    }
    ++depth_;
    return not_text("a list");
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (in_sectors_) {
      sector_key_ = name;
      if (sectors->count(name)) {
        fault = "sectors: the key \"" + printable(name) + "\" comes twice (which is meant?)";
        return false;
      }
      return true;
    }
    if (depth_ == 1 && name == "files") {
      if (files_given_) {
        fault = "the key \"files\" comes twice in the object (which is meant?)";
        return false;
      }
      files_given_ = files_value_ = true;
      column_ = kLeftOut;
      return true;
    }
    if (depth_ == 1 && name == "sectors") {
      if (sectors) {
        fault = "the key \"sectors\" comes twice in the object (which is meant?)";
        return false;
      }
      sectors.emplace();
      in_sectors_ = true;
      column_ = kLeftOut;
      return true;
    }
    if (!column_of_(name, column_)) {
      stopped_by_file = true;
      return false;
    }
    if (column_ == kLeftOut) return true;
    if (given_[column_]) {
      fault = "the key \"" + printable(name) + "\" comes twice in the object (which is meant?)";
      return false;
    }
    given_[column_] = true;
    present_[column_] = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception& e) override {
    const std::string what = e.what();
    if (e.id == 406)
      fault = "the number " + printable(token) + " is too large for any field";
    else if (what.find("surrogate") != std::string::npos)
      fault = "a string holds " + escape_in(token) +
              ", half of a UTF-16 surrogate pair without its other half, which is no character";
    else if (what.find("UTF-8") != std::string::npos)
      fault = "a string holds bytes that are not UTF-8 (--input-encoding names the file's encoding)";
    else {
      const std::size_t colon = what.find(": ", what.find("column"));
      fault = "not JSON: " + printable(colon == std::string::npos ? what : what.substr(colon + 2));
    }
    return false;
  }

 private:
  // "sectors" given something other than an object.
  bool sectors_not_an_object() {
    fault = "the value of sectors is not an object";
    return false;
  }
  // A member of "sectors" given an object or a list.
  bool sector_not_text(const char* what) {
    fault = "sectors: the value of " + printable(sector_key_) + " is " + what + ", not text";
    return false;
  }
  // "files" given something other than an array.
  bool files_not_a_list() {
    fault = "the value of files is not a list";
    return false;
  }
  bool value(const std::string& text) {
    if (files_value_ && depth_ == 1) return files_not_a_list();
    if (in_sectors_ && depth_ == 1) return sectors_not_an_object();
    if (in_sectors_ && depth_ == 2) {
      (*sectors)[sector_key_] = text;
      return true;
    }
    if (depth_ != 1 || column_ == kLeftOut) return true;
    std::optional<std::string>& v = row_.values[column_];
    if (v) v->assign(text);
    else v = text;
    return true;
  }
  bool not_text(const char* what) {
    if (files_value_ && depth_ == 1) return files_not_a_list();
    if (in_sectors_ && depth_ == 1) return sectors_not_an_object();
    if (column_ == kLeftOut) return true;
    fault = "the value of " + import_columns()[column_] + " is " + what + ", not text";
    return false;
  }

  Row& row_;
  std::vector<bool>& present_;
  Column column_of_;
  std::vector<bool> given_;
  std::size_t column_ = 0;
  int depth_ = 0;
  bool in_sectors_ = false;  // inside the object's "sectors"
  std::string sector_key_;
  const bool files_taken_;
  bool files_given_ = false;  // the key "files" has come
  bool files_value_ = false;  // and its value is next
};

// The members of a "sectors" object as a diskette's sectors; false with
// `error` naming what is not one.
bool sectors_of(const std::map<std::string, std::string>& members, SectorsRow& row, std::string& error) {
  for (const auto& [name, text] : members) {
    unsigned long* count = name == "bad" ? &row.bad : name == "deleted" ? &row.deleted : name == "missing" ? &row.missing
                                                                                                         : nullptr;
    if (count) {
      char* end = nullptr;
      errno = 0;
      const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || errno != 0 || text[0] == '-' || n > 255 * 2 * 255) {
        error = "sectors: the " + name + " count \"" + printable(text) + "\" is not a number of sectors";
        return false;
      }
      *count = static_cast<unsigned long>(n);
    } else if (name == "sha256") {
      row.sha256 = raw_of_hex(text, 32);
      if (row.sha256.empty() && !text.empty()) {
        error = "sectors: the sha256 \"" + printable(text) + "\" is not 64 hexadecimal digits";
        return false;
      }
    } else if (name == "container") {
      row.container = text;
    } else if (name == "faults") {
      row.faults = text;
    } else {
      error = "sectors: \"" + printable(name) + "\" is not a value of a diskette's sectors (container, bad, "
              "deleted, missing, sha256, faults)";
      return false;
    }
  }
  return true;
}

}  // namespace

// The names of every object, for the columns the file has; then back to
// the first object for the rows.
bool RowSource::open_json() {
  collecting_names_ = true;
  Row row;
  bool any = false;
  while (next_json(row)) any = true;
  collecting_names_ = false;
  if (!error_.empty()) return false;
  if (any && !present_[0]) {
    error_ = printable(path_) + ": no object has a number";
    return false;
  }
  for (std::size_t c = record_columns().size(); c < present_.size(); ++c) has_images_ = has_images_ || present_[c];
  return start_again();
}

bool RowSource::next_json(Row& row) {
  long line = 0;
  if (!next_object(object_, line)) return false;
  row.line = line;
  row.error.clear();
  row.values.assign(import_columns().size(), std::nullopt);
  if (encoding_ != InputEncoding::utf8) object_ = text_of_input(object_, encoding_);
  row.files.reset();
  row.sectors.reset();
  // "files" is read apart (read_files), never as a column.
  ObjectEvents events(row, present_, [this, line, &row](const std::string& name, std::size_t& column) {
    if (!column_of(name, line, column)) return false;
    if (column == kWholeUsage) {
      usage_whole_ = true;
      column = kUsage1Column;
      for (std::size_t u = kUsage1Column + 1; u < kUsage1Column + 6; ++u) row.values[u] = std::string();
    }
    return true;
  }, has_files_);
  const bool parsed = nlohmann::json::sax_parse(object_, &events, nlohmann::json::input_format_t::json, true);
  if (events.stopped_by_file) return false;
  if (!parsed) {
    row.values.assign(import_columns().size(), std::nullopt);
    row.error = events.fault.empty() ? "not a JSON object" : events.fault;
  } else if ((has_files_ || events.sectors) && collecting_names_) {
    any_files_ = true;
  } else if (has_files_ && !read_files(row)) {
    row.values.assign(import_columns().size(), std::nullopt);
  } else if (events.sectors && !sectors_of(*events.sectors, row.sectors.emplace(), row.error)) {
    row.values.assign(import_columns().size(), std::nullopt);
    row.sectors.reset();
  } else if (events.sectors && !row.files) {
    row.files.emplace();  // an export writes no "files" for a diskette of none
  }
  return true;
}

// The elements of the object's "files" as the diskette's file list; false
// with row.error naming the first that is not a file's object.
bool RowSource::read_files(Row& row) {
  std::vector<FileRow>& files = row.files.emplace();
  files.reserve(file_objects_.size());
  for (std::size_t i = 0; i < file_objects_.size(); ++i) {
    const std::string where = "files[" + std::to_string(i) + "]";
    if (encoding_ != InputEncoding::utf8) file_objects_[i] = text_of_input(file_objects_[i], encoding_);
    const nlohmann::json o = nlohmann::json::parse(file_objects_[i], nullptr, false);
    if (o.is_discarded() || !o.is_object()) {
      row.error = where + " is not a JSON object";
      return false;
    }
    FileRow f;
    for (const auto& [name, value] : o.items()) {
      if (name == "size") {
        if (!value.is_number_unsigned()) {
          row.error = where + ": the size is not a whole number of bytes";
          return false;
        }
        f.size = value.get<std::uint64_t>();
        continue;
      }
      if (!value.is_string()) {
        row.error = where + ": the value of " + printable(name) + " is not text";
        return false;
      }
      const std::string& text = value.get_ref<const std::string&>();
      static constexpr std::pair<const char*, std::size_t> kDigests[] = {
          {"crc32", 4}, {"md5", 16}, {"sha1", 20}, {"sha256", 32}};
      std::string* digests[] = {&f.crc32, &f.md5, &f.sha1, &f.sha256};
      bool digest = false;
      for (std::size_t d = 0; d < 4; ++d) {
        if (name != kDigests[d].first) continue;
        digest = true;
        *digests[d] = raw_of_hex(text, kDigests[d].second);
        if (digests[d]->empty() && !text.empty()) {
          row.error = where + ": the " + name + " \"" + printable(text) + "\" is not " +
                      std::to_string(kDigests[d].second * 2) + " hexadecimal digits";
          return false;
        }
      }
      if (digest) continue;
      if (name == "path") f.path = text;
      else if (name == "mtime") f.mtime = text;
      else if (name == "attributes") f.attributes = text;
      else if (name == "note") f.note = text;
      else {
        row.error = where + ": \"" + printable(name) + "\" is not a value of a file (path, size, mtime, "
                    "attributes, crc32, md5, sha1, sha256, note)";
        return false;
      }
    }
    if (f.path.empty()) {
      row.error = where + " has no path";
      return false;
    }
    files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(), [](const FileRow& a, const FileRow& b) { return a.path < b.path; });
  for (std::size_t i = 1; i < files.size(); ++i)
    if (files[i].path == files[i - 1].path) {
      row.error = "files: the path \"" + printable(files[i].path) + "\" comes twice";
      return false;
    }
  return true;
}

// A batch of rows; the rows keep their room from batch to batch.
struct RowsAhead::Batch {
  static constexpr std::size_t kRows = 256;
  std::vector<Row> rows = std::vector<Row>(kRows);
  std::size_t count = 0;
};

// With 256 rows a batch, at most 1024 rows are held in batches at a time. Both queues have room
// for every batch.
constexpr std::size_t kBatchesAhead = 4;

RowsAhead::RowsAhead(RowSource& source) : source_(source), full_(kBatchesAhead), empty_(kBatchesAhead) {
  for (std::size_t i = 0; i < kBatchesAhead; ++i) (void)empty_.give(std::make_unique<Batch>());
  // Without a thread, the rows are read as they are taken.
  (void)thread_.start([this] { read(); });
}

RowsAhead::~RowsAhead() {
  if (!thread_.running()) return;
  full_.stop();
  empty_.stop();
  thread_.join();
}

// The body of the thread. 600 rows make batches of 256, 256 and 88; after 512 rows a third batch
// with count 0 is handed over, which next() passes by. The last batch is given before done(), so
// its rows are not lost.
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
  if (!thread_.running()) return source_.next(row);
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
