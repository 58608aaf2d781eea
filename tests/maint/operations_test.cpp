// Add, change, display and remove, with their messages and the failures
// of the disk.
#include <gtest/gtest.h>

#include "catalogue/diskette_changes.h"
#include "catalogue/img_record.h"
#include "platform/file_service/indexed_file.h"
#include "tests/maint/maint_fixture.h"
#include "tests/support/fault_injection.h"

namespace olvd::test {
namespace {

using Strings = std::vector<std::string>;

// Field 8 (usage line 1) from field 1, and fields 14 and 15 from field 9.

// The keys of an add of `number` with these words, finished with F10.  The
// F5s answer any message; at the menu they change nothing.
std::string add_keys(const std::string& number, const std::string& usage, const std::string& secondary = {},
                     const std::string& alternate = {}) {
  return "a" + number + "\n" + kToUsage + usage + "\n" + kUsageToSecondary + secondary + "\n" + alternate +
         "{F10}{F5}{F5}{F5}";
}

struct FaultGuard {
  explicit FaultGuard(long n) { FaultInjection::arm(n); }
  ~FaultGuard() { FaultInjection::disarm(); }
};

TEST(Add, ANewNumberIsWrittenWithTodayAndItsEntries) {
  TempCatalogue cat;
  Session s(add_keys("00042", "MS-DOS ver 3.31", "DOS", "SYSTEM"));
  s.run();
  auto r = cat.record(42);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get(lib_number), "00042");
  EXPECT_EQ(r->get(lib_date), "123191");
  EXPECT_EQ(r->get(lib_last_update), "123191");
  EXPECT_EQ(r->get(lib_date_ymd), "911231");
  EXPECT_EQ(trimmed(std::string(r->get(lib_primary_word))), "MS-DOS");
  EXPECT_EQ(cat.entries(), (Strings{"DOS/00042/2", "MS-DOS/00042/1", "SYSTEM/00042/3"}));
  EXPECT_EQ(s.messages(), Strings{});
  // The add ended the cycle: a new one highlights "(S)elect records".
  EXPECT_EQ(s.style(12, 57), Style::standard);
  // DISK-XRF is placed on the first entry from (old primary word, number):
  // for an add the old word is blank.
  s.program.read_next_xrf();
  EXPECT_EQ(entry_text(s.program.xrf_record), "DOS/00042/2");
}

TEST(Add, NumberZeroIsTakenLikeAnyOther) {
  TempCatalogue cat;
  Session s(add_keys("0", "ZERO"));
  s.run();
  EXPECT_TRUE(cat.record(0));
}

TEST(Add, ADuplicateNumberIsRefusedAndChangeThenTakesThatRecord) {
  TempCatalogue cat;
  cat.add(42, "Original text", "KEEP");
  Session s("a00042\n");
  s.run();
  EXPECT_EQ(s.messages(), Strings{"00042 - is a duplicate number"});
  EXPECT_EQ(s.after(5, 18, 5), "_____");  // blank form after the answer
  EXPECT_EQ(s.program.lib_record.get(lib_secondary_word).substr(0, 4), "KEEP");

  Session change("a00042\n\nu\n" + kToUsage + retyped("Changed text") + "{F10}");
  change.run();
  EXPECT_EQ(trimmed(std::string(cat.record(42)->get(lib_usage_1))), "Changed text");
  EXPECT_EQ(cat.entries(), (Strings{"Changed/00042/1", "KEEP/00042/2"}));
}

TEST(Change, WhichRecordIsChanged) {
  struct Case {
    const char* name;
    std::string keys;
    bool number_asked;
  };
  const Case cases[] = {
      {"Enter with a record on the screen", "v00005\nu\n", false},
      {"Y with a record on the screen", "v00005\nuY", false},
      {"n with a record on the screen", "v00005\nun", true},
      {"y is not Y", "v00005\nuy", true},
      {"Enter before any record", "u\n", true},
      {"Y before any record", "uY", true},
  };
  for (const Case& c : cases) {
    TempCatalogue cat;
    cat.add(5, "FIVE");
    Session s(c.keys);
    s.run();
    EXPECT_EQ(s.at(23, 3, 18), "This record (Y/n)?") << c.name;
    if (c.number_asked) {
      EXPECT_EQ(s.terminal.cursor_line(), 5) << c.name;
      EXPECT_EQ(s.at(5, 18, 5), "_____") << c.name;
    } else {
      EXPECT_EQ(s.terminal.cursor_line(), 6) << c.name;  // the first field waits
      EXPECT_EQ(s.at(5, 18, 5), "00005") << c.name;
    }
  }
}

TEST(Change, EditedDateIsReorderedForTheDateKey) {
  TempCatalogue cat;
  cat.add(5, "FIVE");
  Session s("v00005\nu\n12\n31\n90{F10}");
  s.run();
  auto r = cat.record(5);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get(lib_date), "123190");
  EXPECT_EQ(r->get(lib_date_ymd), "901231");
  EXPECT_EQ(r->get(lib_last_update), "123191");
}

TEST(Change, ANumberNotOnFileShows940AndWritesNothing) {
  TempCatalogue cat;
  cat.add(5, "FIVE");
  Session s("v00005\nun00077\n");
  s.run();
  EXPECT_EQ(s.messages(), Strings{"23  -invalid OLVD read (940)"});
  // The form shows the record area: the typed number, the fields held before.
  EXPECT_EQ(s.after(5, 18, 5), "00077");
  EXPECT_EQ(trimmed(s.after(12, 7, 45)), "FIVE");
  EXPECT_EQ(cat.records().size(), 1u);
  EXPECT_EQ(s.style(12, 57), Style::standard);  // the cycle goes on
}

TEST(Change, AFailedRewriteReportsItsStatusAndIndexesNothing) {
  TempCatalogue cat;
  cat.add(5, "FIVE", "OLDWORD");
  const Strings before = cat.entries();
  {
    FaultGuard faults(1);  // the first write to disk fails, as on a full disk
    Session s("v00005\nu\n" + kToUsage + retyped("SIX") + "\n" + kUsageToSecondary + retyped("NEWWORD") +
              "{F10}{F5}{F5}");
    s.run();
    EXPECT_EQ(s.messages(), Strings{"30  -invalid OLVD re-write (950)"});
  }
  EXPECT_EQ(trimmed(std::string(cat.record(5)->get(lib_usage_1))), "FIVE");
  EXPECT_EQ(cat.entries(), before);
}

TEST(Display, FoundAndNotOnFile) {
  TempCatalogue cat;
  cat.add(5, "FIVE");
  Session found("v00005\n");
  found.run();
  EXPECT_EQ(found.at(23, 58, 15), "Display record ");
  EXPECT_EQ(trimmed(found.at(12, 7, 45)), "FIVE");

  Session missing("v00005\nv00077\n");
  missing.program.browse_by_word = true;
  missing.run();
  EXPECT_EQ(missing.messages(), Strings{"00077 - is a not on file"});
  EXPECT_EQ(missing.after(12, 7, 45), std::string(45, '_'));
  EXPECT_EQ(missing.program.browse_by_word, false);
  EXPECT_EQ(missing.program.lib_record.get(lib_number), "00077");
}

TEST(Remove, AnswersNandnKeepTheRecordAnyOtherDeletes) {
  struct Case {
    const char* answer;
    bool deleted;
  };
  const Case cases[] = {{"N", false}, {"n", false}, {"\n", true}, {"y", true}, {"Y", true}, {"x", true}, {"Q", true}};
  for (const Case& c : cases) {
    TempCatalogue cat;
    cat.add(5, "FIVE", "SEC", "ALT");
    cat.add(6, "SIX");
    Session s(std::string("v00005\nr") + c.answer);
    s.run();
    EXPECT_EQ(!cat.record(5).has_value(), c.deleted) << c.answer;
    EXPECT_EQ(s.messages(), Strings{}) << c.answer;
    if (c.deleted) {
      EXPECT_EQ(cat.entries(), Strings{"SIX/00006/1"}) << c.answer;
      EXPECT_EQ(s.after(23, 58, 15), "Record removed ") << c.answer;
      EXPECT_EQ(s.after(23, 3, 46), std::string(46, ' ')) << c.answer;
      EXPECT_EQ(s.after(12, 7, 45), std::string(45, '_')) << c.answer;
      EXPECT_FALSE(s.program.quit_confirmed) << c.answer;  // "Q" answered the prompt only
    } else {
      EXPECT_EQ(cat.entries().size(), 4u) << c.answer;
      EXPECT_EQ(s.after(23, 3, 25), "Delete this record (Y/n)?") << c.answer;
    }
  }
}

TEST(Remove, LeavesNoEntryOfItsNumber) {
  TempCatalogue cat;
  cat.add(5, "");  // blank usage line: a blank primary entry
  cat.add(6, "SIX", "SIX", "  ");
  ASSERT_EQ(cat.entries(), (Strings{"/00005/1", "SIX/00006/1"}));
  Session s("v00005\nr\nv00006\nr\n");
  s.run();
  EXPECT_EQ(s.messages(), Strings{});  // the word under two keys is one entry
  EXPECT_EQ(cat.entries(), Strings{});
  EXPECT_EQ(cat.records().size(), 0u);
}

// The image records olvd scan keeps: a removal takes the diskette's with
// it, and a catalogue without the image file is left without one.
std::vector<unsigned long> image_numbers() {
  std::vector<unsigned long> numbers;
  IndexedFile img(kDiskImg);
  if (!img.open(OpenMode::input).ok()) return numbers;
  ImgRecord r;
  while (img.read_next(r).ok()) numbers.push_back(r.number(img_number));
  (void)img.close();
  return numbers;
}

TEST(Remove, TakesTheDiskettesImageRecordInTheSameOperation) {
  TempCatalogue cat;
  cat.add(5, "FIVE");
  cat.add(6, "SIX");
  {
    IndexedFile img(kDiskImg);
    ASSERT_TRUE(img.open(OpenMode::output).ok());
    for (unsigned long n : {5ul, 6ul}) {
      ImgRecord r;
      set_up_blank(r);
      r.put_digits(img_number, n);
      r.put_text(img_sha256, std::string(64, 'a'));
      ASSERT_TRUE(img.write(r).ok());
    }
    ASSERT_TRUE(img.close().ok());
  }
  {
    // And its rows of the file index.
    DisketteFiles files;
    ASSERT_TRUE(files.open(true).ok()) << files.error();
    for (unsigned long n : {5ul, 6ul}) {
      LibRecord r;
      ASSERT_TRUE(files.read(n, r).ok());
      const std::vector<FileRow> rows = {FileRow{.path = "A.TXT"}, FileRow{.path = "DIR/"}};
      ASSERT_TRUE(files.replace(r, nullptr, &rows).ok()) << files.error();
    }
  }
  Session s("v00005\nr\n");
  s.run();
  EXPECT_EQ(s.messages(), Strings{});
  EXPECT_FALSE(cat.record(5).has_value());
  EXPECT_EQ(image_numbers(), std::vector<unsigned long>{6});
  DisketteFiles files;
  ASSERT_TRUE(files.open(false).ok()) << files.error();
  std::vector<unsigned long> with_rows;
  ASSERT_TRUE(files.fil.numbers(with_rows).ok());
  EXPECT_EQ(with_rows, std::vector<unsigned long>{6});
}

TEST(Remove, WithoutAnImageFileMakesNone) {
  TempCatalogue cat;
  cat.add(5, "FIVE");
  Session s("v00005\nr\n");
  s.run();
  EXPECT_FALSE(cat.record(5).has_value());
  EXPECT_FALSE(file_exists(cat.path() + "/DISK-IMG.DAT"));
}

// Records that came in through a conversion and a rebuild: the primary
// entry is that of the first word of usage line 1, even when it is not a
// word (a control byte first) or not the stored primary word.
TEST(Remove, LeavesNoEntryOfAConvertedRecord) {
  TempCatalogue cat;
  cat.add(7, "\x01X disk");
  cat.add(8, "BAR disk", "SEC");
  {
    IndexedFile lib(kDiskLib);
    ASSERT_TRUE(lib.open(OpenMode::update).ok());
    LibRecord r;
    r.put_digits(lib_number, 8);
    ASSERT_TRUE(lib.read(r).ok());
    r.put_text(lib_primary_word, "FOO");
    ASSERT_TRUE(lib.rewrite(r).ok());
  }
  ASSERT_EQ(cat.entries(), (Strings{"\x01X/00007/1", "BAR/00008/1", "SEC/00008/2"}));
  Session s("v00007\nr\nv00008\nr\n");
  s.run();
  // The stored primary word of 00008 has no entry: its 855, as for any
  // missing entry, and the rest goes.
  EXPECT_EQ(s.messages(), Strings{"23  -Invalid XREF delete (855): FOO              : 1"});
  EXPECT_EQ(cat.entries(), Strings{});
  EXPECT_EQ(cat.records().size(), 0u);
}

TEST(Remove, AMissingEntryGives855AndTheRestGoes) {
  TempCatalogue cat;
  cat.add(5, "FIVE", "SEC", "ALT");
  cat.remove_entry("ALT", 5);
  Session s("v00005\nr\n\n");
  s.run();
  EXPECT_EQ(s.messages(), Strings{"23  -Invalid XREF delete (855): ALT              : 3"});
  EXPECT_FALSE(cat.record(5));
  EXPECT_EQ(cat.entries(), Strings{});
}

TEST(Remove, ARecordNoLongerOnFileKeepsItsEntries) {
  TempCatalogue cat;
  cat.add(5, "FIVE");
  cat.add_entry("ORPHAN", 77, '1');
  // The form holds 00077 after the display that did not find it.
  Session s("v00077\n\nr\n\n\n");
  s.run();
  EXPECT_EQ(s.messages(), (Strings{"00077 - is a not on file", "23  -invalid OLVD read (940)",
                                   "23  -invalid OLVD delete (990)"}));
  EXPECT_EQ(cat.entries(), (Strings{"FIVE/00005/1", "ORPHAN/00077/1"}));
}

TEST(Operations, InputEndingInTheMiddleOfAnEntryWritesNothing) {
  TempCatalogue cat;
  cat.add(5, "FIVE", "SEC");
  const Strings before = cat.entries();
  Session add("a00042\n\n\n\n9\nLOC");
  EXPECT_EQ(add.run(), 1);
  EXPECT_NE(add.program.error().find("without Quit"), std::string::npos);
  Session change("v00005\nu\n" + kToUsage + retyped("SIX"));
  EXPECT_EQ(change.run(), 1);
  EXPECT_FALSE(cat.record(42));
  EXPECT_EQ(trimmed(std::string(cat.record(5)->get(lib_usage_1))), "FIVE");
  EXPECT_EQ(cat.entries(), before);
}

// Once everything is entered the operation runs to its end even when the
// input ends at one of its messages: the message counts as answered.
TEST(Operations, InputEndingAtAMessageOfTheUpkeepKeepsTheWholeOperation) {
  TempCatalogue cat;
  Session s("a00042\n" + kToUsage + "DOS 6\n" + kUsageToSecondary + "DOS{F10}");
  EXPECT_EQ(s.run(), 1);
  EXPECT_EQ(s.messages(), Strings{"    -Duplicate key: DOS              : 1"});
  EXPECT_TRUE(cat.record(42));
  EXPECT_EQ(cat.entries(), Strings{"DOS/00042/2"});
}

TEST(Operations, QTypedAtAPromptNeverEndsTheRun) {
  TempCatalogue cat;
  cat.add(5, "FIVE");
  Session s("v00005\nuQ00005\n{F10}");
  s.run();
  EXPECT_FALSE(s.program.quit_confirmed);
  EXPECT_EQ(s.status, 1);  // still running when the script ended
  EXPECT_EQ(s.style(12, 57), Style::standard);
}

// --- Failures of the disk: reported with their status, never counted as
// success, and each operation whole or not at all.

TEST(Add, AFailedWriteEndsTheRunAfterItsMessage) {
  TempCatalogue cat;
  FaultGuard faults(1);
  Session s(add_keys("00042", "NEW") + "q\n");
  EXPECT_EQ(s.run(), 1);
  EXPECT_EQ(s.messages(), Strings{"30  -invalid record write (920)"});
  EXPECT_NE(s.program.error().find("DISK-LIB.DAT write failed (status 30)"), std::string::npos);
  EXPECT_FALSE(s.program.quit_confirmed);
  EXPECT_TRUE(s.program.ended_at_once());
  FaultInjection::disarm();
  EXPECT_FALSE(cat.record(42));
  EXPECT_EQ(cat.entries(), Strings{});
}

// Each add, change and remove with the disk failing at its n-th write or
// sync, for n = 1 upward until it succeeds: the files hold the operation
// whole or not at all, and the failure is always shown.
TEST(Operations, AFailingDiskLeavesEachOperationWholeOrUndone) {
  struct Case {
    const char* name;
    std::string keys;
    Strings before, after;
    // Whether DISK-LIB still holds the library as it was before.
    bool (*library_unchanged)(TempCatalogue& cat);
  };
  const Case cases[] = {
      {"add", add_keys("00042", "NEW disk", "SEC", "ALT"),
       {"FIVE/00005/1"},
       {"ALT/00042/3", "FIVE/00005/1", "NEW/00042/1", "SEC/00042/2"},
       [](TempCatalogue& cat) { return !cat.record(42); }},
      {"change", "v00005\nu\n" + kToUsage + retyped("FIFTH") + "\n" + kUsageToSecondary + retyped("S2") + "{F10}{F5}{F5}",
       {"FIVE/00005/1"},
       {"FIFTH/00005/1", "S2/00005/2"},
       [](TempCatalogue& cat) { return trimmed(std::string(cat.record(5)->get(lib_usage_1))) == "FIVE"; }},
      {"remove", "v00005\nr\n{F5}{F5}", {"FIVE/00005/1"}, {},
       [](TempCatalogue& cat) { return cat.record(5).has_value(); }},
  };
  for (const Case& c : cases) {
    bool succeeded = false;
    for (long n = 1; n < 60 && !succeeded; ++n) {
      TempCatalogue cat;
      cat.add(5, "FIVE");
      Strings messages;
      {
        FaultGuard faults(n);
        Session s(c.keys);
        s.run();
        messages = s.messages();
      }
      const Strings entries = cat.entries();
      if (c.library_unchanged(cat)) {
        EXPECT_EQ(entries, c.before) << c.name << " failing at " << n;
        ASSERT_FALSE(messages.empty()) << c.name << " failing at " << n;
        EXPECT_EQ(messages[0].substr(0, 4), "30  ") << c.name << " failing at " << n;
      } else {
        EXPECT_EQ(entries, c.after) << c.name << " failing at " << n;
        EXPECT_EQ(messages, Strings{}) << c.name << " failing at " << n;
        succeeded = true;
      }
    }
    EXPECT_TRUE(succeeded) << c.name;
  }
}

}  // namespace
}  // namespace olvd::test
