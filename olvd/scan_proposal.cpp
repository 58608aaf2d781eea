#include "olvd/scan_proposal.h"

#include <cctype>

#include "catalogue/key_words.h"

namespace olvd::cli {

// Works back from the end of the name, so digits in an extension count too: "disk12.im1" gives 1.
// When the last run is longer than five digits the result is none; no earlier run is tried.
std::optional<unsigned long> number_from_name(std::string_view file_name) {
  std::size_t end = file_name.size();
  while (end > 0 && !std::isdigit(static_cast<unsigned char>(file_name[end - 1]))) --end;
  std::size_t begin = end;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(file_name[begin - 1]))) --begin;
  if (end == begin || end - begin > 5) return std::nullopt;
  const unsigned long number = parse_digits(file_name.substr(begin, end - begin));
  if (number == 0) return std::nullopt;
  return number;
}

namespace {

struct DisketteSize {
  std::uint64_t bytes;
  char code;
};
constexpr DisketteSize kSizes[] = {{368'640, '2'}, {737'280, '3'}, {1'228'800, '1'}, {1'474'560, '4'}};

bool is_program(std::string_view name) {
  if (name.size() < 4 || name[name.size() - 4] != '.') return false;
  std::string ext;
  for (char c : name.substr(name.size() - 3)) ext += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext == "EXE" || ext == "COM" || ext == "BAT";
}

bool at_root(const MediumEntry& e) { return e.name.find('\\') == std::string::npos; }

std::string shown(const MediumEntry& e) { return e.directory ? e.name + "\\" : e.name; }

// The index of the entry usage line 1 starts with, when it is a file.
std::optional<std::size_t> lead_entry(const std::vector<MediumEntry>& entries) {
  // A program in the root directory leads even when one in a subdirectory is listed before it; the
  // second loop takes the first file of any kind, at any depth.
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!entries[i].directory && at_root(entries[i]) && is_program(entries[i].name)) return i;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!entries[i].directory) return i;
  return std::nullopt;
}

}  // namespace

char size_code_of_image(std::uint64_t bytes) {
  for (const DisketteSize& s : kSizes)
    if (bytes == s.bytes) return s.code;
  return ' ';
}

// A file system fills most of its diskette: the boot sector, the FATs and
// the root directory take the rest.
char size_code_of_file_system(std::uint64_t bytes) {
  // The size must lie above nine tenths of the diskette's and not above the whole: for 1,474,560
  // that is 1,327,105 to 1,474,560. The four ranges do not overlap, so the order of kSizes does
  // not matter.
  for (const DisketteSize& s : kSizes)
    if (bytes <= s.bytes && bytes > s.bytes / 10 * 9) return s.code;
  return ' ';
}

std::array<std::string, 6> usage_lines(const Medium& medium) {
  constexpr std::size_t kWidth = 45, kLines = 6;
  std::vector<std::string> items;
  std::optional<std::size_t> lead;
  if (!medium.volume_label.empty()) {
    items.push_back(medium.volume_label);
  } else {
    lead = lead_entry(medium.entries);
    if (lead) items.push_back(medium.entries[*lead].name);
  }
  // The lead is skipped by its index, so another entry of the same name is still listed.
  for (std::size_t i = 0; i < medium.entries.size(); ++i)
    if (!lead || i != *lead) items.push_back(shown(medium.entries[i]));
  const std::size_t not_kept = medium.entry_count > medium.entries.size() ? medium.entry_count - medium.entries.size() : 0;

  std::array<std::string, kLines> lines;
  std::vector<std::size_t> on_last;  // the sizes of line 6 before each item put there
  std::size_t line = 0, next = 0;
  for (; next < items.size(); ++next) {
    const std::string& item = items[next];
    std::string& text = lines[line];
    if (!text.empty() && text.size() + 2 + item.size() > kWidth) {
      // next stays on the first name without room, so the count of names left out includes it.
      if (line + 1 == kLines) break;
      ++line;
    }
    std::string& into = lines[line];
    if (line + 1 == kLines) on_last.push_back(into.size());
    if (!into.empty()) into += "  ";
    // Only a name longer than 45 characters is cut here, at the start of an empty line; the test
    // above has made sure that others fit.
    into += item.substr(0, kWidth - into.size());
  }
  std::size_t more = items.size() - next + not_kept;
  if (more == 0) return lines;
  // Names not kept only come past what fits, so this is for safety: the
  // note then goes on the line after the last name.
  if (line + 1 < kLines) {
    on_last.clear();
    if (!lines[line].empty()) ++line;
  }
  std::string& last = lines[line];
  for (;;) {
    const std::string note = "+" + std::to_string(more) + " more";
    if (last.size() + (last.empty() ? 0 : 2) + note.size() <= kWidth) {
      if (!last.empty()) last += "  ";
      last += note;
      break;
    }
    if (on_last.empty()) {
      last.clear();
      continue;
    }
    last.resize(on_last.back());
    on_last.pop_back();
    ++more;
  }
  return lines;
}

LibRecord proposed_record(const Medium& medium, bool mounted, unsigned long number, const ScanFields& fields,
                          std::string_view today) {
  LibRecord r;
  set_up_blank(r);
  r.put_digits(lib_number, number);
  // Without a file time the date fields stay as set_up_blank left them. std::tm counts months from
  // 0 and years from 1900, so 2003 arrives as 103 and is put as 3.
  if (medium.newest != 0) {
    std::tm local{};
    localtime_r(&medium.newest, &local);
    r.put_digits(lib_date_month, static_cast<unsigned long>(local.tm_mon + 1));
    r.put_digits(lib_date_day, static_cast<unsigned long>(local.tm_mday));
    r.put_digits(lib_date_year, static_cast<unsigned long>(local.tm_year % 100));
  }
  set_date_key(r);
  const char code = mounted ? size_code_of_file_system(medium.size) : size_code_of_image(medium.size);
  r.put_text(lib_size, std::string_view(&code, 1));
  r.put_text(lib_location, fields.location);
  r.put_text(lib_box, fields.box);
  r.put_text(lib_volume, fields.volume);
  const std::array<std::string, 6> lines = usage_lines(medium);
  for (int n = 1; n <= 6; ++n) r.put_text(lib_usage_line(n), lines[static_cast<std::size_t>(n - 1)]);
  r.put_text(lib_primary_word, first_word(r.get(lib_usage_1)));
  r.put_text(lib_secondary_word, fields.secondary_word);
  r.put_text(lib_alternate_word, fields.alternate_word);
  r.put_text(lib_last_update, today);
  return r;
}

ImgRecord image_record(const Medium& medium, unsigned long number, std::string_view path, std::string_view today) {
  ImgRecord r;
  set_up_blank(r);
  r.put_digits(img_number, number);
  r.put_text(img_sha256, medium.sha256);
  r.put_digits(img_bytes, medium.size);
  r.put_text(img_file_system, medium.file_system);
  r.put_text(img_volume_label, medium.volume_label);
  r.put_digits(img_file_count, medium.file_count);
  r.put_digits(img_bytes_used, medium.bytes_used);
  r.put_text(img_scan_date, today);
  r.put_text(img_path, path);
  return r;
}

LibRecord with_scanned_fields(const LibRecord& stored, const LibRecord& scanned, std::string_view today) {
  LibRecord r = stored;
  r.put_text(lib_size, scanned.get(lib_size));
  // The date is copied whatever it holds, so a scan without a file time replaces the stored date
  // too.
  r.put_text(lib_date, scanned.get(lib_date));
  set_date_key(r);
  r.put_text(lib_usage, scanned.get(lib_usage));
  r.put_text(lib_primary_word, first_word(r.get(lib_usage_1)));
  r.put_text(lib_last_update, today);
  return r;
}

}  // namespace olvd::cli
