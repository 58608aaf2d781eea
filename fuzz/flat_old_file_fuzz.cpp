// Fuzz target: DISK-OLD.DAT of any content, as OLVDCNVT meets it.
//
// The input bytes are the file.  It is told apart by old_file_form(); a flat
// one is opened through FlatOldFile and read to its end; then the whole
// conversion runs on it in the scratch directory (a file that is refused
// costs no more than its check, so this stays cheap).
//
// Whatever the bytes, nothing crashes or trips a sanitizer, and what the
// reader and the conversion promise holds:
//   - a flat file that opens gives exactly record_count() records, each
//     beginning with five digits, in ascending diskette number, then the end;
//   - the conversion of such a file succeeds and reads that many records;
//   - a conversion that fails leaves no DISK-LIB.DAT or DISK-XRF.DAT behind
//     (there were none before it), and one that succeeds leaves both.
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "convert/conversion.h"
#include "convert/flat_old_file.h"
#include "fuzz/scratch_dir.h"
#include "platform/console/batch_display.h"

namespace {

using olvd::FlatOldFile;
using olvd::OldFileForm;

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "flat_old_file_fuzz: %s\n", what.c_str());
  std::abort();
}

bool five_digits(const olvd::OldRecord& r) {
  for (char c : r.get(olvd::old_number))
    if (c < '0' || c > '9') return false;
  return true;
}

// The flat reader alone; how many records it gave, or -1 when the file was
// refused (or is not flat).
long read_flat(const std::string& path, OldFileForm form) {
  if (form != OldFileForm::flat) return -1;
  FlatOldFile flat;
  if (!flat.open(path)) {
    if (flat.error().empty()) finding("open() refused the file without saying why");
    return -1;
  }
  olvd::OldRecord area;
  unsigned long previous = 0;
  std::size_t count = 0;
  for (;;) {
    FlatOldFile::Read r = flat.read_next(area);
    if (r == FlatOldFile::Read::end) break;
    if (r == FlatOldFile::Read::failed) finding("read_next() failed on an unchanged file: " + flat.error());
    if (!five_digits(area)) finding("a record without a five-digit number was delivered");
    unsigned long number = area.number(olvd::old_number);
    if (count > 0 && number < previous) finding("records came out of number order");
    previous = number;
    if (++count > flat.record_count()) finding("more records than record_count()");
  }
  if (count != flat.record_count()) finding("fewer records than record_count()");
  if (flat.read_next(area) != FlatOldFile::Read::end) finding("read_next() after the end did not give the end");
  return static_cast<long>(count);
}

// The conversion, in the scratch directory (it works on the current one).
void convert(const olvd::fuzz::ScratchDir& dir, long flat_records) {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  char back[PATH_MAX];
  if (!::getcwd(back, sizeof back) || ::chdir(dir.path().c_str()) != 0) finding("cannot enter the scratch directory");
  int status;
  unsigned long input_count;
  {
    olvd::BatchDisplay display(sink, olvd::BatchDisplay::Mode::plain);
    olvd::Conversion conversion(display);
    status = conversion.run();
    display.finish();
    // Refused records end a conversion that did replace the files with 1.
    if (status == 1 && !conversion.refused().empty() &&
        conversion.error().find(" refused (a number converted already)") != std::string::npos)
      status = 0;
    input_count = conversion.input_count();
    if (status != 0 && conversion.error().empty()) finding("the conversion failed without saying why");
  }
  if (::chdir(back) != 0) finding("cannot leave the scratch directory");

  const bool lib = dir.exists("DISK-LIB.DAT"), xrf = dir.exists("DISK-XRF.DAT");
  if (status == 0 && !(lib && xrf)) finding("a conversion that succeeded left no DISK-LIB.DAT or DISK-XRF.DAT");
  if (status != 0 && (lib || xrf)) finding("a conversion that failed left an output file");
  if (flat_records >= 0) {
    if (status != 0) finding("the conversion failed on a flat file the reader accepted");
    if (input_count != static_cast<unsigned long>(flat_records))
      finding("the conversion read " + std::to_string(input_count) + " records where the reader gave " +
              std::to_string(flat_records));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const olvd::fuzz::ScratchDir& dir = olvd::fuzz::ScratchDir::get();
  dir.write("DISK-OLD.DAT", data, size);
  const std::string path = dir.file("DISK-OLD.DAT");
  std::string why;
  OldFileForm form = olvd::old_file_form(path, why);
  if (form == OldFileForm::unusable) finding("an ordinary readable file was found unusable: " + why);
  long flat_records = read_flat(path, form);
  convert(dir, flat_records);
  dir.empty();
  return 0;
}
