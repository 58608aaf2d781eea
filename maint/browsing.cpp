// Next and previous: from the record on the screen to the following or
// preceding one, in library order (DISK-LIB by its key of reference) or, after
// a selection by key word, in word order (DISK-XRF, each entry's record read
// by number).  At either end the same record is shown again, silently.
#include "maint/maintenance.h"

namespace olvd {

void Maintenance::next_record() {
  show_title("Next record");
  if (browse_by_text) {
    walk_matches(true);
  } else if (browse_by_word) {
    read_next_xrf();
    lib_record.put_text(lib_number, xrf_record.get(xrf_number));
    read_lib();
  } else {
    read_next_lib();
  }
  show_record();
}

void Maintenance::previous_record() {
  show_title("Previous record");
  if (browse_by_text) {
    walk_matches(false);
  } else if (browse_by_word) {
    read_previous_xrf();
    lib_record.put_text(lib_number, xrf_record.get(xrf_number));
    read_lib();
  } else {
    read_previous_lib();
  }
  show_record();
}

}  // namespace olvd
