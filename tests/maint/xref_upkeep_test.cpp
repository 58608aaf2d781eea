// The cross-reference upkeep after adds and changes, and the invariant that
// keeps DISK-XRF true over many random sequences of operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "catalogue/key_words.h"
#include "platform/file_service/indexed_file.h"
#include "tests/maint/maint_fixture.h"

namespace olvd::test {
namespace {

using Strings = std::vector<std::string>;

const std::string kAnswers = "{F5}{F5}{F5}{F5}{F5}{F5}";  // for messages; nothing at the menu

std::string number5(unsigned n) {
  std::string s(5, '0');
  format_digits(s.data(), 5, n);
  return s;
}

// Changes record n (its number typed) to these words.
std::string change_keys(unsigned n, const std::string& usage, const std::string& sec, const std::string& alt) {
  return "un" + number5(n) + "\n" + kToUsage + retyped(usage) + "\n" + kUsageToSecondary + retyped(sec) + "\n" +
         retyped(alt) + "{F10}" + kAnswers;
}

std::string add_keys(unsigned n, const std::string& usage, const std::string& sec, const std::string& alt) {
  return "a" + number5(n) + "\n" + kToUsage + usage + "\n" + kUsageToSecondary + sec + "\n" + alt + "{F10}" +
         kAnswers;
}

std::string duplicate(const char* word, char type) {
  std::string w(word);
  w.resize(16, ' ');
  return "    -Duplicate key: " + w + " : " + type;
}

struct Words {
  std::string usage, sec, alt;
};

TEST(Upkeep, EntriesFollowTheWordsOfAnAddOrChange) {
  struct Case {
    const char* name;
    std::optional<Words> before;  // none: the record is added
    Words after;
    Strings entries;
    Strings messages;
  };
  const Case cases[] = {
      {"add with the usage word only", std::nullopt, {"MS-DOS ver 3.31", "", ""}, {"MS-DOS/00005/1"}, {}},
      {"add with blank usage and a secondary", std::nullopt, {"", "UTIL", ""}, {"UTIL/00005/2"}, {}},
      {"add whose secondary is the usage word", std::nullopt, {"DOS 5", "DOS", ""}, {"DOS/00005/2"},
       {duplicate("DOS", '1')}},
      {"add with the same secondary and alternate", std::nullopt, {"FIVE", "W", "W"}, {"FIVE/00005/1", "W/00005/3"},
       {duplicate("W", '2')}},
      {"secondary changed", Words{"FIVE", "A", ""}, {"FIVE", "B", ""}, {"B/00005/2", "FIVE/00005/1"}, {}},
      {"nothing changed", Words{"FIVE", "A", "C"}, {"FIVE", "A", "C"}, {"A/00005/2", "C/00005/3", "FIVE/00005/1"}, {}},
      {"secondary and alternate cleared", Words{"FIVE", "S", "A"}, {"FIVE", "", ""}, {"FIVE/00005/1"}, {}},
      {"secondary and alternate exchanged", Words{"FIVE", "S", "A"}, {"FIVE", "A", "S"},
       {"A/00005/2", "FIVE/00005/1", "S/00005/3"}, {}},
      {"new alternate is the old primary", Words{"FIVE", "", ""}, {"SIX", "", "FIVE"},
       {"FIVE/00005/3", "SIX/00005/1"}, {}},
      {"new alternate equals the primary", Words{"FIVE", "", ""}, {"FIVE", "", "FIVE"}, {"FIVE/00005/1"},
       {duplicate("FIVE", '3')}},
      {"primary and secondary exchanged", Words{"FIVE", "SEC", ""}, {"SEC", "FIVE", ""},
       {"FIVE/00005/2", "SEC/00005/1"}, {}},
      {"secondary moved to the alternate", Words{"FIVE", "S", ""}, {"FIVE", "", "S"}, {"FIVE/00005/1", "S/00005/3"}, {}},
      {"primary cleared", Words{"FIVE", "", ""}, {"", "", ""}, {"/00005/1"}, {}},
      {"blank primary gets a word", Words{"", "", ""}, {"NEW", "", ""}, {"NEW/00005/1"}, {}},
      {"word under two keys keeps one entry when the primary goes", Words{"W", "W", ""}, {"X", "W", ""},
       {"W/00005/2", "X/00005/1"}, {}},
      {"the last word of the file changed: the positioning finds nothing, silently", Words{"ZULU", "", ""},
       {"ALPHA", "", ""}, {"ALPHA/00005/1"}, {}},
      {"lower case is another word", Words{"dos", "", ""}, {"dos", "DOS", ""}, {"DOS/00005/2", "dos/00005/1"}, {}},
  };
  for (const Case& c : cases) {
    TempCatalogue cat;
    cat.add(3, "OTHER", "A", "FIVE");
    std::string keys;
    if (c.before) {
      cat.add(5, c.before->usage, c.before->sec, c.before->alt);
      keys = change_keys(5, c.after.usage, c.after.sec, c.after.alt);
    } else {
      keys = add_keys(5, c.after.usage, c.after.sec, c.after.alt);
    }
    Session s(keys);
    s.run();
    Strings entries;
    for (const std::string& e : cat.entries())
      if (e.find("/00003/") == std::string::npos) entries.push_back(e);
    EXPECT_EQ(entries, c.entries) << c.name;
    EXPECT_EQ(s.messages(), c.messages) << c.name;
    EXPECT_EQ(cat.entries().size() - entries.size(), 3u) << c.name << ": another record's entries touched";
  }
}

TEST(Upkeep, AChangeEndsOnTheRecordsPrimaryEntry) {
  TempCatalogue cat;
  cat.add(3, "ALPHA");
  cat.add(5, "FIVE", "A");
  Session s(change_keys(5, "FIVE", "B", ""));
  s.run();
  s.program.read_next_xrf();
  EXPECT_EQ(entry_text(s.program.xrf_record), "FIVE/00005/1");
}

TEST(Upkeep, ASecondaryWhoseEntryIsMissingShows855AndGoesOn) {
  TempCatalogue cat;
  cat.add(5, "FIVE", "GONE");
  cat.remove_entry("GONE", 5);
  Session s(change_keys(5, "SIX", "NEW", ""));
  s.run();
  EXPECT_EQ(s.messages(), Strings{"23  -Invalid XREF delete (855): GONE             : 2"});
  EXPECT_EQ(cat.entries(), (Strings{"NEW/00005/2", "SIX/00005/1"}));
}

// --- The invariant over random sequences.

// What the files must satisfy after every operation: each present key word
// of each record has its entry; each entry belongs to a record (the
// placeholder aside); the present-word entries are those the rebuild would
// write, the key type ignored where one word stands under two keys; no
// blank-word secondary or alternate entries.
void expect_in_step(const TempCatalogue& cat, const std::string& where) {
  std::map<std::string, std::string> entries;  // word/number -> type
  {
    IndexedFile xrf(kDiskXrf);
    ASSERT_TRUE(xrf.open(OpenMode::input).ok());
    XrfRecord e;
    while (xrf.read_next(e).ok()) entries[std::string(e.get(xrf_key))] = std::string(e.get(xrf_key_type));
  }
  std::set<std::string> numbers;
  std::set<std::string> expected_present;
  for (const LibRecord& r : cat.records()) {
    const std::string number(r.get(lib_number));
    numbers.insert(number);
    std::map<std::string, int> under;
    for (Field f : {lib_primary_word, lib_secondary_word, lib_alternate_word}) ++under[std::string(r.get(f))];
    for (const XrfRecord& e : entries_of(r)) {
      if (!is_present_word(e.get(xrf_word))) continue;
      const std::string key(e.get(xrf_key));
      expected_present.insert(key);
      auto found = entries.find(key);
      if (found == entries.end()) {
        ADD_FAILURE() << where << ": no entry for " << entry_text(e);
        continue;
      }
      if (under[std::string(e.get(xrf_word))] == 1) {
        EXPECT_EQ(found->second, std::string(e.get(xrf_key_type))) << where << ": type of " << entry_text(e);
      }
    }
  }
  for (const auto& [key, type] : entries) {
    const std::string word = key.substr(0, 16), number = key.substr(16);
    if (number == "09999" && type == "0") continue;
    const std::string shown = entry_text(word, static_cast<unsigned>(std::stoul(number)), type[0]);
    EXPECT_TRUE(numbers.count(number)) << where << ": entry " << shown << " of no record";
    if (is_present_word(word)) {
      EXPECT_TRUE(expected_present.count(key)) << where << ": entry " << shown << " the rebuild would not write";
    } else {
      EXPECT_EQ(type, "1") << where << ": blank-word entry of type " << type;
    }
  }
}

using Model = std::map<unsigned, Words>;

// One operation of a random sequence: its keys and the records after it.
struct Operation {
  std::string what;
  std::string keys;
  Model after;
};

// Adds, changes (words moved between keys, cleared, exchanged, the usage
// word moved) and removes over six numbers and a small vocabulary, so that
// words meet under several keys and records.
std::vector<Operation> random_sequence(unsigned seed, int length) {
  const std::vector<std::string> vocabulary = {"DOS", "WORD", "GAME", "UTIL", "dos", "LOTUS123", "ABCDEFGHIJKLMNOPQ"};
  std::mt19937 rng(seed);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto word = [&]() -> std::string {
    switch (pick(6)) {
      case 0: return "";
      case 1: return " " + vocabulary[pick(vocabulary.size())];  // a leading blank
      default: return vocabulary[pick(vocabulary.size())];
    }
  };
  std::vector<Operation> out;
  Model model;
  for (int step = 0; step < length; ++step) {
    Operation op;
    const unsigned number = 1 + static_cast<unsigned>(pick(6));
    const bool exists = model.count(number) > 0;
    const std::size_t kind = pick(10);
    if (exists && kind == 0) {
      op.keys = "a" + number5(number) + "\n" + kAnswers;  // a duplicate number: nothing is entered
      op.what = "add of an existing " + std::to_string(number);
    } else if (!exists) {
      Words w{word() + " usage text", word(), word()};
      op.keys = add_keys(number, w.usage, w.sec, w.alt);
      op.what = "add " + std::to_string(number);
      model[number] = w;
    } else if (kind <= 6) {
      Words old = model[number], w = old;
      switch (pick(5)) {
        case 0: std::swap(w.sec, w.alt); break;
        case 1: w.alt = first_word(old.usage); w.usage = word() + " x"; break;
        case 2: w.sec = ""; w.alt = ""; break;
        case 3: w.usage = old.sec + " y"; w.sec = first_word(old.usage); break;
        default: w = Words{word() + " z", word(), word()}; break;
      }
      for (std::string* f : {&w.sec, &w.alt})
        while (!f->empty() && f->back() == ' ') f->pop_back();
      op.keys = change_keys(number, w.usage, w.sec, w.alt);
      op.what = "change " + std::to_string(number);
      model[number] = w;
    } else {
      op.keys = "v" + number5(number) + "\nr\n" + kAnswers;
      op.what = "remove " + std::to_string(number);
      model.erase(number);
    }
    op.after = model;
    out.push_back(op);
  }
  return out;
}

// The records on file as the model holds them (usage line, words).
Model on_file(const TempCatalogue& cat) {
  Model m;
  for (const LibRecord& r : cat.records()) {
    auto text = [&](Field f) { return trimmed(std::string(r.get(f))); };
    m[static_cast<unsigned>(r.number(lib_number))] = Words{text(lib_usage_1), text(lib_secondary_word),
                                                           text(lib_alternate_word)};
  }
  return m;
}

// The model as the record holds it: words cut to their 16 columns.
Model trimmed_model(Model m) {
  for (auto& [n, w] : m) w = Words{trimmed(w.usage.substr(0, 45)), trimmed(w.sec.substr(0, 16)), trimmed(w.alt.substr(0, 16))};
  return m;
}

bool operator==(const Words& a, const Words& b) { return a.usage == b.usage && a.sec == b.sec && a.alt == b.alt; }

TEST(Upkeep, FilesStayInStepOverRandomSequences) {
  for (unsigned seed = 1; seed <= 30; ++seed) {
    TempCatalogue cat;
    int step = 0;
    for (const Operation& op : random_sequence(seed, 25)) {
      Session s(op.keys);
      s.run();
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step++) + " " + op.what;
      for (const std::string& m : s.messages())
        EXPECT_TRUE(m.find("-Duplicate key") == 4 || m.find(" - is a duplicate number") == 5) << where << ": " << m;
      expect_in_step(cat, where);
      ASSERT_TRUE(on_file(cat) == trimmed_model(op.after)) << where;
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// A terminal that tells the parent of a crash test how far it got: the
// index of every key read is written to a pipe.
class ReportingTerminal : public ScriptedTerminal {
 public:
  explicit ReportingTerminal(int fd) : fd_(fd) {}
  Key read_key() override {
    const std::uint32_t n = reads_++;
    if (::write(fd_, &n, sizeof n) != sizeof n) ::_exit(3);
    return ScriptedTerminal::read_key();
  }

 private:
  int fd_;
  std::uint32_t reads_ = 0;
};

struct ChildRun {
  int wait_status = 0;
  bool read_any = false;
  std::uint32_t last_key = 0;  // index of the last key the child read
  std::chrono::microseconds took{};
};

// When to kill the child: `delay` after it has read key number `at_key`.
// Counting keys rather than time keeps the kill inside the run however
// loaded the machine is; the delay puts it anywhere within an operation.
struct KillPoint {
  std::uint32_t at_key = 0;
  std::chrono::microseconds delay{};
};

// Runs OLVDUPDT on `keys` in a child process, killed with SIGKILL at `kill`
// when one is given.
ChildRun run_child(const std::string& keys, std::optional<KillPoint> kill) {
  ChildRun out;
  int fds[2];
  if (::pipe(fds) != 0) return out;
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    ReportingTerminal terminal(fds[1]);
    script(terminal, keys);
    Console console(terminal);
    Maintenance program(console, "911231");
    (void)program.run();
    ::_exit(0);
  }
  ::close(fds[1]);
  std::uint32_t n = 0;
  auto note_key = [&] {
    out.last_key = n;
    out.read_any = true;
  };
  if (kill) {
    while (::read(fds[0], &n, sizeof n) == sizeof n) {
      note_key();
      if (n >= kill->at_key) break;
    }
    std::this_thread::sleep_for(kill->delay);
    ::kill(child, SIGKILL);
  }
  ::waitpid(child, &out.wait_status, 0);
  out.took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  while (::read(fds[0], &n, sizeof n) == sizeof n) note_key();
  ::close(fds[0]);
  return out;
}

// OLVDUPDT killed with SIGKILL at a random moment of a long sequence: both
// files are in step, every operation finished before the kill is there, and
// the one under way is there whole or not at all.
TEST(Upkeep, AKilledRunLeavesBothFilesInStep) {
  std::mt19937 rng(20261222);
  std::chrono::microseconds per_key{};
  {
    TempCatalogue cat;
    std::string keys;
    for (const Operation& op : random_sequence(100, 40)) keys += op.keys;
    const ChildRun whole = run_child(keys, std::nullopt);
    ASSERT_TRUE(whole.read_any);
    per_key = whole.took / (whole.last_key + 1);
  }
  // A kill may land up to a few keys' time after its key, so that it falls
  // in the middle of the commit that follows some of them.
  const auto spread = std::max<std::int64_t>(4 * per_key.count(), 1);
  int killed_under_way = 0;
  for (int round = 0; round < 20; ++round) {
    TempCatalogue cat;
    const std::vector<Operation> ops = random_sequence(100 + static_cast<unsigned>(round), 40);
    std::string keys;
    std::vector<std::uint32_t> first_key;  // of each operation, and the end
    std::uint32_t count = 0;
    for (const Operation& op : ops) {
      first_key.push_back(count);
      ScriptedTerminal counter;
      script(counter, op.keys);
      count += static_cast<std::uint32_t>(counter.keys_left());
      keys += op.keys;
    }
    first_key.push_back(count);

    const KillPoint kill{static_cast<std::uint32_t>(rng() % count),
                         std::chrono::microseconds(static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(spread)))};
    const ChildRun run = run_child(keys, kill);
    // Operations whose next menu letter was read had been committed.
    std::size_t done = 0;
    while (run.read_any && done < ops.size() && first_key[done + 1] <= run.last_key) ++done;
    if (WIFSIGNALED(run.wait_status) && done < ops.size()) ++killed_under_way;
    const std::string where = "round " + std::to_string(round) + ", killed in operation " + std::to_string(done);
    expect_in_step(cat, where);
    const Model now = on_file(cat);
    const Model before = done == 0 ? Model{} : trimmed_model(ops[done - 1].after);
    const Model after = done < ops.size() ? trimmed_model(ops[done].after) : before;
    EXPECT_TRUE(now == before || now == after) << where;
  }
  EXPECT_GE(killed_under_way, 10) << "too few kills landed inside the run";
}

}  // namespace
}  // namespace olvd::test
