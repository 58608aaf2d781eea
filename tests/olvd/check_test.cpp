// olvd check: a table of damage, each made in a small catalogue and each
// reported with its finding and exit status, and --repair on each: the
// library byte for byte as it was, the index as OLVDXREF writes it.
#include <openssl/evp.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "catalogue/file_names.h"
#include "platform/file_service/file_index.h"
#include "tests/olvd/catalogue_fixture.h"
#include "tests/support/file_pages.h"

namespace olvd::test {
namespace {

// Returns the digest as lowercase hex, two digits a byte, so 32 bytes become 64 characters. The
// image records made below carry this text as the digest recorded at the scan.
std::string sha256_hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < n; ++i) {
    static const char k[] = "0123456789abcdef";
    // High half first: a byte 0x5a becomes "5" and then "a".
    hex += k[md[i] >> 4];
    hex += k[md[i] & 15];
  }
  return hex;
}

// Parentheses matter here: they mean a count and a fill character, where braces would make a
// two-character string. The two differ in size and fill, so their digests differ and the sound
// catalogue holds no two images of the same content.
const std::string kImage1(368640, 'a'), kImage2(737280, 'b');

// Five diskettes, a set of three in box B2, two images, and the index of a
// catalogue the maintenance program created (its placeholder entry for
// 09999 of type "0").
void make_sound_catalogue(Catalogue& cat) {
  // The sound test counts on these exact rows: 6 diskettes and 9 index entries, being 3 for 00001,
  // 1 each for 00002 to 00004, 2 for 00042 and 1 for 09999. A diskette or word added here changes
  // that summary line.
  cat.write({{1, "MS-DOS ver 3.31", "DOS", "SYSTEM"},
             {.number = 2, .usage = "WINDOWS 3.1 setup", .box = "B2", .volume = "1of3"},
             {.number = 3, .usage = "WINDOWS 3.1 setup", .box = "B2", .volume = "2of3"},
             {.number = 4, .usage = "WINDOWS 3.1 setup", .box = "B2", .volume = "3of3"},
             {42, "LOTUS 1-2-3", "SPREADSHEET"},
             {9999, ""}});
  // An index record is a 16-byte word, a 5-digit number and a 1-byte type, so substr(data, 1, 21)
  // keeps all but the type. The casts are needed throughout these statements: SQLite never holds a
  // BLOB equal to a TEXT, so without them the WHERE would match no row, and the statement would
  // still succeed and change nothing.
  cat.sql("DISK-XRF.DAT",
          "UPDATE records SET data = CAST(substr(data, 1, 21) || '0' AS BLOB) WHERE key1 = CAST('                09999' AS BLOB)");
  ::mkdir(cat.file("img").c_str(), 0755);
  // The image files hold exactly the bytes whose digests go into the records below, and the
  // recorded paths are relative to the catalogue folder.
  write_file(cat.file("img/00001.img"), kImage1);
  write_file(cat.file("img/00002.img"), kImage2);
  cat.write_images({{1, sha256_hex(kImage1), "img/00001.img"}, {2, sha256_hex(kImage2), "img/00002.img"}});
}

// Rows of the file index for `number`, whether or not it is in the library.
void put_file_rows(Catalogue& cat, unsigned long number) {
  // The library and the file index are opened below by their bare names, so the process has to
  // stand in the catalogue folder meanwhile. The working directory belongs to the whole process,
  // so the old one is kept here and restored at the end.
  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(::chdir(cat.path.c_str()), 0);
  std::string error;
  ASSERT_TRUE(FileIndex::create(std::string(kFileIndexName), error).ok()) << error;
  IndexedFile lib(kDiskLib);
  ASSERT_TRUE(lib.open(OpenMode::update).ok());
  FileIndex index(folded_path);
  ASSERT_TRUE(index.attach(lib).ok()) << index.last_error();
  // The list is a folder and one file in it, enough to give the diskette rows and the name index
  // something to hold.
  ASSERT_TRUE(index.replace_rows(number, {FileRow{.path = "A/"}, FileRow{.path = "A/B.TXT", .size = 1}}).ok());
  // The file index is attached to the open library, so it is detached before the library is
  // closed, the reverse of the order above.
  index.detach();
  (void)lib.close();
  ASSERT_EQ(::chdir(here), 0);
}

// Builds the 21-byte key of an index entry: "DOS" and "00001" give DOS, 13 spaces, 00001. The word
// may be at most 16 characters; with a longer one the subtraction wraps round and the string
// constructor throws.
std::string entry(const std::string& word, const std::string& number) {
  return word + std::string(16 - word.size(), ' ') + number;
}

// One row of the table. The heading is looked for first and the item only after it, so an item
// must be text that follows its heading in the output. The name serves only to tell which row
// failed.
struct Damage {
  const char* name;
  std::function<void(Catalogue&)> make;
  const char* heading;  // of the finding
  const char* item;     // a part of its line
  const char* options = "";
  int repaired = 0;     // olvd check --repair's status: 0 mended, 1 not mended, 2 refused
  bool note = false;    // a note: nothing needs doing, olvd check's status is 0
};

// Each row is applied to a fresh sound catalogue, so rows do not affect each other. The first row
// must stay the missing entry: two tests further down use kDamage[0] as a damage that --repair
// mends fully.
const Damage kDamage[] = {
    {"a missing entry",
     [](Catalogue& c) { c.sql("DISK-XRF.DAT", "DELETE FROM records WHERE key1 = CAST('" + entry("DOS", "00001") + "' AS BLOB)"); },
     "Key words of diskettes without their entry in the index", "00001 \"DOS\" (secondary)"},
    {"an orphan entry",
     [](Catalogue& c) {
       // The record's bytes are its key followed by the type, here 1 for a primary word. Key and
       // bytes agree, so the entry is well formed and only its diskette, 00077, is missing.
       c.sql("DISK-XRF.DAT", "INSERT INTO records VALUES (CAST('" + entry("GAMES", "00077") + "' AS BLOB), NULL, CAST('" +
                                 entry("GAMES", "00077") + "1' AS BLOB))");
     },
     "Index entries of diskettes that are not in the library", "00077 \"GAMES\""},
    {"a wrong type",
     [](Catalogue& c) {
       // Type 3 is reported as alternate, while the diskette holds this word as secondary, type 2.
       c.sql("DISK-XRF.DAT", "UPDATE records SET data = CAST(substr(data, 1, 21) || '3' AS BLOB) WHERE key1 = CAST('" +
                                 entry("SPREADSHEET", "00042") + "' AS BLOB)");
     },
     "Index entries of the wrong type", "00042 \"SPREADSHEET\" is indexed as alternate, the diskette has it as secondary"},
    {"a stale word",
     [](Catalogue& c) {
       c.sql("DISK-XRF.DAT", "INSERT INTO records VALUES (CAST('" + entry("OLDWORD", "00042") + "' AS BLOB), NULL, CAST('" +
                                 entry("OLDWORD", "00042") + "2' AS BLOB))");
     },
     "Index entries of words the diskette no longer holds", "00042 \"OLDWORD\" (secondary)"},
    {"a primary word not first",
     [](Catalogue& c) {
       // The primary word fills bytes 311 to 326. The new word is padded to the same 16 bytes, so
       // the rest of the record keeps its place. The library is never changed by a repair, so this
       // finding stays and the expected repair status is 1.
       c.sql("DISK-LIB.DAT", "UPDATE records SET data = CAST(substr(data, 1, 310) || 'WRONG           ' || "
                             "substr(data, 327) AS BLOB) WHERE key1 = CAST('00042' AS BLOB)");
     },
     "Diskettes whose primary word is not the first word of usage line 1",
     "00042: primary word \"WRONG\", usage line 1 begins \"LOTUS\"", "", 1},
    {"a set with a member missing",
     [](Catalogue& c) {
       // Only the middle member goes, so 1of3 and 3of3 still show that the set has three.
       c.sql("DISK-LIB.DAT", "DELETE FROM records WHERE key1 = CAST('00003' AS BLOB)");
       // The number starts at byte 17 of an index key, after the word. Without this delete the
       // entries of 00003 would be orphans, a finding, and the status would be 1 instead of the 0
       // of a note.
       c.sql("DISK-XRF.DAT", "DELETE FROM records WHERE substr(key1, 17, 5) = CAST('00003' AS BLOB)");
     },
     "Sets with a member missing", "box \"B2\", \"WINDOWS\" of 3: 2of3 missing", "", 0, true},
    {"a member repeated in its box",
     [](Catalogue& c) {
       // The volume fills bytes 18 to 23, so "1of3" is padded with two spaces. 00002 already is
       // 1of3 in box B2, which makes 00003 the repeat.
       c.sql("DISK-LIB.DAT", "UPDATE records SET data = CAST(substr(data, 1, 17) || '1of3  ' || substr(data, 24) AS BLOB) "
                             "WHERE key1 = CAST('00003' AS BLOB)");
     },
     "Sets with a member repeated in the same box", "1of3 on 00002, 00003", "", 0, true},
    {"a volume beyond its set",
     [](Catalogue& c) {
       // The same six bytes as above, now with a member number, 5, greater than the set's size, 3.
       c.sql("DISK-LIB.DAT", "UPDATE records SET data = CAST(substr(data, 1, 17) || '5of3  ' || substr(data, 24) AS BLOB) "
                             "WHERE key1 = CAST('00003' AS BLOB)");
     },
     "Diskettes whose volume is beyond its set", "00003: volume \"5of3\"", "", 0, true},
    {"a date that is no date",
     [](Catalogue& c) {
       // Bytes 12 to 17 hold the date as month, day and year: 134591 is read as 13/45/91, with
       // neither a month 13 nor a day 45.
       c.sql("DISK-LIB.DAT", "UPDATE records SET data = CAST(substr(data, 1, 11) || '134591' || substr(data, 18) AS BLOB) "
                             "WHERE key1 = CAST('00042' AS BLOB)");
     },
     "Diskettes whose date is no date", "00042: date \"13/45/91\"", "", 0, true},
    {"a number outside 1 to 99999",
     [](Catalogue& c) {
       // Copies the record of 00042 under number 00000. The number is changed both in the key
       // column and in the first five bytes, as a difference between them would be another
       // finding.
       c.sql("DISK-LIB.DAT", "INSERT INTO records SELECT CAST('00000' AS BLOB), key2, CAST('00000' || substr(data, 6) AS BLOB) "
                             "FROM records WHERE key1 = CAST('00042' AS BLOB)");
       // The copied record also holds the words LOTUS and SPREADSHEET, so they get entries under
       // 00000 too, with types 1 and 2. Otherwise they would be reported as key words without an
       // entry.
       c.sql("DISK-XRF.DAT", "INSERT INTO records VALUES (CAST('" + entry("LOTUS", "00000") + "' AS BLOB), NULL, CAST('" +
                                 entry("LOTUS", "00000") + "1' AS BLOB)), (CAST('" + entry("SPREADSHEET", "00000") +
                                 "' AS BLOB), NULL, CAST('" + entry("SPREADSHEET", "00000") + "2' AS BLOB))");
     },
     "Diskettes with a number outside 1 to 99999", "\"00000\"", "", 1},
    {"an orphan image record",
     [](Catalogue& c) {
       // The image file is written anew, so the two sound records are given again beside the
       // orphan. The digest of "x" matches neither of theirs, which keeps 00500 from also counting
       // as a copy.
       c.write_images({{1, sha256_hex(kImage1), "img/00001.img"}, {2, sha256_hex(kImage2), "img/00002.img"},
                       {500, sha256_hex("x"), "img/00001.img"}});
     },
     "Image records of diskettes that are not in the library", "00500 img/00001.img"},
    {"an image no longer there",
     [](Catalogue& c) { ::unlink(c.file("img/00001.img").c_str()); },
     "Images that are no longer where they were scanned", "00001 img/00001.img", "", 1},
    {"a changed image",
     [](Catalogue& c) { write_file(c.file("img/00002.img"), kImage2.substr(1) + "c"); },
     "Images whose content is not what was scanned", "00002 img/00002.img: recorded " , "--images", 1},
    {"two diskettes of the same content",
     [](Catalogue& c) {
       // Equal digests in the records are enough here: the row has no --images, so the image files
       // are not digested again.
       c.write_images({{1, sha256_hex(kImage1), "img/00001.img"}, {2, sha256_hex(kImage1), "img/00001.img"}});
     },
     "Diskettes whose images have the same content", "00001, 00002", "", 0, true},
    {"file lists of a diskette not in the library",
     [](Catalogue& c) {
       // 00001 is in the library and 00777 is not, so the catalogue holds one proper file list
       // beside the orphan one.
       put_file_rows(c, 1);
       put_file_rows(c, 777);
     },
     "File lists of diskettes that are not in the library", "00777"},
    {"a damaged name index of the file lists",
     [](Catalogue& c) {
       // The sound catalogue has no file index, so one has to be made before its name index can be
       // damaged.
       put_file_rows(c, 1);
       c.sql("DISK-FIL.DAT", "DELETE FROM names_data WHERE id > 10");
     },
     "Files of the catalogue that are missing or not sound", "DISK-FIL.DAT is damaged (the name index", "", 1},
    {"a truncated index",
     [](Catalogue& c) { ASSERT_EQ(::truncate(c.file("DISK-XRF.DAT").c_str(), 1500), 0); },
     "Files of the catalogue that are missing or not sound", "DISK-XRF.DAT cannot be opened (damaged or cut short): status 30"},
    {"a truncated library",
     [](Catalogue& c) { ASSERT_EQ(::truncate(c.file("DISK-LIB.DAT").c_str(), 5000), 0); },
     "Files of the catalogue that are missing or not sound", "DISK-LIB.DAT cannot be opened (damaged or cut short)", "", 2},
    {"a missing index",
     [](Catalogue& c) { ::unlink(c.file("DISK-XRF.DAT").c_str()); },
     "Files of the catalogue that are missing or not sound", "DISK-XRF.DAT is missing"},
    {"key columns that differ from the bytes (library)",
     [](Catalogue& c) { c.sql("DISK-LIB.DAT", "UPDATE records SET key2 = CAST('991231' AS BLOB) WHERE key1 = CAST('00042' AS BLOB)"); },
     "Files of the catalogue that are missing or not sound",
     "DISK-LIB.DAT has 1 record whose key columns are not its bytes (key 00042)", "", 2},
    {"key columns that differ from the bytes (index)",
     [](Catalogue& c) {
       // Only the key column becomes DOSX; the record's bytes still say DOS.
       c.sql("DISK-XRF.DAT", "UPDATE records SET key1 = CAST('" + entry("DOSX", "00001") + "' AS BLOB) WHERE key1 = CAST('" +
                                 entry("DOS", "00001") + "' AS BLOB)");
     },
     "Files of the catalogue that are missing or not sound", "DISK-XRF.DAT has 1 record whose key columns are not its bytes"},
    {"a damaged page",
     [](Catalogue& c) {
       const std::size_t end = test::root_page_bytes(c.file("DISK-LIB.DAT"), "records").second;
       // Keeps end - 1500 below from wrapping round, as both are unsigned.
       ASSERT_GT(end, 1500u);
       // The records' cells, at the end of their page, are scrambled; the
       // schema and the layout that an open reads are whole.
       std::string bytes = read_file(c.file("DISK-LIB.DAT"));
       // Changes every third byte of the stretch, 498 in all, and leaves the page's last 8 bytes
       // alone. An XOR with a value other than zero changes each byte it touches, whatever was
       // there.
       for (std::size_t i = end - 1500; i < end - 8; i += 3) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
       write_file(c.file("DISK-LIB.DAT"), bytes);
     },
     "Files of the catalogue that are missing or not sound", "DISK-LIB.DAT", "", 2},
};

TEST(Check, ASoundCatalogueHasNoFindings) {
  Catalogue cat;
  make_sound_catalogue(cat);
  const Catalogue::Run r = cat.olvd("check --images");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The whole line is compared, so this also shows that each record was counted and that --images
  // really read both images.
  EXPECT_NE(r.out.find("No findings: 6 diskettes, 9 index entries, 2 image records, 2 images digested again."),
            std::string::npos)
      << r.out;
}

TEST(Check, EachDamageIsReportedWithWhatToDo) {
  for (const Damage& d : kDamage) {
    Catalogue cat;
    make_sound_catalogue(cat);
    d.make(cat);
    const Catalogue::Run r = cat.olvd(std::string("check ") + d.options);
    // A finding gives status 1 and a note alone gives 0. A row marked as a note therefore also
    // fails if its damage causes some real finding besides.
    EXPECT_EQ(r.status, d.note ? 0 : 1) << d.name << "\n" << r.out << r.err;
    const std::size_t at = r.out.find(d.heading);
    ASSERT_NE(at, std::string::npos) << d.name << "\n" << r.out;
    const std::size_t item = r.out.find(d.item, at);
    EXPECT_NE(item, std::string::npos) << d.name << "\n" << r.out;
    // A note comes under the notes, and the summary counts it apart.
    const std::size_t notes = r.out.find("Notes (nothing here needs doing):");
    // The notes come after the findings, so a heading belongs to a note exactly when the notes'
    // title is present and stands before it.
    EXPECT_EQ(notes != std::string::npos && notes < at, d.note) << d.name << "\n" << r.out;
    EXPECT_NE(r.out.find(d.note ? "No findings, " : " finding"), std::string::npos) << d.name << "\n" << r.out;
    // Every finding says what to do, once for its kind or on its line.
    EXPECT_TRUE(r.out.find("What to do:", at) != std::string::npos || r.out.find("estore", at) != std::string::npos ||
                r.out.find("--repair", at) != std::string::npos || (d.note && r.out.find("OLVDUPDT", at) != std::string::npos))
        << d.name << "\n" << r.out;
  }
}

TEST(Check, RepairMendsTheIndexAndImagesAndNeverTheLibrary) {
  for (const Damage& d : kDamage) {
    Catalogue cat;
    make_sound_catalogue(cat);
    d.make(cat);
    // Taken after the damage: a repair must leave the library as it found it, even when the damage
    // is in the library itself.
    const std::string library = cat.rows("DISK-LIB.DAT");
    // Rows alone say little about a library SQLite cannot read, since rows_of then gives the same
    // text before and after. The raw bytes settle it for the refused repairs.
    const std::string library_bytes = read_file(cat.file("DISK-LIB.DAT"));
    const Catalogue::Run r = cat.olvd(std::string("check --repair ") + d.options);
    EXPECT_EQ(r.status, d.repaired) << d.name << "\n" << r.out << r.err;
    EXPECT_EQ(cat.rows("DISK-LIB.DAT"), library) << d.name;
    // After a refusal there is no mended index to compare, so the checks below are skipped.
    if (d.repaired == 2) {
      EXPECT_EQ(read_file(cat.file("DISK-LIB.DAT")), library_bytes) << d.name;
      continue;
    }
    // Not every repair touches the index; an orphan image record, for one, concerns another file.
    // The comparison is made only when olvd says that it rebuilt the index.
    if (r.err.find("rebuilt the index") != std::string::npos) {
      // The index is what OLVDXREF writes from the same library.
      ::mkdir(cat.dir.file("ref").c_str(), 0755);
      // OLVDXREF gets a copy in a folder of its own, so that its index does not overwrite the one
      // being tested.
      write_file(cat.dir.file("ref/DISK-LIB.DAT"), read_file(cat.file("DISK-LIB.DAT")));
      ASSERT_EQ(run_command("cd '" + cat.dir.file("ref") + "' && " OLVD_BIN_DIR "/OLVDXREF >/dev/null"), 0) << d.name;
      EXPECT_EQ(cat.rows("DISK-XRF.DAT"), Catalogue::rows_of(cat.dir.file("ref/DISK-XRF.DAT"))) << d.name;
      EXPECT_NE(r.out.find("After the repair:"), std::string::npos) << d.name;
    }
    if (d.repaired == 0) {
      EXPECT_NE(r.out.find("No findings"), std::string::npos) << d.name << "\n" << r.out;
    }
  }
}

TEST(Check, RepairKeepsTheCatalogueAsItWasInABackupFirst) {
  Catalogue cat;
  make_sound_catalogue(cat);
  kDamage[0].make(cat);
  // Read between the damage and the repair: the backup has to hold the damaged index, not the
  // mended one.
  const std::string index = cat.rows("DISK-XRF.DAT");
  const Catalogue::Run r = cat.olvd("check --repair");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Catalogue::Run list = cat.olvd("backup --list");
  EXPECT_NE(list.out.find("before repair"), std::string::npos) << list.out;
  const std::size_t kept = r.err.find("kept in ");
  ASSERT_NE(kept, std::string::npos) << r.err;
  // Takes the folder from the message: "kept in " is 8 characters long, and the rest of that line
  // is the path.
  const std::string folder = r.err.substr(kept + 8, r.err.find('\n', kept) - kept - 8);
  EXPECT_EQ(Catalogue::rows_of(folder + "/DISK-XRF.DAT"), index);
}

// After a repair that mended the index, the copies left are a note: the
// status says the catalogue is sound, so a script can tell.
TEST(Check, NotesLeftAfterARepairAreNoFinding) {
  Catalogue cat;
  make_sound_catalogue(cat);
  kDamage[0].make(cat);
  // Both records now carry the same digest, which is a note, beside the missing entry, which is a
  // finding. That gives the "1 finding, 1 note" below.
  cat.write_images({{1, sha256_hex(kImage1), "img/00001.img"}, {2, sha256_hex(kImage1), "img/00001.img"}});
  Catalogue::Run r = cat.olvd("check");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("1 finding, 1 note: "), std::string::npos) << r.out;
  r = cat.olvd("check --repair");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The searches that follow start here, so that text from the report before the repair cannot
  // satisfy them.
  const std::size_t after = r.out.find("After the repair:");
  ASSERT_NE(after, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Diskettes whose images have the same content", after), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("No findings, 1 note: 6 diskettes", after), std::string::npos) << r.out;
  // A separate run must agree with the status that the repair itself gave.
  EXPECT_EQ(cat.olvd("check").status, 0);
}

// The records of a large library are checked on a thread of their own
// while the library is read: every finding is there once, in number order.
TEST(Check, FindingsOfALargeLibraryComeInNumberOrder) {
  Catalogue cat;
  std::vector<Diskette> disks;
  std::vector<unsigned> odd;  // a primary word that is not usage line 1's first
  for (unsigned n = 1; n <= 20000; ++n) {
    Diskette d{n, "TOOLS disk " + std::to_string(n)};
    d.volume = "1of2";  // each a set with its second member missing: more to check
    // Gives 11 diskettes, from 01777 to 19547, spread over the whole library.
    if (n % 1777 == 0) {
      d.primary = "OTHER";
      odd.push_back(n);
    }
    disks.push_back(d);
  }
  // The index is built from the same records, with OTHER as the primary word where it was set, so
  // the index agrees with the library.
  cat.write(disks);
  const Catalogue::Run r = cat.olvd("check");
  // The 20000 incomplete sets are only notes; the status 1 comes from the primary words.
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  std::size_t at = r.out.find("whose primary word is not");
  ASSERT_NE(at, std::string::npos) << r.out;
  for (unsigned n : odd) {
    // Pads the number to the five digits of the report: 1777 becomes 01777.
    const std::string number = std::string(5 - std::to_string(n).size(), '0') + std::to_string(n);
    // Each search starts at the previous hit, so a number printed too early is not found and the
    // test fails.
    const std::size_t next = r.out.find(number + ": primary word", at);
    ASSERT_NE(next, std::string::npos) << number << " missing or out of order:\n" << r.out.substr(0, 2000);
    at = next;
  }
  EXPECT_NE(r.out.find("20000 diskettes"), std::string::npos) << r.out;
}

// Status 2 means that no check could be made, and a script can tell it from 1, which means
// findings.
TEST(Check, CouldNotCheckIsStatusTwo) {
  Catalogue cat;  // no catalogue files at all
  Catalogue::Run r = cat.olvd("check");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("no catalogue in"), std::string::npos) << r.err;
  r = cat.olvd("check --images --bogus");
  EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace olvd::test
