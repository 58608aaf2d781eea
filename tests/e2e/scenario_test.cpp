// The catalogue as a user lives through it, in one real terminal (tmux,
// 80 x 25) and one fresh directory, with the programs as built:
//
//   OLVDUPDT  in the empty directory: both files created; a dozen diskettes
//             added through the form; found by date and by key word (pages,
//             a row picked, Next and Previous); some changed (a word moved
//             from secondary to alternate, a word cleared, a new first
//             usage word, a new date) and some removed; the three reports
//             printed to a file; Quit.
//   OLVDXREF  the index rebuilt from the library: its entries of present
//             key words are exactly those OLVDUPDT kept.
//   OLVDCNVT  an old system's flat export converted in a directory of its
//             own, OLVDXREF run there, and OLVDUPDT finds a diskette of it
//             by a key word.
//
// The programs run one after another from one shell script in the pane; at
// each pause (`read go`) the test looks at the files and presses Enter to go
// on.  Every screen on the way is checked where it must show something: the
// frame, the menu and its highlight, the form's labels and fields, titles
// at line 23 column 58, prompts at line 23 column 3, hints on line 22, the
// message line 25, list rows, the print menu, the statistics boxes.  The
// test keeps its own account of the catalogue (what the user typed) and
// checks screens, printed pages and both files against it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/lib_record.h"
#include "catalogue/old_record.h"
#include "catalogue/xrf_record.h"
#include "platform/file_service/indexed_file.h"
#include "tests/e2e/screen_check.h"
#include "tests/support/catalogue.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"

namespace olvd::test {
namespace {

const std::string kBin = OLVD_BIN_DIR;

// --- Text helpers.

// `s` cut or blank-padded to `width` characters (UTF-8, one a column).
std::string pad(std::string_view s, std::size_t width) {
  std::string r;
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n++ == width) break;
    r += s[i];
  }
  if (n > width) n = width;
  return r + std::string(width - n, ' ');
}

// The code page 437 bytes a typed text is kept as (the few letters the
// diskettes here carry beyond ASCII).
std::string cp437(std::string_view utf8) {
  const std::pair<std::string_view, char> letters[] = {{"é", '\x82'}, {"ç", '\x87'}, {"è", '\x8A'}, {"à", '\x85'}};
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    bool mapped = false;
    for (const auto& [letter, byte] : letters) {
      if (utf8.substr(i, letter.size()) == letter) {
        out += byte;
        i += letter.size();
        mapped = true;
        break;
      }
    }
    if (!mapped) out += utf8[i++];
  }
  return out;
}

std::string repeat(std::string_view s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

std::string rstrip(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string digits(unsigned long value, int width) {
  std::string s(static_cast<std::size_t>(width), '0');
  for (std::size_t i = s.size(); i-- > 0 && value > 0; value /= 10) s[i] = static_cast<char>('0' + value % 10);
  return s;
}

// Leading zeros shown as blanks.
std::string blanked(unsigned long value, int width) {
  std::string s = digits(value, width);
  for (std::size_t i = 0; i + 1 < s.size() && s[i] == '0'; ++i) s[i] = ' ';
  if (value == 0) s.back() = ' ';
  return s;
}

std::string slashed(std::string_view mmddyy) {
  return std::string(mmddyy.substr(0, 2)) + "/" + std::string(mmddyy.substr(2, 2)) + "/" +
         std::string(mmddyy.substr(4, 2));
}

std::string ymd(std::string_view mmddyy) {
  return std::string(mmddyy.substr(4, 2)) + std::string(mmddyy.substr(0, 2)) + std::string(mmddyy.substr(2, 2));
}

std::string today_mmddyy() { return local_time_text("%m%d%y"); }

// --- The catalogue as the user has kept it: diskettes of the test
// catalogue, their text as typed (UTF-8), their dates and last update as
// the programs keep them ("000000": none).

using Disk = Diskette;
using Catalogue = std::map<unsigned, Disk>;

// The first word of usage line 1, at most 16 characters.
std::string primary_of(const Disk& d) { return d.usage.substr(0, std::min<std::size_t>(d.usage.find(' '), 16)); }

bool present(std::string_view word) { return word.find_first_not_of(' ') != std::string_view::npos; }

Disk placeholder() { return Disk{.number = 9999, .date = "000000", .last_update = "000000"}; }

// The record the programs keep for `d`: its usage lines in code page 437.
LibRecord stored(const Disk& d) {
  Disk kept = d;
  kept.usage = cp437(d.usage);
  for (std::string& line : kept.more_usage) line = cp437(line);
  return record_of(kept);
}

// An entry of the key-word index as the list shows it.  A word held by
// two keys of one record is one entry; OLVDUPDT gives it the type of the
// key it writes first (alternate, secondary, primary), and so does the
// list's letter.  The placeholder's entry (blank word, type 0) shows no
// letter as the first row of a run.
struct Entry {
  std::string word;
  unsigned number;
  char letter;
};

std::vector<Entry> word_order(const Catalogue& c) {
  std::vector<Entry> entries;
  for (const auto& [number, d] : c) {
    if (number == 9999 && !present(primary_of(d))) {
      entries.push_back({"", number, ' '});
      continue;
    }
    std::vector<std::string> words;
    for (const std::string& w : {primary_of(d), d.secondary, d.alternate})
      if (present(w) && std::find(words.begin(), words.end(), w) == words.end()) words.push_back(w);
    for (const std::string& w : words)
      entries.push_back({w, number, w == d.alternate ? 'A' : w == d.secondary ? 'S' : 'P'});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::make_pair(pad(a.word, 16), a.number) < std::make_pair(pad(b.word, 16), b.number);
  });
  return entries;
}

// "WORD/00042" for each entry of a present word.
std::set<std::string> present_entries(const Catalogue& c) {
  std::set<std::string> s;
  for (const Entry& e : word_order(c))
    if (present(e.word)) s.insert(e.word + "/" + digits(e.number, 5));
  return s;
}

std::vector<const Disk*> date_order(const Catalogue& c) {
  std::vector<const Disk*> disks;
  for (const auto& [number, d] : c) disks.push_back(&d);
  std::stable_sort(disks.begin(), disks.end(),
                   [](const Disk* a, const Disk* b) { return ymd(a->date) < ymd(b->date); });
  return disks;
}

// --- The files.

template <std::size_t N>
std::vector<FixedRecord<N>> read_all(const IndexedFileSpec& spec, const std::string& path) {
  IndexedFile f(spec);
  f.set_path(path);
  const FileStatus s = f.open(OpenMode::input);
  if (!s.ok()) {
    ADD_FAILURE() << path << " does not open: " << s.code() << " " << f.last_error();
    return {};
  }
  std::vector<FixedRecord<N>> out;
  FixedRecord<N> r;
  while (f.read_next(r).ok()) out.push_back(r);
  (void)f.close();
  return out;
}

std::vector<std::string> library_of(const std::string& path) {
  std::vector<std::string> out;
  for (const LibRecord& r : read_all<384>(kDiskLib, path)) out.emplace_back(r.bytes());
  return out;
}

std::vector<std::string> library_of(const Catalogue& c) {
  std::vector<std::string> out;
  for (const auto& [number, d] : c) out.emplace_back(stored(d).bytes());
  return out;
}

// "WORD/00042/1" for each entry of the file, in key order.
std::vector<std::string> entries_of(const std::string& path) {
  std::vector<std::string> out;
  for (const XrfRecord& e : read_all<22>(kDiskXrf, path))
    out.push_back(rstrip(std::string(e.get(xrf_word))) + "/" + std::string(e.get(xrf_number)) + "/" +
                  std::string(e.get(xrf_key_type)));
  return out;
}

std::set<std::string> present_entries(const std::vector<std::string>& entries) {
  std::set<std::string> s;
  for (const std::string& e : entries)
    if (e[0] != '/') s.insert(e.substr(0, e.rfind('/')));
  return s;
}

// --- What the screens must show.

Looks frame() {
  Looks l = {{1, 1, repeat("▒", 30) + "      Quindar      " + repeat("▒", 31)},
             {2, 1, "╔" + repeat("═", 78) + "╗"},
             {3, 31, "      Olvenda      "},
             {24, 1, "╚" + repeat("═", 78) + "╝"}};
  for (int line = 3; line <= 23; ++line) {
    l.push_back({line, 1, "║"});
    l.push_back({line, 80, "║"});
  }
  return l;
}

constexpr std::array<std::pair<int, std::string_view>, 10> kMenu = {{
    {6, "(A)dd new record"}, {7, "(D)ate selection"}, {8, "(N)ext record"}, {9, "(O)ptional Report"},
    {10, "(P)revious record"}, {11, "(R)emove record"}, {12, "(S)elect records"}, {13, "(U)pdate record"},
    {14, "(V)iew record"}, {15, "(Q)uit"},
}};
constexpr int kSelect = 7;  // the menu position a cycle starts on

// The main menu with the option at `highlighted` (1-10, 0: none) standard
// and every other one dim.
Looks menu(int highlighted) {
  Looks l = {{5, 57, "-- Menu Options --"}};
  for (int position = 1; position <= 10; ++position) {
    const auto& [line, text] = kMenu[static_cast<std::size_t>(position - 1)];
    l.push_back({line, 57, pad(text, 17), position == highlighted ? Look::standard : Look::subdued});
  }
  return l;
}

Looks labels() {
  const std::array<std::pair<int, std::string_view>, 10> kLabels = {{
      {5, " 1) Number:"}, {6, " 2) Date:"}, {7, " 3) Size:"}, {8, " 4) Loc:"}, {9, " 5) Box:"},
      {10, " 6) Vol:"}, {11, " 7) Usage:"}, {19, " 8) Primary:"}, {20, " 9) Secondary:"}, {21, "10) Alternate:"},
  }};
  Looks l;
  for (const auto& [line, text] : kLabels) l.push_back({line, 3, pad(text, 15), Look::subdued});
  l.push_back({18, 3, " --- Record Retrieval Key Words ---", Look::standard});
  return l;
}

Looks blank_form() {
  Looks l = {{5, 18, "_____", Look::subdued},  {6, 18, "__/__/__", Look::subdued}, {7, 18, "_", Look::subdued},
             {8, 18, "_____", Look::subdued},  {9, 18, "_____", Look::subdued},    {10, 18, "______", Look::subdued}};
  for (int line = 12; line <= 17; ++line) l.push_back({line, 7, std::string(45, '_'), Look::subdued});
  for (int line = 19; line <= 21; ++line) l.push_back({line, 18, std::string(16, '_'), Look::subdued});
  return l;
}

// The blank form while the number is asked for: the number field is the
// empty entry field (only a change shows "_" in it).
Looks number_asked() {
  Looks l = blank_form();
  l[0] = {5, 18, "     "};
  return l;
}

// The form's places with nothing in them (the main screen after a list
// left without a choice).
Looks empty_form() {
  Looks l;
  for (int line : {5, 6, 7, 8, 9, 10, 19, 20, 21}) l.push_back({line, 18, std::string(16, ' ')});
  for (int line = 12; line <= 17; ++line) l.push_back({line, 7, std::string(45, ' ')});
  return l;
}

Looks form_of(const Disk& d) {
  Looks l = {{5, 18, digits(d.number, 5), Look::standard},       {6, 18, slashed(d.date), Look::standard},
             {7, 18, pad(d.size, 1), Look::standard},            {8, 18, pad(d.location, 5), Look::standard},
             {9, 18, pad(d.box, 5), Look::standard},             {10, 18, pad(d.volume, 6), Look::standard},
             {19, 18, pad(primary_of(d), 16), Look::standard},  {20, 18, pad(d.secondary, 16), Look::standard},
             {21, 18, pad(d.alternate, 16), Look::standard}};
  for (int n = 1; n <= 6; ++n) l.push_back({11 + n, 7, pad(usage_line(d, n), 45), Look::standard});
  if (d.last_update != "000000")
    l.push_back({21, 54, "Last Updated on " + slashed(d.last_update), Look::subdued});
  else
    l.push_back({21, 54, std::string(24, ' ')});
  return l;
}

Looks title(std::string_view t) { return {{23, 58, pad(t, 15)}}; }
Looks prompt(std::string_view p, std::size_t size = 46) { return {{23, 3, pad(p, size)}}; }
Looks word_prompt(std::string_view offered) {
  return {{23, 3, "Enter NAME key:" + pad(offered, 16) + std::string(43, ' ')}};
}
Looks date_prompt(std::string_view offered) {
  return {{23, 3, "Enter Date (yymmdd): " + std::string(offered) + std::string(47, ' ')}};
}
Looks hint(int column, std::string_view text) {
  return {{22, 40, pad(std::string(static_cast<std::size_t>(column - 40), ' ') + std::string(text), 38)}};
}
Looks no_hint() { return {{22, 40, std::string(38, ' ')}}; }
// The message line: 58 columns of message, the fixed ending, from column 3.
Looks message(std::string_view text) { return {{25, 1, "  " + pad(text, 58) + " | Press ENTER " + "     "}}; }
Looks no_message() { return {{25, 1, std::string(80, ' ')}}; }
Looks line_blank(int line) { return {{line, 2, std::string(78, ' ')}}; }

// The key help that F1 draws over the screen, wherever a field waits.
Looks help_box() {
  auto row = [](std::string_view text) { return "║" + pad("  " + std::string(text), 54) + "║"; };
  return {{5, 13, "╔" + repeat("═", 24) + " Keys " + repeat("═", 24) + "╗"},
          {11, 13, row("F10 or Esc         end an entry and store it")},
          {18, 13, row("/ or F3            find any text (at the menu)")},
          {20, 13, row("Press any key to go back")},
          {22, 13, "╚" + repeat("═", 54) + "╝"}};
}

constexpr std::string_view kDateHint = "Date (mm/dd/yy) - Created/Updated";
constexpr std::string_view kSizeHint = "Size: 1=1.2mb,2=360kb,3=720kb,4=1.4mb";
constexpr std::string_view kUsageHint = "Usage: MS-DOS ver 3.31";
constexpr std::string_view kSecondaryHint = "Secondary Retrival Key";
constexpr std::string_view kAlternateHint = "Alternate Retrival Key";

// A list row's first 34 positions: row number, diskette number, location,
// box, size, volume.
std::string row_start(int row, const Disk& d) {
  return digits(static_cast<unsigned long>(row), 2) + " " + blanked(d.number, 5) + " " + pad(d.location, 5) + " " +
         pad(d.box, 5) + "   " + pad(d.size, 1) + "  " + pad(d.volume, 6) + "  ";
}

std::string word_row(int row, const Disk& d, char letter) {
  return pad(row_start(row, d) + letter + "   " + pad(d.usage, 39), 76);
}

std::string date_row(int row, const Disk& d) {
  return pad(row_start(row, d) + slashed(d.date) + "  " + pad(d.usage, 33), 76);
}

constexpr std::string_view kWordHeading = "Key Nmbr  Loc   Box  Size  Vol   Key# Usage";
constexpr std::string_view kDateHeading = "Key Nmbr  Loc   Box  Size  Vol      Date   Usage";

// One list page: the cleared frame, the heading, the rows and blank lines
// below them, the page prompt.
Looks list_page(std::string_view heading, const std::vector<std::string>& rows, bool more) {
  Looks l = frame();
  l.push_back({5, 3, pad(heading, 55)});
  for (std::size_t i = 0; i < rows.size(); ++i) l.push_back({6 + static_cast<int>(i), 3, pad(rows[i], 76)});
  for (int line = 6 + static_cast<int>(rows.size()); line <= 22; ++line) l = l + line_blank(line);
  l.push_back({23, 50, more ? "Press PG-DN for next page" : "Last Page ENTER for MENU "});
  return l + prompt("Enter KEY or ENTER to Quit:");
}

// Rows `first` to `first + 15` (from 0) of the key-word list from `word` on.
std::vector<std::string> word_rows(const Catalogue& c, std::string_view word, std::size_t first) {
  std::vector<Entry> from;
  for (const Entry& e : word_order(c))
    if (pad(e.word, 16) >= pad(word, 16)) from.push_back(e);
  std::vector<std::string> rows;
  for (std::size_t i = first; i < from.size() && i < first + 16; ++i)
    rows.push_back(word_row(static_cast<int>(rows.size() + 1), c.at(from[i].number), from[i].letter));
  return rows;
}

std::vector<std::string> date_rows(const Catalogue& c, std::string_view yymmdd) {
  std::vector<std::string> rows;
  for (const Disk* d : date_order(c))
    if (ymd(d->date) >= yymmdd && rows.size() < 16) rows.push_back(date_row(static_cast<int>(rows.size() + 1), *d));
  return rows;
}

Looks print_menu(int highlighted) {
  const std::array<std::string_view, 4> entries = {"(U)sage Report", "(N)umber Report", "(B)ox Report", "(Q)uit"};
  Looks l = {{5, 30, "-- Print Options --"}};
  for (int i = 1; i <= 4; ++i)
    l.push_back({5 + i, 30, pad(entries[static_cast<std::size_t>(i - 1)], 17),
                 i == highlighted ? Look::standard : Look::subdued});
  return l;
}

// --- The printed reports (96-column lines, trailing blanks dropped).

std::string heading_line(std::string_view today, std::string_view name) {
  return rstrip(slashed(today) + std::string(23, ' ') + pad("Olvenda Report by ", 27) + pad(name, 30) + "Page  1");
}

const std::string kColumnLine =
    "Nmbr  Name........................................ Vol... Date..... Loc... Box... Size Lst-Updt";

std::string detail_line(const Disk& d) {
  std::string l = blanked(d.number, 5) + " " + pad(d.usage, 45) + " " + pad(d.volume, 6) + " " + slashed(d.date) +
                  " " + pad(d.location, 5) + "  " + pad(d.box, 5) + "    " + pad(d.size, 1) + "  " +
                  (d.last_update == "000000" ? std::string(8, ' ') : slashed(d.last_update));
  return rstrip(l);
}

// One page of a report: a blank line, the heading, the column titles, a
// blank line, the details, a blank line and the count.
std::vector<std::string> report_page(std::string_view today, std::string_view name,
                                     const std::vector<std::string>& details) {
  std::vector<std::string> page = {"", heading_line(today, name), kColumnLine, ""};
  page.insert(page.end(), details.begin(), details.end());
  page.push_back("");
  page.push_back(digits(details.size() - static_cast<std::size_t>(std::count(details.begin(), details.end(), "")), 4) +
                 " - Records Selected");
  return page;
}

// The printed text split at its form feeds into pages of lines.
std::vector<std::vector<std::string>> pages_of(const std::string& text, std::string& before_first_page) {
  std::vector<std::vector<std::string>> pages;
  std::size_t at = text.find('\f');
  before_first_page = text.substr(0, at);
  while (at != std::string::npos) {
    const std::size_t next = text.find('\f', at + 1);
    const std::string page = text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t nl; (nl = page.find('\n', from)) != std::string::npos; from = nl + 1)
      lines.push_back(page.substr(from, nl - from));
    if (from < page.size()) lines.push_back(page.substr(from));
    pages.push_back(lines);
    at = next;
  }
  return pages;
}

// --- The old system's export.

OldRecord old_record(const Disk& d) {
  OldRecord r;
  r.fill('#');  // the bytes the conversion does not read
  r.put_digits(old_number, d.number);
  r.put_text(old_date, d.date);
  r.put_text(old_volume, d.volume);
  r.put_text(old_location, d.location);
  r.put_text(old_box, d.box);
  r.put_text(old_size, d.size);
  for (int n = 1; n <= 6; ++n)
    r.put_text(Field{old_usage.offset + static_cast<std::size_t>(n - 1) * 45, 45}, usage_line(d, n));
  r.put_text(old_last_update, d.last_update);
  r.put_text(old_primary_word, primary_of(d));
  r.put_text(old_secondary_word, d.secondary);
  r.put_text(old_alternate_word, d.alternate);
  return r;
}

Disk disk(unsigned number, std::string date, std::string size, std::string location, std::string box,
          std::string volume, std::array<std::string, 6> usage, std::string secondary, std::string alternate,
          std::string last_update = "000000") {
  return Disk{.number = number, .usage = usage[0], .secondary = std::move(secondary),
              .alternate = std::move(alternate), .date = std::move(date), .location = std::move(location),
              .box = std::move(box), .size = std::move(size), .volume = std::move(volume),
              .last_update = std::move(last_update), .more_usage = {usage[1], usage[2], usage[3], usage[4], usage[5]}};
}

// The dozen diskettes, in the order they are typed.  Words shared: SPREAD,
// SYSTEM, BORLAND, EDITOR, UTIL and the first words MS-DOS and WORDPERFECT;
// GAMES is both the first word and the secondary word of 00064.  00005's
// first word is longer than 16 characters; 10101 has five digits, a volume
// of six characters and a first usage line of all 45; 00042's has letters
// beyond ASCII.
const std::vector<Disk> kDozen = {
    disk(12, "031591", "3", "DESK", "B1", "1of2",
         {"LOTUS 1-2-3 rel 2.2", "spreadsheet with macros", "disk 1 of 2: program", "install with A:INSTALL",
          "needs DOS 2.1 or later", "serial 123-456789"},
         "SPREAD", "CALC"),
    disk(7, "011090", "2", "SHELF", "A1", "", {"MS-DOS ver 3.31", "system disk, bootable"}, "SYSTEM", "BOOT"),
    disk(30, "040192", "4", "SHELF", "B1", "1of1", {"QUATTRO PRO 4"}, "SPREAD", "BORLAND"),
    disk(5, "123190", "2", "ATTIC", "C3", "", {"TURBO-PASCAL-COMPILER 5.5"}, "BORLAND", "COMPILER"),
    disk(42, "062091", "3", "DESK", "A1", "2of4", {"WORDPERFECT 5.1 édition française"}, "EDITOR", ""),
    disk(10101, "062091", "1", "DESK", "A1", "10of12", {"WORDPERFECT 5.1 printer drivers, HP and Epson"}, "EDITOR",
         "PRINTER"),
    disk(8, "020289", "2", "ATTIC", "C3", "", {"NORTON UTILITIES 4.5"}, "UTIL", "SYSTEM"),
    disk(99, "111191", "4", "SHELF", "B2", "", {"PKZIP 1.10"}, "UTIL", "ARCHIVE"),
    disk(250, "070492", "3", "DESK", "B2", "", {"DBASE IV 1.1"}, "DATABASE", ""),
    disk(3, "050588", "2", "ATTIC", "A1", "", {"MS-DOS ver 3.31 supplemental"}, "SYSTEM", ""),
    disk(64, "090991", "3", "DESK", "B1", "", {"GAMES collection"}, "GAMES", ""),
    disk(77, "101090", "4", "SHELF", "C3", "", {"PROCOMM PLUS 2.0"}, "COMMS", ""),
};

// The old catalogue, in the export's order (not by number).
const std::vector<Disk> kOldExport = {
    disk(2003, "030590", "1", "CLOST", "D4", "1of2", {"HARVARD GRAPHICS 3.0", "presentation charts"}, "GRAPHICS",
         "CHARTS", "030690"),
    disk(2001, "081592", "1", "CLOST", "D4", "1of3", {"CORELDRAW 2.0", "drawing, clip art"}, "GRAPHICS", "DRAW",
         "081692"),
    disk(2000, "110589", "2", "ATTIC", "D1", "", {"XTREE GOLD 2.5"}, "FILES", ""),
    disk(2002, "020291", "2", "ATTIC", "D1", "", {"PROCOMM PLUS 2.0"}, "COMMS", "", "020591"),
};

class Scenario : public ::testing::Test {
 protected:
  void SetUp() override {
    OLVD_SKIP_WITHOUT_TMUX();
    for (const char* program : {"OLVDUPDT", "OLVDXREF", "OLVDCNVT"})
      ASSERT_TRUE(file_exists(kBin + "/" + program)) << kBin << "/" << program << " is not built";
    today_ = today_mmddyy();
    catalogue_[9999] = placeholder();
  }

  // The user's session: the three programs one after another, with a pause
  // before each for the test to look at the files.
  void start_session() {
    const std::string bin = "'" + kBin + "/";
    const std::string script = bin + "OLVDUPDT'; echo updt=$?; read go\n" +
                               bin + "OLVDXREF'; echo xref=$?; read go\n"
                               "cd attic || exit 9\n" +
                               bin + "OLVDCNVT'; echo cnvt=$?; read go\n" +
                               bin + "OLVDXREF'; echo xref=$?; read go\n" +
                               bin + "OLVDUPDT'; echo updt=$?; sleep 30";
    TmuxSession::Options options;
    options.working_directory = dir_.path();
    options.environment = {{"OLVD_PRN", dir_.file("printer.txt")}};
    tmux_ = std::make_unique<TmuxSession>(script, options);
    ASSERT_TRUE(tmux_->started()) << tmux_->error();
  }

  ::testing::AssertionResult see(const Looks& want) { return settles(*tmux_, want); }

  void type(std::string_view text) { tmux_->type(text); }
  void press(std::string_view key, int times = 1) { tmux_->press(key, times); }
  void enter(std::string_view text) {
    if (!text.empty()) type(text);
    press("Enter");
  }

  // The screen is empty but for the line `shell` that the script echoed.
  ::testing::AssertionResult cleared_but(std::string_view shell) {
    const bool ok = tmux_->wait_until(
        [&](const std::vector<std::string>& lines) {
          bool seen = false;
          for (const std::string& l : lines) {
            if (l == shell)
              seen = true;
            else if (!l.empty())
              return false;
          }
          return seen;
        },
        kSettleTimeout);
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "wanted an empty screen and " << shell << ":\n" << tmux_->screen();
  }

  Looks main_screen(int highlighted = kSelect) { return frame() + menu(highlighted) + labels(); }

  void start_in_an_empty_directory();
  void add(const Disk& d, std::string_view next, std::string_view finish, bool watch_each_field);
  void help_and_back();
  void add_a_dozen();
  void find_by_date();
  void find_by_word();
  void change_some();
  void remove_some();
  void print_the_reports();
  void quit(std::string_view shell_line, bool empty_before);
  void rebuild_the_index();
  void convert_an_old_catalogue();

  TempDir dir_;
  std::unique_ptr<TmuxSession> tmux_;
  Catalogue catalogue_;  // what the user has kept
  std::string today_;    // MMDDYY
};

void Scenario::start_in_an_empty_directory() {
  ASSERT_FALSE(file_exists("DISK-LIB.DAT"));
  ASSERT_NO_FATAL_FAILURE(start_session());
  // The whole screen is drawn before the files are opened; no option is
  // highlighted before the first menu cycle.
  ASSERT_TRUE(see(frame() + labels() + blank_form() + menu(0) +
                  message("35  DISK-LIB open error: N = create a new file")));
  type("N");
  ASSERT_TRUE(see(message("35  DISK-XRF open error: N = create a new file")));
  type("N");
  ASSERT_TRUE(see(main_screen() + blank_form() + no_message()));
  // Both files hold the placeholder of 09999 alone.
  EXPECT_EQ(library_of("DISK-LIB.DAT"), library_of(catalogue_));
  EXPECT_EQ(entries_of("DISK-XRF.DAT"), std::vector<std::string>{"/09999/0"});
}

// Types `d` into the form of an add whose number field is waiting, going
// from field to field with `next` (Enter, Tab or Down) and ending the entry
// with `finish` (F10 or Escape).  With `watch_each_field` the screen of
// every field is checked as the entry reaches it.
void Scenario::add(const Disk& d, std::string_view next, std::string_view finish, bool watch_each_field) {
  ASSERT_TRUE(see(title("Add new record") + number_asked()));
  enter(std::to_string(d.number));
  ASSERT_TRUE(see(Looks{{5, 18, digits(d.number, 5)}, {6, 18, slashed(today_)}, {7, 18, " "},
                        {12, 7, std::string(45, ' ')}, {19, 18, std::string(16, ' ')}} +
                  hint(44, kDateHint)));
  struct Step {
    std::string text;
    std::string key;
    Looks after;
  };
  const std::string& t = today_;
  std::vector<Step> steps = {
      {d.date.substr(0, 2), std::string(next), {{6, 18, d.date.substr(0, 2) + "/" + t.substr(2, 2) + "/" + t.substr(4, 2)}}},
      {d.date.substr(2, 2), std::string(next), {{6, 18, d.date.substr(0, 2) + "/" + d.date.substr(2, 2) + "/" + t.substr(4, 2)}}},
      {d.date.substr(4, 2), std::string(next), Looks{{6, 18, slashed(d.date)}} + hint(41, kSizeHint)},
      {d.size, std::string(next), Looks{{7, 18, pad(d.size, 1)}} + hint(65, "Location Code")},
      {d.location, std::string(next), Looks{{8, 18, pad(d.location, 5)}} + hint(60, "Box / Container ID")},
      {d.box, std::string(next), Looks{{9, 18, pad(d.box, 5)}} + hint(65, "Volume (2of4)")},
      {d.volume, std::string(next), Looks{{10, 18, pad(d.volume, 6)}} + hint(56, kUsageHint)},
      {d.usage, std::string(next), Looks{{12, 7, pad(d.usage, 45)}, {19, 18, pad(primary_of(d), 16)}} + hint(56, kUsageHint)},
  };
  for (int n = 2; n <= 6; ++n) steps.push_back({usage_line(d, n), std::string(next), {{11 + n, 7, pad(usage_line(d, n), 45)}}});
  steps.back().after = steps.back().after + hint(56, kSecondaryHint);
  if (d.alternate.empty()) {
    steps.push_back({d.secondary, std::string(finish), {}});
  } else {
    steps.push_back({d.secondary, std::string(next), Looks{{20, 18, pad(d.secondary, 16)}} + hint(56, kAlternateHint)});
    steps.push_back({d.alternate, std::string(finish), {}});
  }
  for (const Step& s : steps) {
    if (!s.text.empty()) type(s.text);
    press(s.key);
    if (watch_each_field && !s.after.empty()) {
      ASSERT_TRUE(see(s.after)) << "diskette " << d.number;
    }
  }

  // The form shows what was typed; the last-update note, blank when the
  // entry began, is shown again only when the record is next shown.
  Disk kept = d;
  kept.last_update = today_;
  // A secondary word equal to the first word of usage line 1 is one entry:
  // the second write of it is refused, and the message says so.
  const bool same_word = d.secondary == primary_of(d);
  ASSERT_TRUE(see(form_of(d) + no_hint() + title("Add new record") + menu(kSelect) +
                  (same_word ? message("    -Duplicate key: " + pad(primary_of(d), 16) + " : 1") : no_message())))
      << "diskette " << d.number;
  if (same_word) {
    press("Enter");
    ASSERT_TRUE(see(no_message() + form_of(d)));
  }
  catalogue_[d.number] = kept;
}

void Scenario::add_a_dozen() {
  // A letter that is no option.
  type("x");
  ASSERT_TRUE(see(message("[x] - Invalid OPTION selected") + menu(kSelect)));
  press("Enter");
  ASSERT_TRUE(see(no_message() + menu(kSelect)));
  // The highlight moves with Down and wraps from "(V)iew record" to
  // "(A)dd new record"; Enter takes the highlighted option, and the
  // highlight stays there while the add runs.
  press("Down", 2);
  ASSERT_TRUE(see(menu(9)));
  press("Down");
  ASSERT_TRUE(see(menu(1)));
  press("Enter");
  ASSERT_TRUE(see(menu(1) + title("Add new record") + number_asked()));
  ASSERT_NO_FATAL_FAILURE(add(kDozen[0], "Enter", "F10", true));
  type("a");
  ASSERT_NO_FATAL_FAILURE(add(kDozen[1], "Tab", "Escape", true));
  for (std::size_t i = 2; i < kDozen.size(); ++i) {
    if (i == 6) {
      // A number already on file: the message, then the blank form.
      type("a");
      ASSERT_TRUE(see(title("Add new record") + number_asked()));
      enter("12");
      ASSERT_TRUE(see(message("00012 - is a duplicate number")));
      press("Enter");
      ASSERT_TRUE(see(no_message() + blank_form() + title("Add new record")));
    }
    type("a");
    ASSERT_NO_FATAL_FAILURE(add(kDozen[i], i == 4 ? "Down" : "Enter", i % 2 == 0 ? "F10" : "Escape", false));
  }
  EXPECT_EQ(library_of("DISK-LIB.DAT"), library_of(catalogue_));
}

void Scenario::find_by_date() {
  // The first date selection offers the date key of the record last
  // entered (00077, 10/10/90).
  type("d");
  ASSERT_TRUE(see(date_prompt("901010")));
  enter("910101");
  const std::vector<std::string> rows = date_rows(catalogue_, "910101");
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rstrip(rows[0]), "01    12 DESK  B1      3  1of2    03/15/91  LOTUS 1-2-3 rel 2.2");
  ASSERT_TRUE(see(list_page(kDateHeading, rows, false)));
  // Row 2 is 00042; Next and Previous then follow diskette numbers.
  enter("2");
  ASSERT_TRUE(see(main_screen() + form_of(catalogue_[42]) + line_blank(23)));
  type("n");
  ASSERT_TRUE(see(title("Next record") + form_of(catalogue_[64])));
  type("p");
  ASSERT_TRUE(see(title("Previous record") + form_of(catalogue_[42])));

  // The second offers the date typed in the first; from 000000 every
  // diskette is listed, those of one date by number.
  type("d");
  ASSERT_TRUE(see(date_prompt("910101")));
  enter("0");
  ASSERT_EQ(date_rows(catalogue_, "000000").size(), 13u);
  ASSERT_TRUE(see(list_page(kDateHeading, date_rows(catalogue_, "000000"), false)));
  press("Enter");  // no choice: the main screen with no record
  ASSERT_TRUE(see(main_screen() + empty_form() + line_blank(23)));
}

void Scenario::find_by_word() {
  // Enter takes the highlighted "(S)elect records"; a blank word lists the
  // whole index from its first entry: 31 entries, pages of 16, 15 and none.
  press("Enter");
  ASSERT_TRUE(see(word_prompt("")));
  press("Enter");
  ASSERT_EQ(word_order(catalogue_).size(), 31u);
  ASSERT_TRUE(see(list_page(kWordHeading, word_rows(catalogue_, "", 0), true)));
  press("NPage");
  ASSERT_TRUE(see(list_page(kWordHeading, word_rows(catalogue_, "", 16), true)));
  press("Down");
  ASSERT_TRUE(see(list_page(kWordHeading, {}, false)));
  press("Enter");
  ASSERT_TRUE(see(main_screen() + empty_form()));

  // After a blank word the entry offers the last entry read, the last of
  // the file.  Words are taken as typed: no entry is as high as "spread" in
  // small letters, which the message line says with the status of the START.
  type("s");
  ASSERT_TRUE(see(word_prompt("WORDPERFECT")));
  press("DC", 16);
  enter("spread");
  ASSERT_TRUE(see(message("23  -invalid XREF start (800)")));
  press("Enter");
  ASSERT_TRUE(see(no_message() + list_page(kWordHeading, {}, false)));
  press("Enter");
  ASSERT_TRUE(see(main_screen() + empty_form()));

  // From SPREAD on (the entry offers the word typed last): a row that is
  // not on the page is refused; row 2 is the entry SPREAD/00030.
  type("s");
  ASSERT_TRUE(see(word_prompt("spread")));
  press("DC", 16);
  enter("SPREAD");
  const std::vector<std::string> rows = word_rows(catalogue_, "SPREAD", 0);
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rstrip(rows[0]), "01    12 DESK  B1      3  1of2    S   LOTUS 1-2-3 rel 2.2");
  EXPECT_EQ(rstrip(rows[4]), "05     8 ATTIC C3      2          A   NORTON UTILITIES 4.5");
  ASSERT_TRUE(see(list_page(kWordHeading, rows, false)));
  enter("12");
  ASSERT_TRUE(see(message("Row 12 is not on this page")));
  press("Enter");
  ASSERT_TRUE(see(no_message() + list_page(kWordHeading, rows, false)));
  enter("2");
  ASSERT_TRUE(see(main_screen() + form_of(catalogue_[30])));
  // Word order from the chosen record's primary entry QUATTRO/00030:
  // SPREAD/00012, SPREAD/00030, SYSTEM/00003, and back.
  type("n");
  ASSERT_TRUE(see(title("Next record") + form_of(catalogue_[12])));
  type("n");
  ASSERT_TRUE(see(form_of(catalogue_[30])));
  type("n");
  ASSERT_TRUE(see(form_of(catalogue_[3])));
  type("p");
  ASSERT_TRUE(see(title("Previous record") + form_of(catalogue_[30])));
}

// F1 while a field waits: the key help over the screen; any key takes it
// away, the screen is as it was, and the field goes on waiting.
void Scenario::help_and_back() {
  const std::string before = tmux_->screen_with_attributes();
  press("F1");
  ASSERT_TRUE(see(help_box()));
  type(" ");
  const bool back = tmux_->wait_until(
      [&](const std::vector<std::string>&) { return tmux_->screen_with_attributes() == before; }, kSettleTimeout);
  ASSERT_TRUE(back) << "wanted the screen as before the help:\n"
                    << PaneImage::of(before).dump() << "shows:\n" << tmux_->screen();
}

void Scenario::change_some() {
  // 00042: its secondary word EDITOR becomes its alternate word.  Up from
  // the first field goes round to the last.
  type("u");
  ASSERT_TRUE(see(title("Change record") + prompt("This record (Y/n)?")));
  type("n");  // not 00030, which is on the screen
  ASSERT_TRUE(see(Looks{{5, 18, "_____"}} + title("Change record")));
  enter("42");
  ASSERT_TRUE(see(form_of(catalogue_[42]) + hint(44, kDateHint)));
  press("Up");
  ASSERT_TRUE(see(hint(56, kAlternateHint)));
  ASSERT_NO_FATAL_FAILURE(help_and_back());
  type("EDITOR");
  press("Up");
  ASSERT_TRUE(see(hint(56, kSecondaryHint) + Looks{{21, 18, pad("EDITOR", 16)}}));
  press("DC", 16);
  press("F10");
  catalogue_[42].secondary = "";
  catalogue_[42].alternate = "EDITOR";
  ASSERT_TRUE(see(form_of(catalogue_[42]) + no_hint() + title("Change record") + menu(kSelect) + no_message()));

  // 00012: its alternate word CALC cleared.
  type("u");
  ASSERT_TRUE(see(prompt("This record (Y/n)?")));
  type("N");
  enter("12");
  ASSERT_TRUE(see(form_of(catalogue_[12]) + hint(44, kDateHint)));
  press("Up");
  ASSERT_TRUE(see(hint(56, kAlternateHint)));
  press("DC", 16);
  press("Escape");
  catalogue_[12].alternate = "";
  ASSERT_TRUE(see(form_of(catalogue_[12]) + no_hint() + title("Change record") + no_message()));

  // 00077: a new first usage line, so a new primary word.
  type("u");
  ASSERT_TRUE(see(prompt("This record (Y/n)?")));
  type("n");
  enter("77");
  ASSERT_TRUE(see(form_of(catalogue_[77]) + hint(44, kDateHint)));
  press("Down", 7);
  ASSERT_TRUE(see(hint(56, kUsageHint)));
  press("DC", 16);
  type("TELIX 3.15");
  press("F10");
  catalogue_[77].usage = "TELIX 3.15";
  ASSERT_TRUE(see(form_of(catalogue_[77]) + no_hint() + no_message()));
  // Still in word order, from where the old primary word PROCOMM stood:
  // the next entry is QUATTRO/00030.
  type("n");
  ASSERT_TRUE(see(title("Next record") + form_of(catalogue_[30])));

  // 00099, found by its word ARCHIVE and changed as it stands on the
  // screen: a new date and a new secondary word.
  type("s");
  ASSERT_TRUE(see(word_prompt("SPREAD")));
  press("DC", 16);
  enter("ARCHIVE");
  ASSERT_TRUE(see(list_page(kWordHeading, word_rows(catalogue_, "ARCHIVE", 0), true)));
  enter("1");
  ASSERT_TRUE(see(main_screen() + form_of(catalogue_[99])));
  type("u");
  ASSERT_TRUE(see(title("Change record") + prompt("This record (Y/n)?")));
  press("Enter");
  ASSERT_TRUE(see(form_of(catalogue_[99]) + hint(44, kDateHint)));
  enter("01");
  enter("15");
  enter("93");
  ASSERT_TRUE(see(Looks{{6, 18, "01/15/93"}} + hint(41, kSizeHint)));
  press("Down", 10);
  ASSERT_TRUE(see(hint(56, kSecondaryHint)));
  press("DC", 16);
  type("ZIP");
  press("F10");
  catalogue_[99].date = "011593";
  catalogue_[99].secondary = "ZIP";
  ASSERT_TRUE(see(form_of(catalogue_[99]) + no_hint() + no_message()));
  // Its primary word stayed: Next shows it again as stored, then the entry
  // after PKZIP/00099.
  type("n");
  ASSERT_TRUE(see(title("Next record") + form_of(catalogue_[99])));
  type("n");
  ASSERT_TRUE(see(title("Next record") + form_of(catalogue_[10101])));
  // The new date is found by date.  The last date typed was 000000, so the
  // entry offers the date key of the record on the screen.
  type("d");
  ASSERT_TRUE(see(date_prompt("910620")));
  enter("930101");
  ASSERT_EQ(date_rows(catalogue_, "930101").size(), 1u);
  ASSERT_TRUE(see(list_page(kDateHeading, date_rows(catalogue_, "930101"), false)));
  press("Enter");
  ASSERT_TRUE(see(main_screen() + empty_form()));

  EXPECT_EQ(library_of("DISK-LIB.DAT"), library_of(catalogue_));
}

void Scenario::remove_some() {
  // A number not on file, then 00008 viewed; Remove answered "n" keeps it,
  // Enter removes it.
  type("v");
  ASSERT_TRUE(see(title("Display record") + number_asked()));
  enter("400");
  ASSERT_TRUE(see(message("00400 - is a not on file")));
  press("Enter");
  ASSERT_TRUE(see(no_message() + blank_form()));
  type("v");
  enter("8");
  ASSERT_TRUE(see(title("Display record") + form_of(catalogue_[8])));
  type("r");
  ASSERT_TRUE(see(title("Remove record") + form_of(catalogue_[8]) + prompt("Delete this record (Y/n)?")));
  type("n");
  type("v");  // shows that the "n" has been taken
  ASSERT_TRUE(see(title("Display record") + number_asked()));
  EXPECT_EQ(library_of("DISK-LIB.DAT"), library_of(catalogue_)) << "00008 is kept";
  enter("8");
  ASSERT_TRUE(see(form_of(catalogue_[8])));
  type("r");
  ASSERT_TRUE(see(title("Remove record") + prompt("Delete this record (Y/n)?")));
  press("Enter");
  catalogue_.erase(8);
  ASSERT_TRUE(see(title("Record removed") + prompt("") + blank_form() + no_message()));

  // 00250, found by its word DBASE, removed with "y".
  type("s");
  ASSERT_TRUE(see(word_prompt("ARCHIVE")));
  press("DC", 16);
  enter("DBASE");
  ASSERT_TRUE(see(list_page(kWordHeading, word_rows(catalogue_, "DBASE", 0), true)));
  enter("1");
  ASSERT_TRUE(see(main_screen() + form_of(catalogue_[250])));
  type("r");
  ASSERT_TRUE(see(title("Remove record") + prompt("Delete this record (Y/n)?")));
  type("y");
  catalogue_.erase(250);
  ASSERT_TRUE(see(title("Record removed") + prompt("") + blank_form() + no_message()));
  EXPECT_EQ(library_of("DISK-LIB.DAT"), library_of(catalogue_));
}

void Scenario::print_the_reports() {
  type("o");
  // The print menu on a cleared frame: neither the form nor the main menu.
  ASSERT_TRUE(see(frame() + print_menu(1) + title("Optional Reports") +
                  Looks{{5, 3, std::string(15, ' ')}, {12, 3, std::string(50, ' ')}, {5, 57, std::string(18, ' ')},
                        {12, 57, std::string(17, ' ')}}));
  type("u");
  ASSERT_TRUE(see(Looks{{21, 3, "Usage report - complete"}} + print_menu(1)));
  press("Down");
  ASSERT_TRUE(see(print_menu(2)));
  press("Enter");
  ASSERT_TRUE(see(Looks{{21, 3, " Nmbr report - complete"}} + print_menu(2)));
  type("b");
  ASSERT_TRUE(see(Looks{{21, 3, "  Box report - complete"}} + print_menu(2)));
  type("q");
  ASSERT_TRUE(see(main_screen() + blank_form() + title("Report Printed ")));
  EXPECT_FALSE(file_exists("$$WORK"));

  // The usage report by first usage line (the placeholder's blank one
  // first), the number report by number, the box report by box and number
  // with a blank line before each new box (none before the blank box).
  const Catalogue& c = catalogue_;
  auto details = [&](std::initializer_list<unsigned> numbers) {
    std::vector<std::string> lines;
    for (unsigned n : numbers) lines.push_back(n == 0 ? "" : detail_line(c.at(n)));
    return lines;
  };
  EXPECT_EQ(detail_line(c.at(12)), "   12 LOTUS 1-2-3 rel 2.2" + std::string(27, ' ') +
                                      "1of2   03/15/91 DESK   B1       3  " + slashed(today_));
  EXPECT_EQ(detail_line(c.at(10101)),
            "10101 WORDPERFECT 5.1 printer drivers, HP and Epson 10of12 06/20/91 DESK   A1       1  " + slashed(today_));
  std::string before_first_page;
  const auto pages = pages_of(read_file(dir_.file("printer.txt")), before_first_page);
  EXPECT_EQ(before_first_page, "");
  ASSERT_EQ(pages.size(), 3u) << read_file(dir_.file("printer.txt"));
  EXPECT_EQ(pages[0], report_page(today_, "Usage", details({9999, 64, 12, 7, 3, 99, 30, 77, 5, 10101, 42})));
  EXPECT_EQ(pages[1], report_page(today_, "Nmbr", details({3, 5, 7, 12, 30, 42, 64, 77, 99, 9999, 10101})));
  EXPECT_EQ(pages[2],
            report_page(today_, "Box", details({9999, 0, 3, 7, 42, 10101, 0, 12, 30, 64, 0, 99, 0, 5, 77})));
}

// Quit answered with Enter: OLVDUPDT's screen is gone and the script goes
// on with `shell_line`.  The terminal shows again what it showed before
// the program started: an empty screen the first time.
void Scenario::quit(std::string_view shell_line, bool empty_before) {
  type("q");
  ASSERT_TRUE(see(prompt("Quit (Y/n)?") + menu(kSelect)));
  press("Enter");
  if (empty_before) {
    ASSERT_TRUE(cleared_but(shell_line));
    return;
  }
  const bool gone = tmux_->wait_until(
      [&](const std::vector<std::string>& lines) {
        bool seen = false;
        for (const std::string& l : lines) {
          seen = seen || l == shell_line;
          if (l.find("║") != std::string::npos || l.find("Menu Options") != std::string::npos) return false;
        }
        return seen;
      },
      kSettleTimeout);
  ASSERT_TRUE(gone) << "wanted OLVDUPDT's screen gone and " << shell_line << ":\n" << tmux_->screen();
}

void Scenario::rebuild_the_index() {
  EXPECT_EQ(library_of("DISK-LIB.DAT"), library_of(catalogue_));
  const std::vector<std::string> kept = entries_of("DISK-XRF.DAT");
  EXPECT_EQ(present_entries(kept), present_entries(catalogue_));
  EXPECT_NE(std::find(kept.begin(), kept.end(), "/09999/0"), kept.end());

  press("Enter");  // on to OLVDXREF
  ASSERT_TRUE(see({{5, 1, "----------------------------"},
                   {6, 1, "Xref Re-build File Stats"},
                   {7, 1, "Disk Library Records =000011"},
                   {8, 1, "Xref Primary Keys =   000011"},
                   {9, 1, "Xref Secondary Keys = 000009"},
                   {10, 1, "Xref Alternate Keys = 000006"},
                   {11, 1, "----------------------------"},
                   {12, 1, "xref=0"}}));
  const std::vector<std::string> rebuilt = entries_of("DISK-XRF.DAT");
  // The entries of present words are exactly those OLVDUPDT kept; the
  // placeholder's blank entry is written as a primary one.
  EXPECT_EQ(present_entries(rebuilt), present_entries(kept));
  EXPECT_NE(std::find(rebuilt.begin(), rebuilt.end(), "/09999/1"), rebuilt.end());
  EXPECT_EQ(library_of("DISK-LIB.DAT"), library_of(catalogue_)) << "the library is only read";
}

void Scenario::convert_an_old_catalogue() {
  // The old system's export in a directory of its own: 384-byte records in
  // the old layout, each ended by "\r\n", in no order.
  ASSERT_EQ(::mkdir(dir_.file("attic").c_str(), 0755), 0);
  std::string flat;
  Catalogue converted;
  for (const Disk& d : kOldExport) {
    flat += std::string(old_record(d).bytes()) + "\r\n";
    converted[d.number] = d;
  }
  write_file(dir_.file("attic/DISK-OLD.DAT"), flat);

  press("Enter");  // on to OLVDCNVT
  ASSERT_TRUE(see({{1, 1, "----------------------------"},
                   {2, 1, "Convert Re-build File Stats"},
                   {3, 1, "Disk Input Records =   00004"},
                   {4, 1, "Disk Output Records =  00004"},
                   {5, 1, "----------------------------"},
                   {6, 1, "cnvt=0"}}));
  EXPECT_EQ(library_of("attic/DISK-LIB.DAT"), library_of(converted));
  EXPECT_EQ(entries_of("attic/DISK-XRF.DAT"), std::vector<std::string>{});

  press("Enter");  // on to OLVDXREF
  ASSERT_TRUE(see({{7, 1, "Disk Library Records =000004"},
                   {8, 1, "Xref Primary Keys =   000004"},
                   {9, 1, "Xref Secondary Keys = 000004"},
                   {10, 1, "Xref Alternate Keys = 000002"},
                   {12, 1, "xref=0"}}));
  EXPECT_EQ(present_entries(entries_of("attic/DISK-XRF.DAT")), present_entries(converted));

  press("Enter");  // on to OLVDUPDT: it opens the converted catalogue as it is
  ASSERT_TRUE(see(main_screen() + blank_form() + no_message()));
  press("Enter");
  ASSERT_TRUE(see(word_prompt("")));
  enter("GRAPHICS");
  const std::vector<std::string> rows = word_rows(converted, "GRAPHICS", 0);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rstrip(rows[1]), "02  2003 CLOST D4      1  1of2    S   HARVARD GRAPHICS 3.0");
  ASSERT_TRUE(see(list_page(kWordHeading, rows, false)));
  enter("2");
  ASSERT_TRUE(see(main_screen() + form_of(converted[2003])));
  ASSERT_NO_FATAL_FAILURE(quit("updt=0", false));

  // The first catalogue is as it was left.
  EXPECT_EQ(library_of("DISK-LIB.DAT"), library_of(catalogue_));
}

TEST_F(Scenario, FromAnEmptyDirectoryToAConvertedCatalogue) {
  ASSERT_NO_FATAL_FAILURE(start_in_an_empty_directory());
  ASSERT_NO_FATAL_FAILURE(add_a_dozen());
  ASSERT_NO_FATAL_FAILURE(find_by_date());
  ASSERT_NO_FATAL_FAILURE(find_by_word());
  ASSERT_NO_FATAL_FAILURE(change_some());
  ASSERT_NO_FATAL_FAILURE(remove_some());
  ASSERT_NO_FATAL_FAILURE(print_the_reports());
  ASSERT_NO_FATAL_FAILURE(quit("updt=0", true));
  ASSERT_NO_FATAL_FAILURE(rebuild_the_index());
  ASSERT_NO_FATAL_FAILURE(convert_an_old_catalogue());
}

}  // namespace
}  // namespace olvd::test
