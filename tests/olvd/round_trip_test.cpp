// Export, then import --replace of the export: the library's 384-byte
// records come back identical, for every byte value in every text field,
// dates the form could store that are no dates (with --as-given), and a generated catalogue
// with image records; the index is the one the rebuild writes.
#include <gtest/gtest.h>

#include <cstdint>

#include "catalogue/key_words.h"
#include "tests/olvd/transfer_fixture.h"
#include "tests/support/temp_dir.h"

namespace olvd::test {
namespace {

constexpr Field kTextFields[] = {lib_volume,  lib_location, lib_box,     lib_size,         lib_usage_1,
                                 lib_usage_2, lib_usage_3,  lib_usage_4, lib_usage_5,      lib_usage_6,
                                 lib_primary_word, lib_secondary_word, lib_alternate_word};

// 256 records: in record k, position i of every text field holds byte
// (k + i) % 256, so every field holds every byte at every position.  The
// dates take every kind the form leaves, which stores two digits for each
// part whatever they are: real dates, no date, and digits that are no date.
std::vector<LibRecord> every_byte_records() {
  static const char* const kDates[] = {"011591", "123199", "000000", "134599", "022991", "010169",
                                       "123168", "999999", "000191", "003191", "130191", "      "};
  std::vector<LibRecord> records;
  for (unsigned k = 0; k < 256; ++k) {
    LibRecord r;
    set_up_blank(r);
    r.put_digits(lib_number, k + 1);
    for (Field f : kTextFields)
      for (std::size_t i = 0; i < f.length; ++i) r.data()[f.offset + i] = static_cast<char>((k + i) % 256);
    r.put_text(lib_date, std::string(kDates[k % 12], 6));
    set_date_key(r);
    r.put_text(lib_last_update, std::string(kDates[(k + 5) % 12], 6));
    records.push_back(r);
  }
  return records;
}

// A catalogue as users keep one: words from a small vocabulary (so words
// repeat across diskettes and within one), blank lines, a few boxes of very
// different sizes, image records for some.
std::vector<LibRecord> generated_records(std::vector<ImgRecord>& images) {
  static const char* const kWords[] = {"DOS",  "WORD", "LOTUS", "GAMES", "dBASE", "Norton", "PKZIP",
                                       "über", "Ñandú", "C:\\", "\"Q\"", "a,b",   "TURBO", "WIN"};
  std::uint64_t h = 42;
  auto pick = [&](std::uint64_t n) {
    h = h * 6364136223846793005ull + 1442695040888963407ull;
    return (h >> 33) % n;
  };
  std::vector<LibRecord> records;
  for (unsigned n = 3; n < 3000 * 3; n += 3) {
    std::string usage = std::string(kWords[pick(14)]) + " ver " + std::to_string(pick(7)) + "." +
                        std::to_string(pick(10));
    if (pick(9) == 0) usage = " " + usage;  // a leading blank: no primary word
    LibRecord r = diskette(n, usage, "B" + std::to_string(pick(5) * pick(5)), pick(3) ? kWords[pick(14)] : "",
                           pick(3) == 0 ? kWords[pick(14)] : "");
    if (pick(4) == 0) r.put_text(lib_usage_2, "Installed " + std::string(kWords[pick(14)]));
    r.put_digits(lib_date_month, 1 + pick(12));
    r.put_digits(lib_date_year, pick(100));
    set_date_key(r);
    records.push_back(r);
    if (pick(3) == 0) {
      ImgRecord img;
      set_up_blank(img);
      img.put_digits(img_number, n);
      img.put_text(img_sha256, std::string(64, "0123456789abcdef"[pick(16)]));
      img.put_digits(img_bytes, 1474560);
      img.put_text(img_file_system, "FAT12");
      img.put_text(img_volume_label, pick(2) ? "DISK " + std::to_string(n) : "");
      img.put_digits(img_file_count, pick(200));
      img.put_digits(img_bytes_used, pick(1400000));
      img.put_text(img_scan_date, "122526");
      img.put_text(img_path, "images/" + std::to_string(n) + ".img");
      images.push_back(img);
    }
  }
  return records;
}

struct Form {
  const char* name;
  const char* export_args;
  const char* file;
  const char* import_args;
  // The record bytes themselves carry no control byte into a data file:
  // those come back as blanks.
  bool controls_blanked = false;
};
constexpr Form kForms[] = {
    {"csv", "--format csv", "out.csv", ""},
    {"tsv", "--format tsv", "out.tsv", ""},
    {"json", "--format json", "out.json", ""},
    {"csv in code page 437", "--encoding cp437 export --format csv", "out.csv", "--encoding cp437", true},
    {"csv named code page 437", "--encoding cp437 export --format csv", "out.csv", "--input-encoding cp437", true},
};

LibRecord as_written(const Form& form, LibRecord r) {
  if (!form.controls_blanked) return r;
  for (std::size_t i = 0; i < LibRecord::size; ++i)
    if (static_cast<unsigned char>(r.data()[i]) < 0x20 || r.data()[i] == 0x7F) r.data()[i] = ' ';
  return r;
}

// Exports the catalogue of the current directory in `form`, imports the
// export with --replace, and checks that nothing changed on the way.
void round_trip(const Form& form, const std::vector<LibRecord>& records, const std::vector<ImgRecord>& images) {
  SCOPED_TRACE(form.name);
  write_catalogue(records, images);
  const std::string export_command = std::string(form.export_args).rfind("--encoding", 0) == 0
                                         ? std::string(form.export_args) + " -o " + form.file
                                         : std::string("export ") + form.export_args + " -o " + form.file;
  Ran out = olvd(export_command);
  ASSERT_EQ(out.status, 0) << out.err;
  const std::string args = form.import_args;
  Ran in = args.rfind("--input", 0) == 0 ? olvd("import " + std::string(form.file) + " --replace --as-given " + args)
                                         : olvd(args + " import " + form.file + " --replace --as-given");
  ASSERT_EQ(in.status, 0) << in.err;
  EXPECT_NE(in.err.find("added " + std::to_string(records.size()) + ", updated 0, left alone 0, refused 0"),
            std::string::npos)
      << in.err;

  std::vector<LibRecord> written;
  for (const LibRecord& r : records) written.push_back(as_written(form, r));
  const std::vector<LibRecord> back = library();
  ASSERT_EQ(back.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i)
    ASSERT_EQ(back[i].bytes(), written[i].bytes()) << "record " << records[i].get(lib_number);
  const std::vector<ImgRecord> images_back = image_records();
  ASSERT_EQ(images_back.size(), images.size());
  for (std::size_t i = 0; i < images.size(); ++i) EXPECT_EQ(images_back[i].bytes(), images[i].bytes());

  // The index is the rebuild's: running OLVDXREF over it changes nothing.
  const std::vector<std::string> index = index_entries();
  EXPECT_EQ(index, entries_for(written));
  ASSERT_EQ(run_command(std::string(OLVD_BIN_DIR) + "/OLVDXREF >/dev/null 2>&1"), 0);
  EXPECT_EQ(index_entries(), index);
}

TEST(RoundTrip, EveryByteValueInEveryFieldComesBackExactly) {
  for (const Form& form : kForms) {
    if (std::string(form.name) == "tsv") continue;  // below: TSV in code page 437 is refused, UTF-8 is not
    TempDir dir;
    round_trip(form, every_byte_records(), {});
  }
  TempDir dir;
  round_trip(kForms[1], every_byte_records(), {});
}

TEST(RoundTrip, AGeneratedCatalogueWithImageRecordsComesBackExactly) {
  for (const Form& form : kForms) {
    TempDir dir;
    std::vector<ImgRecord> images;
    const std::vector<LibRecord> records = generated_records(images);
    round_trip(form, records, images);
  }
}

TEST(RoundTrip, ReplacingKeepsTheOldLibraryAsideAndSaysWhere) {
  TempDir dir;
  write_catalogue({diskette(1, "OLD one"), diskette(2, "OLD two")});
  const std::string old_library = read_file("DISK-LIB.DAT");
  write_file("new.csv", "number,usage_1\n5,NEW five\n");
  const std::string before = catalogue_bytes();
  Ran dry = olvd("import new.csv --replace --dry-run");
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.err.find("would add 1, replacing the library of 2 diskettes"), std::string::npos) << dry.err;
  EXPECT_EQ(catalogue_bytes(), before);
  Ran in = olvd("import new.csv --replace --yes");
  ASSERT_EQ(in.status, 0) << in.err;
  const std::size_t at = in.err.find("kept as DISK-LIB.DAT.replaced-");
  ASSERT_NE(at, std::string::npos) << in.err;
  const std::string aside = in.err.substr(at + 8, in.err.find('\n', at) - at - 8);
  EXPECT_EQ(read_file(aside), old_library);
  ASSERT_EQ(library().size(), 1u);
  EXPECT_EQ(library()[0].get(lib_primary_word), "NEW             ");
}

TEST(RoundTrip, ADamagedLibraryIsReplacedFromTheBackupAndKeptAside) {
  TempDir dir;
  write_catalogue({diskette(1, "OLD one")});
  const std::string damaged(4096, '\x5a');
  write_file("DISK-LIB.DAT", damaged);
  write_file("backup.csv", "number,usage_1\n5,BACK again\n");
  Ran in = olvd("import backup.csv --replace");
  ASSERT_EQ(in.status, 0) << in.err;
  EXPECT_NE(in.err.find("DISK-LIB.DAT cannot be read; it is replaced and kept aside"), std::string::npos) << in.err;
  const std::size_t at = in.err.find("kept as DISK-LIB.DAT.replaced-");
  ASSERT_NE(at, std::string::npos) << in.err;
  EXPECT_EQ(read_file(in.err.substr(at + 8, in.err.find('\n', at) - at - 8)), damaged);
  ASSERT_EQ(library().size(), 1u);
  EXPECT_EQ(index_entries(), entries_for(library()));
}

// A tab or line end of a record never ends a field or a row: in code page
// 437 it is written as a blank, like every control byte.
TEST(RoundTrip, TsvInCodePage437WritesATabAsABlank) {
  TempDir dir;
  LibRecord r = diskette(7, "TAB\there");
  write_catalogue({r});
  Ran out = olvd("--encoding cp437 export --format tsv -o out.tsv");
  ASSERT_EQ(out.status, 0) << out.err;
  const std::string text = read_file("out.tsv");
  EXPECT_NE(text.find("\tTAB here\t"), std::string::npos) << text;
}

}  // namespace
}  // namespace olvd::test
