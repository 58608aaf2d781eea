// The fields of a diskette record as text columns, and the writers of the
// data formats olvd produces (CSV, TSV, JSON).  Export and find write through
// these, and import reads the same column names back.
//
// Columns, in this order: number, date, size, location, box, volume,
// usage_1 ... usage_6, last_update, primary_word, secondary_word,
// alternate_word.  Dates are ISO dates (1991-01-15, the year read as POSIX
// %y reads it) when the stored digits are a real date, empty for no date
// (00/00/00), else the stored mm/dd/yy text; trailing blanks are dropped,
// leading blanks kept.  Text is
// in the session's encoding (UTF-8 by the one-to-one mapping).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/dates.h"
#include "catalogue/lib_record.h"
#include "platform/file_service/file_index.h"

namespace olvd::cli {

class Session;

enum class DataFormat { csv, tsv, json };

// The column names, in order.
const std::vector<std::string>& record_columns();

// The record's values, in column order, as code page 437 text (not yet in
// the output encoding).
std::vector<std::string> record_values(const LibRecord& r);

// Writes rows of values (one per column of `columns`) to `out` in a format:
// the header first, then each row; finish() closes the JSON array.  Values
// are code page 437 text, put in the session's encoding.  Returns false from
// any call once a write has failed (a full disk, a closed pipe).
class DataWriter {
 public:
  DataWriter(const Session& session, DataFormat format, std::FILE* out, std::vector<std::string> columns);
  bool header();
  bool row(const std::vector<std::string>& values);
  // In JSON, the object's "files" too: each file's path, size, mtime,
  // attributes, digests (lower-case hex) and note, the empty ones left
  // out; an import takes them back as they were.  Other formats have no
  // room for them and write the values only.
  // And "sectors" when the diskette has them kept: the container, the
  // counts, the sectors' digest and the list of faults.
  bool row(const std::vector<std::string>& values, const std::vector<FileRow>& files,
           const SectorsRow* sectors = nullptr);
  // Values given as UTF-8 rather than code page 437 (paths of the file
  // index), written as they are, or as code page 437 with --encoding cp437.
  void take_utf8() { utf8_ = true; }
  bool finish();

 private:
  bool put(const std::string& s);
  std::string field(const std::string& value) const;

  const Session& session_;
  DataFormat format_;
  std::FILE* out_;
  std::vector<std::string> columns_;
  std::size_t rows_ = 0;
  bool ok_ = true;
  bool utf8_ = false;
};

// The format named on the command line; false for another name.
bool parse_format(std::string_view name, DataFormat& format);

}  // namespace olvd::cli
