// The hash-list readers: MAME software lists and Logiqx DATs through expat,
// clrmamepro DATs through a small tokenizer of their own (words, quoted
// strings and parentheses).
#include "olvd/list_reader.h"

#include <expat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "olvd/record_text.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

// Turns a hash list into ListEntry records and hands them to a sink while the file is still being
// read. read_hash_list looks at the first byte that is not blank and runs XmlList on a "<" and
// TextList on anything else. Both drive one SetGatherer: start_set, then the set's texts and roms,
// then end_set, which passes the roms on. Roms wait for the end of their set because its part
// count is known only then. The readers report through a shared ListRead, where refuse() keeps the
// first reason given.
constexpr std::size_t kBlock = 1 << 16;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// expat may deliver one text in several pieces, so the limit applies to the sum: with 1000 bytes
// held, a piece of 100 adds only 24. The size test also keeps the subtraction from wrapping.
void append_cut(std::string& into, const char* s, std::size_t n) {
  if (into.size() < kMaxText) into.append(s, std::min(n, kMaxText - into.size()));
}

// Cuts the blanks at both ends and makes each run of blanks inside, line breaks included, one
// space: "  A \n  B " becomes "A B".
std::string trimmed_text(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  std::string out;
  bool blank = false;
  for (std::size_t i = b; i < e; ++i) {
    const char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      blank = true;
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// A size in decimal, or in hexadecimal after "0x" (as some software lists
// give it).
std::optional<std::uint64_t> size_of(std::string_view text, bool& bad) {
  // A missing size is not a fault: the rom stays usable if it has an MD5 or SHA-1.
  if (text.empty()) return std::nullopt;
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint64_t v = 0;
  for (char c : text) {
    const int l = std::tolower(static_cast<unsigned char>(c));
    const int d = l >= '0' && l <= '9' ? l - '0' : base == 16 && l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
    // Tested before the multiplication, so v * base plus a digit of at most 15 cannot overflow. In
    // decimal this also refuses the six largest 64-bit values.
    if (d < 0 || v > (UINT64_MAX - 15) / base) {
      bad = true;
      return std::nullopt;
    }
    // "0x1F4" goes 1, then 1 * 16 + 15 = 31, then 31 * 16 + 4 = 500.
    v = v * base + static_cast<unsigned>(d);
  }
  return v;
}

// The digests and size of a rom from its attribute (or key) texts; false
// when the rom is to be skipped (no digest, or one malformed).
bool take_rom(ListEntry& e, std::string_view name, std::string_view size, std::string_view crc,
              std::string_view md5, std::string_view sha1) {
  bool bad = false;
  e.name.assign(name.substr(0, kMaxText));
  e.size = size_of(size, bad);
  e.crc32 = raw_of_hex(crc, 4);
  e.md5 = raw_of_hex(md5, 16);
  e.sha1 = raw_of_hex(sha1, 20);
  // raw_of_hex returns an empty string both for an absent digest and for a malformed one, so the
  // source text tells them apart. One malformed digest rejects the rom even when its others are
  // good.
  bad = bad || (!crc.empty() && e.crc32.empty()) || (!md5.empty() && e.md5.empty()) ||
        (!sha1.empty() && e.sha1.empty());
  // A CRC-32 counts only together with a size, because EntryIndex matches such entries by the
  // pair.
  return !bad && (!e.sha1.empty() || !e.md5.empty() || (!e.crc32.empty() && e.size));
}

// The sets of a list as they are read: the set's texts, then its roms,
// handed on with their positions when the set ends.
class SetGatherer {
 public:
  SetGatherer(const HashLists::Sink& sink, ListRead& read) : sink_(sink), read_(read) {}

  // Clears everything kept from the set before, including the part counter, so positions start
  // again at 1 in each set.
  void start_set(const std::string& name) {
    set_ = ListEntry{};
    set_.set_name = name.substr(0, kMaxText);
    roms_.clear();
    parts_ = 0;
    last_part_.clear();
  }
  ListEntry& set() { return set_; }
  // A rom of `part` (the parts counted in the order they come).
  void add_rom(const std::string& part, ListEntry rom, bool good) {
    // A rejected rom returns before the part counter is touched, so positions and the count cover
    // only the roms that are kept.
    if (!good) {
      ++read_.skipped;
      return;
    }
    // Only neighbouring roms with the same part name share a position: parts a, a, b get 1, 1, 2
    // and a count of 2, while a, b, a get 1, 2, 3. The test for no roms makes a first part with an
    // empty name count too, as it equals the cleared last_part_.
    if (roms_.empty() || part != last_part_) ++parts_;
    last_part_ = part;
    // Cut only after the comparison above, so two names that differ beyond kMaxText are still two
    // parts.
    rom.part = part.substr(0, kMaxText);
    rom.position = parts_;
    roms_.push_back(std::move(rom));
  }
  // Copies the set's texts and the final part count into each rom before the sink sees it. The
  // first status that is not ok stops the loop and stays in status_. A set without kept roms gives
  // the sink nothing.
  bool end_set() {
    for (ListEntry& r : roms_) {
      r.set_name = set_.set_name;
      r.description = trimmed_text(set_.description);
      r.publisher = trimmed_text(set_.publisher);
      r.year = trimmed_text(set_.year);
      r.count = parts_;
      status_ = sink_(r);
      if (!status_.ok()) return false;
    }
    roms_.clear();
    return true;
  }
  FileStatus status() const { return status_; }

 private:
  const HashLists::Sink& sink_;
  ListRead& read_;
  ListEntry set_;
  std::vector<ListEntry> roms_;
  unsigned parts_ = 0;
  std::string last_part_;
  FileStatus status_{"00"};
};

// The XML lists.  Elements are followed by their depth and name; texts are
// gathered only where a field wants them.
class XmlList {
 public:
  XmlList(const std::string& name, SetGatherer& sets, ListRead& read) : name_(name), sets_(sets), read_(read) {}
  ~XmlList() {
    if (parser_) XML_ParserFree(parser_);
  }

  // Expects f to stand just after the bytes in head, which are fed to expat before the rest of the
  // file.
  bool parse(std::FILE* f, const std::string& head) {
    parser_ = XML_ParserCreate(nullptr);
    if (!parser_) return refuse("the XML reader could not be made");
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, on_start, on_end);
    XML_SetEntityDeclHandler(parser_, on_entity);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    bool first = true;
    for (;;) {
      // Read straight into expat's own buffer.
      void* buffer = XML_GetBuffer(parser_, static_cast<int>(kBlock));
      if (!buffer) return refuse("could not be read (out of memory)");
      std::size_t n;
      // head holds at least the "<" that chose this reader, so n is not 0 here and the first round
      // is not taken for the end of the file.
      if (first) {
        n = head.size();
        std::memcpy(buffer, head.data(), n);
        first = false;
      } else {
        n = std::fread(buffer, 1, kBlock, f);
        if (n == 0 && std::ferror(f)) return refuse("could not be read");
      }
      fed_ += n;
      // The empty read at the end is still passed to expat, marked as final, so that a file cut
      // off inside an element is reported as an error.
      const bool last = n == 0;
      if (XML_ParseBuffer(parser_, static_cast<int>(n), last) == XML_STATUS_ERROR) {
        // Parsing also ends with an error when a handler stopped the parser; the handler has then
        // set the real reason, which must not be replaced by expat's general one.
        if (read_.why.empty())
          refuse("is not sound XML at line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ": " +
                 XML_ErrorString(XML_GetErrorCode(parser_)));
        return false;
      }
      // seen_ is the offset of the last event handled and fed_ the bytes given so far, so the
      // difference bounds what expat may be holding for an unfinished tag. Text outside a wanted
      // field and comments do not move seen_, so a long stretch of those is refused too.
      if (fed_ - seen_ > kMaxToken)
        return refuse("has a tag or text longer than " + std::to_string(kMaxToken) + " bytes near line " +
                      std::to_string(XML_GetCurrentLineNumber(parser_)));
      if (last) break;
    }
    if (read_.format.empty()) return refuse("is not a hash list (no softwarelist or datafile element)");
    return true;
  }

 private:
  enum class Field { none, description, year, publisher, title };

  static void on_start(void* self, const XML_Char* name, const XML_Char** attributes) {
    static_cast<XmlList*>(self)->start(name, attributes);
  }
  static void on_end(void* self, const XML_Char* name) { static_cast<XmlList*>(self)->end(name); }
  static void on_text(void* self, const XML_Char* s, int n) {
    auto* me = static_cast<XmlList*>(self);
    me->saw();
    // Only text directly inside the field's element is taken: with a child element, "A<b>B</b>C"
    // gives "AC".
    if (me->field_ != Field::none && me->depth_ == me->field_depth_) append_cut(*me->field_text(), s, n);
  }
  static void on_entity(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                        const XML_Char*, const XML_Char*) {
    auto* me = static_cast<XmlList*>(self);
    me->refuse("declares an entity (lists never need one; it is not expanded)");
    // XML_FALSE makes the stop final: the running XML_ParseBuffer call returns an error and
    // parse() gives up.
    XML_StopParser(me->parser_, XML_FALSE);
  }

  void saw() { seen_ = static_cast<std::uint64_t>(XML_GetCurrentByteIndex(parser_)); }

  bool refuse(const std::string& why) {
    if (read_.why.empty()) read_.why = name_ + " " + why;
    return false;
  }

  std::string* field_text() {
    switch (field_) {
      case Field::description: return &sets_.set().description;
      case Field::year: return &sets_.set().year;
      case Field::publisher: return &sets_.set().publisher;
      case Field::title: return &read_.title;
      case Field::none: break;
    }
    return nullptr;
  }

  // expat passes names and values in turn, ended by a null pointer. An absent attribute looks the
  // same as an empty one. The view points into expat's memory and holds only during the handler
  // call, so what is needed later is copied.
  static std::string_view attribute(const XML_Char** a, const char* name) {
    for (; *a; a += 2)
      if (std::strcmp(a[0], name) == 0) return a[1];
    return {};
  }

  // Elements are recognised by depth as well as name: a software list's rom counts at depth 5,
  // below a part at depth 3, while a Logiqx rom counts at depth 3, directly in its game or
  // machine.
  void start(const char* name, const char** a) {
    saw();
    ++depth_;
    if (depth_ == 1) {
      if (std::strcmp(name, "softwarelist") == 0) {
        read_.format = "mame";
        read_.title = std::string(attribute(a, "description")).substr(0, kMaxText);
      } else if (std::strcmp(name, "datafile") == 0) {
        read_.format = "logiqx";
      } else {
        refuse("is not a hash list (its first element is <" + std::string(name).substr(0, 40) + ">)");
        XML_StopParser(parser_, XML_FALSE);
      }
      return;
    }
    const bool mame = read_.format == "mame";
    if (depth_ == 2) {
      in_set_ = mame ? std::strcmp(name, "software") == 0
                     : std::strcmp(name, "game") == 0 || std::strcmp(name, "machine") == 0;
      in_header_ = !mame && std::strcmp(name, "header") == 0;
      if (in_set_) sets_.start_set(std::string(attribute(a, "name")));
      return;
    }
    if (depth_ == 3 && in_header_ && std::strcmp(name, "description") == 0) {
      read_.title.clear();
      begin_field(Field::title);
      return;
    }
    if (!in_set_) return;
    if (depth_ == 3) {
      if (std::strcmp(name, "description") == 0) begin_field(Field::description);
      else if (std::strcmp(name, "year") == 0) begin_field(Field::year);
      else if (std::strcmp(name, mame ? "publisher" : "manufacturer") == 0) begin_field(Field::publisher);
      else if (mame && std::strcmp(name, "part") == 0) {
        // Kept for the roms two levels further down. An interface such as "floppy_5_25" passes the
        // prefix test.
        part_ = std::string(attribute(a, "name"));
        diskette_part_ = attribute(a, "interface").starts_with("floppy");
      }
      else if (!mame && std::strcmp(name, "rom") == 0) rom(attribute(a, "name"), a);
      return;
    }
    // Of a software list, only the diskettes: parts of another medium (a
    // cartridge, a tape) are left out.
    if (mame && depth_ == 5 && diskette_part_ && std::strcmp(name, "rom") == 0) rom(part_, a);
  }

  // A software list passes the name of the enclosing part, so several roms in one part share a
  // position. A Logiqx list passes the rom's own name, so neighbouring roms with different names
  // count as separate diskettes.
  void rom(std::string_view part, const char** a) {
    ListEntry e;
    const std::string_view name = attribute(a, "name");
    const bool good = take_rom(e, name, attribute(a, "size"), attribute(a, "crc"), attribute(a, "md5"),
                               attribute(a, "sha1"));
    // A rom that carries on the one before (loadflag continue, fill) has
    // no name of its own and is no diskette.
    if (name.empty() && !good) return;
    sets_.add_rom(std::string(part), std::move(e), good);
  }

  // Texts are handed over only inside a field that wants them: the blanks
  // between elements are most of a list's text.
  void begin_field(Field f) {
    field_ = f;
    field_depth_ = depth_;
    XML_SetCharacterDataHandler(parser_, on_text);
  }

  // depth_ is lowered last, so the comparisons here see the same depth that start() saw for this
  // element.
  void end(const char*) {
    saw();
    if (field_ != Field::none && depth_ == field_depth_) {
      field_ = Field::none;
      XML_SetCharacterDataHandler(parser_, nullptr);
    }
    if (depth_ == 2 && in_set_) {
      in_set_ = false;
      // The sink's own status stays in the gatherer, from where read_hash_list hands it to the
      // caller.
      if (!sets_.end_set()) {
        read_.why = name_ + ": the list file could not be written";
        XML_StopParser(parser_, XML_FALSE);
      }
    }
    if (depth_ == 2) in_header_ = false;
    --depth_;
  }

  const std::string& name_;
  SetGatherer& sets_;
  ListRead& read_;
  XML_Parser parser_ = nullptr;
  std::uint64_t fed_ = 0, seen_ = 0;
  int depth_ = 0, field_depth_ = 0;
  Field field_ = Field::none;
  bool in_set_ = false, in_header_ = false, diskette_part_ = false;
  std::string part_;
};

// clrmamepro's text DATs: `word ( key value ... sub ( ... ) )`, values
// bare words or quoted strings.
class TextList {
 public:
  TextList(const std::string& name, std::FILE* f, SetGatherer& sets, ListRead& read)
      : name_(name), f_(f), sets_(sets), read_(read) {}

  // Each round takes a word and its "(", then leaves the rest to block(). Until one block has been
  // accepted, a wrong shape means the file is no list at all; after that the message names the
  // line.
  bool parse() {
    std::string word;
    bool any = false;
    while (next(word)) {
      if (kind_ != Kind::word) return refuse("has \"" + printable(word.substr(0, 20)) + "\" where a block should start");
      std::string open;
      if (!next(open) || kind_ != Kind::open) {
        if (!any) return refuse("is not a hash list");
        return refuse("has a block without its \"(\" at line " + std::to_string(line_));
      }
      if (!any && word != "clrmamepro" && word != "game" && word != "machine" && word != "resource")
        return refuse("is not a hash list");
      any = true;
      if (!block(word)) return false;
    }
    // next() returns false both at the end of the file and on a fault; only a fault has set why.
    if (!read_.why.empty()) return false;
    if (!any) return refuse("is not a hash list");
    read_.format = "clrmamepro";
    return true;
  }

 private:
  enum class Kind { word, open, close };

  bool refuse(const std::string& why) {
    if (read_.why.empty()) read_.why = name_ + " " + why;
    return false;
  }

  int get() {
    const int c = std::getc(f_);
    if (c == '\n') ++line_;
    return c;
  }

  // The next token; false at the end or on a fault (why is then set).
  bool next(std::string& token) {
    token.clear();
    int c = get();
    while (c != EOF && std::isspace(c)) c = get();
    if (c == EOF) {
      if (std::ferror(f_)) refuse("could not be read");
      return false;
    }
    if (c == '(' || c == ')') {
      kind_ = c == '(' ? Kind::open : Kind::close;
      token = static_cast<char>(c);
      return true;
    }
    kind_ = Kind::word;
    if (c == '"') {
      while ((c = get()) != EOF && c != '"') {
        if (c == '\\') {
          const int n = get();
          if (n == EOF) break;
          c = n;
        }
        if (token.size() >= kMaxToken) return refuse("has a word longer than " + std::to_string(kMaxToken) + " bytes at line " + std::to_string(line_));
        token += static_cast<char>(c);
      }
      if (c == EOF) return refuse("ends inside a quoted string (not whole?)");
      return true;
    }
    // Every file that does not start with "<" comes here, binary ones too; a control byte where a
    // word should start ends the reading early.
    if (c < 0x20 && !std::isspace(c)) return refuse("is not a hash list (it holds control bytes)");
    do {
      if (token.size() >= kMaxToken) return refuse("has a word longer than " + std::to_string(kMaxToken) + " bytes at line " + std::to_string(line_));
      token += static_cast<char>(c);
      c = get();
    } while (c != EOF && !std::isspace(c) && c != '(' && c != ')');
    // In "crc 1a2b)" the bracket ends the word but is a token of its own, so it goes back for the
    // next call. A newline is never put back, which keeps line_ from counting it twice.
    if (c == '(' || c == ')') std::ungetc(c, f_);
    return true;
  }

  // The block after `word (`, to its `)`.
  bool block(const std::string& word) {
    const bool set = word == "game" || word == "machine" || word == "resource";
    // The name is still unknown here: unlike in XML, it arrives as a key inside the block.
    if (set) sets_.start_set({});
    std::string key, value;
    for (;;) {
      if (!next(key)) return refuse("ends inside a block (not whole?)");
      if (kind_ == Kind::close) break;
      if (kind_ != Kind::word) return refuse("has a \"(\" without a key at line " + std::to_string(line_));
      if (!next(value)) return refuse("ends inside a block (not whole?)");
      if (kind_ == Kind::close) return refuse("has a key without a value at line " + std::to_string(line_));
      if (kind_ == Kind::open) {
        // Of the nested blocks only a set's rom is read; the others are passed over whole,
        // whatever they hold.
        if (!set || key != "rom") {
          if (!skip_block()) return false;
          continue;
        }
        if (!rom()) return false;
        continue;
      }
      if (!set) {
        if (word == "clrmamepro" && key == "description") read_.title = value.substr(0, kMaxText);
        continue;
      }
      ListEntry& s = sets_.set();
      if (key == "name") s.set_name = value.substr(0, kMaxText);
      else if (key == "description") s.description = value.substr(0, kMaxText);
      else if (key == "year") s.year = value.substr(0, kMaxText);
      else if (key == "manufacturer" || key == "publisher") s.publisher = value.substr(0, kMaxText);
    }
    // Reached only at the closing bracket, so a set that is cut off gives the sink nothing, though
    // the sets before it have already been handed on.
    if (set && !sets_.end_set()) return refuse(": the list file could not be written");
    return true;
  }

  // Collects the pairs up to ")" and ignores keys it does not know. A repeated key keeps its last
  // value, and an absent one stays empty, which take_rom reads as not given. A nested block
  // refuses the file.
  bool rom() {
    std::string key, value, name, size, crc, md5, sha1;
    for (;;) {
      if (!next(key)) return refuse("ends inside a rom (not whole?)");
      if (kind_ == Kind::close) break;
      if (kind_ != Kind::word || !next(value) || kind_ != Kind::word)
        return refuse("has a rom that is not key and value pairs at line " + std::to_string(line_));
      if (key == "name") name = value;
      else if (key == "size") size = value;
      else if (key == "crc") crc = value;
      else if (key == "md5") md5 = value;
      else if (key == "sha1") sha1 = value;
    }
    ListEntry e;
    const bool good = take_rom(e, name, size, crc, md5, sha1);
    sets_.add_rom(name, std::move(e), good);
    return true;
  }

  // The opening bracket has already been read, so depth starts at 1 and the loop ends at its
  // partner. Fifteen further levels are accepted; the sixteenth is refused.
  bool skip_block() {
    std::string token;
    for (int depth = 1; depth > 0;) {
      if (!next(token)) return refuse("ends inside a block (not whole?)");
      if (kind_ == Kind::open) {
        if (++depth > 16) return refuse("nests blocks too deep at line " + std::to_string(line_));
      } else if (kind_ == Kind::close) {
        --depth;
      }
    }
    return true;
  }

  const std::string& name_;
  std::FILE* f_;
  SetGatherer& sets_;
  ListRead& read_;
  Kind kind_ = Kind::word;
  unsigned long line_ = 1;
};

}  // namespace

std::string raw_of_hex(std::string_view hex, std::size_t bytes) {
  if (hex.size() != bytes * 2) return {};
  std::string raw(bytes, '\0');
  for (std::size_t i = 0; i < hex.size(); ++i) {
    const char c = hex[i];
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return {};
    // Even positions fill the high half of a byte and odd ones the low half: "1a" gives 0x10, then
    // 0x1a.
    raw[i / 2] = static_cast<char>(static_cast<unsigned char>(raw[i / 2]) | (i % 2 ? v : v << 4));
  }
  return raw;
}

// The sink may already have received entries when this returns false, so the caller must be able
// to discard them.
bool read_hash_list(const std::string& path, const HashLists::Sink& sink, ListRead& read, FileStatus& sink_status) {
  const std::string name = printable(path);
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    read.why = name + " could not be opened: " + std::strerror(errno);
    return false;
  }
  // The first bytes tell XML from text; a byte-order mark is passed over.
  std::string head(512, '\0');
  head.resize(std::fread(head.data(), 1, head.size(), f.get()));
  std::size_t at = head.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (at < head.size() && std::isspace(static_cast<unsigned char>(head[at]))) ++at;
  SetGatherer sets(sink, read);
  bool ok;
  if (at < head.size() && head[at] == '<') {
    XmlList xml(name, sets, read);
    ok = xml.parse(f.get(), head);
  } else {
    // The text reader starts again from the first byte, whereas XmlList carries on from the
    // current position and is given head instead.
    std::rewind(f.get());
    TextList text(name, f.get(), sets, read);
    ok = text.parse();
  }
  // Set on a refusal as well, so the caller can tell a failed sink from a bad file.
  sink_status = sets.status();
  return ok && sink_status.ok();
}

}  // namespace olvd::cli
