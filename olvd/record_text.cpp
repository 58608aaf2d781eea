#include "olvd/record_text.h"

#include "common/file_names.h"

#include <nlohmann/json.hpp>

#include "common/text_map.h"
#include "olvd/dfxml.h"
#include "olvd/session.h"

namespace olvd::cli {

namespace {

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// A diskette with no date (00/00/00) has none written: an empty value,
// which import reads back as no date.
std::string date_text(std::string_view mmddyy) {
  std::string iso = iso_date(mmddyy);
  if (!iso.empty() || no_date(mmddyy)) return iso;
  return trimmed(slashed_date(mmddyy));
}

}  // namespace

const std::vector<std::string>& record_columns() {
  static const std::vector<std::string> columns = {
      "number",  "date",    "size",    "location", "box",         "volume",       "usage_1",
      "usage_2", "usage_3", "usage_4", "usage_5",  "usage_6",     "last_update",  "primary_word",
      "secondary_word", "alternate_word"};
  return columns;
}

std::vector<std::string> record_values(const LibRecord& r) {
  std::vector<std::string> v;
  v.reserve(16);
  v.push_back(trimmed(r.get(lib_number)));
  v.push_back(date_text(r.get(lib_date)));
  v.push_back(trimmed(r.get(lib_size)));
  v.push_back(trimmed(r.get(lib_location)));
  v.push_back(trimmed(r.get(lib_box)));
  v.push_back(trimmed(r.get(lib_volume)));
  for (int n = 1; n <= 6; ++n) v.push_back(trimmed(r.get(lib_usage_line(n))));
  v.push_back(date_text(r.get(lib_last_update)));
  v.push_back(trimmed(r.get(lib_primary_word)));
  v.push_back(trimmed(r.get(lib_secondary_word)));
  v.push_back(trimmed(r.get(lib_alternate_word)));
  return v;
}

int full_year(int two_digit_year) { return two_digit_year >= 69 ? 1900 + two_digit_year : 2000 + two_digit_year; }

bool real_date(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::string iso_date(std::string_view mmddyy) {
  if (mmddyy.size() != 6 || !all_digits(mmddyy)) return {};
  const int month = (mmddyy[0] - '0') * 10 + (mmddyy[1] - '0');
  const int day = (mmddyy[2] - '0') * 10 + (mmddyy[3] - '0');
  const int year = full_year((mmddyy[4] - '0') * 10 + (mmddyy[5] - '0'));
  if (!real_date(year, month, day)) return {};
  std::string text = "0000-00-00";
  format_digits(text.data(), 4, static_cast<unsigned long>(year));
  format_digits(text.data() + 5, 2, static_cast<unsigned long>(month));
  format_digits(text.data() + 8, 2, static_cast<unsigned long>(day));
  return text;
}

bool is_not_a_date(std::string_view mmddyy) {
  return mmddyy != "000000" && mmddyy != "      " && iso_date(mmddyy).empty();
}

bool parse_format(std::string_view name, DataFormat& format) {
  if (name == "csv") format = DataFormat::csv;
  else if (name == "tsv") format = DataFormat::tsv;
  else if (name == "json") format = DataFormat::json;
  else return false;
  return true;
}

DataWriter::DataWriter(const Session& session, DataFormat format, std::FILE* out,
                       std::vector<std::string> columns)
    : session_(session), format_(format), out_(out), columns_(std::move(columns)) {}

bool DataWriter::put(const std::string& s) {
  if (ok_ && std::fwrite(s.data(), 1, s.size(), out_) != s.size()) ok_ = false;
  return ok_;
}

// RFC 4180: a field with a comma, a quote or a line end is quoted, its
// quotes doubled.  The mapping leaves no tab or line end in record text, so
// a TSV field is written as it is.
std::string DataWriter::field(const std::string& value) const {
  if (format_ != DataFormat::csv) return value;
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string q = "\"";
  for (char c : value) {
    if (c == '"') q += '"';
    q += c;
  }
  q += '"';
  return q;
}

bool DataWriter::header() {
  if (format_ == DataFormat::json) return put("[");
  std::string line;
  const char sep = format_ == DataFormat::csv ? ',' : '\t';
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (i) line += sep;
    line += field(columns_[i]);
  }
  line += format_ == DataFormat::csv ? "\r\n" : "\n";
  return put(line);
}

bool DataWriter::row(const std::vector<std::string>& values) { return row(values, {}); }

bool DataWriter::row(const std::vector<std::string>& values, const std::vector<FileRow>& files) {
  std::string line;
  if (format_ == DataFormat::json) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < columns_.size() && i < values.size(); ++i)
      object[columns_[i]] = utf8_ ? values[i] : text_of_cp437(values[i]);  // JSON is UTF-8 whatever the encoding
    if (!files.empty()) {
      nlohmann::ordered_json& list = object["files"] = nlohmann::ordered_json::array();
      for (const FileRow& f : files) {
        nlohmann::ordered_json o = nlohmann::ordered_json::object();
        o["path"] = f.path;
        if (f.size) o["size"] = *f.size;
        const std::pair<const char*, std::string> rest[] = {
            {"mtime", f.mtime},          {"attributes", f.attributes}, {"crc32", hex_of(f.crc32)},
            {"md5", hex_of(f.md5)},      {"sha1", hex_of(f.sha1)},     {"sha256", hex_of(f.sha256)},
            {"note", f.note}};
        for (const auto& [name, value] : rest)
          if (!value.empty()) o[name] = value;
        list.push_back(std::move(o));
      }
    }
    line = (rows_ ? ",\n" : "\n") + object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else {
    const char sep = format_ == DataFormat::csv ? ',' : '\t';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) line += sep;
      line += field(!utf8_                              ? session_.out_text(values[i])
                    : session_.encoding == Encoding::cp437 ? session_.out_text(cp437_of_name(values[i]))
                                                           : values[i]);
    }
    line += format_ == DataFormat::csv ? "\r\n" : "\n";
  }
  ++rows_;
  return put(line);
}

bool DataWriter::finish() {
  if (format_ == DataFormat::json) put(rows_ ? "\n]\n" : "]\n");
  if (ok_ && std::fflush(out_) != 0) ok_ = false;
  return ok_;
}

}  // namespace olvd::cli
