/*
 * Turns a change of one diskette record into matching changes of its index entries, image record
 * and file rows. Each of add(), replace() and remove() starts with start_change(), touches
 * DISK-LIB first, applies the result of entry_changes(), then handles the image and the rows, and
 * leaves through refused() or finish(). A status that is not ok skips the steps after it and
 * reaches finish(), which decides between commit and rollback. The flag own_transaction_, set at
 * the start of each change, tells both exits whether the transaction is theirs to end.
 */
#include "catalogue/diskette_changes.h"


#include "catalogue/key_words.h"

namespace olvd {

std::vector<XrfRecord> index_entries_of(const LibRecord& record) {
  std::vector<XrfRecord> out;
  for (const XrfRecord& e : entries_of(record)) {
    bool seen = false;
    // Compares the word alone, not the whole key, so a secondary word equal to the primary is
    // dropped and the primary's entry stays.
    for (const XrfRecord& k : out) seen = seen || k.get(xrf_word) == e.get(xrf_word);
    if (!seen) out.push_back(e);
  }
  return out;
}

std::vector<EntryChange> entry_changes(const LibRecord* before, const LibRecord* after) {
  const std::vector<XrfRecord> old_entries = before ? index_entries_of(*before) : std::vector<XrfRecord>{};
  const std::vector<XrfRecord> new_entries = after ? index_entries_of(*after) : std::vector<XrfRecord>{};
  // Entries are matched by key without regard to type. A key on both sides with the same type
  // yields no change, with another type a single retype; a key on one side only yields a remove or
  // a write.
  const auto find = [](const std::vector<XrfRecord>& in, const XrfRecord& e) -> const XrfRecord* {
    for (const XrfRecord& k : in)
      if (k.get(xrf_key) == e.get(xrf_key)) return &k;
    return nullptr;
  };
  std::vector<EntryChange> changes;
  for (const XrfRecord& e : old_entries)
    if (!find(new_entries, e)) changes.push_back({EntryChange::Kind::remove, e});
  for (const XrfRecord& e : new_entries) {
    const XrfRecord* old = find(old_entries, e);
    if (!old)
      changes.push_back({EntryChange::Kind::write, e});
    else if (old->get(xrf_key_type) != e.get(xrf_key_type))
      changes.push_back({EntryChange::Kind::retype, e});
  }
  return changes;
}

FileStatus DisketteFiles::failed(FileStatus s, const IndexedFile& file) {
  error_ = std::string(file.spec().name) + ": " + status_words(s, file.last_error());
  return s;
}

FileStatus DisketteFiles::open(bool with_images) {
  with_images_ = with_images;
  FileStatus s = lib.open(OpenMode::update);
  if (!s.ok()) return failed(s, lib);
  // The other files join lib's connection, so a transaction begun on lib covers their writes too.
  s = xrf.open_in(lib);
  if (!s.ok()) return failed(s, xrf);
  s = img.open_in(lib);
  if (s == FileStatus::missing() && with_images) {  // the first scan makes the file
    // A separate object creates the empty file and closes it again, so that img itself is only
    // ever opened inside lib's connection.
    IndexedFile made(kDiskImg);
    s = made.open(OpenMode::output);
    if (s.ok()) s = made.close();
    if (!s.ok()) return failed(s, made);
    s = img.open_in(lib);
  }
  // Reached only when images were not asked for. with_images_ stays false and fil stays
  // unattached, so later changes pass over both.
  if (s == FileStatus::missing()) return FileStatus::success();  // nothing scanned yet
  if (!s.ok()) return failed(s, img);
  // The file is there, so image records are kept in step even when the caller did not ask for
  // images; remove() depends on this to leave no image record behind.
  with_images_ = true;
  if (with_images) {
    std::string why;
    s = FileIndex::create(std::string(kFileIndexName), why);
    if (!s.ok()) {
      error_ = why;
      return s;
    }
  }
  s = fil.attach(lib);
  if (s == FileStatus::missing()) return FileStatus::success();  // scanned before the file index
  if (!s.ok()) error_ = fil.last_error();
  return s;
}

void DisketteFiles::close() {
  fil.detach();
  // img may be closed here, since open() can succeed without DISK-IMG. lib goes last because the
  // others share its connection.
  if (img.is_open()) (void)img.close();
  if (xrf.is_open()) (void)xrf.close();
  if (lib.is_open()) (void)lib.close();
}

FileStatus DisketteFiles::read(unsigned long number, LibRecord& record) {
  // Reads into a local record, so the caller's record is left as it was unless the read succeeds.
  LibRecord area;
  area.put_digits(lib_number, number);
  FileStatus s = lib.read(area);
  if (s.ok()) record = area;
  if (s.failed()) return failed(s, lib);
  return s;
}

// A stale index may lack an entry that should go, or hold one that should
// be written: the end state is what counts, so neither is an error.
FileStatus DisketteFiles::apply(const std::vector<EntryChange>& changes) {
  for (const EntryChange& c : changes) {
    XrfRecord e = c.entry;
    FileStatus s;
    switch (c.kind) {
      case EntryChange::Kind::remove:
        s = xrf.remove(e);
        if (s == FileStatus::not_found()) s = FileStatus::success();
        break;
      case EntryChange::Kind::write:
      case EntryChange::Kind::retype:
        // Each call has a fallback to the other: a write that meets its key already there becomes
        // a rewrite, and a rewrite that finds no entry becomes a write.
        s = c.kind == EntryChange::Kind::write ? xrf.write(e) : xrf.rewrite(e);
        if (s == FileStatus::duplicate()) s = xrf.rewrite(e);
        if (s == FileStatus::not_found()) s = xrf.write(e);
        break;
    }
    if (!s.ok()) return failed(s, xrf);
  }
  return FileStatus::success();
}

FileStatus DisketteFiles::put_image(const ImgRecord& image) {
  // Tries the write first and replaces the record only on a duplicate, so callers need not know
  // whether the diskette has an image record yet.
  FileStatus s = img.write(image);
  if (s == FileStatus::duplicate()) s = img.rewrite(image);
  if (!s.ok()) return failed(s, img);
  return s;
}

FileStatus DisketteFiles::put_rows(unsigned long number, const std::vector<FileRow>* rows,
                                   const SectorsRow* sectors) {
  // With null rows the sectors' row is left alone as well, even when `sectors` is given.
  if (!rows || !fil.attached()) return FileStatus::success();
  FileStatus s = fil.replace_rows(number, *rows);
  if (s.ok()) s = fil.replace_sectors(number, sectors);
  if (!s.ok()) error_ = fil.last_error();
  return s;
}

// A change of its own begins its transaction; inside the caller's it
// takes part in that one.
FileStatus DisketteFiles::start_change() {
  own_transaction_ = !lib.in_transaction();
  if (!own_transaction_) return FileStatus::success();
  FileStatus s = lib.begin();
  if (!s.ok()) return failed(s, lib);
  return s;
}

// The invalid key, met before anything was written.
FileStatus DisketteFiles::refused(FileStatus s) {
  // Leaves error_ untouched: the status alone tells the caller about the key.
  if (own_transaction_) lib.rollback();
  return s;
}

// Commits a change that went through, rolls back one that did not; inside
// the caller's transaction both are the caller's.
FileStatus DisketteFiles::finish(FileStatus s) {
  if (!own_transaction_) return s;
  if (!s.ok()) {
    lib.rollback();
    return s;
  }
  // A commit can fail too; the change is then rolled back and reported against lib.
  s = lib.commit();
  if (!s.ok()) {
    lib.rollback();
    return failed(s, lib);
  }
  return s;
}

FileStatus DisketteFiles::add(const LibRecord& record, const ImgRecord* image, const std::vector<FileRow>* rows,
                              const SectorsRow* sectors) {
  FileStatus s = start_change();
  if (!s.ok()) return s;
  // The record goes first because its duplicate status is the test for a number already on file;
  // no entry, image or row has been touched by then.
  s = lib.write(record);
  if (s == FileStatus::duplicate()) return refused(s);
  // failed() runs before finish(), so the error text is taken from lib before any rollback.
  if (!s.ok()) return finish(failed(s, lib));
  s = apply(entry_changes(nullptr, &record));
  if (s.ok() && image && with_images_) s = put_image(*image);
  if (s.ok()) s = put_rows(record.number(lib_number), rows, sectors);
  return finish(s);
}

FileStatus DisketteFiles::replace(const LibRecord& record, const ImgRecord* image,
                                  const std::vector<FileRow>* rows, const SectorsRow* sectors) {
  // The copy supplies the number to read by. The read must come before the rewrite, as
  // entry_changes() needs the old words to find the entries that go.
  LibRecord before = record;
  FileStatus s = start_change();
  if (!s.ok()) return s;
  s = lib.read(before);
  if (s == FileStatus::not_found()) return refused(s);
  if (s.ok()) s = lib.rewrite(record);
  if (!s.ok()) return finish(failed(s, lib));
  s = apply(entry_changes(&before, &record));
  if (s.ok() && image && with_images_) s = put_image(*image);
  if (s.ok()) s = put_rows(record.number(lib_number), rows, sectors);
  return finish(s);
}

FileStatus DisketteFiles::remove(unsigned long number) {
  LibRecord before;
  before.put_digits(lib_number, number);
  FileStatus s = start_change();
  if (!s.ok()) return s;
  // The stored record is needed for its words: without them the entries to remove could not be
  // worked out.
  s = lib.read(before);
  if (s == FileStatus::not_found()) return refused(s);
  if (s.ok()) s = lib.remove(before);
  if (!s.ok()) return finish(failed(s, lib));
  s = apply(entry_changes(&before, nullptr));
  if (s.ok() && with_images_) {
    ImgRecord image;
    set_up_blank(image);
    image.put_digits(img_number, number);
    s = img.remove(image);
    // A diskette without an image record is removed all the same.
    if (s == FileStatus::not_found()) s = FileStatus::success();
    if (!s.ok()) s = failed(s, img);
  }
  if (s.ok() && fil.attached()) {
    s = fil.remove_rows(number);
    if (!s.ok()) error_ = fil.last_error();
  }
  return finish(s);
}

}  // namespace olvd
