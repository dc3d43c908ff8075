// export --html as a person meets it: the built filmcall_testcell writes the
// page of a temporary catalogue, and headless Chromium loads it from its
// file and dumps the DOM after the page's script ran. A table of searches
// (#q=) gives the entries filmcall find gives on the same folder; the table
// opens in fil.001's order and each header sort (#sort=) gives its order;
// the chart's bars count the fixture's decades and a bar's search (#decade=)
// shows them; the duplicate marks are filmcall dupes' groups; hostile titles
// stay text and none of their script runs; screenshots in light and dark
// and the printed page (as an image, pdftoppm) are kept as artefacts and
// are not blank; the page loaded behind a recording proxy asks for nothing.
// Every browser test skips, saying why, where Chromium is not installed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/cp437.h"
#include "film_settings.h"
#include "filmcall/html_page.h"
#include "tests/filmcall/filmcall_folder.h"
#include "tests/support/browser.h"
#include "tests/support/catalogue_model.h"
#include "tests/support/pty_runner.h"

namespace film {
namespace {

using call::kPageEntryLimit;

namespace fs = std::filesystem;
using test::RunResult;
using test::ShownRows;

using Entry = test::Utf8Entry;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The folder the artefacts of a run are kept in, for a person to look at.
fs::path ArtefactFolder() {
  fs::path folder = fs::path(FILM_TEST_OUTPUT) / "html-page";
  fs::create_directories(folder);
  return folder;
}

// A catalogue folder and the page exported from it.
class PageFolder : public test::FilmcallFolder {
 protected:
  [[nodiscard]] RunResult Filmcall(std::vector<std::string> args) const {
    return test::Run(Call(std::move(args), {"LC_ALL=C.UTF-8"}));
  }

  // Exports the page into the catalogue folder's page.html.
  [[nodiscard]] fs::path ExportPage() const {
    const RunResult result = Filmcall({"export", "--html", "-o", "page.html"});
    EXPECT_TRUE(result.exited && result.exitStatus == 0) << result.Describe();
    return dir_ / "page.html";
  }

  // The DOM of `page` opened at `fragment`.
  [[nodiscard]] std::string Dom(const fs::path& page, const std::string& fragment = "") {
    const RunResult result = browser_.Dom(test::FileUrl(page, fragment));
    EXPECT_TRUE(result.exited && result.exitStatus == 0) << fragment << result.Describe();
    EXPECT_NE(result.standardOutput.find("</html>"), std::string::npos) << result.Describe();
    return result.standardOutput;
  }

  // The entry numbers of find's text lines, or of dupes' entries.
  static std::vector<int> Numbers(const std::string& output) {
    std::vector<int> numbers;
    for (const std::string& line : Lines(output)) {
      if (line.empty() || line.ends_with(":")) continue;
      numbers.push_back(std::stoi(line));
    }
    return numbers;
  }

  test::Browser browser_;
};

// The same, loaded in the browser.
class HtmlPageEndToEnd : public PageFolder {
 protected:
  void SetUp() override {
    PageFolder::SetUp();
    if (test::ChromiumProgram().empty()) {
      GTEST_SKIP() << "Chromium is not installed (Debian's chromium package; "
                      "scripts/setup.sh installs it as root)";
    }
  }
};

TEST_F(PageFolder, HtmlTakesNoOtherFormAndRefusesMoreEntriesThanItHolds) {
  WriteCatalogue({{"Das Boot", "1981"}});
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"export", "--html", "--sorted"},
                                             {"export", "--excel", "--html"},
                                             {"export", "--html", "--delimiter", ";"},
                                             {"export", "--html", "--format", "jsonl"}}) {
    const RunResult result = Filmcall(args);
    EXPECT_TRUE(result.exited && result.exitStatus == 2) << result.Describe();
    EXPECT_EQ(result.standardOutput, "") << result.Describe();
    EXPECT_NE(result.standardError.find("filmcall: export: --html writes a page"),
              std::string::npos)
        << result.Describe();
  }
  const RunResult written = Filmcall({"export", "--html"});
  EXPECT_TRUE(written.exited && written.exitStatus == 0) << written.Describe();
  EXPECT_TRUE(written.standardOutput.starts_with("<!DOCTYPE html>\n"));
  EXPECT_TRUE(written.standardOutput.ends_with("</html>\n"));
  EXPECT_NE(written.standardOutput.find(">Das Boot</td>"), std::string::npos);

  // One entry more than a page holds: refused, and an old page is kept.
  test::WriteFile(dir_ / "page.html", "old");
  test::WriteFile(dir_ / "film1.inf", std::string(kPageEntryLimit + 1, '\r'));
  test::WriteFile(dir_ / "film2.inf", "");
  const RunResult refused = Filmcall({"export", "--html", "-o", "page.html"});
  EXPECT_TRUE(refused.exited && refused.exitStatus == 1) << refused.Describe();
  EXPECT_NE(refused.standardError.find("--html writes a page of at most 100000 entries; this "
                                       "catalogue has 100001"),
            std::string::npos)
      << refused.Describe();
  EXPECT_EQ(test::ReadFile(dir_ / "page.html"), "old");
}

// The fixture of the searches: German letters in both spellings, accents,
// a word past the listing's columns, words in the title and the note.
const std::vector<Entry> kSearchCatalogue = {
    {"Die Ärzte", "Konzert, 1996"},                                          // 1
    {"Die Straße", "1954, Fellini"},                                         // 2
    {"Die Strasse", "Remake"},                                               // 3
    {"Ein sehr langer Titel, der weit über die Spalten geht: Zauberberg",  // 4
     "Notiz, die erst nach der einunddreißigsten Spalte Gold sagt"},
    {"Café Müller", "Tanz"},                                                 // 5
    {"Boot", "Ärzte im Boot"},                                               // 6
    {"Ölprinz", "Karl May, 1965"},                                           // 7
    {"Mueller", "Noch ein Müller"},                                          // 8
    {"ÜBER ALLES", "Größe"},                                                 // 9
    {"Niña", "Übersee"},                                                     // 10
};

TEST_F(HtmlPageEndToEnd, SearchesGiveTheEntriesFindGives) {
  WriteCatalogue(kSearchCatalogue);
  const fs::path page = ExportPage();
  const std::vector<std::string> queries = {
      "ärzte", "ARZTE", "Aerzte", "arzte", "erzte", "title:ärzte", "note:ärzte",
      "strasse", "Straße", "STRASSE", "fellini strasse", "title:fellini", "zauberberg",
      "gold", "cafe MULLER", "müller", "mueller", "muller", "TITLE:mueller",
      "ölprinz", "oelprinz", "olprinz", "über", "ueber", "uber", "grosse", "größe",
      "nina", "NIÑA", "1954 Straße", "e", "nirgends"};
  for (const std::string& query : queries) {
    const RunResult found = Filmcall({"find", query});
    ASSERT_TRUE(found.exited && (found.exitStatus == 0 || found.exitStatus == 1))
        << query << found.Describe();
    std::vector<int> expected = Numbers(found.standardOutput);
    std::vector<int> shown = ShownRows(Dom(page, "q=" + test::PercentEncoded(query)));
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, expected) << "#q=" << query;
  }
}

TEST_F(HtmlPageEndToEnd, AQueryFindRefusesIsSaidAndFiltersNothing) {
  WriteCatalogue(kSearchCatalogue);
  const fs::path page = ExportPage();
  const RunResult refused = Filmcall({"find", "title:"});
  EXPECT_TRUE(refused.exited && refused.exitStatus == 2) << refused.Describe();
  const std::string dom = Dom(page, "q=title%3A");
  EXPECT_EQ(ShownRows(dom).size(), kSearchCatalogue.size());
  EXPECT_NE(dom.find("\"title:\" has no word to look for after it"), std::string::npos) << dom;
}

// Short titles, each its own line start in fil.001; some that the title
// sort puts in an order no alphabet has.
const std::vector<Entry> kOrderCatalogue = {
    {"Zorro", "1975"},        // 1
    {"Ärzte", "Konzert"},     // 2
    {"Aachen", ""},           // 3
    {"boot", "1981, Krieg"},  // 4
    {"Able", "Zeta"},         // 5
    {"Über", ""},             // 6
    {"Ufer", "alpha"},        // 7
    {"Straße", "Beta"},       // 8
    {"Strasse", "beta"},      // 9
    {"Paris, Texas", "1984"}, // 10
    {"Nosferatu", "1922"},    // 11
};

TEST_F(HtmlPageEndToEnd, OpensInTheListingsOrderAndSortsByEachHeader) {
  WriteCatalogue(kOrderCatalogue);
  const RunResult listed = test::Run(Call({"list"}));
  ASSERT_TRUE(listed.exited && listed.exitStatus == 0) << listed.Describe();
  std::map<std::string, int> numberOf;
  for (std::size_t n = 0; n < kOrderCatalogue.size(); ++n) {
    std::string cp437;
    ASSERT_EQ(catalogue::AppendUtf8AsCp437(kOrderCatalogue[n].title, cp437),
              std::string_view::npos);
    numberOf[cp437] = static_cast<int>(n + 1);
  }
  std::vector<int> listing;
  for (const std::string& line : Lines(test::ReadFile(dir_ / "fil.001"))) {
    const std::size_t end = line.find(" .");
    ASSERT_NE(end, std::string::npos) << line;
    ASSERT_TRUE(numberOf.contains(line.substr(0, end))) << line;
    listing.push_back(numberOf[line.substr(0, end)]);
  }
  ASSERT_EQ(listing.size(), kOrderCatalogue.size());
  const fs::path page = ExportPage();
  const std::string opened = Dom(page);
  EXPECT_EQ(ShownRows(opened), listing);
  EXPECT_NE(opened.find("Sorted in the listing's order"), std::string::npos);

  // Alphabetical: folded as find folds, the German letters spelled out,
  // ties by entry number; notes without text last.
  const std::vector<int> byTitle = {3, 5, 2, 4, 11, 10, 8, 9, 6, 7, 1};
  const std::vector<int> byNote = {11, 1, 4, 10, 7, 8, 9, 2, 5, 3, 6};
  std::vector<int> byNumber(kOrderCatalogue.size());
  for (std::size_t n = 0; n < byNumber.size(); ++n) byNumber[n] = static_cast<int>(n + 1);
  struct Case {
    std::string sort;
    std::vector<int> order;
    std::string header;     // the header whose aria-sort says it
    std::string ariaSort;
  };
  const auto reversed = [](std::vector<int> order) {
    std::reverse(order.begin(), order.end());
    return order;
  };
  const std::vector<Case> cases = {
      {"number", byNumber, "number", "ascending"},
      {"-number", reversed(byNumber), "number", "descending"},
      {"title", byTitle, "title", "ascending"},
      {"-title", reversed(byTitle), "title", "descending"},
      {"note", byNote, "note", "ascending"},
      {"-note", reversed(byNote), "note", "descending"},
      {"-listing", reversed(listing), "", ""},
  };
  for (const Case& c : cases) {
    const std::string dom = Dom(page, "sort=" + c.sort);
    EXPECT_EQ(ShownRows(dom), c.order) << "#sort=" << c.sort;
    for (const std::string header : {"number", "title", "note"}) {
      const std::string expected = header == c.header ? c.ariaSort : "none";
      std::string attributes = "data-sort=\"";
      attributes += header;
      attributes += "\" aria-sort=\"";
      attributes += expected;
      attributes += "\"";
      EXPECT_NE(dom.find(attributes), std::string::npos)
          << "#sort=" << c.sort << ": " << header;
    }
  }
  // A search keeps the order it is made in.
  EXPECT_EQ(ShownRows(Dom(page, "q=strasse&sort=-title")), (std::vector<int>{9, 8}));
}

TEST_F(HtmlPageEndToEnd, ChartsTheDecadesAndMarksTheDupes) {
  std::vector<test::Utf8Entry> films = test::LookAlikeFilms();
  films.push_back({"Aerzte, Die", "12345 Minuten"});  // 10: no year of four digits
  films.push_back({"Metropolis", "1927 und 1984"});   // 11: the first year counts
  films.push_back({"Frühling", "1879"});              // 12: before 1880
  WriteCatalogue(films);
  const fs::path page = ExportPage();
  const std::string dom = Dom(page);
  std::map<std::string, int> bars;
  static const std::regex kBar(R"re(data-decade="([0-9a-z]+)" data-count="([0-9]+)")re");
  for (auto at = std::sregex_iterator(dom.begin(), dom.end(), kBar);
       at != std::sregex_iterator(); ++at) {
    bars[(*at)[1]] = std::stoi((*at)[2]);
  }
  const std::map<std::string, int> decades = {{"1920", 1}, {"1930", 2}, {"1970", 3},
                                               {"1980", 2}, {"2000", 1}, {"none", 3}};
  EXPECT_EQ(bars, decades);
  EXPECT_EQ(ShownRows(Dom(page, "decade=1970")).size(), 3u);
  std::vector<int> seventies = ShownRows(Dom(page, "decade=1970"));
  std::sort(seventies.begin(), seventies.end());
  EXPECT_EQ(seventies, (std::vector<int>{3, 7, 8}));
  std::vector<int> none = ShownRows(Dom(page, "decade=none"));
  std::sort(none.begin(), none.end());
  EXPECT_EQ(none, (std::vector<int>{9, 10, 12}));
  std::vector<int> both = ShownRows(Dom(page, "decade=1930&q=lang"));
  EXPECT_EQ(both, (std::vector<int>{5}));

  // The groups, as dupes prints them, and the marks of their rows.
  const RunResult dupes = Filmcall({"dupes"});
  ASSERT_TRUE(dupes.exited && dupes.exitStatus == 1) << dupes.Describe();
  std::vector<std::vector<int>> groups;
  std::vector<std::string> kinds;
  for (const std::string& line : Lines(dupes.standardOutput)) {
    if (line.empty()) continue;
    if (line.ends_with(":")) {
      kinds.push_back(line == "likely the same:" ? "likely-same" : "other-years");
      groups.emplace_back();
      continue;
    }
    ASSERT_FALSE(groups.empty()) << dupes.standardOutput;
    groups.back().push_back(std::stoi(line));
  }
  ASSERT_FALSE(groups.empty());
  std::vector<std::vector<int>> pageGroups;
  std::vector<std::string> pageKinds;
  static const std::regex kGroup(R"re(<li id="dupes-[0-9]+" data-kind="([a-z-]+)">(.*?)</li>)re");
  static const std::regex kMember(R"re(href="#e([0-9]+)")re");
  for (auto at = std::sregex_iterator(dom.begin(), dom.end(), kGroup);
       at != std::sregex_iterator(); ++at) {
    pageKinds.push_back((*at)[1]);
    pageGroups.emplace_back();
    const std::string members = (*at)[2];
    for (auto m = std::sregex_iterator(members.begin(), members.end(), kMember);
         m != std::sregex_iterator(); ++m) {
      pageGroups.back().push_back(std::stoi((*m)[1]));
    }
  }
  EXPECT_EQ(pageGroups, groups);
  EXPECT_EQ(pageKinds, kinds);
  std::set<int> grouped;
  for (const auto& group : groups) grouped.insert(group.begin(), group.end());
  std::set<int> marked;
  for (const test::DomRow& row : test::TableRows(dom)) {
    if (row.dupe) marked.insert(row.number);
  }
  EXPECT_EQ(marked, grouped);
}

TEST_F(HtmlPageEndToEnd, HostileTitlesStayTextAndRunNothing) {
  const std::vector<Entry> hostile = {
      {"</script><script>document.title='pwned'</script>", "<b>bold</b>"},
      {"<img src=x onerror=\"document.body.setAttribute('data-pwned','1')\">", "&amp; &lt;"},
      {"\"><svg onload=\"document.title='pwned'\">", "' onmouseover='x"},
      {"<!-- ]]> --> <style>body{display:none}</style>", "</tbody></table><h1>X</h1>"},
  };
  WriteCatalogue(hostile);
  const fs::path page = ExportPage();
  const std::string dom = Dom(page);
  EXPECT_EQ(dom.find("pwned\n"), std::string::npos);
  EXPECT_EQ(dom.find("<title>pwned"), std::string::npos);
  EXPECT_NE(dom.find("<title>" + dir_.filename().string() + " \xE2\x80\x94 4 entries</title>"),
            std::string::npos)
      << dom.substr(0, 2000);
  EXPECT_FALSE(std::regex_search(dom, std::regex("<body[^>]*data-pwned"))) << dom;
  EXPECT_EQ(dom.find("<img"), std::string::npos);
  EXPECT_EQ(dom.find("<svg onload"), std::string::npos);
  EXPECT_EQ(dom.find("<h1>X</h1>"), std::string::npos);
  std::vector<int> shown = ShownRows(dom);
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<int>{1, 2, 3, 4}));
  // Each text is in its cell as text: the DOM holds it escaped.
  const auto escaped = [](const std::string& text) {
    std::string out;
    for (const char c : text) {
      if (c == '&') {
        out += "&amp;";
      } else if (c == '<') {
        out += "&lt;";
      } else if (c == '>') {
        out += "&gt;";
      } else {
        out += c;
      }
    }
    return out;
  };
  for (const Entry& e : hostile) {
    EXPECT_NE(dom.find("<td class=\"t\">" + escaped(e.title) + "</td>"), std::string::npos)
        << e.title;
    EXPECT_NE(dom.find("<td class=\"o\">" + escaped(e.note) + "</td>"), std::string::npos)
        << e.note;
  }
  // A search for their words finds them, as text.
  EXPECT_EQ(ShownRows(Dom(page, "q=" + test::PercentEncoded("onerror"))),
            std::vector<int>{2});
}

// The pixels of a screenshot or printed page; fails the test when missing.
void ExpectDrawn(const fs::path& picture, const test::Image& image, bool dark) {
  EXPECT_GT(image.width, 0u) << picture;
  EXPECT_GT(image.DrawnShare(), 0.01) << picture << " is blank";
  if (dark) {
    EXPECT_LT(image.Background(), 80) << picture << " is not dark";
  } else {
    EXPECT_GT(image.Background(), 200) << picture << " is not light";
  }
}

TEST_F(HtmlPageEndToEnd, ScreenshotsInLightAndDarkAndThePrintedPageAreKept) {
  std::vector<Entry> entries = kSearchCatalogue;
  for (int n = 0; n < 120; ++n) {
    entries.push_back({"Film Nummer " + std::to_string(n), std::to_string(1930 + n % 80) +
                                                               ", Drama, " +
                                                               std::to_string(80 + n) + " Min."});
  }
  WriteCatalogue(entries);
  const fs::path page = ExportPage();
  const fs::path kept = ArtefactFolder();
  struct Shot {
    std::string name;
    std::vector<std::string> arguments;
    bool dark;
  };
  const std::vector<Shot> shots = {
      {"light.png", {"--window-size=1280,1600"}, false},
      {"dark.png", {"--window-size=1280,1600", "--force-dark-mode",
                    "--blink-settings=preferredColorScheme=0"}, true},
      {"phone.png", {"--window-size=390,844"}, false},
  };
  for (const Shot& shot : shots) {
    const fs::path picture = kept / shot.name;
    fs::remove(picture);
    std::vector<std::string> arguments = shot.arguments;
    arguments.push_back("--screenshot=" + picture.string());
    const RunResult result = browser_.Load(test::FileUrl(page), arguments);
    EXPECT_TRUE(result.exited && result.exitStatus == 0) << result.Describe();
    ASSERT_TRUE(fs::exists(picture)) << result.Describe();
    EXPECT_EQ(test::ReadFile(picture).substr(0, 8), "\x89PNG\r\n\x1A\n");
    if (!test::CanReadPng()) continue;  // the size and the signature only
    test::Image image;
    ASSERT_TRUE(test::ReadPng(picture, image)) << picture;
    ExpectDrawn(picture, image, shot.dark);
  }

  const fs::path pdf = kept / "printed.pdf";
  fs::remove(pdf);
  const RunResult printed =
      browser_.Load(test::FileUrl(page), {"--no-pdf-header-footer", "--print-to-pdf=" + pdf.string()});
  EXPECT_TRUE(printed.exited && printed.exitStatus == 0) << printed.Describe();
  ASSERT_TRUE(fs::exists(pdf)) << printed.Describe();
  if (::access("/usr/bin/pdftoppm", X_OK) != 0) {
    GTEST_SKIP() << "pdftoppm is not installed (Debian's poppler-utils; scripts/setup.sh "
                    "installs it as root): the printed page is not looked at";
  }
  for (const auto& file : fs::directory_iterator(kept)) {
    if (file.path().filename().string().starts_with("printed-")) fs::remove(file.path());
  }
  // PNG pages for a person to look at, PPM pages for the test to read.
  test::RunOptions toImage;
  toImage.program = "/usr/bin/pdftoppm";
  toImage.terminal = false;
  for (const std::vector<std::string>& form :
       {std::vector<std::string>{"-png"}, std::vector<std::string>{}}) {
    toImage.arguments = form;
    toImage.arguments.insert(toImage.arguments.end(),
                             {"-r", "60", pdf.string(), (kept / "printed").string()});
    const RunResult converted = test::Run(toImage, test::kBrowserWait);
    ASSERT_TRUE(converted.exited && converted.exitStatus == 0) << converted.Describe();
  }
  std::vector<fs::path> pages;
  for (const auto& file : fs::directory_iterator(kept)) {
    if (file.path().filename().string().starts_with("printed-") &&
        file.path().extension() == ".ppm") {
      pages.push_back(file.path());
    }
  }
  ASSERT_GE(pages.size(), 2u) << "130 entries fill more than one A4 page";
  for (const fs::path& picture : pages) {
    test::Image image;
    ASSERT_TRUE(test::ReadPpm(picture, image)) << picture;
    ExpectDrawn(picture, image, false);
    // A4 at 60 dots per inch: 496 x 702.
    EXPECT_NEAR(static_cast<double>(image.width), 496, 2) << picture;
    EXPECT_NEAR(static_cast<double>(image.height), 702, 2) << picture;
  }
  // The printed text: the listing's columns, with no search box or chart.
  if (::access("/usr/bin/pdftotext", X_OK) == 0) {
    test::RunOptions toText = toImage;
    toText.program = "/usr/bin/pdftotext";
    toText.arguments = {"-layout", pdf.string(), "-"};
    const RunResult text = test::Run(toText, test::kBrowserWait);
    ASSERT_TRUE(text.exited && text.exitStatus == 0) << text.Describe();
    EXPECT_NE(text.standardOutput.find("Die Straße"), std::string::npos) << text.standardOutput;
    EXPECT_NE(text.standardOutput.find("Film Nummer 119"), std::string::npos);
    EXPECT_EQ(text.standardOutput.find("Search titles"), std::string::npos);
    EXPECT_EQ(text.standardOutput.find("Films per decade"), std::string::npos);
    EXPECT_EQ(text.standardOutput.find("Every word"), std::string::npos);
  }
}

// A proxy on the loopback that records the first line of every request
// made through it and answers each with 404, until Stop().
class RecordingProxy {
 public:
  RecordingProxy() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RecordingProxy() { Stop(); }
  RecordingProxy(const RecordingProxy&) = delete;
  RecordingProxy& operator=(const RecordingProxy&) = delete;

  [[nodiscard]] int Port() const { return port_; }
  // Stops serving; the requests recorded until then.
  std::vector<std::string> Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    return requests_;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      std::array<char, 4096> buffer{};
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (request.find("\r\n") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline) {
        pollfd in{client, POLLIN, 0};
        if (::poll(&in, 1, 100) <= 0) continue;
        const ssize_t got = ::read(client, buffer.data(), buffer.size());
        if (got <= 0) break;
        request.append(buffer.data(), static_cast<std::size_t>(got));
      }
      requests_.push_back(request.substr(0, request.find("\r\n")));
      static constexpr std::string_view kAnswer =
          "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::write(client, kAnswer.data(), kAnswer.size());
      ::close(client);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::string> requests_;
};

TEST_F(HtmlPageEndToEnd, ThePageAsksTheNetworkForNothing) {
  WriteCatalogue(kSearchCatalogue);
  const fs::path page = ExportPage();
  const std::string html = test::ReadFile(page);
  EXPECT_NE(html.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                      "'none'; "),
            std::string::npos);
  // A page of the test's own that does ask: the proxy sees that request,
  // so it would see one of the exported page too.
  const fs::path asking = dir_ / "asking.html";
  test::WriteFile(asking, "<!DOCTYPE html><title>asking</title>"
                          "<img src=\"http://probe.invalid/picture.png\">");
  const auto requestsOf = [&](const fs::path& file, const std::string& fragment) {
    RecordingProxy proxy;
    EXPECT_NE(proxy.Port(), 0);
    const RunResult result = browser_.Load(
        test::FileUrl(file, fragment),
        {"--dump-dom", "--proxy-server=http://127.0.0.1:" + std::to_string(proxy.Port()),
         "--proxy-bypass-list=<-loopback>",
         "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"});
    EXPECT_TRUE(result.exited && result.exitStatus == 0) << result.Describe();
    std::vector<std::string> requests = proxy.Stop();
    // The browser's own service requests (its updater, its accounts) are
    // not the page's, nor is a connection that asked for nothing (the
    // browser opens one ahead, and closes it unused).
    std::erase_if(requests, [](const std::string& request) {
      if (request.empty()) return true;
      static const std::regex kService(
          R"re(^[A-Z]+ (http://)?[a-z0-9.]*\.(google\.com|googleapis\.com|gstatic\.com)[:/])re");
      return std::regex_search(request, kService);
    });
    return requests;
  };
  const std::vector<std::string> probe = requestsOf(asking, "");
  EXPECT_TRUE(std::any_of(probe.begin(), probe.end(),
                          [](const std::string& request) {
                            return request.find("probe.invalid") != std::string::npos;
                          }))
      << "the proxy saw no request of a page that makes one";
  // The exported page, opened plain, with a search, and with a sort.
  for (const std::string fragment : {"", "q=boot", "sort=-title&decade=1950"}) {
    const std::vector<std::string> requests = requestsOf(page, fragment);
    EXPECT_TRUE(requests.empty()) << "#" << fragment << ": " << requests.front();
  }
}

}  // namespace
}  // namespace film
