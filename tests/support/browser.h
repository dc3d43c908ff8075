// Headless Chromium for the tests of the exported page: where the browser
// is (Debian's chromium package), one run of it with a private profile in a
// temporary folder of its own, no sandbox when the test runs as root, and a
// deadline (the whole process group is killed when it runs out); the rows
// of a page's DOM as the browser dumps it after the page's script ran; and
// the pixels of a PPM image (pdftoppm's output) and, where libpng was found
// at build time, of a PNG (the browser's screenshot), to tell a blank
// picture from a drawn one.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#ifdef FILM_TEST_PNG
#include <png.h>
#endif

#include "tests/support/catalogue_directory.h"
#include "tests/support/pty_runner.h"

namespace film::test {

// The longest a browser run may take before it is killed.
inline constexpr Millis kBrowserWait{60000};

// The browser's path; "" when it is not installed.
[[nodiscard]] inline std::string ChromiumProgram() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
}

// The file: address of `path`, its bytes percent-encoded but for the
// unreserved characters and '/', and `fragment` after a '#'.
[[nodiscard]] inline std::string FileUrl(const fs::path& path, const std::string& fragment = "") {
  std::string url = "file://";
  for (const char c : fs::absolute(path).string()) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || c == '/' || c == '-' || c == '_' || c == '.' ||
        c == '~') {
      url += c;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 0xF];
    }
  }
  return fragment.empty() ? url : url + "#" + fragment;
}

// `text` percent-encoded for an address's fragment value.
[[nodiscard]] inline std::string PercentEncoded(const std::string& text) {
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded += c;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xF];
    }
  }
  return encoded;
}

// One headless browser run at a time, each with a fresh profile.
class Browser {
 public:
  Browser() {
    std::string pattern = (fs::temp_directory_path() / "film-browser-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) home_ = pattern;
  }
  ~Browser() {
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Runs the browser on `url` with `arguments` (--dump-dom, --screenshot=...)
  // and waits for its end, at most kBrowserWait.
  [[nodiscard]] RunResult Load(const std::string& url,
                               const std::vector<std::string>& arguments) {
    const fs::path profile = home_ / ("profile-" + std::to_string(++runs_));
    RunOptions options;
    options.program = ChromiumProgram();
    options.terminal = false;
    options.arguments = {"--headless",
                         "--user-data-dir=" + profile.string(),
                         "--disable-gpu",
                         "--no-first-run",
                         "--no-default-browser-check",
                         "--disable-background-networking",
                         "--disable-component-update",
                         "--disable-sync",
                         "--disable-extensions",
                         // The browser's own queries (the network time) stay away, so
                         // that every request a test sees is the page's.
                         "--disable-features=NetworkTimeServiceQuerying,OptimizationHints,"
                         "MediaRouter,Translate",
                         "--mute-audio",
                         "--hide-scrollbars"};
    if (::geteuid() == 0) options.arguments.push_back("--no-sandbox");
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.arguments.push_back(url);
    options.environment = {"HOME=" + home_.string(), "XDG_CONFIG_HOME=" + home_.string(),
                           "XDG_CACHE_HOME=" + home_.string()};
    return Run(options, kBrowserWait);
  }

  // The page's DOM after its script ran.
  [[nodiscard]] RunResult Dom(const std::string& url) { return Load(url, {"--dump-dom"}); }

 private:
  fs::path home_;
  int runs_ = 0;
};

// A row of the page's table as the DOM holds it.
struct DomRow {
  int number = 0;
  bool hidden = false;
  bool dupe = false;
};

// The rows of the table in the DOM's order.
[[nodiscard]] inline std::vector<DomRow> TableRows(const std::string& dom) {
  std::vector<DomRow> rows;
  static const std::regex kRow(R"re(<tr id="e([0-9]+)"([^>]*)>)re");
  for (auto at = std::sregex_iterator(dom.begin(), dom.end(), kRow);
       at != std::sregex_iterator(); ++at) {
    const std::string attributes = (*at)[2];
    rows.push_back({std::stoi((*at)[1]), attributes.find("hidden") != std::string::npos,
                    attributes.find("class=\"dupe\"") != std::string::npos});
  }
  return rows;
}

// The numbers of the rows shown, in the table's order.
[[nodiscard]] inline std::vector<int> ShownRows(const std::string& dom) {
  std::vector<int> shown;
  for (const DomRow& row : TableRows(dom)) {
    if (!row.hidden) shown.push_back(row.number);
  }
  return shown;
}

// An image's pixels, three bytes (red, green, blue) each.
struct Image {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint8_t> rgb;

  // The share of pixels that differ from the top left one by more than
  // `by` in some channel: 0 for a blank picture.
  [[nodiscard]] double DrawnShare(int by = 40) const {
    if (rgb.size() < 3) return 0;
    std::size_t drawn = 0;
    for (std::size_t at = 0; at + 2 < rgb.size(); at += 3) {
      for (std::size_t c = 0; c < 3; ++c) {
        if (std::abs(int{rgb[at + c]} - int{rgb[c]}) > by) {
          ++drawn;
          break;
        }
      }
    }
    return static_cast<double>(drawn) / static_cast<double>(rgb.size() / 3);
  }
  // The mean of the three channels of the top left pixel (the background).
  [[nodiscard]] int Background() const {
    if (rgb.size() < 3) return -1;
    return (static_cast<int>(rgb[0]) + static_cast<int>(rgb[1]) + static_cast<int>(rgb[2])) / 3;
  }
};

// Reads a binary PPM (P6, maximum 255), as pdftoppm writes it.
[[nodiscard]] inline bool ReadPpm(const fs::path& path, Image& image) {
  const std::string bytes = ReadFile(path);
  std::size_t at = 0;
  std::vector<std::size_t> numbers;
  if (bytes.rfind("P6", 0) != 0) return false;
  at = 2;
  while (numbers.size() < 3 && at < bytes.size()) {
    while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
    if (at < bytes.size() && bytes[at] == '#') {
      while (at < bytes.size() && bytes[at] != '\n') ++at;
      continue;
    }
    std::size_t value = 0;
    bool digits = false;
    while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at]))) {
      value = value * 10 + static_cast<std::size_t>(bytes[at++] - '0');
      digits = true;
    }
    if (!digits) return false;
    numbers.push_back(value);
  }
  if (numbers.size() != 3 || numbers[2] != 255 || at >= bytes.size()) return false;
  ++at;  // the one white-space byte before the pixels
  image.width = numbers[0];
  image.height = numbers[1];
  if (bytes.size() - at < image.width * image.height * 3) return false;
  image.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   bytes.begin() + static_cast<std::ptrdiff_t>(at + image.width * image.height * 3));
  return true;
}

// Whether PNG files can be read here.
[[nodiscard]] inline bool CanReadPng() {
#ifdef FILM_TEST_PNG
  return true;
#else
  return false;
#endif
}

// Reads a PNG as RGB; false when it is none or PNGs cannot be read here.
[[nodiscard]] inline bool ReadPng([[maybe_unused]] const fs::path& path,
                                  [[maybe_unused]] Image& image) {
#ifdef FILM_TEST_PNG
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return false;
  png.format = PNG_FORMAT_RGB;
  image.width = png.width;
  image.height = png.height;
  image.rgb.assign(PNG_IMAGE_SIZE(png), 0);
  const bool read =
      png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr) != 0;
  png_image_free(&png);
  return read;
#else
  return false;
#endif
}

}  // namespace film::test
