// Fixtures of the report tests: a catalogue in a fresh directory (with the
// catalogue builder of the test support), a report run against a scripted
// console, and the printed paper split into pages.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/lib_record.h"
#include "platform/console/console.h"
#include "platform/file_service/indexed_file.h"
#include "reports/report_run.h"
#include "tests/support/catalogue.h"
#include "tests/support/temp_dir.h"

namespace olvd::test {

using test::Diskette;
using test::record_of;
using test::write_library;

inline std::string rstrip(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// The printed paper: the text before the first form feed (normally none),
// then one entry per page holding its lines without their "\n".
struct Paper {
  std::string before_first_page;
  std::vector<std::vector<std::string>> pages;

  static Paper of(const std::string& text) {
    Paper p;
    std::size_t at = text.find('\f');
    p.before_first_page = text.substr(0, at);
    while (at != std::string::npos) {
      const std::size_t next = text.find('\f', at + 1);
      const std::string page = text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
      std::vector<std::string> lines;
      std::size_t from = 0;
      for (std::size_t nl; (nl = page.find('\n', from)) != std::string::npos; from = nl + 1) {
        lines.push_back(page.substr(from, nl - from));
      }
      if (from < page.size()) lines.push_back(page.substr(from));  // an unended last line
      p.pages.push_back(lines);
      at = next;
    }
    return p;
  }

  // The lines of every page after its four heading lines.
  std::vector<std::string> body() const {
    std::vector<std::string> out;
    for (const auto& page : pages) {
      for (std::size_t i = 4; i < page.size(); ++i) out.push_back(page[i]);
    }
    return out;
  }
  // The detail lines of the whole report (empty lines and the closing
  // lines left out).
  std::vector<std::string> details() const {
    std::vector<std::string> out;
    for (const std::string& l : body()) {
      if (!l.empty() && l.find("Records Selected") == std::string::npos && l.rfind("***", 0) != 0) out.push_back(l);
    }
    return out;
  }
  // The diskette numbers of the detail lines, in printed order.
  std::vector<unsigned> numbers() const {
    std::vector<unsigned> out;
    for (const std::string& l : details()) out.push_back(static_cast<unsigned>(std::stoul(l.substr(0, 5))));
    return out;
  }
};

// Keeps OLVD_PRN and OLVD_PRN_ENCODING as a test sets them and restores
// them afterwards.
class PrinterEnvironment {
 public:
  PrinterEnvironment() {
    save("OLVD_PRN", prn_);
    save("OLVD_PRN_ENCODING", encoding_);
    ::unsetenv("OLVD_PRN");
    ::unsetenv("OLVD_PRN_ENCODING");
  }
  ~PrinterEnvironment() {
    restore("OLVD_PRN", prn_);
    restore("OLVD_PRN_ENCODING", encoding_);
  }
  void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

 private:
  struct Saved { bool had = false; std::string value; };
  static void save(const char* name, Saved& s) {
    if (const char* v = std::getenv(name)) s = {true, v};
  }
  static void restore(const char* name, const Saved& s) {
    if (s.had) ::setenv(name, s.value.c_str(), 1); else ::unsetenv(name);
  }
  Saved prn_, encoding_;
};

// A catalogue directory with the printer going to the file PRN in it.
class ReportTest : public ::testing::Test {
 protected:
  ReportTest() : console_(terminal_) {}

  // One call of OLVDRPTS; the choice afterwards in `choice`.
  ReportOutcome report(char& choice) {
    ReportOutcome outcome;
    olvdrpts(choice, console_, outcome);
    return outcome;
  }
  ReportOutcome print(char choice) { return report(choice); }
  Paper paper() const { return Paper::of(read_file("PRN")); }

  TempDir dir_;
  PrinterEnvironment printer_;
  ScriptedTerminal terminal_;
  Console console_;
};

}  // namespace olvd::test
