// Fixtures of the conversion tests: old records with every field filled so
// that a byte out of place shows, DISK-OLD.DAT written in either form, one
// run of the conversion with its plain-text output, and the files it leaves.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/lib_record.h"
#include "catalogue/old_record.h"
#include "catalogue/xrf_record.h"
#include "convert/conversion.h"
#include "platform/file_service/indexed_file.h"
#include "tests/support/temp_dir.h"

namespace olvd::test {

// Old record `number`, dated 12/31/91, whose bytes 5-9 and 357-383 hold
// `unread` (repeated), key words that are not the first word of usage
// line 1, and a code page 437 byte in usage line 6.
inline OldRecord old_record(unsigned number, std::string_view usage_1 = "MS-DOS ver 3.31",
                            char unread = '#') {
  OldRecord r;
  r.put_digits(old_number, number);
  r.put_text(old_unused_1, std::string(5, unread));
  r.put_text(old_date, "123191");
  r.put_text(old_volume, "2of4");
  r.put_text(old_location, "ATTIC");
  r.put_text(old_box, "B017");
  r.put_text(old_size, "3");
  r.put_text(Field{33, 45}, usage_1);
  for (int line = 2; line <= 6; ++line)
    r.put_text(Field{33 + static_cast<std::size_t>(line - 1) * 45, 45}, "usage line " + std::to_string(line));
  r.data()[33 + 5 * 45 + 44] = static_cast<char>(0xB1);
  r.put_text(old_last_update, "010292");
  r.put_text(old_primary_word, "PRIMARY");
  r.put_text(old_secondary_word, "SECOND");
  r.put_text(old_alternate_word, "THIRD");
  r.put_text(old_unused_2, std::string(27, unread));
  return r;
}

enum class OldForm { indexed, flat, flat_lf, flat_crlf };
constexpr OldForm kEveryForm[] = {OldForm::indexed, OldForm::flat, OldForm::flat_lf, OldForm::flat_crlf};

inline const char* name_of(OldForm f) {
  switch (f) {
    case OldForm::indexed: return "indexed";
    case OldForm::flat: return "flat, no separator";
    case OldForm::flat_lf: return "flat, \\n";
    case OldForm::flat_crlf: return "flat, \\r\\n";
  }
  return "?";
}

inline std::string flat_bytes(const std::vector<OldRecord>& records, std::string_view line_end) {
  std::string out;
  for (const OldRecord& r : records) {
    out += r.bytes();
    out += line_end;
  }
  return out;
}

// DISK-OLD.DAT holding `records`; a flat file keeps their order.
inline void write_old(OldForm form, const std::vector<OldRecord>& records) {
  switch (form) {
    case OldForm::indexed: {
      IndexedFile f(kDiskOld);
      ASSERT_TRUE(f.open(OpenMode::output).ok());
      for (const OldRecord& r : records) ASSERT_TRUE(f.write(r).ok());
      ASSERT_TRUE(f.close().ok());
      return;
    }
    case OldForm::flat: write_file("DISK-OLD.DAT", flat_bytes(records, "")); return;
    case OldForm::flat_lf: write_file("DISK-OLD.DAT", flat_bytes(records, "\n")); return;
    case OldForm::flat_crlf: write_file("DISK-OLD.DAT", flat_bytes(records, "\r\n")); return;
  }
}

struct ConversionRun {
  int status = -1;
  std::string output;  // the plain text the program showed
  std::string error;
  std::string kept_as;  // where the replaced library was kept
  unsigned long input_count = 0, output_count = 0;
};

// One conversion in the current directory, its output as plain text.
inline ConversionRun convert() {
  ConversionRun run;
  std::FILE* out = std::tmpfile();
  {
    BatchDisplay display(out, BatchDisplay::Mode::plain);
    Conversion program(display);
    run.status = program.run();
    run.error = program.error();
    run.kept_as = program.kept_as();
    run.input_count = program.input_count();
    run.output_count = program.output_count();
  }
  std::fflush(out);
  std::rewind(out);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) run.output.append(buf, n);
  std::fclose(out);
  return run;
}

// The statistics box as plain text.
inline std::string box(unsigned long input, unsigned long output) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "----------------------------\n"
                "Convert Re-build File Stats\n"
                "Disk Input Records =   %05lu\n"
                "Disk Output Records =  %05lu\n"
                "----------------------------\n",
                input, output);
  return buf;
}

// Every record of an indexed file, in key order; {"cannot open"} when it
// cannot be opened.
template <std::size_t N>
std::vector<std::string> records_of(const IndexedFileSpec& spec) {
  IndexedFile f(spec);
  if (!f.open(OpenMode::input).ok()) return {"cannot open"};
  std::vector<std::string> out;
  FixedRecord<N> r;
  while (f.read_next(r).ok()) out.emplace_back(r.bytes());
  return out;
}
inline std::vector<std::string> library() { return records_of<384>(kDiskLib); }
inline std::vector<std::string> xref() { return records_of<22>(kDiskXrf); }

// A library and a cross-reference file from before the conversion.
inline void write_previous_catalogue() {
  IndexedFile lib(kDiskLib);
  ASSERT_TRUE(lib.open(OpenMode::output).ok());
  for (unsigned n : {7u, 99999u}) {
    LibRecord r;
    set_up_blank(r);
    r.put_digits(lib_number, n);
    r.put_text(lib_usage_1, "PREVIOUS catalogue");
    ASSERT_TRUE(lib.write(r).ok());
  }
  ASSERT_TRUE(lib.close().ok());
  IndexedFile x(kDiskXrf);
  ASSERT_TRUE(x.open(OpenMode::output).ok());
  XrfRecord e;
  e.put_text(xrf_key, "PREVIOUS        00007");
  e.put_text(xrf_key_type, "1");
  ASSERT_TRUE(x.write(e).ok());
  ASSERT_TRUE(x.close().ok());
}

}  // namespace olvd::test
