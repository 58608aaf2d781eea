// Maintenance: the interactive maintenance program OLVDUPDT.  One object holds
// the whole working state of a run (the record areas, the flags, the message
// line, both file connections, today's date, the console) and the program's
// steps are its member functions, named after the steps they carry out.  A
// test runs any operation through a scripted console and then looks at the
// screen, the record areas and both files.
//
// The run: the main screen (frame, form, menu) is drawn, DISK-LIB and
// DISK-XRF are opened for update (or created, on the user's word, when they
// cannot be opened), then menu cycles run until the user confirms Quit.
// DISK-XRF shares DISK-LIB's connection, so that each add, change and remove
// reaches the disk as one transaction over both files: killed at any
// instant, the files hold the whole operation or none of it.
//
// Ways out of run():
//   confirmed Quit                        0, the screen cleared
//   open failure not answered "N"         0, the screen left as it is
//   failed write of a new record, or a
//   failed cross-reference write (not a
//   duplicate)                            what the operation did before it is
//                                         committed first; 0 for the invalid
//                                         key, 1 for a disk or database failure
//   the console closed (Ctrl-C, SIGHUP,
//   SIGTERM, end of a test script)        1; nothing half-entered is written
// error() then says in words why the run ended early.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/file_names.h"
#include "catalogue/img_record.h"
#include "catalogue/known_texts.h"
#include "catalogue/lib_record.h"
#include "catalogue/query.h"
#include "catalogue/xrf_record.h"
#include "maint/key_word_upkeep.h"
#include "platform/console/console.h"
#include "platform/file_service/file_index.h"
#include "platform/file_service/indexed_file.h"
#include "reports/print_menu.h"

namespace olvd {

// The message line: the status prefix (two status characters, two blanks),
// the 54-character text and the fixed ending " | Press ENTER ".  A message
// that is not about a file operation fills positions 1-58 (message_built).
using MessageArea = FixedRecord<73>;
constexpr Field message_status{0, 4};
constexpr Field message_text{4, 54};
constexpr Field message_built{0, 58};
constexpr Field message_ending{58, 15};

class Maintenance : public MainScreen {
 public:
  // `today_yymmdd`: the run date as six digits YYMMDD (the system date in
  // main(), a fixed one in tests).
  Maintenance(Console& console, std::string_view today_yymmdd);
  // The run date read from `today_yymmdd` once both files are open (the
  // system date in main()).
  Maintenance(Console& console, std::function<std::string()> today_yymmdd);
  ~Maintenance() override;
  Maintenance(const Maintenance&) = delete;
  Maintenance& operator=(const Maintenance&) = delete;

  // The whole program; the exit status (table above).
  int run();
  const std::string& error() const { return error_; }
  // Whether the run ended at once in a step of its own (an open failure
  // answered other than "N", a failed write), which leaves the screen as it
  // stands; not after Quit or when the console closed.
  bool ended_at_once() const { return ended_at_once_; }

  // --- The main screen (maintenance.cpp, the form parts in record_form.cpp),
  // shared with the print menu.
  Console& console() override { return console_; }
  void draw_frame() override;
  void show_menu() override;
  void show_labels() override;
  void show_blank_form() override;
  void show_message_text(std::string_view text) override;

  // --- Start-up, menu, shutdown (maintenance.cpp).
  void start_up();
  void open_disk_lib();
  void open_disk_xrf();
  void open_disk_img();
  void create_disk_lib();
  void create_disk_xrf();
  void menu_cycle();
  void select_option();
  void move_highlight();
  void dispatch();
  void print_options();
  void quit();
  void shut_down();

  // --- The record form (record_form.cpp).
  void show_record();
  void enter_record();  // the entry loop: fields from 1 until a finish key
  void enter_field();
  void check_field();
  void show_hint(int column, std::string_view hint);

  // --- Library steps and the message line (library_steps.cpp).  Each
  // returns whether its operation succeeded and leaves that in found_flag;
  // write_lib returns only when it did (a failed write ends the run).
  void write_lib();
  bool start_lib();
  bool read_lib();
  bool rewrite_lib();
  bool read_next_lib();
  bool read_previous_lib();
  bool delete_lib();
  void show_message();

  // --- Add, change, display, remove (record_operations.cpp).
  void add_record();
  void change_record();
  void display_record();
  void remove_record();

  // --- Browsing (browsing.cpp).
  void next_record();
  void previous_record();

  // --- Cross-reference steps and upkeep (xref_upkeep.cpp).
  bool start_xrf();
  bool read_next_xrf();
  bool read_previous_xrf();
  bool read_xrf();
  bool delete_xrf();
  void remove_xrf_word(std::string_view word, char type);
  void write_xrf();
  void set_primary_word();
  void update_xrf();

  // --- The key-word and date lists (lists.cpp).
  void select_by_word();
  void select_by_date();
  // One page of a list: `heading` above the rows, `row_step` for each row
  // (false when there was none to show).
  void list_page(std::string_view heading, bool (Maintenance::*row_step)());
  void list_answer();
  bool word_list_row();
  bool date_list_row();
  void show_chosen_row();

  // --- Finding any text (text_search.cpp): "/" or F3 at the menu lists the
  // records that match a query, in number order, through the lists' paging;
  // after a row is chosen, Next and Previous walk the matching records
  // until View or another selection.
  void find_text();
  void clear_prompt();
  bool text_list_row();
  FileStatus read_next_match();
  void walk_matches(bool forward);
  bool search_matches(const char* record) const;

  // --- Program-wide record areas and flags, shared by the steps of every
  // part.
  LibRecord lib_record;
  XrfRecord xrf_record;
  IndexedFile disk_lib{kDiskLib};
  IndexedFile disk_xrf{kDiskXrf};
  IndexedFile disk_img{kDiskImg};  // open only when a scan has made it
  FileIndex disk_fil{folded_path};  // attached only when a scan has made DISK-FIL
  std::string today_date;  // MMDDYY
  char menu_choice = ' ';
  bool done_flag = false;
  bool found_flag = true;
  bool browse_by_word = false;  // Next and Previous walk DISK-XRF, not DISK-LIB
  bool browse_by_text = false;  // Next and Previous walk the records a find matched
  bool quit_confirmed = false;  // only a confirmed Quit ends the main loop
  MessageArea message_area;
  char message_answer = ' ';
  KeyCode key_code = KeyCode::other_function;  // the key that ended the last accept

 private:
  // The menu (maintenance.cpp).
  struct MenuState {
    int position = 7;
    int highlighted = 0;  // the option shown highlighted, 0: none
    char entry_field = ' ';
  };
  // The record form and the add or change it serves (record_form.cpp,
  // record_operations.cpp, the upkeep).
  struct FormState {
    int field_number = 1;
    std::string entry;  // the value of the field being entered
    KeyWords old_words;  // the key words when the add or change began
  };
  // The key-word and date lists (lists.cpp).
  struct ListState {
    std::string last_key_word = std::string(16, ' ');
    unsigned long last_select_date = 0;  // YYMMDD
    bool word_selected = false;           // a key-word selection has run
    int line = 5;
    int count = 0;
    int row = 0;
    int choice = 0;
    unsigned long answer_value = 0;  // the number typed at the page prompt
    std::array<unsigned long, 16> numbers{};
    std::string key_letter = std::string(4, ' ');  // kept from row to row
    bool row_refused = false;  // the answer named a row not on the page
  };
  // Finding any text (text_search.cpp).
  struct FindState {
    std::string last_text = std::string(45, ' ');  // offered by the next "/"
    std::optional<Query> query;
    std::optional<RecordFilter> matching;  // the query as a filter of DISK-LIB's reads
    std::shared_ptr<const FileHits> hits;  // the diskettes whose file names its words match
    std::shared_ptr<const KnownTexts> known;  // what identified diskettes are known as (known:)
    LibRecord record;            // the record the search looks at
    bool match_waiting = false;  // `record` holds a match not yet listed
  };

  struct RunEnd {  // thrown to end the run from inside a step; caught in run()
    int status;
  };
  [[noreturn]] void end_run(int status, std::string why);
  // An accept that met the closed console ends the run.
  AcceptResult checked(AcceptResult result);

  // Shows a file step's message: `status` in the prefix, `text` after it.
  void report(FileStatus status, std::string_view text);
  // The end of every file step: found_flag := whether `status` is success;
  // a status that is not is reported with `failure_text`, except, with
  // Quiet::on_exception, the end condition and the invalid key.
  enum class Quiet { never, on_exception };
  bool file_step(FileStatus status, std::string_view failure_text, Quiet quiet = Quiet::never);
  // The one transaction of an add, change or remove.
  bool begin_operation();
  bool commit_operation();
  // A failed write that ends the run: keeps what the operation did before
  // it, then ends (0 for the invalid key, 1 for a failure).
  [[noreturn]] void end_after_failed_write(FileStatus status, const IndexedFile& file);
  // Moves a file that exists but could not be opened aside; false (with a
  // message shown) when it could not be moved.
  bool keep_aside(const IndexedFile& file);
  void show_kept_aside();
  // A file kept aside goes back to its name when the new one could not be
  // made; `why` then says where the old file is.
  void move_back_kept_aside(const IndexedFile& file, std::string& why);
  // After a new library over an old one, an index that still opened is
  // that of the old library: the message says to rebuild it.
  void advise_rebuild();
  // A file locked by another program: said, and the run ends (no new file).
  void end_if_locked(const IndexedFile& file, FileStatus status);
  void take_today();

  void menu_option(int position, Style style);
  void show_title(std::string_view title);
  void show_prompt(std::string_view prompt, int size = 46);
  void accept_number_field(char prompt);
  enum class LookUp { found, not_on_file, failed };
  LookUp look_up_lib();
  void remove_entries();
  void remove_image();

  // Upkeep helpers.
  void settle_entry(std::string_view word, char type, bool fix_type);
  void remove_entry_silently(std::string_view word);
  void position_xrf();

  Console& console_;
  MenuState menu_;
  FormState form_;
  ListState list_;
  FindState find_;
  std::string error_;
  bool ended_at_once_ = false;
  std::string kept_aside_;  // where keep_aside() put the old file
  bool library_replaced_ = false;  // a new DISK-LIB.DAT took the place of one kept aside
  std::function<std::string()> today_source_;  // the run date, taken after the opens
  IndexedFile* being_created_ = nullptr;  // a file open for output at start-up
};

}  // namespace olvd
