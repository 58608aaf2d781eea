// What the identified diskettes are known as, for a query's known: words
// (olvd find, the maintenance program's search): per number, the entry's
// name, description and publisher as code page 437, from the DISK-KNW
// records that are of the image on file (a record of an image since
// replaced says nothing of the diskette now).  Read once per search.
#pragma once

#include <string>
#include <unordered_map>

namespace olvd {

using KnownTexts = std::unordered_map<unsigned long, std::string>;

// Read from DISK-KNW and DISK-IMG in the current directory.  Either one
// missing: none, and true.  False with `why` when a file cannot be read.
bool read_known_texts(KnownTexts& out, std::string& why);

}  // namespace olvd
