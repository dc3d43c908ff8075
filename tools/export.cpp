// filmcall export: catalogue files to CSV, with the shared text-line rules,
// descrambler, title sort and code page conversion.
#include "tools/export.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "lister/scramble.h"
#include "lister/text_lines.h"
#include "lister/title_sort.h"
#include "tools/catalogue.h"
#include "tools/cp437.h"
#include "tools/filmcall.h"

namespace film::call {

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string field = "\"";
  for (const char c : text) {
    if (c == '"') field += '"';
    field += c;
  }
  field += '"';
  return field;
}

int ExportFolder(const CatalogueFolder& folder, bool sorted, std::uint8_t keyStart,
                 std::uint16_t keyPeriod, std::ostream& out, std::ostream& err) {
  std::vector<TextLine> files[2];
  for (int f = 0; f < 2; ++f) {
    const std::string name = f == 0 ? "film1.inf" : "film2.inf";
    const FileBytes bytes = folder.Read(name);
    if (!bytes.found) {
      err << "filmcall: export: " << name << " in " << folder.Path()
          << " cannot be read: " << std::strerror(bytes.error) << "\n" << std::flush;
      return kExitFailed;
    }
    for (const std::string& line : catalogue::SplitCatalogueLines(bytes.bytes)) {
      files[f].emplace_back(line);
    }
  }
  const std::size_t count = std::max(files[0].size(), files[1].size());
  for (auto& lines : files) {
    lines.resize(count);
    for (std::size_t n = 1; n <= count; ++n) {
      lines[n - 1] = ScrambleLine(kDescrambleMode, LineKey(n, keyStart, keyPeriod), lines[n - 1]);
    }
  }

  std::vector<std::size_t> order(count);
  for (std::size_t n = 1; n <= count; ++n) order[n - 1] = n;
  if (sorted && count > kEntryLimit) {
    err << "filmcall: export: --sorted takes the listing's order, which exists for at most "
        << kEntryLimit << " entries; this catalogue has " << count
        << " (export without --sorted takes them all)\n" << std::flush;
    return kExitFailed;
  }
  if (sorted && count != 1) {
    std::vector<EntryText> keys(count);
    std::vector<std::int16_t> index(count);
    for (std::size_t n = 0; n < count; ++n) {
      keys[n].Assign(files[0][n].bytes());
      index[n] = static_cast<std::int16_t>(n + 1);
    }
    OrderTitles(keys, index);
    for (std::size_t n = 0; n < count; ++n) order[n] = static_cast<std::size_t>(index[n]);
  }

  Cp437Converter utf8("UTF-8");
  if (!utf8.Ready()) {
    err << "filmcall: export: the C library cannot convert code page 437 to UTF-8\n"
        << std::flush;
    return kExitFailed;
  }
  out << "title,note\r\n";
  for (const std::size_t entry : order) {
    const std::size_t at = entry - 1;
    out << CsvField(utf8.Convert(files[0][at].view())) << ','
        << CsvField(utf8.Convert(files[1][at].view())) << "\r\n";
  }
  out.flush();
  if (!out) {
    err << "filmcall: export: standard output could not be written\n" << std::flush;
    return kExitFailed;
  }
  return kExitDone;
}

}  // namespace film::call
