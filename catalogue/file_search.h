// Finding files by name: for each word of a query that looks at paths, the
// diskettes whose files it matches, from the file index, before the
// records are searched.  A file: word of one whole name (README.TXT,
// QZ*) is looked up in the name list; for other words the trigram table
// gives the candidates (a word without three letters in a row reads every
// path).  The query's own matcher decides, so the rows are the same with
// or without the table and the list.
// The record search then takes a word as matched when the record matches
// it or the diskette is in the word's hits (Query::matches with hits).
#pragma once

#include "catalogue/query.h"
#include "platform/file_service/file_index.h"

namespace olvd {

// One entry per word of the query; a word that looks at no path, or any
// word when `index` is null (no file index), has none.
FileStatus file_hits(const Query& query, FileIndex* index, FileHits& hits);

}  // namespace olvd
