// The shared services: command-tail splitting, the access-code gate, the
// run-time error stop, the console with its keyboard-break handling, the
// completion cell, and the names of new files with their removal when a run
// takes the folder.
#include <gtest/gtest.h>

#include <string>

#include "common/completion.h"
#include "common/console.h"
#include "common/gate.h"
#include "common/new_file.h"
#include "common/runtime.h"
#include "tests/support/fault_platform.h"
#include "tests/support/memory_platform.h"

namespace film {
namespace {

struct SplitCase {
  std::string tail;
  std::vector<std::string> words;
};

TEST(SplitCommandTail, RunsOfBytesAbove0x20AreTheArguments) {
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
    ASSERT_EQ(args.count, c.words.size()) << c.tail;
    for (std::size_t i = 0; i < c.words.size(); ++i) {
      EXPECT_EQ(args.words[i].view(), c.words[i]) << c.tail;
    }
  }
}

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
    EXPECT_EQ(platform.StdoutWrites(), static_cast<int>(c.text.size()));
    EXPECT_EQ(platform.ConsoleText(), "");
  }
}

TEST(RunProgram, ReturnsZeroOrTheStatusOfTheStop) {
  EXPECT_EQ(RunProgram([] {}), 0);
  EXPECT_EQ(RunProgram([] { EndProgram(ExitStatus::kBreak); }), 255);
  EXPECT_EQ(RunProgram([] { EndProgram(7); }), 7);
}

struct LineCase {
  const char* name;
  std::string keys;
  std::string echo;
  std::size_t keysLeft;
};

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

TEST(ConsoleReadLine, ReturnsAtOnceWithoutKeyboard) {
  MemoryPlatform platform;
  platform.SetTerminalPresent(false);
  platform.QueueKeys("abc\r");
  EXPECT_EQ(RunProgram([&] { ConsoleReadLine(platform); }), 0);
  EXPECT_EQ(platform.ConsoleText(), "");
  EXPECT_FALSE(platform.InLineInput());
}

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

TEST(NewFileName, DotInFrontAndProgramBehindTheOutputsLastComponent) {
  struct Case {
    std::string program, output, name;
  };
  const std::vector<Case> cases = {
      {"filmpack", "film1", ".film1.filmpack-new"},
      {"filmpack", "film3.inf", ".film3.inf.filmpack-new"},
      {"filmlist", "fil.001", ".fil.001.filmlist-new"},
      {"filmpack", "sub/film1", "sub/.film1.filmpack-new"},
      {"filmpack", "a\\b\\film2.inf", "a\\b\\.film2.inf.filmpack-new"},
      {"filmpack", "a\\b/out", "a\\b/.out.filmpack-new"},
      {"filmpack", "/out", "/.out.filmpack-new"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NewFileName(c.program, c.output).view(), c.name) << c.output;
  }
}

TEST(TakeFolder, RemovesTheNewFilesOfEveryOutputAndNothingElse) {
  const std::vector<std::string> leftOver = {
      ".film1.filmpack-new",     ".film2.filmpack-new",     ".film3.filmpack-new",
      ".film4.filmpack-new",     ".film5.filmpack-new",     ".film1.inf.filmpack-new",
      ".film2.inf.filmpack-new", ".film3.inf.filmpack-new", ".film4.inf.filmpack-new",
      ".film5.inf.filmpack-new", ".fil.001.filmlist-new",
  };
  const std::vector<std::string> kept = {
      "film1",  "film1.inf", "fil.001", ".film6.filmpack-new", ".film1.filmlist-new",
      ".fil.001.filmpack-new", "film1.filmpack-new",
  };
  for (const std::string_view program : {"filmpack", "filmlist"}) {
    MemoryPlatform platform;
    for (const std::string& name : leftOver) platform.AddFile(name, std::string_view("part"));
    for (const std::string& name : kept) platform.AddFile(name, std::string_view("keep"));
    EXPECT_TRUE(TakeFolder(platform, program));
    EXPECT_TRUE(platform.FolderLocked());
    for (const std::string& name : leftOver) EXPECT_FALSE(platform.FileExists(name)) << name;
    for (const std::string& name : kept) EXPECT_EQ(platform.FileText(name), "keep") << name;
    EXPECT_EQ(platform.StderrText(), "");
  }
}

}  // namespace
}  // namespace film
