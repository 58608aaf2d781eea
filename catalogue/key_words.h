// The key-word rules shared by every program: the first word of a usage
// line, the present-word test, and the cross-reference entries one diskette
// record gives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalogue/lib_record.h"
#include "catalogue/xrf_record.h"

namespace olvd {

constexpr std::size_t kWordLength = 16;

// The characters of the line up to (not including) its first space, at most
// 16, blank-padded to 16.  A blank line or one that begins with a space
// gives 16 spaces.
std::string first_word(std::string_view usage_line);

// A word is present when its first byte that is not a space is above the
// space (bytes above 0x7F count as above).
bool is_present_word(std::string_view word);

// The entries of one record, in order: primary (always, from usage line 1,
// not from the stored primary word), secondary and alternate (when present).
std::vector<XrfRecord> entries_of(const LibRecord& r);
// The same entries into `out`, emptied first, so that a pass over many
// records keeps one vector for all of them.
void entries_of(const LibRecord& r, std::vector<XrfRecord>& out);

}  // namespace olvd
