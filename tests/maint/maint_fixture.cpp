/*
 * Sets up catalogue files, plays scripted keys into the maintenance program, and turns files and
 * screens into plain text that tests can compare. The catalogue helpers open the indexed files
 * anew in each call and hold no file object afterwards, so they can be used before and after a
 * run. A session queues its keys first, then runs, and only then do its screen views mean
 * anything. Set-up failures mostly throw, while the reading helpers report them through their
 * return values.
 */
#include "tests/maint/maint_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "catalogue/key_words.h"
#include "platform/file_service/indexed_file.h"

namespace olvd::test {

void script(ScriptedTerminal& terminal, std::string_view keys) {
  // The transparent comparator lets find() take the string_view directly, without building a
  // std::string.
  static const std::map<std::string, Key::Kind, std::less<>> kNames = {
      {"Enter", Key::enter}, {"Tab", Key::tab},     {"BTab", Key::back_tab}, {"Up", Key::up},
      {"Down", Key::down},   {"Left", Key::left},   {"Right", Key::right},   {"Home", Key::home},
      {"End", Key::end},     {"Ins", Key::insert},  {"Del", Key::del},       {"BS", Key::backspace},
      {"PgDn", Key::page_down}, {"PgUp", Key::page_up}, {"Esc", Key::escape}, {"F1", Key::f1},
      {"F2", Key::f2},       {"F3", Key::f3},       {"F4", Key::f4},         {"F5", Key::f5},
      {"F6", Key::f6},       {"F7", Key::f7},       {"F8", Key::f8},         {"F9", Key::f9},
      {"F10", Key::f10},     {"F11", Key::f11},     {"F12", Key::f12},
  };
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == '{') {
      const std::size_t end = keys.find('}', i);
      // A literal { cannot be typed through a script, since it starts a key name. Keys before a
      // faulty name are already queued when this throws.
      if (end == std::string_view::npos) throw std::invalid_argument("unclosed { in key script");
      const auto name = keys.substr(i + 1, end - i - 1);
      auto found = kNames.find(name);
      if (found == kNames.end()) throw std::invalid_argument("unknown key " + std::string(name));
      terminal.press(found->second);
      // Stops on the closing brace, and the loop's ++i steps past it: in "{F10}q", i becomes 4 and
      // the next key is q at 5.
      i = end;
    } else {
      terminal.type(keys.substr(i, 1));
    }
  }
}

std::string entry_text(std::string_view word, unsigned number, char type) {
  std::string w(word);
  while (!w.empty() && w.back() == ' ') w.pop_back();
  std::string n(5, '0');
  format_digits(n.data(), 5, number);
  return w + "/" + n + "/" + type;
}

std::string entry_text(const XrfRecord& e) {
  return entry_text(e.get(xrf_word), static_cast<unsigned>(e.number(xrf_number)), e.get(xrf_key_type)[0]);
}

TempCatalogue::TempCatalogue(bool create) {
  if (!create) return;
  IndexedFile lib(kDiskLib), xrf(kDiskXrf);
  // The chain stops at the first failure. Opening for output and closing at once is what leaves
  // each file present but empty.
  if (!lib.open(OpenMode::output).ok() || !lib.close().ok() || !xrf.open(OpenMode::output).ok() ||
      !xrf.close().ok())
    throw std::runtime_error("cannot create the catalogue");
}

void TempCatalogue::add(const Diskette& d) {
  IndexedFile lib(kDiskLib), xrf(kDiskXrf);
  if (!lib.open(OpenMode::update).ok() || !xrf.open(OpenMode::update).ok())
    throw std::runtime_error("cannot open the catalogue");
  const LibRecord r = record_of(d);
  // The library record goes first, so a number already on file throws before any index entry is
  // written.
  if (!lib.write(r).ok()) throw std::runtime_error("record written twice");
  // The status is dropped because one word under two keys makes a single entry: SIX as both usage
  // and secondary word of 6 leaves just SIX/00006/1.
  for (const XrfRecord& e : entries_of(r)) (void)xrf.write(e);
}

void TempCatalogue::add(unsigned number, std::string usage, std::string secondary, std::string alternate) {
  add(Diskette{number, std::move(usage), std::move(secondary), std::move(alternate)});
}

// Touches the index alone, so a test can make an entry whose number has no library record.
void TempCatalogue::add_entry(std::string_view word, unsigned number, char type) {
  IndexedFile xrf(kDiskXrf);
  if (!xrf.open(OpenMode::update).ok()) throw std::runtime_error("cannot open DISK-XRF");
  XrfRecord e;
  e.put_text(xrf_word, word);
  e.put_digits(xrf_number, number);
  e.put_text(xrf_key_type, std::string(1, type));
  (void)xrf.write(e);
}

void TempCatalogue::remove_entry(std::string_view word, unsigned number) {
  IndexedFile xrf(kDiskXrf);
  if (!xrf.open(OpenMode::update).ok()) throw std::runtime_error("cannot open DISK-XRF");
  XrfRecord e;
  e.put_text(xrf_word, word);
  // The key type is left unset: word and number are enough to find the entry, whatever its type.
  e.put_digits(xrf_number, number);
  (void)xrf.remove(e);
}

// An empty result means either that the number is not on file or that the library could not be
// opened.
std::optional<LibRecord> TempCatalogue::record(unsigned number) const {
  IndexedFile lib(kDiskLib);
  if (!lib.open(OpenMode::input).ok()) return std::nullopt;
  LibRecord r;
  r.put_digits(lib_number, number);
  if (!lib.read(r).ok()) return std::nullopt;
  return r;
}

std::vector<LibRecord> TempCatalogue::records() const {
  std::vector<LibRecord> out;
  IndexedFile lib(kDiskLib);
  if (!lib.open(OpenMode::input).ok()) return out;
  LibRecord r;
  while (lib.read_next(r).ok()) out.push_back(r);
  return out;
}

std::vector<std::string> TempCatalogue::entries() const {
  std::vector<std::string> out;
  IndexedFile xrf(kDiskXrf);
  // A text no real entry can equal, so an unreadable index is not mistaken for an empty one.
  if (!xrf.open(OpenMode::input).ok()) return {"(DISK-XRF cannot be opened)"};
  XrfRecord e;
  while (xrf.read_next(e).ok()) out.push_back(entry_text(e));
  return out;
}

Session::Session(std::string_view keys, std::string_view today_yymmdd)
    : console(terminal), program(console, today_yymmdd) {
  // Queued once all members are built; the console refers to the terminal, and the program to the
  // console, so their declaration order matters.
  script(terminal, keys);
}

Session& Session::keys(std::string_view more) {
  script(terminal, more);
  return *this;
}

int Session::run() {
  status = program.run();
  return status;
}

std::string Session::at(int line, int column, int length) const {
  return terminal.seen().text_at(line, column, length);
}

std::string Session::line(int n) const { return terminal.seen().line_text(n); }

Style Session::style(int line, int column) const { return terminal.seen().style_at(line, column); }

std::string Session::after(int line, int column, int length) const {
  return console.screen().text_at(line, column, length);
}

std::string Session::at_key(std::size_t i, int line, int column, int length) const {
  return terminal.seen_at(i).text_at(line, column, length);
}

std::string Session::dump() const { return terminal.seen().dump(); }

std::vector<std::string> Session::messages() const {
  std::vector<std::string> out;
  auto take = [&](const Screen& screen) {
    std::string text = trimmed(screen.text_at(25, 3, 76));
    if (text.empty()) return;
    const std::string ending = " | Press ENTER";
    // The size test comes first because the unsigned subtraction would wrap for a text shorter
    // than the ending.
    if (text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0)
      text = trimmed(text.substr(0, text.size() - ending.size()));
    out.push_back(text);
  };
  // One screen for each key read, so a message that stays up through two keys is listed twice.
  for (std::size_t i = 0; i < terminal.keys_read(); ++i) take(terminal.seen_at(i));
  // The wait the script ran out in.
  if (program.error().find("input closed") != std::string::npos) take(terminal.seen());
  return out;
}

std::string retyped(std::string_view value) {
  std::string keys;
  // Deletes from the cursor on, so the cursor must be at the start of the field, and the field no
  // longer than 45.
  for (int i = 0; i < 45; ++i) keys += "{Del}";
  keys += value;
  return keys;
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::vector<std::string> list_row_numbers(const Screen& screen) {
  std::vector<std::string> out;
  for (int line = 6; line <= 21; ++line) {
    const std::string row = screen.text_at(line, 3, 76);
    if (trimmed(row).empty()) continue;
    // The row starts at screen column 3, so this is columns 6 to 10. "   42" gives "42", while
    // leading zeros stay. A row with text but no number makes the next substr throw
    // std::out_of_range.
    const std::string number = row.substr(3, 5);
    out.push_back(number.substr(number.find_first_not_of(' ')));
  }
  return out;
}

}  // namespace olvd::test
