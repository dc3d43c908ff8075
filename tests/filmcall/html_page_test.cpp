// The page of export --html, in-process: the policy's digests are those of
// the style and script the page holds; titles, notes and the folder's name
// are escaped text, with what could steer the text shown as an escape; the data
// block cannot end its element; the opening order is the listing's up to
// its limit and catalogue order past it, said so; a cut catalogue is said
// in the header; the folder's name of a path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "filmcall/html_page.h"
#include "filmcall/sha256.h"
#include "lister/title_sort.h"

namespace film::call {
namespace {

// Writes the page into memory with a fixed `made`, so that no expectation depends on the clock. A
// stream that fails marks the test as failed, but the text written so far is still returned.
std::string Page(const PageCatalogue& catalogue, const std::string& folder = "Filme") {
  std::ostringstream out;
  WritePage(catalogue, {.folderName = folder, .made = 86400}, out);
  EXPECT_TRUE(out.good());
  return out.str();
}

// The line counts in `ends` are set to the sizes of the two lists, so with lists of equal length
// the catalogue counts as whole. A test that wants a cut one lowers a count afterwards.
PageCatalogue Catalogue(std::vector<std::string> titles, std::vector<std::string> notes) {
  PageCatalogue catalogue;
  catalogue.titles = std::move(titles);
  catalogue.notes = std::move(notes);
  catalogue.ends.titleLines = catalogue.titles.size();
  catalogue.ends.noteLines = catalogue.notes.size();
  return catalogue;
}

// The text between the first `open` after `from` and the next `close`.
std::string Between(const std::string& text, const std::string& open, const std::string& close,
                    std::size_t from = 0) {
  const std::size_t start = text.find(open, from);
  // A missing marker gives the same empty string as two markers with nothing between them, so
  // callers check for empty before they rely on the text.
  if (start == std::string::npos) return "";
  const std::size_t end = text.find(close, start + open.size());
  if (end == std::string::npos) return "";
  return text.substr(start + open.size(), end - start - open.size());
}

// Collects six bits a character and gives out a byte whenever eight are held. "QQ==" puts 16 and
// 16 together as 1040 with 12 bits held; 1040 >> 4 is 65, the one byte, and the four bits left
// over are dropped at the padding. The text must hold only base64 digits and padding.
std::vector<std::uint8_t> FromBase64(const std::string& text) {
  static const std::string kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> bytes;
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    if (c == '=') break;
    bits = (bits << 6) | static_cast<std::uint32_t>(kDigits.find(c));
    held += 6;
    if (held >= 8) {
      held -= 8;
      // At most 12 bits are held here, so one byte a character is enough. The cast cuts off the
      // bits of earlier bytes, which stay in `bits` above the new ones.
      bytes.push_back(static_cast<std::uint8_t>(bits >> held));
    }
  }
  return bytes;
}

// Returned as a vector so that it compares directly with what FromBase64 decodes from the policy.
std::vector<std::uint8_t> DigestOf(const std::string& text) {
  Sha256 hash;
  hash.Update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  const Sha256::Digest digest = hash.Finish();
  return {digest.begin(), digest.end()};
}

TEST(HtmlPage, ThePolicyAllowsExactlyThePagesOwnStyleAndScript) {
  const std::string page = Page(Catalogue({"Das Boot"}, {"1981"}));
  const std::string policy = PagePolicy();
  EXPECT_NE(page.find("content=\"" + policy + "\""), std::string::npos);
  EXPECT_TRUE(policy.starts_with("default-src 'none'; "));
  // The tag without attributes passes over the data element, whose tag has a type and an id. A
  // browser hashes the exact text between the tags, so nothing may be trimmed here, not even a
  // line break.
  const std::string script = Between(page, "\n<script>", "</script>");
  const std::string style = Between(page, "<style>", "</style>");
  ASSERT_FALSE(script.empty());
  ASSERT_FALSE(style.empty());
  EXPECT_EQ(FromBase64(Between(policy, "script-src 'sha256-", "'")), DigestOf(script));
  EXPECT_EQ(FromBase64(Between(policy, "style-src 'sha256-", "'")), DigestOf(style));
  for (const std::string allowed : {"'unsafe-inline'", "'unsafe-eval'", "http", "data:", "*"}) {
    EXPECT_EQ(policy.find(allowed), std::string::npos) << allowed;
  }
}

TEST(HtmlPage, TitlesNotesAndTheFolderNameAreEscapedText) {
  // The length 9 carries the title past its null byte, where a plain literal would end after
  // "Null". The folder's literal is split because the "e" of "evil" would otherwise be read as
  // another hex digit of \xAE.
  const std::string page = Page(
      Catalogue({"</script><script>alert(1)</script>", "<img src=x onerror=alert(1)>",
                 std::string("Null\0Byte", 9), "Pfeil \x1B"},
                {"\"quoted\" & 'single'", "</tbody>", "", ""}),
      "<b>Filme</b> \xE2\x80\xAE" "evil");
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_NE(page.find("&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("&quot;quoted&quot; &amp; &#39;single&#39;"), std::string::npos);
  EXPECT_NE(page.find("<h1>&lt;b&gt;Filme&lt;/b&gt; \\u202eevil</h1>"), std::string::npos);
  EXPECT_EQ(page.find("\xE2\x80\xAE"), std::string::npos) << "no direction override";
  EXPECT_EQ(page.find('\0'), std::string::npos);
  EXPECT_NE(page.find(">Null\\x00Byte<"), std::string::npos);
  EXPECT_NE(page.find(">Pfeil \xE2\x86\x90<"), std::string::npos) << "code page 437's arrow";
  // Two script elements, the data and the page's own, and nothing ends
  // the data's early.
  std::size_t scripts = 0;
  for (std::size_t at = page.find("<script"); at != std::string::npos;
       at = page.find("<script", at + 1)) {
    ++scripts;
  }
  EXPECT_EQ(scripts, 2u);
  // An HTML parser ends a script element at the first closing tag, even inside a JSON string. With
  // no angle bracket in the data, a title cannot do that, and the final brace shows that the whole
  // object was taken.
  const std::string data = Between(page, "<script type=\"application/json\" id=\"page-data\">",
                                   "</script>");
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data.find('<'), std::string::npos);
  EXPECT_EQ(data.find('>'), std::string::npos);
  EXPECT_EQ(data.back(), '}');
}

TEST(HtmlPage, OpensInTheListingsOrderUpToItsLimitAndInCatalogueOrderPastIt) {
  struct Case {
    std::size_t entries;
    bool listing;
  };
  for (const Case c : {Case{2, true}, Case{kEntryLimit, true}, Case{kEntryLimit + 1, false}}) {
    std::vector<std::string> titles;
    // Only entry 1 differs, so the first row alone tells the orders apart: catalogue order starts
    // with Zorro, the listing's with an Aachen.
    for (std::size_t n = 0; n < c.entries; ++n) titles.push_back(n == 0 ? "Zorro" : "Aachen");
    const std::string page = Page(Catalogue(titles, std::vector<std::string>(c.entries, "")));
    // The 11 characters compared below include the closing quote, so a first row of e10 or e100 is
    // not taken for e1.
    const std::size_t first = page.find("<tr id=\"e");
    ASSERT_NE(first, std::string::npos);
    // Zorro, entry 1, comes last in the listing's order.
    EXPECT_EQ(page.compare(first, 11, "<tr id=\"e1\"") == 0, !c.listing) << c.entries;
    // The notice for the reader and the flag in the data must both agree with the order of the
    // rows.
    EXPECT_EQ(page.find("the table opens in catalogue order") != std::string::npos, !c.listing)
        << c.entries;
    EXPECT_NE(page.find(c.listing ? "\"listing\":true" : "\"listing\":false"), std::string::npos);
  }
}

TEST(HtmlPage, ACutCatalogueIsSaidInTheHeader) {
  PageCatalogue catalogue = Catalogue({"A", "B", "C"}, {"1", "", ""});
  // The list still has three notes; only the count says that the file ended after one line, which
  // leaves entries 2 to 3 without.
  catalogue.ends.noteLines = 1;
  const std::string page = Page(catalogue);
  EXPECT_NE(page.find("<p>film1.inf holds 3 lines and film2.inf 1: entries 2-3 have no "
                      "note</p>"),
            std::string::npos);
  EXPECT_EQ(Page(Catalogue({"A"}, {"1"})).find("class=\"cut\""), std::string::npos);
}

// A trailing slash and a step back through ".." must not leave an empty or wrong name, and the
// root, which has no last step, keeps its slash. The current folder's name is read at run time
// because the test may be started anywhere.
TEST(HtmlPage, TheFolderIsNamedByItsLastStep) {
  const std::string here = std::filesystem::current_path().filename().string();
  struct Case {
    std::string directory;
    std::string name;
  };
  for (const Case& c : std::vector<Case>{{".", here},
                                         {"./", here},
                                         {"/tmp/Filme", "Filme"},
                                         {"/tmp/Filme/", "Filme"},
                                         {"/tmp/Filme/Alt/..", "Filme"},
                                         {"/", "/"}}) {
    EXPECT_EQ(FolderNameOf(c.directory), c.name) << c.directory;
  }
}

}  // namespace
}  // namespace film::call
