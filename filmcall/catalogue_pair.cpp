// The pair opened, and its problems said, in one wording.
#include "filmcall/catalogue_pair.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "common/film_set.h"
#include "filmcall/words.h"

namespace film::call {
namespace {

// Turns the state of the catalogue's two files into a status, with at most one message sent
// through the Reporter. PairOpened judges a pair already opened, OpenCataloguePair opens one and
// hands it over, and PairReadFailed asks the EntryReader afterwards whether either file failed
// while being read. Index 0 is the titles file and 1 the notes file, here as in the FolderFile
// array and in the number Failed returns, so these orders must agree.
constexpr std::array<std::string_view, 2> kNames = {kTitlesName, kNotesName};

std::string Before(PairUse use) { return use == PairUse::kWrite ? "nothing written: " : ""; }

// " in DIR", or "" for the folder "." a command was given by default.
std::string In(std::string_view where) {
  return where.empty() ? std::string() : " in " + std::string(where);
}

}  // namespace

std::string PairMissing(bool titlesThere, bool notesThere, std::string_view where) {
  if (titlesThere && notesThere) return "";
  if (!titlesThere && !notesThere) {
    return "there is no catalogue" + In(where) + ": no " + std::string(kNames[0]) + " and no " +
           std::string(kNames[1]);
  }
  // The index of the missing file: with only the titles there, f is 1, so the notes are named as
  // missing beside the titles.
  const std::size_t f = titlesThere ? 1 : 0;
  return std::string(kNames[f]) + " is missing beside " + std::string(kNames[1 - f]) + In(where) +
         ", so the titles and notes cannot be paired";
}

int PairOpened(const std::array<catalogue::FolderFile, 2>& files, int opened,
               std::string_view where, PairUse use, const Reporter& report, bool* none) {
  // Only ENOENT counts as missing; a file that failed with another error, such as EACCES, is left
  // to the loop below, which gives its reason.
  const bool missing0 = !files[0].Found() && files[0].Error() == ENOENT;
  const bool missing1 = !files[1].Found() && files[1].Error() == ENOENT;
  // Must precede the next test, which would refuse a writer's empty catalogue. The 0 returned here
  // comes with no open file, so a writer has to look at `none` before using `files`.
  if (missing0 && missing1 && use == PairUse::kWrite) {
    if (none != nullptr) *none = true;
    return 0;
  }
  if (missing0 || missing1) {
    return report.Fail(Outcome::kCatalogue, Before(use) + PairMissing(!missing0, !missing1, where));
  }
  for (std::size_t f = 0; f < files.size(); ++f) {
    const catalogue::FolderFile& file = files[f];
    if (file.Found()) continue;
    return report.Fail(Outcome::kCatalogue, Before(use) + std::string(kNames[f]) + In(where) +
                                                " cannot be read: " + ReadProblem(file));
  }
  if (opened == 0) {
    // On a refusal `none` keeps whatever value the caller gave it.
    if (none != nullptr) *none = false;
    return 0;
  }
  // Both files were found, yet the pair as a whole was not opened; EAGAIN alone gets kBusy, since
  // trying again can help.
  if (opened == EAGAIN) {
    return report.Fail(Outcome::kBusy, Before(use) + std::string(kNames[0]) + " and " +
                                           std::string(kNames[1]) + In(where) +
                                           " are being replaced by another run; try again "
                                           "when it has ended");
  }
  return report.Fail(Outcome::kCatalogue, Before(use) + std::string(kNames[0]) + " and " +
                                              std::string(kNames[1]) + In(where) +
                                              " cannot be read: " + std::strerror(opened));
}

int OpenCataloguePair(const catalogue::CatalogueFolder& folder, const Reporter& report,
                      std::array<catalogue::FolderFile, 2>& files) {
  const int opened = folder.OpenPair(files);
  // `none` can be left out, as with kRead a 0 means that both files are open.
  return PairOpened(files, opened, folder.Path(), PairUse::kRead, report);
}

int PairReadFailed(const catalogue::EntryReader& entries, std::string_view where, PairUse use,
                   const Reporter& report) {
  int error = 0;
  const int failed = entries.Failed(error);
  // A negative result means neither file failed; otherwise it indexes kNames and `error` holds the
  // errno.
  if (failed < 0) return 0;
  return report.Fail(Outcome::kCatalogue, Before(use) +
                                              std::string(kNames[static_cast<std::size_t>(failed)]) +
                                              In(where) + " cannot be read: " +
                                              std::strerror(error));
}

}  // namespace film::call
