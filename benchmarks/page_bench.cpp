// The page of export --html with 10,000 entries: WritePage in-process (the
// time to make the page), and, where Chromium is installed, the whole
// browser run that loads the page from its file and runs its script, plain,
// with a search (#q=) and with a sort (#sort=-title), next to the same run
// on an empty page (the browser's own start). Each browser run has a
// private profile and is killed after 60 seconds.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "filmcall/html_page.h"

namespace film::call {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kEntries = 10000;

// 10,000 catalogue-like entries: German and English words, umlauts, a year
// in most notes, a few titles twice.
PageCatalogue MakeCatalogue() {
  static constexpr const char* kWords[] = {"Der", "Die", "Das", "Boot", "Himmel", "\x9A" "ber",
                                           "Berlin", "Stra\xE1" "e", "M\x94rder", "Nacht",
                                           "Stadt", "Lola", "Zeit", "Reise", "Leben", "Ende"};
  constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];
  PageCatalogue catalogue;
  std::uint32_t state = 7;
  for (std::size_t n = 0; n < kEntries; ++n) {
    std::string title;
    const std::size_t words = 1 + n % 5;
    for (std::size_t w = 0; w < words; ++w) {
      state = state * 1664525u + 1013904223u;
      if (w != 0) title += ' ';
      title += kWords[(state >> 16) % kWordCount];
    }
    if (n % 97 != 0) {
      title += ' ';
      title += std::to_string(n);
    }
    catalogue.titles.push_back(title);
    catalogue.notes.push_back(n % 11 == 0 ? "Notiz"
                                          : std::to_string(1900 + n % 125) + ", Drama, " +
                                                std::to_string(80 + n % 90) + " Min.");
  }
  catalogue.ends.titleLines = kEntries;
  catalogue.ends.noteLines = kEntries;
  return catalogue;
}

void BM_WritePage(benchmark::State& state) {
  const PageCatalogue catalogue = MakeCatalogue();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream out;
    WritePage(catalogue, {.folderName = "Filme", .made = 0}, out);
    bytes = out.str().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["page_MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_WritePage)->Unit(benchmark::kMillisecond);

// A temporary folder with the 10,000-entry page and an empty one.
class Pages {
 public:
  Pages() {
    std::string pattern = (fs::temp_directory_path() / "film-page-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    std::ofstream page(folder_ / "page.html", std::ios::binary);
    WritePage(MakeCatalogue(), {.folderName = "Filme", .made = 0}, page);
    std::ofstream(folder_ / "empty.html") << "<!DOCTYPE html><title>empty</title>";
  }
  ~Pages() {
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;
  [[nodiscard]] const fs::path& Folder() const { return folder_; }

 private:
  fs::path folder_;
};

const Pages& ThePages() {
  static const Pages pages;
  return pages;
}

// One headless run on `file` at `fragment`; false when it failed.
bool LoadInBrowser(const std::string& file, const std::string& fragment) {
  const fs::path& folder = ThePages().Folder();
  const std::string command =
      "timeout -s KILL 60 /usr/bin/chromium --headless --disable-gpu --no-first-run "
      "--disable-background-networking --disable-component-update --disable-sync "
      "--host-resolver-rules='MAP * ~NOTFOUND' " +
      std::string(::geteuid() == 0 ? "--no-sandbox " : "") + "--user-data-dir='" +
      (folder / "profile").string() + "' --dump-dom 'file://" + (folder / file).string() +
      (fragment.empty() ? "" : "#" + fragment) + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

void BrowserRun(benchmark::State& state, const std::string& file, const std::string& fragment) {
  if (::access("/usr/bin/chromium", X_OK) != 0) {
    state.SkipWithError("Chromium is not installed");
    return;
  }
  for (auto _ : state) {
    if (!LoadInBrowser(file, fragment)) {
      state.SkipWithError("the browser run failed");
      return;
    }
  }
}

void BM_BrowserEmptyPage(benchmark::State& state) { BrowserRun(state, "empty.html", ""); }
void BM_BrowserPage(benchmark::State& state) { BrowserRun(state, "page.html", ""); }
void BM_BrowserPageSearch(benchmark::State& state) {
  BrowserRun(state, "page.html", "q=stra%C3%9Fe%20title%3Aber");
}
void BM_BrowserPageSort(benchmark::State& state) {
  BrowserRun(state, "page.html", "sort=-title");
}
BENCHMARK(BM_BrowserEmptyPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_BrowserPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_BrowserPageSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_BrowserPageSort)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace film::call

BENCHMARK_MAIN();
