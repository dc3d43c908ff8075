// The page of export --html: the catalogue read whole, its rows put in the
// listing's order, the keys, orders, groups and decades made here, and the
// page written in one pass with the embedded style and script.
#include "filmcall/html_page.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <span>

#include "catalogue/cp437.h"
#include "catalogue/fold.h"
#include "catalogue/jsonl.h"
#include "filmcall/catalogue_pair.h"
#include "filmcall/cut_catalogue.h"
#include "filmcall/exit_status.h"
#include "filmcall/export.h"
#include "filmcall/find.h"
#include "filmcall/html_text.h"
#include "filmcall/page_assets.h"
#include "filmcall/sha256.h"
#include "filmcall/words.h"
#include "lister/text_lines.h"
#include "lister/title_sort.h"

namespace film::call {
namespace {

using catalogue::EntryReader;
using catalogue::FolderFile;

// Catalogue text (code page 437) as the page shows it: UTF-8, anything
// that could steer the text shown as a visible escape (Visible).
std::string Shown(std::string_view cp437) {
  std::string utf8;
  catalogue::AppendCp437AsUtf8(cp437, utf8);
  return Visible(utf8);
}

// The German letters spelled out, for the alphabetical order of keys.
std::string Spelled(std::string_view key) {
  // Only the first of a letter's two spellings is used, so one key gives one place in the order;
  // AppendFolding hands both spellings to the script. A unit without spellings is copied as it is.
  std::string spelled;
  for (const char unit : key) {
    const auto spellings = catalogue::GermanSpellings(unit);
    if (spellings[0].empty()) {
      spelled += unit;
    } else {
      spelled += spellings[0];
    }
  }
  return spelled;
}

// One entry as the page has it.
struct Row {
  // Counts from 1 in catalogue order, so the entry's texts are at `number - 1` in the catalogue's
  // titles and notes. It also makes the row's id in the table ("e12" for entry 12).
  std::uint32_t number = 0;
  // 0 when the note holds no year.
  std::uint16_t year = 0;
  // The folded key as it goes to the script. The German spellings are put in only for sorting, in
  // MakePage.
  std::string titleKey;
  std::string noteKey;
  std::vector<std::size_t> groups;  // the dupes groups it is in, from 1
};

// Everything the page is made of but the texts.
struct Page {
  // Once filled, the rows must not be moved: the three sorts below hold positions in this vector,
  // not entry numbers.
  std::vector<Row> rows;                 // in the order the table opens
  bool listingOrder = false;
  std::vector<std::size_t> byNumber;     // row positions, for each sort
  std::vector<std::size_t> byTitle;
  std::vector<std::size_t> byNote;
  DupesIndex dupes;
  // Keyed by the decade's first year. The map's order gives WriteChart the earliest and latest
  // decade from its two ends.
  std::map<unsigned, std::size_t> decades;
  std::size_t withoutYear = 0;
};

// The listing's order of the entries of `catalogue` (entry numbers from
// 1), or catalogue order when it has more than the listing holds.
std::vector<std::uint32_t> OpeningOrder(const PageCatalogue& catalogue, bool& listing) {
  const std::size_t count = catalogue.titles.size();
  std::vector<std::uint32_t> order(count);
  std::iota(order.begin(), order.end(), std::uint32_t{1});
  // The flag is set before the early return, so a catalogue of 0 or 1 entries still counts as
  // being in the listing's order.
  listing = count <= kEntryLimit;
  if (!listing || count < 2) return order;
  struct Tables {
    std::array<EntryText, kEntrySlots> keys;
    std::array<std::int16_t, kEntrySlots> index;
  };
  // Both arrays have all their kEntrySlots elements whatever the count, so they are kept off the
  // stack.
  const auto tables = std::make_unique<Tables>();
  for (std::size_t n = 0; n < count; ++n) {
    tables->keys[n].Assign(catalogue.titles[n]);
    // Starts as catalogue order, numbered from 1. The cast to 16 bits relies on the check against
    // kEntryLimit above, so a larger limit has to keep fitting this type.
    tables->index[n] = static_cast<std::int16_t>(n + 1);
  }
  // The spans stop at `count`, so the unused slots take no part. Afterwards index[k] is read as
  // the number of the entry in place k.
  OrderTitles(std::span(tables->keys).first(count), std::span(tables->index).first(count));
  for (std::size_t k = 0; k < count; ++k) order[k] = static_cast<std::uint32_t>(tables->index[k]);
  return order;
}

// The row positions ordered by `key` (then by entry number).
template <typename Key>
std::vector<std::size_t> OrderBy(const std::vector<Row>& rows, Key key) {
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // decltype does not evaluate its operand, so naming rows.front() here is harmless even for an
  // empty vector.
  std::vector<decltype(key(rows.front()))> keys;
  keys.reserve(rows.size());
  for (const Row& row : rows) keys.push_back(key(row));
  // The keys are made once for each row above, not at every comparison. Entry numbers are unique,
  // so the tie-break leaves no two rows equal and the result is the same on every run, though
  // std::sort is not stable.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (keys[a] != keys[b]) return keys[a] < keys[b];
    return rows[a].number < rows[b].number;
  });
  return order;
}

// Fills `page`, which must be newly made, as the decade counts and the groups are added to what it
// holds. The rows are settled first; the groups and the sorts then refer to them by position.
void MakePage(const PageCatalogue& catalogue, Page& page) {
  const std::vector<std::uint32_t> order = OpeningOrder(catalogue, page.listingOrder);
  // The way back from entry number to row position; slot 0 stays unused because numbers start at
  // 1. An opening order of 3, 1, 2 gives position[3] = 0, position[1] = 1 and position[2] = 2, and
  // so byNumber = 1, 2, 0.
  std::vector<std::size_t> position(order.size() + 1);
  page.rows.resize(order.size());
  for (std::size_t at = 0; at < order.size(); ++at) {
    const std::uint32_t number = order[at];
    const std::string& title = catalogue.titles[number - 1];
    const std::string& note = catalogue.notes[number - 1];
    Row& row = page.rows[at];
    row.number = number;
    row.year = catalogue::NoteYear(note);
    catalogue::AppendCp437Key(title, row.titleKey);
    catalogue::AppendCp437Key(note, row.noteKey);
    position[number] = at;
    if (row.year == 0) {
      ++page.withoutYear;
    } else {
      // Integer division drops the last digit: 1987 / 10 * 10 is 1980.
      ++page.decades[row.year / 10u * 10u];
    }
  }
  // Entries are added in catalogue order, not in row order, because the index's members and Year()
  // are used by entry number later on.
  for (std::size_t n = 0; n < catalogue.titles.size(); ++n) {
    (void)page.dupes.Add(catalogue.titles[n], catalogue.notes[n]);
  }
  page.dupes.MakeGroups();
  const auto& groups = page.dupes.Groups();
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (std::size_t m = groups[g].begin; m < groups[g].end; ++m) {
      // Groups are numbered from 1 to match the "dupes-1" ids WriteDupes gives its list items. As
      // g rises, each row's groups stay in ascending order.
      page.rows[position[page.dupes.Members()[m]]].groups.push_back(g + 1);
    }
  }
  page.byNumber.resize(order.size());
  for (std::size_t n = 1; n <= order.size(); ++n) page.byNumber[n - 1] = position[n];
  if (page.rows.empty()) return;
  // The key is spelled out by value for each row, so the row keeps its unspelled key for PageData.
  page.byTitle = OrderBy(page.rows, [](const Row& row) { return Spelled(row.titleKey); });
  // Entries without a note come after those with one.
  page.byNote = OrderBy(page.rows, [](const Row& row) {
    // false sorts before true, so the first half of the pair puts the empty keys last; the spelled
    // key decides among the others.
    return std::pair(row.noteKey.empty(), Spelled(row.noteKey));
  });
}

// The folding table of the page's data: every character whose key is not
// its own spelling, and the German letters' spellings.
void AppendFolding(std::string& into) {
  into += "\"fold\":{";
  std::string key;
  std::string self;
  bool first = true;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not characters and have no UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    key.clear();
    catalogue::AppendCharacterKey(c, key);
    self.clear();
    catalogue::AppendUtf8(c, self);
    // A character missing from the table is its own key, which keeps the table to the exceptions.
    if (key == self) continue;
    if (!first) into += ',';
    first = false;
    AppendScriptString(self, into);
    into += ':';
    AppendScriptString(key, into);
  }
  into += "},\"german\":{";
  first = true;
  for (const char unit : {catalogue::kUmlautA, catalogue::kUmlautO, catalogue::kUmlautU,
                          catalogue::kSharpS}) {
    // In a key each of these letters is a single char, the same unit that Spelled looks up. Each
    // is written with its two spellings as a list.
    if (!first) into += ',';
    first = false;
    AppendScriptString(std::string_view(&unit, 1), into);
    into += ":[";
    const auto spellings = catalogue::GermanSpellings(unit);
    AppendScriptString(spellings[0], into);
    into += ',';
    AppendScriptString(spellings[1], into);
    into += ']';
  }
  into += '}';
}

// Appends one member of a JSON object, such as "number":[1,2,0]. `name` is written without
// escaping, so it must be a plain word; no positions give an empty list.
void AppendPositions(std::string_view name, const std::vector<std::size_t>& positions,
                     std::string& into) {
  into += '"';
  into += name;
  into += "\":[";
  for (std::size_t k = 0; k < positions.size(); ++k) {
    if (k != 0) into += ',';
    into += std::to_string(positions[k]);
  }
  into += ']';
}

// The page's data, as the script reads it.
std::string PageData(const Page& page) {
  std::string data = "{\"listing\":";
  data += page.listingOrder ? "true," : "false,";
  AppendFolding(data);
  data += ",\"rows\":[";
  // Each row is [number, year, title key, note key], in the order of the table's rows. The
  // positions under "orders" count in this same order, so this loop and WriteTable must both go
  // through page.rows unchanged.
  for (std::size_t at = 0; at < page.rows.size(); ++at) {
    const Row& row = page.rows[at];
    if (at != 0) data += ",\n";
    data += '[' + std::to_string(row.number) + ',' + std::to_string(row.year) + ',';
    AppendScriptString(row.titleKey, data);
    data += ',';
    AppendScriptString(row.noteKey, data);
    data += ']';
  }
  data += "],\"orders\":{";
  AppendPositions("number", page.byNumber, data);
  data += ',';
  AppendPositions("title", page.byTitle, data);
  data += ',';
  AppendPositions("note", page.byNote, data);
  data += "}}";
  return data;
}

std::string Entries(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

// Gives the same moment twice: local time with its zone for the reader, UTC in the datetime
// attribute for programs. The local text goes through Html because the zone's name comes from the
// system's settings.
std::string MadeAt(std::time_t made) {
  std::tm local{};
  std::tm utc{};
  (void)localtime_r(&made, &local);
  (void)gmtime_r(&made, &utc);
  std::array<char, 64> shown{};
  std::array<char, 32> stamp{};
  (void)std::strftime(shown.data(), shown.size(), "%Y-%m-%d %H:%M %Z", &local);
  (void)std::strftime(stamp.data(), stamp.size(), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return "<time datetime=\"" + std::string(stamp.data()) + "\">" + Html(shown.data()) +
         "</time>";
}

void WriteHeader(const PageCatalogue& catalogue, const PageFacts& facts, const Page& page,
                 std::ostream& out) {
  // Visible comes first, so whatever it puts in for a character is escaped for HTML as well.
  const std::string name = Html(Visible(facts.folderName));
  // A policy in a meta element governs only what follows it, so it has to stand before the style
  // element. The style is written with nothing added between its tags, because the policy names it
  // by the digest of its exact text.
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<meta http-equiv=\"Content-Security-Policy\" content=\"" << PagePolicy() << "\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << "<meta name=\"color-scheme\" content=\"light dark\">\n"
      << "<meta name=\"generator\" content=\"filmcall export --html\">\n"
      << "<title>" << name << " \xE2\x80\x94 " << Entries(page.rows.size()) << "</title>\n"
      << "<style>" << kPageStyle << "</style>\n</head>\n<body>\n<header>\n"
      << "<h1>" << name << "</h1>\n"
      << "<p class=\"facts\">" << Entries(page.rows.size()) << " \xC2\xB7 made "
      << MadeAt(facts.made) << "</p>\n";
  const std::vector<std::string> cut = CutCatalogueLines(catalogue.ends);
  // The box is written when either reason holds: lines about a cut catalogue, or too many entries
  // for the listing's order. Both can appear in it together.
  if (!cut.empty() || !page.listingOrder) {
    out << "<div class=\"cut\" role=\"note\">\n";
    for (const std::string& line : cut) out << "<p>" << Html(Visible(line)) << "</p>\n";
    if (!page.listingOrder) {
      out << "<p>" << Entries(page.rows.size()) << ": the listing's order exists for at most "
          << kEntryLimit << " entries, so the table opens in catalogue order</p>\n";
    }
    out << "</div>\n";
  }
  out << "</header>\n";
}

void WriteTools(const Page& page, std::ostream& out) {
  // The non-ASCII letters are UTF-8 bytes written as hex escapes. Such an escape takes in every
  // hex digit that follows, so each must be followed by a backslash or another character that is
  // no hex digit, here a space.
  out << "<div class=\"tools\">\n<div class=\"search\" role=\"search\">\n"
      << "<label for=\"q\">Search titles and notes</label>\n"
      << "<input id=\"q\" type=\"search\" autocomplete=\"off\" spellcheck=\"false\" "
         "aria-describedby=\"search-hint count\">\n"
      << "<p class=\"hint\" id=\"search-hint\">Every word, in any order, in the title or "
         "the note; <kbd>title:</kbd> or <kbd>note:</kbd> before a word holds it to one. "
         "Case and accents do not count; \xC3\xA4 may be typed ae or a, \xC3\x9F ss. "
         "Press / to search.</p>\n"
      << "<p class=\"problem\" id=\"problem\" role=\"alert\" hidden></p>\n</div>\n"
      << "<p><span id=\"count\" role=\"status\">" << Entries(page.rows.size())
      << "</span> <span id=\"decade\"></span> "
      << "<button type=\"button\" id=\"decade-clear\" hidden>Every decade</button> "
      << "<button type=\"button\" id=\"listing-order\" hidden>The listing's order</button>"
      << "</p>\n</div>\n";
}

void WriteChart(const Page& page, std::ostream& out) {
  out << "<section id=\"decades\" aria-labelledby=\"decades-title\">\n"
      << "<h2 id=\"decades-title\">Films per decade</h2>\n";
  if (!page.decades.empty()) {
    constexpr unsigned kWidth = 44;
    constexpr unsigned kGap = 8;
    constexpr unsigned kTall = 100;
    const unsigned first = page.decades.begin()->first;
    const unsigned last = page.decades.rbegin()->first;
    // Decades without films inside the range count too, so the axis has no jumps: 1920 to 1950
    // gives 30 / 10 + 1 = 4 places and a width of 4 * 52 + 8 = 216.
    const unsigned bars = (last - first) / 10 + 1;
    std::size_t most = 0;
    // A decade is in the map only once an entry was counted for it, so `most` is at least 1 and
    // can be divided by below.
    for (const auto& [decade, count] : page.decades) most = std::max(most, count);
    const unsigned width = bars * (kWidth + kGap) + kGap;
    out << "<svg viewBox=\"0 0 " << width << " 150\" width=\"" << width
        << "\" height=\"150\" role=\"group\" aria-label=\"Films per decade; a bar searches "
           "its decade\">\n<g class=\"axis\"><line x1=\"0\" y1=\"" << 20 + kTall
        << "\" x2=\"" << width << "\" y2=\"" << 20 + kTall << "\"/></g>\n";
    for (unsigned k = 0; k < bars; ++k) {
      const unsigned decade = first + 10 * k;
      const auto found = page.decades.find(decade);
      const std::size_t count = found == page.decades.end() ? 0 : found->second;
      const unsigned x = kGap + k * (kWidth + kGap);
      // Rounds up, so a decade with any film shows a bar. With `most` at 300, one film gives (100
      // + 299) / 300 = 1, 300 films give 30299 / 300 = 100, and none gives 0. Bars grow upwards
      // from the axis at y = 120, so the tallest begins at y = 20 with its count at y = 15.
      const auto tall = static_cast<unsigned>((count * kTall + most - 1) / most);
      const std::string label = "the " + std::to_string(decade) + "s: " + Entries(count);
      if (count != 0) {
        out << "<a class=\"bar\" href=\"#decade=" << decade << "\" data-decade=\"" << decade
            << "\" data-count=\"" << count << "\" aria-label=\"" << label << "\"><title>"
            << label << "</title><rect x=\"" << x << "\" y=\"" << 20 + kTall - tall
            << "\" width=\"" << kWidth << "\" height=\"" << tall << "\"/><text x=\""
            << x + kWidth / 2 << "\" y=\"" << 15 + kTall - tall << "\">" << count
            << "</text>";
      } else {
        // An empty decade keeps its place and its name but is no link. The closing tag below tests
        // `count` again and must match the one opened here.
        out << "<g class=\"bar\">";
      }
      out << "<text x=\"" << x + kWidth / 2 << "\" y=\"" << 36 + kTall << "\">" << decade
          << "s</text>" << (count != 0 ? "</a>\n" : "</g>\n");
    }
    out << "</svg>\n";
  } else {
    out << "<p>No note holds a year.</p>\n";
  }
  // Stands outside the condition above, so it is written without a chart too, and also for a count
  // of 0.
  out << "<p class=\"no-year\"><a href=\"#decade=none\" data-decade=\"none\" data-count=\""
      << page.withoutYear << "\">" << Entries(page.withoutYear)
      << " without a year</a> in the note</p>\n</section>\n";
}

// Any kind but kLikelySame gets the second name. WriteDupes makes the same choice for data-kind,
// so a new kind needs both changed.
std::string_view KindName(DupesKind kind) {
  return kind == DupesKind::kLikelySame ? "Likely the same" : "Same title, other years";
}

void WriteDupes(const PageCatalogue& catalogue, const Page& page, std::ostream& out) {
  out << "<section id=\"dupes\" aria-labelledby=\"dupes-title\">\n"
      << "<h2 id=\"dupes-title\">Possible duplicates</h2>\n";
  const auto& groups = page.dupes.Groups();
  if (groups.empty()) {
    out << "<p>No two entries look like the same film.</p>\n</section>\n";
    return;
  }
  out << "<ol>\n";
  for (std::size_t g = 0; g < groups.size(); ++g) {
    // The id is the target of the "dupe" links in the table, and the links in the item lead back
    // to the rows' "e" ids.
    out << "<li id=\"dupes-" << g + 1 << "\" data-kind=\""
        << (groups[g].kind == DupesKind::kLikelySame ? "likely-same" : "other-years")
        << "\"><span class=\"kind\">" << KindName(groups[g].kind) << ":</span> ";
    for (std::size_t m = groups[g].begin; m < groups[g].end; ++m) {
      const std::uint32_t number = page.dupes.Members()[m];
      out << (m == groups[g].begin ? "" : "; ") << "<a href=\"#e" << number << "\">" << number
          << " " << Html(Shown(catalogue.titles[number - 1])) << "</a>";
      if (const std::uint16_t year = page.dupes.Year(number); year != 0) {
        out << " (" << year << ")";
      }
    }
    out << "</li>\n";
  }
  out << "</ol>\n</section>\n";
}

void WriteTable(const PageCatalogue& catalogue, const Page& page, std::ostream& out) {
  // The listing's order is not the order of any one column, so then every header says "none". In
  // catalogue order the number column is the sorted one.
  const auto header = [&](std::string_view sort, std::string_view name) {
    out << "<th scope=\"col\" data-sort=\"" << sort << "\" aria-sort=\""
        << (!page.listingOrder && sort == "number" ? "ascending" : "none")
        << "\"><button type=\"button\">" << name << "</button></th>";
  };
  out << "<div class=\"table-wrap\">\n<table id=\"films\">\n<caption id=\"order\">Sorted "
      << (page.listingOrder ? "in the listing's order" : "by entry number, first to last")
      << "</caption>\n<thead><tr>";
  header("number", "No.");
  header("title", "Title");
  header("note", "Note");
  out << "</tr></thead>\n<tbody id=\"entries\">\n";
  for (const Row& row : page.rows) {
    std::string line = "<tr id=\"e" + std::to_string(row.number) + "\"";
    if (!row.groups.empty()) line += " class=\"dupe\"";
    line += "><td class=\"n\">" + std::to_string(row.number) + "</td><td class=\"t\">";
    AppendHtml(Shown(catalogue.titles[row.number - 1]), line);
    if (!row.groups.empty()) {
      // An entry in several groups links to the first only, which is the one with the lowest
      // number.
      line += "<a class=\"dupe\" href=\"#dupes-" + std::to_string(row.groups.front()) +
              "\" title=\"possible duplicate\">dupe</a>";
    }
    line += "</td><td class=\"o\">";
    AppendHtml(Shown(catalogue.notes[row.number - 1]), line);
    line += "</td></tr>\n";
    out << line;
    // Once the stream has failed, the remaining rows would be formatted for nothing. The failure
    // stays in the stream's state, where ExportPage finds it.
    if (!out) return;
  }
  out << "</tbody>\n</table>\n</div>\n";
}

}  // namespace

// Everything is forbidden except the one script and the one style, each allowed by the digest of
// its text. The digests are made from the same constants WriteHeader and WritePage write, so
// editing those needs no change here, but adding even a newline inside the tags would make the
// browser refuse them.
std::string PagePolicy() {
  return "default-src 'none'; script-src " + DigestSource(kPageScript) + "; style-src " +
         DigestSource(kPageStyle) +
         "; img-src 'none'; font-src 'none'; connect-src 'none'; media-src 'none'; "
         "object-src 'none'; frame-src 'none'; worker-src 'none'; manifest-src 'none'; "
         "base-uri 'none'; form-action 'none'";
}

// Works on the path's text without following links. "." in /home/films becomes "/home/films/.",
// then "/home/films/", whose file name is empty, so its parent gives "films". For "/" no name is
// left and the path itself is returned.
std::string FolderNameOf(std::string_view directory) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path path = fs::absolute(fs::path(directory), error);
  if (error) path = fs::path(directory);
  path = path.lexically_normal();
  if (path.filename().empty()) path = path.parent_path();
  const std::string name = path.filename().string();
  return name.empty() ? path.string() : name;
}

void WritePage(const PageCatalogue& catalogue, const PageFacts& facts, std::ostream& out) {
  Page page;
  // Comes before any output, because the header already needs the number of rows and whether they
  // are in the listing's order.
  MakePage(catalogue, page);
  WriteHeader(catalogue, facts, page, out);
  out << "<main>\n";
  WriteTools(page, out);
  WriteChart(page, out);
  WriteDupes(catalogue, page, out);
  WriteTable(catalogue, page, out);
  // The script runs as soon as the browser reaches it, so the table and the data stand before it.
  // The data block is not run, given its type, and so needs no digest in the policy.
  out << "</main>\n<script type=\"application/json\" id=\"page-data\">" << PageData(page)
      << "</script>\n<script>" << kPageScript << "</script>\n</body>\n</html>\n";
}

// Reads and checks the whole catalogue before writing, so a failed read or too many entries ends
// the export with nothing written to `out`.
int ExportPage(const catalogue::CatalogueFolder& folder, const PageFacts& facts, LineKeys keys,
               std::ostream& out, const Reporter& report) {
  std::array<FolderFile, 2> files;
  if (const int status = OpenCataloguePair(folder, report, files); status != 0) return status;
  EntryReader entries(files[0], files[1], keys);
  PageCatalogue catalogue;
  TextLine title;
  TextLine note;
  // The size is tested first, so no entry beyond the limit is read into the texts. Titles and
  // notes grow together, which keeps each pair at the same index.
  while (catalogue.titles.size() < kPageEntryLimit && entries.Next(title, note)) {
    catalogue.titles.emplace_back(title.view());
    catalogue.notes.emplace_back(note.view());
  }
  if (catalogue.titles.size() == kPageEntryLimit) {
    // Goes past the remaining entries without keeping them, so that Count() can give the full
    // number in the refusal. A catalogue of exactly kPageEntryLimit entries has none left here and
    // is accepted.
    while (entries.Skip()) {
    }
  }
  // Next and Skip also stop when reading fails, so this is asked before the count is relied on.
  if (const int status = PairReadFailed(entries, folder.Path(), PairUse::kRead, report);
      status != 0) {
    return status;
  }
  if (entries.Count() > kPageEntryLimit) {
    return report.Fail(Outcome::kRefused,
                       "--html writes a page of at most " + std::to_string(kPageEntryLimit) +
                           " entries; this catalogue has " + std::to_string(entries.Count()) +
                           " (export without --html takes them all)");
  }
  if (!entries.ReadEnds(catalogue.ends)) {
    return PairReadFailed(entries, folder.Path(), PairUse::kRead, report);
  }
  WritePage(catalogue, facts, out);
  // Pushes out what is still buffered, so that a late write error shows in the test below.
  out.flush();
  if (!out) return kExportOutputFailed;
  SayCut(catalogue.ends, report);
  return StatusOf(Outcome::kDone);
}

}  // namespace film::call
