/*
 * Turns a library record into text columns and writes rows of them to a C stream as CSV, TSV or
 * JSON. record_values yields code page 437 text in the order of record_columns(), and DataWriter
 * pairs values with names by position alone. The calls must run header(), then row() as often as
 * needed, then finish(): in JSON they write the opening bracket, the objects with their commas,
 * and the closing bracket. All output passes through put(), which remembers the first failure, so
 * the result of finish() covers every write before it.
 */
#include "olvd/record_text.h"

#include "catalogue/file_names.h"

#include <nlohmann/json.hpp>

#include "olvd/dfxml.h"
#include "olvd/session.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

// A diskette with no date (00/00/00) has none written: an empty value,
// which import reads back as no date.
std::string date_text(std::string_view mmddyy) {
  std::string iso = iso_date(mmddyy);
  // iso_date gives nothing both for no date and for digits that are no real date; no_date tells
  // them apart. Stored "134591" therefore comes out as 13/45/91 instead of vanishing.
  if (!iso.empty() || no_date(mmddyy)) return iso;
  return trimmed(slashed_date(mmddyy));
}

}  // namespace

const std::vector<std::string>& record_columns() {
  // Built once and handed out by reference. The order is shared with record_values() and with the
  // field table import uses, so a change here must be made in all three.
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
  // Usage lines are numbered from 1 here, not from 0.
  for (int n = 1; n <= 6; ++n) v.push_back(trimmed(r.get(lib_usage_line(n))));
  v.push_back(date_text(r.get(lib_last_update)));
  v.push_back(trimmed(r.get(lib_primary_word)));
  v.push_back(trimmed(r.get(lib_secondary_word)));
  v.push_back(trimmed(r.get(lib_alternate_word)));
  return v;
}

bool parse_format(std::string_view name, DataFormat& format) {
  // Names match in lower case only, and an unknown one leaves `format` as it was.
  if (name == "csv") format = DataFormat::csv;
  else if (name == "tsv") format = DataFormat::tsv;
  else if (name == "json") format = DataFormat::json;
  else return false;
  return true;
}

// Keeps a reference to `session` and the bare `out` pointer, so both must outlive the writer; it
// flushes `out` but does not close it.
DataWriter::DataWriter(const Session& session, DataFormat format, std::FILE* out,
                       std::vector<std::string> columns)
    : session_(session), format_(format), out_(out), columns_(std::move(columns)) {}

bool DataWriter::put(const std::string& s) {
  // After a failure fwrite is not called again, so no later row can follow a gap in the output.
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
    // The value say "hi" is written as "say ""hi""".
    if (c == '"') q += '"';
    q += c;
  }
  q += '"';
  return q;
}

bool DataWriter::header() {
  // No line end here: the first row brings its own, and with no rows finish() completes this to
  // "[]".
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

bool DataWriter::row(const std::vector<std::string>& values, const std::vector<FileRow>& files,
                     const SectorsRow* sectors) {
  std::string line;
  if (format_ == DataFormat::json) {
    // ordered_json keeps keys as they are added; the plain json type would sort the columns by
    // name.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < columns_.size() && i < values.size(); ++i)
      object[columns_[i]] = utf8_ ? values[i] : text_of_cp437(values[i]);  // JSON is UTF-8 whatever the encoding
    if (!files.empty()) {
      // This reference is good only until another key is added to `object`, since ordered_json
      // keeps its members in a vector; the list is filled completely before "sectors" is added.
      nlohmann::ordered_json& list = object["files"] = nlohmann::ordered_json::array();
      for (const FileRow& f : files) {
        nlohmann::ordered_json o = nlohmann::ordered_json::object();
        o["path"] = f.path;
        // The size is optional, so an empty file still gets "size": 0 and only an unknown size is
        // left out.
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
    if (sectors) {
      nlohmann::ordered_json& o = object["sectors"] = nlohmann::ordered_json::object();
      if (!sectors->container.empty()) o["container"] = sectors->container;
      // The counts are written even when zero, unlike the texts around them.
      o["bad"] = sectors->bad;
      o["deleted"] = sectors->deleted;
      o["missing"] = sectors->missing;
      if (!sectors->sha256.empty()) o["sha256"] = hex_of(sectors->sha256);
      if (!sectors->faults.empty()) o["faults"] = sectors->faults;
    }
    // One object to a line, with a comma before each but the first. The replace handler puts
    // U+FFFD for bytes that are not valid UTF-8, where the default would throw.
    line = (rows_ ? ",\n" : "\n") + object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else {
    const char sep = format_ == DataFormat::csv ? ',' : '\t';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) line += sep;
      // UTF-8 values bound for code page 437 output are first mapped to that page and then take
      // the same path as record text. Quoting comes last, on the bytes actually written.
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
  // stdio may hold rows in its buffer, so a full disk may show only at this flush.
  if (ok_ && std::fflush(out_) != 0) ok_ = false;
  return ok_;
}

}  // namespace olvd::cli
