// What the identified diskettes are known as, for a query's known: words
// (olvd find, the maintenance program's search): per number, the entry's
// name, description and publisher as code page 437, from the DISK-KNW
// records that are of the image on file (a record of an image since
// replaced says nothing of the diskette now).  Read once per search, and
// only for a query that can look at them (Query::looks_at_known_texts()).
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace olvd {

// Each text folded as a query compares text (folded_text()), once, as it
// is read: Query::matches() takes it so.
using KnownTexts = std::unordered_map<unsigned long, std::string>;

// Read from DISK-KNW and DISK-IMG in the current directory.  Either one
// missing: none, and true.  False with `why` when a file cannot be read
// (a known record whose image record is missing is skipped; one whose
// image record cannot be read is such a failure).
bool read_known_texts(KnownTexts& out, std::string& why);

// What the diskette of a DISK-LIB record's bytes is known as; empty when
// nothing is (also when `known` is null).
std::string_view known_text_of(const KnownTexts* known, const char* lib_record);

}  // namespace olvd
