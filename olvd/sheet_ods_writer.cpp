// The .ods writer and what the two writers share.  The XML is written as
// text: the documents are fixed but for the cells, whose text is escaped
// here, so an XML library would add a dependency and no safety.
#include <cerrno>
#include <cstring>

#include "olvd/sheet_writer.h"
#include "olvd/zip_archive.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

// Goes into the root tag of the content, styles and settings parts, right after the element's
// name. It ends with the office:version attribute, so the caller has only to close the tag.
constexpr const char* kOfficeNs =
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
    "xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\" "
    "xmlns:config=\"urn:oasis:names:tc:opendocument:xmlns:config:1.0\" office:version=\"1.2\"";

constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Cell text as ODF paragraph content: markup characters escaped, and a
// blank that XML would fold (leading, or after another) as <text:s/>.
void append_paragraph_text(std::string& out, const std::string& text) {
  // Blanks are counted, not written, until the next other character or the end of the text shows
  // how long the run is.
  std::size_t blanks = 0;
  auto flush = [&](bool at_start) {
    if (blanks == 0) return;
    std::size_t n = blanks;
    // Within the text the first blank of a run may stay a plain one, and only the rest need an
    // element: `a`, three blanks, `b` gives `a <text:s text:c="2"/>b`. At the start even the first
    // would be dropped, so all three are counted in the element.
    if (!at_start) {
      out += ' ';
      --n;
    }
    if (n == 1) out += "<text:s/>";
    else if (n > 1) out += "<text:s text:c=\"" + std::to_string(n) + "\"/>";
    blanks = 0;
  };
  bool start = true;
  for (char c : text) {
    if (c == ' ') {
      ++blanks;
      continue;
    }
    flush(start);
    start = false;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  // A run at the end has no character after it to flush it. For a text of blanks alone `start` is
  // still true, so every one of them goes into the element.
  flush(start);
}

// Column 0 is A, 25 is Z, 26 is AA. There is no zero digit in this numbering, hence the n - 1 at
// each step: for column 27, n = 28 gives B, then n = 1 gives A, so AB.
std::string column_letters(std::size_t column) {
  std::string s;
  for (std::size_t n = column + 1; n > 0; n = (n - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
  return s;
}

// Writes the sheet as a stream: begin() puts the styles, the columns and the header row into a
// scratch file, row() adds one line of XML each, and finish() closes the open elements and packs
// the file as content.xml with the small fixed parts. The calls must come in that order, each
// after the one before succeeded, since all of them write to content_ without testing it. No more
// than one row is held in memory here.
class OdsWriter : public SheetWriter {
 public:
  // finish() clears content_ once it has come to the archive, so this closes the file of a writer
  // given up before that.
  ~OdsWriter() override {
    if (content_) std::fclose(content_);
  }

  bool begin(const std::string& path, const std::vector<std::string>& columns,
             const std::vector<int>& widths) override {
    path_ = path;
    columns_ = columns.size();
    content_ = scratch_file(error_);
    if (!content_) return false;
    std::string head = std::string(kXmlDeclaration) + "<office:document-content " + kOfficeNs +
                       "><office:automatic-styles>"
                       "<number:text-style style:name=\"N100\"><number:text-content/></number:text-style>";
    for (std::size_t c = 0; c < columns_; ++c) {
      // A column without a width counts as 12 wide, which makes 12 * 2 + 1 = 25 mm.
      const int w = c < widths.size() ? widths[c] : 12;
      head += "<style:style style:name=\"co" + std::to_string(c + 1) +
              "\" style:family=\"table-column\"><style:table-column-properties style:column-width=\"" +
              std::to_string(w * 2 + 1) + "mm\"/></style:style>";
    }
    // Both cell styles use the text format N100, so that a value typed over a cell, such as 001,
    // stays text. ce2 differs only in being bold, for the header.
    head +=
        "<style:style style:name=\"ce1\" style:family=\"table-cell\" style:parent-style-name=\"Default\" "
        "style:data-style-name=\"N100\"/>"
        "<style:style style:name=\"ce2\" style:family=\"table-cell\" style:parent-style-name=\"Default\" "
        "style:data-style-name=\"N100\"><style:text-properties fo:font-weight=\"bold\"/></style:style>"
        "</office:automatic-styles><office:body><office:spreadsheet><table:table table:name=\"Catalogue\">";
    // The default cell style gives the text format also to cells of the column that no row here
    // writes.
    for (std::size_t c = 0; c < columns_; ++c)
      head += "<table:table-column table:style-name=\"co" + std::to_string(c + 1) +
              "\" table:default-cell-style-name=\"ce1\"/>";
    head += "<table:table-header-rows>";
    // The header goes through row_of() like any row, so it is counted in rows_.
    if (!put(head) || !row_of(columns, "ce2")) return false;
    return put("</table:table-header-rows>");
  }

  bool row(const std::vector<std::string>& values) override { return row_of(values, "ce1"); }

  bool finish() override {
    // The filter's range takes in the header row: 3 columns and 10 rows of values give
    // Catalogue.A1:Catalogue.C11. The name before the dot must be the table's name set in begin().
    const std::string range = "Catalogue.A1:Catalogue." + column_letters(columns_ ? columns_ - 1 : 0) +
                              std::to_string(rows_ ? rows_ : 1);
    if (!put("</table:table><table:database-ranges><table:database-range table:name=\"__Anonymous_Sheet_DB__0\" "
             "table:target-range-address=\"" + range +
             "\" table:display-filter-buttons=\"true\"/></table:database-ranges>"
             "</office:spreadsheet></office:body></office:document-content>\n"))
      return false;
    // Writes are buffered, so a full disk may show only here. This has to come before the rewind,
    // which clears the stream's error mark.
    if (std::fflush(content_) != 0 || std::ferror(content_)) return failed_write();
    std::rewind(content_);
    ZipWriter zip;
    // The media type first and stored, so that a reader can tell the file
    // by its first bytes.
    const bool ok = zip.open(path_) && zip.add("mimetype", "application/vnd.oasis.opendocument.spreadsheet", true) &&
                    zip.add("META-INF/manifest.xml", manifest(), false) &&
                    zip.add("styles.xml", styles(), false) && zip.add("settings.xml", settings(), false) &&
                    zip.add_file("content.xml", content_);
    content_ = nullptr;  // the archive has it now (or closed it)
    if (!ok || !zip.close()) {
      error_ = zip.error();
      return false;
    }
    return true;
  }

 private:
  // Writes exactly columns_ cells whatever the size of `values`: a short row is filled up with
  // empty cells, and values past the last column are not written.
  bool row_of(const std::vector<std::string>& values, const char* style) {
    line_ = "<table:table-row>";
    for (std::size_t c = 0; c < columns_; ++c) {
      const std::string* v = c < values.size() ? &values[c] : nullptr;
      line_ += "<table:table-cell table:style-name=\"";
      line_ += style;
      // An empty cell keeps its style but gets no value type, so it is blank and not a string of
      // no length.
      if (!v || v->empty()) {
        line_ += "\"/>";
        continue;
      }
      // Declared a string, the value is not read as a number, date or formula when the file is
      // opened.
      line_ += "\" office:value-type=\"string\"><text:p>";
      append_paragraph_text(line_, *v);
      line_ += "</text:p></table:table-cell>";
    }
    line_ += "</table:table-row>\n";
    ++rows_;
    return put(line_);
  }

  bool put(const std::string& s) {
    if (std::fwrite(s.data(), 1, s.size(), content_) != s.size()) return failed_write();
    return true;
  }

  // Reads errno, so it must be called straight after the call that failed. It returns false for
  // callers to pass on.
  bool failed_write() {
    error_ = std::string("cannot write the sheet's scratch file: ") + std::strerror(errno);
    return false;
  }

  // Names each part that finish() packs beside the media type and this manifest itself; a part
  // added there needs an entry here.
  static std::string manifest() {
    return std::string(kXmlDeclaration) +
           "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
           "manifest:version=\"1.2\">"
           "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" "
           "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
           "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
           "<manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>"
           "<manifest:file-entry manifest:full-path=\"settings.xml\" manifest:media-type=\"text/xml\"/>"
           "</manifest:manifest>\n";
  }

  // Defines the Default style that ce1 and ce2 in the content name as their parent.
  static std::string styles() {
    return std::string(kXmlDeclaration) + "<office:document-styles " + kOfficeNs +
           "><office:styles><style:style style:name=\"Default\" style:family=\"table-cell\"/></office:styles>"
           "</office:document-styles>\n";
  }

  // The header row frozen: the view split below row 1.
  static std::string settings() {
    // Puts its arguments in unescaped, which suits only constants without markup characters.
    auto item = [](const char* name, const char* type, const char* value) {
      return std::string("<config:config-item config:name=\"") + name + "\" config:type=\"" + type + "\">" + value +
             "</config:config-item>";
    };
    // Catalogue, here twice, must match the table's name in begin(), or the frozen row would
    // belong to no sheet.
    return std::string(kXmlDeclaration) + "<office:document-settings " + kOfficeNs +
           "><office:settings><config:config-item-set config:name=\"ooo:view-settings\">"
           "<config:config-item-map-indexed config:name=\"Views\"><config:config-item-map-entry>" +
           item("ViewId", "string", "view1") +
           "<config:config-item-map-named config:name=\"Tables\">"
           "<config:config-item-map-entry config:name=\"Catalogue\">" +
           item("HorizontalSplitMode", "short", "0") + item("VerticalSplitMode", "short", "2") +
           item("HorizontalSplitPosition", "int", "0") + item("VerticalSplitPosition", "int", "1") +
           item("ActiveSplitRange", "short", "2") + item("PositionLeft", "int", "0") +
           item("PositionRight", "int", "0") + item("PositionTop", "int", "0") +
           item("PositionBottom", "int", "1") +
           "</config:config-item-map-entry></config:config-item-map-named>" + item("ActiveTable", "string", "Catalogue") +
           "</config:config-item-map-entry></config:config-item-map-indexed></config:config-item-set>"
           "</office:settings></office:document-settings>\n";
  }

  std::string path_;
  // Null until begin() and again after finish() has used the archive.
  std::FILE* content_ = nullptr;
  // rows_ includes the header row.
  std::size_t columns_ = 0, rows_ = 0;
  std::string line_;  // the row being written, its room kept
};

}  // namespace

// The caller owns the object returned; any kind other than xlsx gives the .ods writer.
SheetWriter* new_sheet_writer(SheetKind kind) {
  if (kind == SheetKind::xlsx) return new_xlsx_writer();
  return new OdsWriter();
}

}  // namespace olvd::cli
