// Finding any text: "/" (or F3) at the menu asks for a query on line 23
// (the last one offered: the first character typed replaces it, Right or
// End keeps it for editing, Ctrl-U clears the field), then lists the records of DISK-LIB that match it, in number order, in
// pages of 16 rows through the key-word list's page and answer steps: the
// same prompts, row choice and messages.  The search reads DISK-LIB from
// the start and stops as soon as a page is full; the next page goes on
// from where it stopped, so a page costs what it reads, not the library's
// size.  A chosen row is shown in the form, and Next and Previous then step
// to the matching record after or before it, until View or another
// selection.  The words that look at file names are first looked up in the
// file index, when there is one: a row found by a file shows its path.
#include "maint/maintenance.h"

#include "catalogue/file_search.h"

namespace olvd {

namespace {

constexpr std::string_view kTextHeading = "Key Nmbr  Box   Vol    Text";
constexpr int kRowShown = 76;  // as in the other lists

// A row: the row number, the diskette number (leading zeros as blanks), the
// box, the volume, and usage line 1 with what matched elsewhere after it
// ("| key: TURBO", as olvd find writes it), in the lists' 77 positions: a
// long usage line 1 is shortened so that what matched shows.
// Positions count from 0.
using TextListLine = FixedRecord<77>;
constexpr Field text_list_row_number{0, 2};
constexpr Field text_list_number{3, 5};
constexpr Field text_list_box{9, 5};
constexpr Field text_list_volume{15, 6};
constexpr Field text_list_text{23, 54};

constexpr std::string_view kReadFailed = "-invalid OLVD read (940)";

}  // namespace

void Maintenance::find_text() {
  show_prompt("Find text:", 74);
  std::string text = find_.last_text;
  Accept field{23, 14, Style::standard, true};
  field.offered = true;
  (void)checked(console_.accept_text(text, field));
  find_.last_text = text;
  browse_by_text = false;
  std::string error;
  find_.query = Query::parse(text, error);
  if (!find_.query) {
    show_message_text(error);
    clear_prompt();
    return;
  }
  auto hits = std::make_shared<FileHits>();
  if (disk_fil.attached()) {
    FileStatus s = file_hits(*find_.query, &disk_fil, *hits);
    if (!s.ok()) {
      report(s, "-invalid FIL read");
      return;
    }
  }
  find_.hits = hits;
  // What the identified diskettes are known as, as olvd find reads it
  // (when a word can look at it).
  auto known = std::make_shared<KnownTexts>();
  if (std::string why; find_.query->looks_at_known_texts() && !read_known_texts(*known, why)) {
    show_message_text("-invalid KNW read: " + why);
    clear_prompt();
    return;
  }
  find_.known = known;
  find_.matching.emplace([this](const char* record) { return search_matches(record); });
  // From the first record in number order.
  LibRecord first;
  first.put_digits(lib_number, 0);
  FileStatus s = disk_lib.start(first, 1);
  const bool started = s.ok();
  found_flag = started;
  if (started) s = read_next_match();
  if (s.failed()) {
    if (!started) report(s, kReadFailed);  // a failed read has said so itself
    clear_prompt();
    return;
  }
  if (!found_flag) {
    std::string shown = text.substr(0, 37);
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    show_message_text("[" + shown + "] - No record matches");
    clear_prompt();
    return;
  }
  find_.match_waiting = true;
  done_flag = false;
  while (!done_flag) list_page(kTextHeading, &Maintenance::text_list_row);
  show_chosen_row();
  if (list_.choice >= 1 && list_.choice <= 16) browse_by_text = true;
}

// The search's query over a record of DISK-LIB, with the file index's hits
// and what the diskette is known as.
bool Maintenance::search_matches(const char* record) const {
  return find_.query->matches(record, find_.hits && !find_.hits->empty() ? find_.hits.get() : nullptr,
                              known_text_of(find_.known.get(), record));
}

// After a search that lists nothing, the menu comes back without the
// prompt and the query under it.
void Maintenance::clear_prompt() { console_.show(" ", Show{23, 3, 74}); }

// The next record of DISK-LIB, from where the search stands, that the
// query matches; found_flag false at the end.  A read that fails other
// than at the end is shown with its status and ends the list; the status
// of the last read is returned.
FileStatus Maintenance::read_next_match() {
  const FileStatus s = disk_lib.read_next_wanted(find_.record, *find_.matching);
  if (s.failed()) report(s, kReadFailed);
  found_flag = s.ok();
  return s;
}

bool Maintenance::text_list_row() {
  if (!find_.match_waiting) (void)read_next_match();
  find_.match_waiting = false;
  if (!found_flag) return false;
  ++list_.line;
  ++list_.row;
  const LibRecord& r = find_.record;
  list_.numbers[static_cast<std::size_t>(list_.row - 1)] = r.number(lib_number);
  const std::string* path = find_.hits ? find_.query->matched_path(r, *find_.hits) : nullptr;
  TextListLine row;
  row.put_digits(text_list_row_number, static_cast<unsigned long>(list_.row));
  row.put_text(text_list_number, zero_suppressed(r.number(lib_number), 5));
  row.put_text(text_list_box, r.get(lib_box));
  row.put_text(text_list_volume, r.get(lib_volume));
  // Usage line 1 and what matched, within the row; a file that matched
  // after it, as "| file: PATH".
  const std::size_t width = kRowShown - text_list_text.offset;
  const std::string file_part = path ? std::string(Query::kRowSeparator) + "file: " + cp437_of_name(*path) : "";
  const std::size_t for_record =
      file_part.empty() ? width : std::max(Query::kLine1Kept, width > file_part.size() ? width - file_part.size() : 0);
  row.put_text(text_list_text, find_.query->row_text(r, for_record) + file_part);
  console_.show(row.bytes(), Show{list_.line, 3, kRowShown});
  return true;
}

// Next (forward) or Previous over the matching records, in number order,
// from the record in the form.  With none beyond it the same record is
// shown again, silently, and DISK-LIB is placed back on it so that the
// other direction starts from there.
void Maintenance::walk_matches(bool forward) {
  FileStatus s;
  while ((s = forward ? disk_lib.read_next(find_.record) : disk_lib.read_previous(find_.record)).ok()) {
    if (search_matches(find_.record.data())) {
      lib_record = find_.record;
      found_flag = true;
      return;
    }
  }
  if (s.failed()) report(s, kReadFailed);
  found_flag = false;
  LibRecord shown = lib_record;
  (void)disk_lib.read(shown);
}

}  // namespace olvd
