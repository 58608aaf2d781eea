// make_seeds: writes the starting inputs of the fuzz targets, so that the
// fuzzer begins from real files rather than from bytes that every check
// refuses at once.
//
//   make_seeds catalogue DIR   catalogue files made through IndexedFile,
//                              each behind the mode byte of
//                              catalogue_file_fuzz.cpp
//   make_seeds old DIR         old catalogues: flat exports in each form
//                              and an indexed DISK-OLD.DAT
//   make_seeds images DIR      small FAT12 diskette images, built here byte
//                              by byte: one with a label, a file and a
//                              subdirectory, and one whose subdirectory
//                              holds itself
//   make_seeds sheets DIR      an .xlsx (shared and inline strings, a
//                              number, an error, a date cell) and an .ods
//                              (repeated cells and rows, blanks, a comment),
//                              their members stored so that their XML is
//                              there to change
//
// The seeds are made when the tests run, never kept in the repository.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/lib_record.h"
#include "catalogue/old_record.h"
#include "catalogue/xrf_record.h"
#include "fuzz/scratch_dir.h"
#include "olvd/zip_archive.h"
#include "platform/file_service/indexed_file.h"

namespace {

std::string out_dir;
const char* kWords[] = {"MS-DOS", "WORDSTAR", "LOTUS", "GAMES", "BACKUP", "DBASE", "TURBO", "NORTON"};

bool save(const std::string& name, const std::string& bytes) {
  std::ofstream out(out_dir + "/" + name, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

olvd::LibRecord diskette(unsigned n) {
  olvd::LibRecord r;
  olvd::set_up_blank(r);
  r.put_digits(olvd::lib_number, n);
  r.put_digits(olvd::lib_date_month, 1 + n % 12);
  r.put_digits(olvd::lib_date_day, 1 + n % 28);
  r.put_digits(olvd::lib_date_year, 85 + n % 3);  // equal dates come up too
  olvd::set_date_key(r);
  r.put_text(olvd::lib_volume, std::to_string(n % 4 + 1) + "of4");
  r.put_text(olvd::lib_location, "DESK");
  r.put_text(olvd::lib_box, "B" + std::to_string(n % 5));
  r.put_text(olvd::lib_size, std::to_string(n % 4 + 1));
  std::string word = kWords[n % 8];
  r.put_text(olvd::lib_usage_1, word + " disk " + std::to_string(n));
  r.put_text(olvd::lib_usage_2, "second line");
  r.put_text(olvd::lib_primary_word, word);
  r.put_text(olvd::lib_secondary_word, kWords[(n + 3) % 8]);
  r.put_text(olvd::lib_alternate_word, n % 2 ? "" : kWords[(n + 5) % 8]);
  return r;
}

// A file made through the file service from `records`, as its bytes.
template <typename Record>
std::string made_file(const olvd::IndexedFileSpec& spec, const std::vector<Record>& records) {
  const olvd::fuzz::ScratchDir& dir = olvd::fuzz::ScratchDir::get();
  std::string path = dir.file(std::string(spec.name).c_str());
  olvd::IndexedFile f(spec);
  f.set_path(path);
  bool ok = f.open(olvd::OpenMode::output).ok();
  for (const Record& r : records) ok = ok && f.write(r).ok();
  ok = ok && f.close().ok();
  std::string bytes = ok ? slurp(path) : std::string();
  dir.empty();
  if (!ok) std::fprintf(stderr, "make_seeds: %s could not be made: %s\n", path.c_str(), f.last_error().c_str());
  return bytes;
}

std::vector<olvd::LibRecord> diskettes(unsigned count) {
  std::vector<olvd::LibRecord> v;
  for (unsigned n = 1; n <= count; ++n) v.push_back(diskette(n * 37 % 1000 + 1));  // distinct, out of order
  return v;
}

std::vector<olvd::XrfRecord> entries(unsigned count) {
  std::vector<olvd::XrfRecord> v;
  for (unsigned n = 1; n <= count; ++n) {
    olvd::XrfRecord x;
    olvd::set_up_blank(x);
    x.put_text(olvd::xrf_word, kWords[n % 8]);
    x.put_digits(olvd::xrf_number, n * 13 % 1000);
    x.put_text(olvd::xrf_key_type, std::to_string(n % 3 + 1));
    v.push_back(x);
  }
  return v;
}

bool catalogue_seeds() {
  bool ok = true;
  // Byte 0: bit 0 the file, bits 1-2 how the changes end, bit 3 the update
  // connection inside another file's.
  for (unsigned count : {0u, 3u, 40u}) {
    std::string lib = made_file(olvd::kDiskLib, diskettes(count));
    std::string xrf = made_file(olvd::kDiskXrf, entries(count * 3));
    if (lib.empty() || xrf.empty()) return false;
    const std::string n = std::to_string(count);
    ok = ok && save("lib-" + n, std::string(1, '\x00') + lib) && save("xrf-" + n, std::string(1, '\x01') + xrf);
    if (count == 3)
      ok = ok && save("lib-commit-" + n, std::string(1, '\x02') + lib) &&
           save("xrf-rollback-" + n, std::string(1, '\x07') + xrf) &&
           save("lib-inside-" + n, std::string(1, '\x0a') + lib) &&
           save("xrf-inside-" + n, std::string(1, '\x09') + xrf);
  }
  return ok;
}

// An old record in the old layout: the number, five unread bytes, the date
// as MMDDYY, then the fields of the diskette record one byte earlier.
olvd::OldRecord old_record(unsigned n) {
  olvd::LibRecord lib = diskette(n);
  olvd::OldRecord r;
  r.put_text(olvd::old_number, lib.get(olvd::lib_number));
  r.put_text(olvd::old_unused_1, "");
  r.put_text(olvd::old_date, lib.get(olvd::lib_date));
  r.put_text(olvd::old_carried, lib.get(olvd::Field{17, 341}));
  return r;
}

std::string flat(const std::vector<unsigned>& numbers, const std::string& line_end, bool end_mark) {
  std::string bytes;
  for (unsigned n : numbers) bytes += std::string(old_record(n).bytes()) + line_end;
  if (end_mark) bytes += '\x1a';
  return bytes;
}

bool old_seeds() {
  const std::vector<unsigned> in_order = {1, 2, 3}, mixed = {42, 7, 99999, 7, 100};
  std::vector<olvd::OldRecord> indexed;
  for (unsigned n : mixed) indexed.push_back(old_record(n));
  indexed.erase(indexed.begin() + 3);  // the indexed form holds each number once
  std::string sqlite_old = made_file(olvd::kDiskOld, indexed);
  return !sqlite_old.empty() && save("old-indexed", sqlite_old) && save("old-flat", flat(in_order, "", false)) &&
         save("old-lf", flat(mixed, "\n", false)) && save("old-crlf-mark", flat(in_order, "\r\n", true)) &&
         save("old-lf-last-bare", flat(in_order, "\n", false).substr(0, 3 * 385 - 1)) &&
         save("old-one", flat({5}, "", false));
}

}  // namespace

namespace {

// A 160 KiB FAT12 diskette: 512-byte sectors, one per cluster, the boot
// sector, two one-sector FATs, four sectors of root directory, then data
// (cluster 2 is sector 7).
std::string fat12_image(bool loop) {
  std::string image(320 * 512, '\0');
  const auto put16 = [&](std::size_t at, unsigned v) {
    image[at] = static_cast<char>(v & 0xFF);
    image[at + 1] = static_cast<char>(v >> 8);
  };
  const auto put32 = [&](std::size_t at, unsigned long v) {
    put16(at, static_cast<unsigned>(v & 0xFFFF));
    put16(at + 2, static_cast<unsigned>(v >> 16));
  };
  image.replace(0, 11, "\xEB\x3C\x90MSDOS5.0");
  put16(11, 512);
  image[13] = 1;                    // sectors per cluster
  put16(14, 1);                     // reserved sectors
  image[16] = 2;                    // FATs
  put16(17, 64);                    // root entries
  put16(19, 320);                   // sectors
  image[21] = static_cast<char>(0xFE);
  put16(22, 1);                     // sectors per FAT
  put16(24, 8);                     // sectors per track
  put16(26, 1);                     // heads
  image[38] = 0x29;
  put32(39, 0x12345678);
  image.replace(43, 11, "SEEDDISK   ");
  image.replace(54, 8, "FAT12   ");
  image[510] = 0x55;
  image[511] = static_cast<char>(0xAA);
  // Clusters 2 (README.TXT), 3 (SUB), 4 (SUB\GAME.EXE) each end a chain.
  const unsigned fat[6] = {0xFFE, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 0x000};
  for (std::size_t copy = 0; copy < 2; ++copy)
    for (std::size_t n = 0; n < 6; n += 2) {
      const std::size_t at = 512 * (1 + copy) + 3 * n / 2;
      image[at] = static_cast<char>(fat[n] & 0xFF);
      image[at + 1] = static_cast<char>(((fat[n] >> 8) & 0xF) | ((fat[n + 1] & 0xF) << 4));
      image[at + 2] = static_cast<char>(fat[n + 1] >> 4);
    }
  const unsigned date = ((1991 - 1980) << 9) | (3 << 5) | 15;
  const auto entry = [&](std::size_t at, const char* name, char attributes, unsigned cluster, unsigned long size) {
    image.replace(at, 11, name);
    image[at + 11] = attributes;
    put16(at + 22, 10 << 11);
    put16(at + 24, date);
    put16(at + 26, cluster);
    put32(at + 28, size);
  };
  const std::size_t root = 3 * 512, data = 7 * 512;
  entry(root, "SEEDDISK   ", 0x08, 0, 0);
  entry(root + 32, "README  TXT", 0x20, 2, 5);
  entry(root + 64, "SUB        ", 0x10, 3, 0);
  image.replace(data, 5, "hello");
  const std::size_t sub = data + 512;
  entry(sub, ".          ", 0x10, 3, 0);
  entry(sub + 32, "..         ", 0x10, 0, 0);
  if (loop)
    entry(sub + 64, "AGAIN      ", 0x10, 3, 0);  // SUB\AGAIN is SUB itself
  else
    entry(sub + 64, "GAME    EXE", 0x20, 4, 3);
  image.replace(data + 1024, 3, "MZ!");
  return image;
}

bool image_seeds() {
  return save("fat12.img", fat12_image(false)) && save("fat12-loop.img", fat12_image(true)) &&
         save("fat12-cut.img", fat12_image(false).substr(0, 4096));
}

bool zip_seed(const std::string& name, const std::vector<std::pair<std::string, std::string>>& members) {
  olvd::cli::ZipWriter zip;
  if (!zip.open(out_dir + "/" + name)) return false;
  for (const auto& [member, text] : members)
    if (!zip.add(member, text, true)) return false;
  return zip.close();
}

bool sheet_seeds() {
  const std::string xlsx_sheet =
      "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\"><is>"
      "<t>usage_1</t></is></c><c r=\"C1\" t=\"s\"><v>1</v></c><c r=\"D1\" t=\"s\"><v>2</v></c></row>"
      "<row r=\"2\"><c r=\"A2\"><v>42</v></c><c r=\"B2\" t=\"inlineStr\"><is><r><t xml:space=\"preserve\"> MS-DOS"
      "</t></r><r><t> 3.3</t></r><rPh><t>x</t></rPh></is></c><c r=\"C2\" t=\"e\"><v>#NAME?</v></c>"
      "<c r=\"D2\" s=\"1\"><v>33253</v></c></row><row r=\"4\"><c r=\"A4\" t=\"b\"><v>1</v></c></row>"
      "</sheetData></worksheet>";
  const std::string ods_content =
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\"><office:body>"
      "<office:spreadsheet><table:table table:name=\"S\"><table:table-row><table:table-cell "
      "office:value-type=\"string\"><text:p>number</text:p></table:table-cell><table:table-cell><text:p>box"
      "</text:p></table:table-cell></table:table-row><table:table-row table:number-rows-repeated=\"3\">"
      "<table:table-cell office:value-type=\"float\" office:value=\"1\"><text:p>001</text:p></table:table-cell>"
      "<table:table-cell table:number-columns-repeated=\"2\"><text:p><text:s text:c=\"2\"/>a<text:tab/>b"
      "</text:p><text:p>c</text:p><office:annotation><text:p>note</text:p></office:annotation>"
      "</table:table-cell></table:table-row><table:table-row table:number-rows-repeated=\"1048570\">"
      "<table:table-cell table:number-columns-repeated=\"1024\"/></table:table-row><table:table-row>"
      "<table:table-cell office:value-type=\"date\" office:date-value=\"1991-03-14T00:00:00\"/>"
      "<table:table-cell office:value-type=\"float\" office:value=\"0\" calcext:value-type=\"error\">"
      "<text:p>Err:509</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet>"
      "</office:body></office:document-content>";
  return zip_seed("seed.xlsx",
                  {{"[Content_Types].xml", "<Types/>"},
                   {"_rels/.rels", "<Relationships><Relationship Id=\"r\" Type=\"a/officeDocument\" "
                                   "Target=\"xl/workbook.xml\"/></Relationships>"},
                   {"xl/workbook.xml", "<workbook xmlns:r=\"rel\"><sheets><sheet name=\"S\" r:id=\"rId1\"/>"
                                       "</sheets></workbook>"},
                   {"xl/_rels/workbook.xml.rels",
                    "<Relationships><Relationship Id=\"rId1\" Type=\"a/worksheet\" Target=\"worksheets/s.xml\"/>"
                    "<Relationship Id=\"rId2\" Type=\"a/sharedStrings\" Target=\"/xl/strings.xml\"/>"
                    "<Relationship Id=\"rId3\" Type=\"a/styles\" Target=\"styles.xml\"/></Relationships>"},
                   {"xl/strings.xml", "<sst><si><t>number</t></si><si><r><t>prim</t></r><r><t>ary_word</t></r></si>"
                                      "<si><t>date</t></si></sst>"},
                   {"xl/styles.xml", "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy\"/>"
                                     "</numFmts><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/></cellXfs>"
                                     "</styleSheet>"},
                   {"xl/worksheets/s.xml", xlsx_sheet}}) &&
         zip_seed("seed.ods", {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                               {"content.xml", ods_content}});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "catalogue") != 0 && std::strcmp(argv[1], "old") != 0 &&
                    std::strcmp(argv[1], "images") != 0 && std::strcmp(argv[1], "sheets") != 0)) {
    std::fprintf(stderr, "usage: make_seeds catalogue|old|images|sheets DIR\n");
    return 2;
  }
  out_dir = argv[2];
  bool ok = std::strcmp(argv[1], "catalogue") == 0 ? catalogue_seeds()
            : std::strcmp(argv[1], "old") == 0     ? old_seeds()
            : std::strcmp(argv[1], "sheets") == 0  ? sheet_seeds()
                                                   : image_seeds();
  if (!ok) std::fprintf(stderr, "make_seeds: the seeds could not all be written to %s\n", argv[2]);
  return ok ? 0 : 1;
}
