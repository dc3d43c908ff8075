// The shared services: command-tail splitting, the access-code gate, the
// run-time error stop, the console with its keyboard-break handling, the
// completion cell, and the names of new files with their removal when a run
// takes the folder.
#include <gtest/gtest.h>

#include <string>

#include "common/completion.h"
#include "common/console.h"
#include "common/film_set.h"
#include "common/gate.h"
#include "common/new_file.h"
#include "common/runtime.h"
#include "tests/support/fault_platform.h"
#include "tests/support/memory_platform.h"

namespace film {
namespace {

// A raw command tail and the arguments it must split into, in order. Empty `words` means the tail
// has no arguments at all.
struct SplitCase {
  std::string tail;
  std::vector<std::string> words;
};

// Every byte up to 0x20 separates, so control bytes such as 0x01 and 0x1F split words just as a
// blank does, and a run of them counts as one gap. Quotes have no grouping effect: "a b" in quotes
// gives two words, each keeping its quote mark. Bytes must be compared as unsigned, since 0xC6 in
// a signed char is negative and would pass for a separator.
TEST(SplitCommandTail, RunsOfBytesAbove0x20AreTheArguments) {
  // The literals are split after some hex escapes because an escape takes in every hex digit that
  // follows: written in one piece, \x01b would be a single character instead of 0x01 and the
  // letter b.
  const std::vector<SplitCase> cases = {
      {"", {}},
      {"   ", {}},
      {"a", {"a"}},
      {"a b", {"a", "b"}},
      {"  a \t  b  ", {"a", "b"}},
      {std::string("a\x01" "b\x1F" "c", 5), {"a", "b", "c"}},
      {"\"a b\"", {"\"a", "b\""}},
      {"\xC6ilm\x8E" " test", {"\xC6ilm\x8E", "test"}},
      {"x\x7F" "y", {"x\x7F" "y"}},
  };
  for (const SplitCase& c : cases) {
    const Arguments args = SplitCommandTail(c.tail);
    // Stops the test on a wrong count, because the loop below indexes the arguments by the
    // expected number of words.
    ASSERT_EQ(args.count, c.words.size()) << c.tail;
    for (std::size_t i = 0; i < c.words.size(); ++i) {
      EXPECT_EQ(args.words[i].view(), c.words[i]) << c.tail;
    }
  }
}

// The tail holds one word of 300 bytes and 20 of one byte, so the count must be 21. Cutting the
// first word to 255 bytes must not turn its remaining 45 bytes into a further argument.
TEST(SplitCommandTail, LongArgumentKeepsItsFirst255BytesAndCountGoesOn) {
  const std::string word(300, 'w');
  std::string tail = word;
  for (int i = 0; i < 20; ++i) tail += " x";
  const Arguments args = SplitCommandTail(tail);
  EXPECT_EQ(args.count, 21u);
  EXPECT_EQ(args.words[0].view(), std::string(255, 'w'));
}

TEST(AccessCode, MatchesOnlyTheExactBytes) {
  const AccessCode code = {0xC6, 0x69, 0x6C, 0x6D, 0x70,
                           0x61, 0x63, 0x6B, 0xA7, 0x31};
  const std::string exact = "\xC6ilmpack\xA7" "1";
  EXPECT_TRUE(MatchesAccessCode(ShortString<255>(exact), code));
  // Each entry misses the code in one way: empty, one byte short, one byte too long, letters in
  // the other case, one high byte off by one, and a plain letter in place of the first byte.
  // Length, case and every byte value therefore count.
  const std::vector<std::string> refused = {
      "",
      exact.substr(0, 9),
      exact + "1",
      std::string("\xC6ILMPACK\xA7") + "1",
      std::string("\xC6ilmpack\xA8") + "1",
      std::string("Filmpack\xA7") + "1",
  };
  for (const std::string& arg : refused) {
    EXPECT_FALSE(MatchesAccessCode(ShortString<255>(arg), code)) << arg;
  }
}

// The error number is padded to three decimal digits. The location is split into its high and low
// 16 bits, each printed as four upper-case hex digits: 0xABCDEF01 becomes ABCD:EF01. The number
// also becomes the exit status.
TEST(RuntimeError, WritesTheMessageCharacterByCharacterAndStops) {
  struct Case {
    std::uint16_t number;
    std::uint32_t location;
    std::string text;
  };
  const std::vector<Case> cases = {
      {2, 0x0001'0042, "Runtime error 002 at 0001:0042.\r\n"},
      {101, 0xABCD'EF01, "Runtime error 101 at ABCD:EF01.\r\n"},
      {203, 0, "Runtime error 203 at 0000:0000.\r\n"},
  };
  for (const Case& c : cases) {
    MemoryPlatform platform;
    const int status = RunProgram([&] {
      RuntimeError(platform, c.number, c.location);
    });
    EXPECT_EQ(status, c.number);
    EXPECT_EQ(platform.StdoutText(), c.text);
    // One write per character: the first text is 33 bytes long including CR and LF, so 33 writes
    // are expected. Collecting the message into a single write would fail here although the text
    // is the same.
    EXPECT_EQ(platform.StdoutWrites(), static_cast<int>(c.text.size()));
    EXPECT_EQ(platform.ConsoleText(), "");
  }
}

// A body that simply returns gives 0; a stop inside it carries its own status out through
// RunProgram.
TEST(RunProgram, ReturnsZeroOrTheStatusOfTheStop) {
  EXPECT_EQ(RunProgram([] {}), 0);
  EXPECT_EQ(RunProgram([] { EndProgram(ExitStatus::kBreak); }), 255);
  EXPECT_EQ(RunProgram([] { EndProgram(7); }), 7);
}

// Keys fed to one line read, the exact console output they must cause, and how many keys must stay
// queued behind the Enter.
struct LineCase {
  const char* name;
  std::string keys;
  std::string echo;
  std::size_t keysLeft;
};

// Rubbing out echoes backspace, blank, backspace, and only when there is a character to remove.
// For a, b, backspace, c, Enter the console gets "ab", then the three rub-out bytes, then "c" and
// CR LF. With 130 letters, 126 are echoed and the last four are consumed without echo, so none
// stays queued.
TEST(ConsoleReadLine, EchoesAndEditsUntilEnter) {
  const std::vector<LineCase> cases = {
      {"enter alone", "\r", "\r\n", 0},
      {"typed text", "abc\r", "abc\r\n", 0},
      {"line feed ends too", "ab\n", "ab\r\n", 0},
      {"backspace", "ab\bc\r", "ab\b \bc\r\n", 0},
      {"delete key as backspace", "a\x7F\r", "a\b \b\r\n", 0},
      {"backspace on empty line", "\b\bx\r", "x\r\n", 0},
      {"control keys ignored", "a\x01\x1B" "b\r", "ab\r\n", 0},
      {"stops at enter", "a\rnext", "a\r\n", 4},
      {"126 characters at most", std::string(130, 'k') + "\r",
       std::string(126, 'k') + "\r\n", 0},
  };
  for (const LineCase& c : cases) {
    MemoryPlatform platform;
    platform.QueueKeys(c.keys);
    EXPECT_EQ(RunProgram([&] { ConsoleReadLine(platform); }), 0) << c.name;
    EXPECT_EQ(platform.ConsoleText(), c.echo) << c.name;
    EXPECT_EQ(platform.KeysLeft(), c.keysLeft) << c.name;
    EXPECT_FALSE(platform.InLineInput()) << c.name;
  }
}

// Without a terminal the read must neither wait nor echo, even though keys are queued.
TEST(ConsoleReadLine, ReturnsAtOnceWithoutKeyboard) {
  MemoryPlatform platform;
  platform.SetTerminalPresent(false);
  platform.QueueKeys("abc\r");
  EXPECT_EQ(RunProgram([&] { ConsoleReadLine(platform); }), 0);
  EXPECT_EQ(platform.ConsoleText(), "");
  EXPECT_FALSE(platform.InLineInput());
}

// The break lies between two groups of keys. What was typed before it stays echoed, ^C and a line
// end follow, and the flush drops the "cd" and Enter behind it, so no key is left. The stop leaves
// the whole body, which is why the second write never shows.
TEST(ConsoleBreak, ActedUponDuringTheWaitForEnter) {
  MemoryPlatform platform;
  platform.QueueKeys("ab");
  platform.QueueBreak();
  platform.QueueKeys("cd\r");
  const int status = RunProgram([&] {
    ConsoleReadLine(platform);
    ConsoleWrite(platform, "not reached");
  });
  EXPECT_EQ(status, 255);
  EXPECT_EQ(platform.ConsoleText(), "ab^C\r\n");
  EXPECT_EQ(platform.KeyboardFlushes(), 1);
  EXPECT_EQ(platform.KeysLeft(), 0u);
  EXPECT_FALSE(platform.InLineInput());
}

// The break is already pending when the console is first called. Both calls must check it before
// their own work: "text" is not written and the queued Enter is not echoed. The completion cell
// stays unwritten on this way out.
TEST(ConsoleBreak, PendingBreakStopsTheNextWriteOrRead) {
  for (const bool read : {false, true}) {
    MemoryPlatform platform;
    platform.QueueKeys("\r");
    platform.RaiseBreak();
    const int status = RunProgram([&] {
      if (read) {
        ConsoleReadLine(platform);
      } else {
        ConsoleWrite(platform, "text");
      }
    });
    EXPECT_EQ(status, 255);
    EXPECT_EQ(platform.ConsoleText(), "^C\r\n");
    EXPECT_EQ(platform.CellWrites(), 0);
  }
}

TEST(ConsoleWrite, GoesToStandardErrorWithoutTerminal) {
  MemoryPlatform platform;
  platform.SetTerminalPresent(false);
  ConsoleWrite(platform, "film1.inf Datei nicht gefunden\r\n");
  EXPECT_EQ(platform.ConsoleText(), "");
  EXPECT_EQ(platform.StderrText(), "film1.inf Datei nicht gefunden\r\n");
  EXPECT_EQ(platform.StdoutText(), "");
}

// A failed cell write is no reason to stop: the call returns normally and leaves one line on
// standard error, with the program name in front and the DOS error number at the end.
TEST(CompletionCell, WrittenOrReportedOnStandardError) {
  MemoryPlatform ok;
  SetCompletionCell(ok, "filmpack");
  EXPECT_EQ(ok.CellWrites(), 1);
  EXPECT_EQ(ok.StderrText(), "");

  MemoryPlatform failing;
  FaultPlatform faults(failing);
  faults.InjectFault({.op = FaultPlatform::Op::kCompletionCell,
                      .error = DosError::kAccessDenied});
  SetCompletionCell(faults, "filmpack");
  EXPECT_EQ(failing.CellWrites(), 0);
  EXPECT_EQ(failing.StderrText(),
            "filmpack: the completion cell could not be written (error 5)\n");
  EXPECT_EQ(failing.StdoutText(), "");
}

// The directory part is kept and the dot goes behind the last separator, whether slash or
// backslash. With both present the later one decides: a\b/out keeps "a\b/" and turns "out" into
// ".out". The tag is always eight lower-case hex digits, padded with zeros.
TEST(NewFileName, DotInFrontProgramBehindTheOutputsLastComponentAndTheTagLast) {
  struct Case {
    std::string program, output;
    std::uint32_t tag;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"filmpack", "film1", 0x0123abcd, ".film1.filmpack-new-0123abcd"},
      {"filmpack", "film3.inf", 0xffffffff, ".film3.inf.filmpack-new-ffffffff"},
      {"filmlist", "fil.001", 0, ".fil.001.filmlist-new-00000000"},
      {"filmpack", "sub/film1", 0x10, "sub/.film1.filmpack-new-00000010"},
      {"filmpack", "a\\b\\film2.inf", 0xa, "a\\b\\.film2.inf.filmpack-new-0000000a"},
      {"filmpack", "a\\b/out", 0x80000000, "a\\b/.out.filmpack-new-80000000"},
      {"filmpack", "/out", 7, "/.out.filmpack-new-00000007"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NewFileName(c.program, c.output, c.tag).view(), c.name) << c.output;
    // The stem is the full name without its tag digits, so both functions must build the front
    // part alike.
    EXPECT_EQ(NewFileStem(c.program, c.output).view(),
              c.name.substr(0, c.name.size() - kNewFileTagDigits))
        << c.output;
  }
}

TEST(MakeNewFile, DrawsAnotherTagWhileTheNameIsTakenAndStopsAtOtherFailures) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> tags;
    std::vector<std::string> taken;  // planted under those names
    DosError result;
    std::string name;  // the name made, or the last one tried
  };
  // In the last case the queue hands out the same tag for every attempt, so one planted file
  // blocks them all.
  const std::vector<Case> cases = {
      {"a free name", {0x1}, {}, DosError::kNone, ".film1.filmpack-new-00000001"},
      {"two taken names",
       {0x1, 0x2, 0x3},
       {".film1.filmpack-new-00000001", ".film1.filmpack-new-00000002"},
       DosError::kNone,
       ".film1.filmpack-new-00000003"},
      {"every name taken",
       std::vector<std::uint32_t>(kNewFileAttempts, 0x5),
       {".film1.filmpack-new-00000005"},
       DosError::kFileExists,
       ".film1.filmpack-new-00000005"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryPlatform memory;
    FaultPlatform platform(memory);
    memory.QueueRandomTags(c.tags);
    for (const std::string& name : c.taken) memory.AddFile(name, std::string_view("planted"), true);
    ShortString<255> name;
    FileHandle handle = kNoHandle;
    // The callback does the creating; MakeNewFile picks the names and judges the returned error.
    // `name` must hold the last name tried even when no file was made.
    EXPECT_EQ(MakeNewFile(platform, "filmpack", "film1",
                          [&](std::string_view made) {
                            return platform.CreateReplacement(made, "film1", handle);
                          },
                          name),
              c.result);
    EXPECT_EQ(name.view(), c.name);
    // Success takes one try more than there are taken names, so two planted files mean three
    // calls. Failure uses up all kNewFileAttempts.
    const std::size_t tries = c.result == DosError::kNone ? c.taken.size() + 1 : kNewFileAttempts;
    EXPECT_EQ(platform.CallsOf(FaultPlatform::Op::kCreateReplacement).size(), tries);
    for (const std::string& planted : c.taken) EXPECT_EQ(memory.FileText(planted), "planted");
  }
  // Another failure ends the attempts at once.
  MemoryPlatform memory;
  // Here the new name is free and the existing output makes the creation fail with access denied.
  // That error must come back unchanged, not as a taken name.
  memory.AddFile("film1", std::string_view("old"), true);
  ShortString<255> name;
  FileHandle handle = kNoHandle;
  EXPECT_EQ(MakeNewFile(memory, "filmpack", "film1",
                        [&](std::string_view made) {
                          return memory.CreateReplacement(made, "film1", handle);
                        },
                        name),
            DosError::kAccessDenied);
}

TEST(TakeFolder, RemovesOnlyTheUsersOwnNewFilesOfEveryOutputWhateverTheirPermissions) {
  const std::vector<std::string> leftOver = {
      ".film1.filmpack-new-00000000",     ".film2.filmpack-new-12345678",
      ".film3.filmpack-new-abcdef01",     ".film4.filmpack-new-ffffffff",
      ".film5.filmpack-new-9a9a9a9a",     ".film1.inf.filmpack-new-00c0ffee",
      ".film2.inf.filmpack-new-0badf00d", ".film3.inf.filmpack-new-11111111",
      ".film4.inf.filmpack-new-22222222", ".film5.inf.filmpack-new-33333333",
      ".fil.001.filmlist-new-44444444",
  };
  // The tag must be exactly eight lower-case hex digits: seven, nine, upper case or a "g" all save
  // the file, as does a missing leading dot.
  const std::vector<std::string> kept = {
      "film1",
      "film1.inf",
      "fil.001",
      // the fixed names of earlier versions, which another user may plant
      ".film1.filmpack-new",
      ".fil.001.filmlist-new",
      // not the pattern: another output or program, a wrong tag
      ".film6.filmpack-new-00000000",
      ".film1.filmlist-new-00000000",
      ".fil.001.filmpack-new-00000000",
      ".film1.filmpack-new-0000000",
      ".film1.filmpack-new-000000000",
      ".film1.filmpack-new-ABCDEF01",
      ".film1.filmpack-new-0000000g",
      "film1.filmpack-new-00000000",
  };
  // These three names match the pattern in full. Only the owner or the kind of entry protects
  // them, so a match by name alone must not lead to removal.
  const std::string foreign = ".film2.filmpack-new-00000001";
  const std::string link = ".film3.filmpack-new-00000001";
  const std::string folder = ".film4.filmpack-new-00000001";
  // Either program clears the leftovers of both, so the expected result does not depend on which
  // one takes the folder.
  for (const std::string_view program : {"filmpack", "filmlist"}) {
    MemoryPlatform platform;
    for (std::size_t i = 0; i < leftOver.size(); ++i) {
      // every other one read-only, as a run killed after its final
      // permissions leaves it under a strict umask
      platform.AddFile(leftOver[i], std::string_view("part"), i % 2 == 0);
    }
    for (const std::string& name : kept) platform.AddFile(name, std::string_view("keep"), true);
    platform.AddFile(foreign, std::string_view("keep"));
    platform.SetOtherOwner(foreign);
    platform.AddLink(link);
    platform.AddDirectory(folder);
    EXPECT_TRUE(TakeFolder(platform, program));
    EXPECT_TRUE(platform.FolderLocked());
    for (const std::string& name : leftOver) EXPECT_FALSE(platform.FileExists(name)) << name;
    for (const std::string& name : kept) EXPECT_EQ(platform.FileText(name), "keep") << name;
    EXPECT_EQ(platform.FileText(foreign), "keep");
    EXPECT_TRUE(platform.FileExists(link));
    EXPECT_TRUE(platform.DirectoryExists(folder));
    EXPECT_EQ(platform.StderrText(), "");
  }
}

// The catalogue's own files: the film set both ways and the listing, in
// any letter case, and nothing that only looks like one.
TEST(FilmSet, CatalogueFilesInAnyCase) {
  // Fixes the order of the list: the .inf names first, the plain film names from index
  // kFilmSet.size(), and the listing last.
  EXPECT_EQ(kCatalogueFiles.front(), "film1.inf");
  EXPECT_EQ(kCatalogueFiles[kFilmSet.size()], "film1");
  EXPECT_EQ(kCatalogueFiles.back(), kListingFile);
  for (const char* name : {"film1.inf", "FILM5.INF", "Film3", "FIL.001", "film2"}) {
    EXPECT_TRUE(IsCatalogueFile(name)) << name;
  }
  // The whole name has to match: a number outside the set, an added suffix, a bare prefix or a
  // leading dot is refused, and so is the empty name.
  for (const char* name : {"film6.inf", "film1.inf.bak", "film", "fil.002", "", ".film1.inf"}) {
    EXPECT_FALSE(IsCatalogueFile(name)) << name;
  }
}

}  // namespace
}  // namespace film
