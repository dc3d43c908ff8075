// filmpack in-process against the in-memory platform: the gate and command
// words, the walks over the film set, the drivers' messages and waits, the
// run-time stops, and how disk faults reach the completion cell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/runtime.h"
#include "engine/engine.h"
#include "packer/drivers.h"
#include "packer/filmpack.h"
#include "tests/support/access_codes.h"
#include "tests/support/fault_platform.h"
#include "tests/support/memory_platform.h"

namespace film {
namespace {

using Op = FaultPlatform::Op;

const AccessCode kCode = test::kFilmpackTestCode;
const std::string kCodeText = test::CodeText(kCode);

// Catalogue text that packs only to about half its size, so that the larger
// pairs go out in several blocks.
std::string Catalogue(int n, std::size_t lines) {
  // The seed depends on n alone and the unsigned steps wrap, so the text is the same at each call.
  // Tests rely on this: they call Catalogue again with the same arguments to rebuild the text they
  // expect, instead of keeping a copy.
  std::uint32_t seed = 12345u * static_cast<std::uint32_t>(n);
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    text += "Film " + std::to_string(n) + "/" + std::to_string(i) + " ";
    for (int j = 0; j < 40; ++j) {
      // The letter is taken from the upper half of the seed because the low bits of a generator
      // modulo a power of two repeat after short periods; with them the text would pack too well.
      seed = seed * 1103515245u + 12345u;
      text += static_cast<char>('a' + (seed >> 16) % 26);
    }
    text += "\r\n";
  }
  return text;
}

// Sizes grow with the number: film1.inf has 200 lines and film5.inf 1000. A line is 50 bytes plus
// the digits of its index, so film1.inf comes to 10 * 51 + 90 * 52 + 100 * 53 = 10490 bytes.
void AddCatalogues(MemoryPlatform& platform) {
  for (int n = 1; n <= 5; ++n) {
    platform.AddFile("film" + std::to_string(n) + ".inf",
                     Catalogue(n, 200 * static_cast<std::size_t>(n)));
  }
}

// Runs filmpack through `platform` (`memory` itself, or a wrapper around it)
// with the command tail `tail`.
int RunFilmpack(MemoryPlatform& memory, Platform& platform, const std::string& tail) {
  // The tail is set on the memory platform even when the run goes through a wrapper, so `platform`
  // must be `memory` or wrap that same object; otherwise the program would not see this tail.
  memory.SetCommandTail(tail);
  return FilmpackMain(platform, kCode);
}

int RunFilmpack(MemoryPlatform& memory, const std::string& tail) {
  return RunFilmpack(memory, memory, tail);
}

// Every handle and block was given back, and no line input was left open.
void ExpectCleanEnd(const MemoryPlatform& platform) {
  // Not for runs that end in a heap failure: such a stop leaves files open, and that test counts
  // the handles itself.
  EXPECT_EQ(platform.OpenHandleCount(), 0u);
  EXPECT_EQ(platform.BlocksOutstanding(), 0u);
  EXPECT_EQ(platform.ReleaseMismatches(), 0);
  EXPECT_FALSE(platform.InLineInput());
}

struct GateCase {
  const char* name;
  std::string tail;
  int cellWrites;
};

TEST(FilmpackGate, OnlyTheAccessCodeAndARecognisedWordActs) {
  std::string wrongCode = kCodeText;
  // The wrong code keeps its length and differs in the last byte alone, so a comparison that stops
  // early would let it through.
  wrongCode.back() = static_cast<char>(wrongCode.back() + 1);
  // A refused call and an accepted "test" both return 0 and print nothing, so the count of cell
  // writes is what tells them apart. Note that substr(0, 9) takes away just the last byte only as
  // long as the code text is ten bytes long.
  const std::vector<GateCase> cases = {
      {"no arguments", "", 0},
      {"access code alone", kCodeText, 0},
      {"three arguments", kCodeText + " packen extra", 0},
      {"wrong code", wrongCode + " test", 0},
      {"code with one more byte", kCodeText + "x test", 0},
      {"code with its last byte missing", kCodeText.substr(0, 9) + " test", 0},
      {"command word in capitals", kCodeText + " PACKEN", 0},
      {"unknown command word", kCodeText + " Test", 0},
      {"test", kCodeText + " test", 1},
      {"test after extra separators", "  " + kCodeText + "\t test ", 1},
  };
  for (const GateCase& c : cases) {
    MemoryPlatform memory;
    FaultPlatform platform(memory);
    AddCatalogues(memory);
    const auto before = memory.Entries();
    EXPECT_EQ(RunFilmpack(memory, platform, c.tail), 0) << c.name;
    EXPECT_EQ(memory.CellWrites(), c.cellWrites) << c.name;
    EXPECT_EQ(memory.Entries(), before) << c.name;
    // This holds for the accepted rows as well: "test" reaches the completion cell without opening
    // an input or creating an output.
    EXPECT_TRUE(platform.CallsOf(Op::kOpen).empty()) << c.name;
    EXPECT_TRUE(platform.CallsOf(Op::kCreateReplacement).empty()) << c.name;
    EXPECT_EQ(memory.ConsoleText(), "") << c.name;
    EXPECT_EQ(memory.StdoutText(), "") << c.name;
  }
}

TEST(FilmpackWalk, PackThenUnpackRestoresEveryCatalogueByteForByte) {
  MemoryPlatform platform;
  AddCatalogues(platform);
  ASSERT_EQ(RunFilmpack(platform, kCodeText + " packen"), 0);
  EXPECT_EQ(platform.CellWrites(), 1);
  for (int n = 1; n <= 5; ++n) {
    const std::string name = "film" + std::to_string(n);
    ASSERT_TRUE(platform.FileExists(name));
    // Proves that the packer really shrank the text. The original is then deleted, so that the
    // unpacking below cannot pass on a file left over from the setup.
    EXPECT_LT(platform.FileContents(name)->size(),
              platform.FileContents(name + ".inf")->size());
    ASSERT_EQ(platform.Delete(name + ".inf"), DosError::kNone);
  }
  ASSERT_EQ(RunFilmpack(platform, kCodeText + " enpacken"), 0);
  EXPECT_EQ(platform.CellWrites(), 2);
  for (int n = 1; n <= 5; ++n) {
    EXPECT_EQ(platform.FileText("film" + std::to_string(n) + ".inf"),
              Catalogue(n, 200 * static_cast<std::size_t>(n)));
  }
  EXPECT_EQ(platform.ConsoleText(), "");
  EXPECT_EQ(platform.StdoutText(), "");
  ExpectCleanEnd(platform);
}

TEST(FilmpackWalk, PairsAreProcessedInOrderOneCallEach) {
  MemoryPlatform memory;
  FaultPlatform platform(memory);
  AddCatalogues(memory);
  // The queued tags make the names of the new files predictable. Each output takes one tag in turn
  // and shows it as eight hexadecimal digits, so the third output, film3, becomes
  // .film3.filmpack-new-00000003.
  memory.QueueRandomTags({1, 2, 3, 4, 5});
  ASSERT_EQ(RunFilmpack(memory, platform, kCodeText + " packen"), 0);
  std::vector<std::string> opened;
  for (const auto& call : platform.CallsOf(Op::kOpen)) opened.push_back(call.name);
  std::vector<std::string> created;
  for (const auto& call : platform.CallsOf(Op::kCreateReplacement)) created.push_back(call.name);
  std::vector<std::string> replaced;
  for (const auto& call : platform.CallsOf(Op::kReplace)) replaced.push_back(call.name);
  EXPECT_EQ(opened, (std::vector<std::string>{"film1.inf", "film2.inf",
                                              "film3.inf", "film4.inf",
                                              "film5.inf"}));
  const std::vector<std::string> newFiles{
      ".film1.filmpack-new-00000001", ".film2.filmpack-new-00000002",
      ".film3.filmpack-new-00000003", ".film4.filmpack-new-00000004",
      ".film5.filmpack-new-00000005"};
  EXPECT_EQ(created, newFiles);
  // The log of a replacement holds the name of the new file, not of the output it becomes, hence
  // the same list as for the creations.
  EXPECT_EQ(replaced, newFiles);
  EXPECT_TRUE(platform.CallsOf(Op::kCreate).empty());
  // One flush per output, one of the folder after the last.
  EXPECT_EQ(platform.CallsOf(Op::kFlush).size(), 5u);
  ASSERT_EQ(platform.CallsOf(Op::kFlushFolder).size(), 1u);
  // Exactly one logged call may follow the folder flush. No work on a pair can therefore come
  // after it, since a single pair takes several calls.
  EXPECT_EQ(platform.Calls().at(platform.Calls().size() - 2).op, Op::kFlushFolder);
  const auto blocks = platform.CallsOf(Op::kAllocate);
  ASSERT_EQ(blocks.size(), 5u);
  for (const auto& call : blocks) EXPECT_EQ(call.size, 40'975u);
}

TEST(FilmpackWalk, UnpackAsksForTheExpanderBlockAndTheAttributeOfEachReadOnlyInput) {
  MemoryPlatform memory;
  FaultPlatform platform(memory);
  AddCatalogues(memory);
  ASSERT_EQ(RunFilmpack(memory, platform, kCodeText + " packen"), 0);
  // Packing never asks for the attribute, so the count is still zero here and the hooks below can
  // be numbered 1 to 5 for the five inputs of the unpacking.
  EXPECT_EQ(platform.Counted(Op::kReadOnlyAttribute), 0u);
  // When an input's attribute is asked, the input just opened must refuse a
  // write: it was opened read only.
  std::vector<DosError> writeToInput;
  for (std::uint64_t nth = 1; nth <= 5; ++nth) {
    platform.OnCall(Op::kReadOnlyAttribute, nth, [&] {
      // The hook looks at the last logged call, which must be the open of the input. If anything
      // else came between, kNone is recorded and the comparison with five kAccessDenied fails. The
      // write carries no bytes, so it tests the access mode and nothing else.
      const FaultPlatform::Call& opened = platform.Calls().back();
      std::size_t written = 0;
      writeToInput.push_back(opened.op == Op::kOpen
                                 ? memory.Write(opened.handle, {}, written)
                                 : DosError::kNone);
    });
  }
  ASSERT_EQ(RunFilmpack(memory, platform, kCodeText + " enpacken"), 0);
  const auto blocks = platform.CallsOf(Op::kAllocate);
  ASSERT_EQ(blocks.size(), 10u);
  // The log covers both runs: entries 0 to 4 belong to the packing, so index 5 is the first block
  // of the unpacking. The opens below are offset by five for the same reason.
  EXPECT_EQ(blocks[5].size, 24'591u);

  EXPECT_EQ(writeToInput, std::vector<DosError>(5, DosError::kAccessDenied));
  const auto opened = platform.CallsOf(Op::kOpen);
  ASSERT_EQ(opened.size(), 10u);
  const auto asked = platform.CallsOf(Op::kReadOnlyAttribute);
  ASSERT_EQ(asked.size(), 5u);
  for (std::size_t pair = 0; pair < 5; ++pair) {
    EXPECT_EQ(opened[5 + pair].name, "film" + std::to_string(pair + 1));
    EXPECT_EQ(asked[pair].handle, opened[5 + pair].handle) << "pair " << pair + 1;
  }
}

TEST(FilmpackWalk, MissingInputsAreReportedAndEachNeedsItsOwnEnter) {
  MemoryPlatform memory;
  FaultPlatform platform(memory);
  memory.AddFile("film1", std::string("old packed film"));
  // Five missing inputs and five Enters: a wait that took more than one would run out of keys, and
  // one that took none would leave keys behind.
  memory.QueueKeys("\r\r\r\r\r");
  EXPECT_EQ(RunFilmpack(memory, platform, kCodeText + " packen"), 0);
  std::string expected;
  for (int n = 1; n <= 5; ++n) {
    // The first line end closes the message, the second is the echo of the Enter that ends the
    // wait.
    expected += "film" + std::to_string(n) + ".inf Datei nicht gefunden\r\n\r\n";
  }
  EXPECT_EQ(memory.ConsoleText(), expected);
  EXPECT_EQ(memory.KeysLeft(), 0u);
  // A missing input does not count as a failure, so the cell is still written. An output that
  // cannot be created or written does keep it from being written.
  EXPECT_EQ(memory.CellWrites(), 1);
  EXPECT_EQ(memory.FileText("film1"), "old packed film");
  // The input is looked for before a new file is created or a block requested, which is why the
  // old film1 survives untouched.
  EXPECT_TRUE(platform.CallsOf(Op::kCreateReplacement).empty());
  EXPECT_TRUE(platform.CallsOf(Op::kAllocate).empty());
  ExpectCleanEnd(memory);
}

TEST(FilmpackWalk, OneEnterPerMissingFileLeavesTheRestTyped) {
  MemoryPlatform platform;
  AddCatalogues(platform);
  ASSERT_EQ(platform.Delete("film2.inf"), DosError::kNone);
  ASSERT_EQ(platform.Delete("film4.inf"), DosError::kNone);
  // Each wait reads a whole line, not one key. film2 takes "a" and its Enter, film4 takes "b" and
  // its Enter, and of the six keys the last two stay in the queue.
  platform.QueueKeys("a\rb\rc\r");
  EXPECT_EQ(RunFilmpack(platform, kCodeText + " packen"), 0);
  EXPECT_EQ(platform.ConsoleText(),
            "film2.inf Datei nicht gefunden\r\na\r\n"
            "film4.inf Datei nicht gefunden\r\nb\r\n");
  EXPECT_EQ(platform.KeysLeft(), 2u);
  EXPECT_EQ(platform.CellWrites(), 1);
  EXPECT_TRUE(platform.FileExists("film5"));
  EXPECT_FALSE(platform.FileExists("film2"));
}

TEST(FilmpackWalk, ReadOnlyTextPacksButReadOnlyPackedFileIsNotFound) {
  MemoryPlatform platform;
  AddCatalogues(platform);
  platform.SetReadOnly("film2.inf", true);
  ASSERT_EQ(RunFilmpack(platform, kCodeText + " packen"), 0);
  EXPECT_EQ(platform.CellWrites(), 1);
  EXPECT_TRUE(platform.FileExists("film2"));
  // film2.inf is an output of the next run, and a read-only output cannot be replaced; left set,
  // the flag would add a disk error to the case being tested.
  platform.SetReadOnly("film2.inf", false);
  platform.SetReadOnly("film1", true);
  // A marker for the output side: when film1 is refused as an input, this text must still be there
  // afterwards.
  platform.AddFile("film1.inf", std::string("older text"));
  platform.QueueKeys("\r");
  EXPECT_EQ(RunFilmpack(platform, kCodeText + " enpacken"), 0);
  EXPECT_EQ(platform.ConsoleText(), "film1 Datei nicht gefunden\r\n\r\n");
  EXPECT_EQ(platform.FileText("film1.inf"), "older text");
  EXPECT_EQ(platform.CellWrites(), 2);
}

TEST(FilmpackWalk, EnpackenTwiceWritesTheTextFilesAnew) {
  MemoryPlatform platform;
  AddCatalogues(platform);
  ASSERT_EQ(RunFilmpack(platform, kCodeText + " packen"), 0);
  // Longer than the 31690 bytes of the real catalogue, so an unpacker that wrote over the old file
  // without cutting it would leave a tail of x behind.
  platform.AddFile("film3.inf", std::string(100'000, 'x'));
  ASSERT_EQ(RunFilmpack(platform, kCodeText + " enpacken"), 0);
  ASSERT_EQ(RunFilmpack(platform, kCodeText + " enpacken"), 0);
  EXPECT_EQ(platform.FileText("film3.inf"), Catalogue(3, 600));
  EXPECT_EQ(platform.CellWrites(), 3);
}

TEST(Drivers, EmptyNameShowsTheUsageAndEndsWithStatusOne) {
  struct Case {
    bool compress;
    std::string in, out, console;
  };
  const std::vector<Case> cases = {
      {true, "", "x", "\r\nUsage: testc inputfile outputfile\r\n\r\n"},
      {true, "x", "", "\r\nUsage: testc inputfile outputfile\r\n\r\n"},
      {false, "", "x", "\r\nUsage: testd inputfile outputfile\r\n\r\n"},
  };
  for (const Case& c : cases) {
    MemoryPlatform memory;
    FaultPlatform platform(memory);
    // The file "x" exists, so the usage text can only come from the empty name and not from a
    // missing input.
    memory.AddFile("x", std::string("data"));
    // With an empty name the driver does not return an outcome; it ends the program, and
    // RunProgram turns that stop into the status checked below.
    const int status = RunProgram([&] {
      const ShortString<255> in(c.in), out(c.out);
      (void)(c.compress ? testc(platform, in, out) : testd(platform, in, out));
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(memory.ConsoleText(), c.console);
    EXPECT_TRUE(platform.Calls().empty());
  }
}

TEST(Drivers, LongNamesOpenUnderTheirFirst79BytesAndShowInFull) {
  const std::string longName(90, 'n');
  MemoryPlatform memory;
  FaultPlatform platform(memory);
  // The input exists only under the cut name, so the call succeeds only if the driver cuts the 90
  // bytes to 79 before opening.
  memory.AddFile(longName.substr(0, 79), std::string("abcabcabc"));
  memory.QueueRandomTags({0xabcd});
  const std::string outName = "out" + longName;
  EXPECT_EQ(testc(platform, ShortString<255>(longName),
                  ShortString<255>(outName)),
            DriverOutcome::kDone);
  EXPECT_EQ(platform.CallsOf(Op::kOpen).at(0).name, longName.substr(0, 79));
  // The limit applies to the name passed in, before the dot and the suffix are added. "out" plus
  // 90 letters is cut from 93 to 79 bytes, and the new file's name is then 1 + 79 + 22 = 102 bytes
  // long.
  EXPECT_EQ(platform.CallsOf(Op::kCreateReplacement).at(0).name,
            "." + outName.substr(0, 79) + ".filmpack-new-0000abcd");
  EXPECT_EQ(platform.CallsOf(Op::kReplace).at(0).name,
            "." + outName.substr(0, 79) + ".filmpack-new-0000abcd");
  EXPECT_TRUE(memory.FileExists(outName.substr(0, 79)));
  EXPECT_FALSE(memory.FileExists(outName));

  MemoryPlatform empty;
  FaultPlatform missing(empty);
  empty.QueueKeys("\r");
  EXPECT_EQ(testc(missing, ShortString<255>(longName), ShortString<255>("o")),
            DriverOutcome::kInputMissing);
  EXPECT_EQ(missing.CallsOf(Op::kOpen).at(0).name, longName.substr(0, 79));
  EXPECT_EQ(empty.ConsoleText(), longName + " Datei nicht gefunden\r\n\r\n");
}

// An output allows nobody more than its input: the double's new file has
// 0644 (the umask 022), never more than the old output, and the input's
// bits are taken away too; a failure to learn them is a disk error.
TEST(Drivers, TheOutputHasNoPermissionBitItsInputLacks) {
  struct Case {
    const char* name;
    bool compress;
    std::uint16_t input;
    int old;  // the old output's bits, -1 for none
    std::uint16_t expected;
  };
  // The expected bits are the new file's 0644, the input's bits and any old output's bits ANDed
  // together. For the third row 0644 & 0644 & 0464 gives 0444; for the last one 0644 & 0777 gives
  // 0644.
  const std::vector<Case> cases = {
      {"a private text file", true, 0600, -1, 0600},
      {"a text file the group may read", true, 0640, -1, 0640},
      {"an old packed file of mode 0464", true, 0644, 0464, 0444},
      {"a private packed file", false, 0600, -1, 0600},
      {"a packed file open to all", false, 0777, -1, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPlatform memory;
    memory.AddFile("text", Catalogue(1, 300));
    // Packing first gives both files, whichever direction the case then takes; the file on the
    // output side is afterwards either given its old mode or deleted.
    ASSERT_EQ(testc(memory, ShortString<255>("text"), ShortString<255>("packed")),
              DriverOutcome::kDone);
    const std::string in = c.compress ? "text" : "packed";
    const std::string out = c.compress ? "packed" : "text";
    memory.SetPermissions(in, c.input);
    if (c.old >= 0) {
      memory.SetPermissions(out, static_cast<std::uint16_t>(c.old));
    } else {
      ASSERT_EQ(memory.Delete(out), DosError::kNone);
    }
    const ShortString<255> input(in), output(out);
    ASSERT_EQ(c.compress ? testc(memory, input, output) : testd(memory, input, output),
              DriverOutcome::kDone);
    EXPECT_EQ(memory.Permissions(out), c.expected);
  }
  MemoryPlatform memory;
  FaultPlatform platform(memory);
  memory.AddFile("text", Catalogue(1, 300));
  // The bits are asked for before the new file is created, so a failure here leaves no trace in
  // the folder and the input is closed again.
  platform.InjectFault({.op = Op::kPermissionBits, .nth = 1, .error = DosError::kDeviceFault});
  EXPECT_EQ(testc(platform, ShortString<255>("text"), ShortString<255>("packed")),
            DriverOutcome::kFailed);
  EXPECT_EQ(memory.StdoutText(), kDiskErrorMessage);
  EXPECT_TRUE(platform.CallsOf(Op::kCreateReplacement).empty());
  EXPECT_FALSE(memory.FileExists("packed"));
  EXPECT_EQ(memory.OpenHandleCount(), 0u);
}

TEST(Drivers, WorkAreaIsAlignedWhateverTheBlock) {
  // Offsets 0, 5, 10 and 15 cover a block that is aligned already and one that is a single byte
  // short of the next 16-byte boundary.
  for (std::size_t offset = 0; offset < 16; offset += 5) {
    MemoryPlatform platform;
    platform.SetAllocationMisalignment(offset);
    const std::string text = Catalogue(1, 300);
    platform.AddFile("in", text);
    ASSERT_EQ(testc(platform, ShortString<255>("in"), ShortString<255>("packed")),
              DriverOutcome::kDone);
    ASSERT_EQ(testd(platform, ShortString<255>("packed"), ShortString<255>("out")),
              DriverOutcome::kDone);
    EXPECT_EQ(platform.FileText("out"), text);
    ExpectCleanEnd(platform);
  }
}

TEST(FilmpackStops, HeapFailureIsRuntimeError203AndTheOldOutputStays) {
  MemoryPlatform memory;
  FaultPlatform platform(memory);
  AddCatalogues(memory);
  memory.AddFile("film2", std::string("old"));
  // The second request is the one for film2. By then film1 is finished, and film2.inf and its new
  // file are already open, so the stop has to remove that new file while the old film2 stays.
  platform.InjectFault({.op = Op::kAllocate, .nth = 2});
  EXPECT_EQ(RunFilmpack(memory, platform, kCodeText + " packen"), 203);
  EXPECT_EQ(memory.StdoutText(), "Runtime error 203 at 0001:0042.\r\n");
  EXPECT_EQ(memory.CellWrites(), 0);
  EXPECT_TRUE(memory.FileExists("film1"));
  EXPECT_EQ(memory.FileText("film2"), "old");
  for (const std::string& name : memory.Entries()) EXPECT_FALSE(name.starts_with(".film2.")) << name;
  EXPECT_FALSE(memory.FileExists("film3"));
  EXPECT_EQ(platform.CallsOf(Op::kOpen).size(), 2u);
  // The stop leaves film2.inf and the removed new file open; the system
  // closes them at exit.
  EXPECT_EQ(memory.OpenHandleCount(), 2u);
}

TEST(FilmpackStops, KeyboardBreakDuringTheWaitEndsWith255) {
  MemoryPlatform platform;
  AddCatalogues(platform);
  ASSERT_EQ(platform.Delete("film2.inf"), DosError::kNone);
  // The break is queued ahead of an Enter, so the run must end on the break although a key that
  // would satisfy the wait follows. Nothing is open at that moment, because film2.inf could not be
  // opened, and so the clean-end check applies here.
  platform.QueueBreak();
  platform.QueueKeys("\r");
  EXPECT_EQ(RunFilmpack(platform, kCodeText + " packen"), 255);
  EXPECT_EQ(platform.ConsoleText(), "film2.inf Datei nicht gefunden\r\n^C\r\n");
  EXPECT_EQ(platform.CellWrites(), 0);
  EXPECT_TRUE(platform.FileExists("film1"));
  EXPECT_FALSE(platform.FileExists("film3"));
  EXPECT_EQ(platform.KeyboardFlushes(), 1);
  ExpectCleanEnd(platform);
}

TEST(FilmpackFaults, OutputThatCannotBeCreatedFailsThatPairOnly) {
  MemoryPlatform memory;
  FaultPlatform platform(memory);
  AddCatalogues(memory);
  memory.AddFile("film2", std::string("protected"), /*readOnly=*/true);
  EXPECT_EQ(RunFilmpack(memory, platform, kCodeText + " packen"), 0);
  EXPECT_EQ(memory.StdoutText(), kDiskErrorMessage);
  EXPECT_EQ(memory.FileText("film2"), "protected");
  // Five blocks mean that film2 still goes through the packer although its output was refused. The
  // status stays 0, and the disk message and the unwritten cell are what show the failure.
  EXPECT_EQ(platform.CallsOf(Op::kAllocate).size(), 5u);
  for (const int n : {1, 3, 4, 5}) {
    EXPECT_TRUE(memory.FileExists("film" + std::to_string(n)));
  }
  EXPECT_EQ(memory.CellWrites(), 0);
  ExpectCleanEnd(memory);
}

TEST(FilmpackFaults, EmptyStreamIntoAnUncreatableOutputIsNoSuccess) {
  MemoryPlatform platform;
  // An empty stream produces no output bytes, so no write can fail; the refused creation alone has
  // to keep the cell from being written. The four Enters are for film2 to film5, which do not
  // exist.
  platform.AddFile("film1", std::vector<std::uint8_t>{0x00, 0x03, 0x02});
  platform.AddFile("film1.inf", std::string("keep"), /*readOnly=*/true);
  platform.QueueKeys("\r\r\r\r");
  EXPECT_EQ(RunFilmpack(platform, kCodeText + " enpacken"), 0);
  EXPECT_EQ(platform.FileText("film1.inf"), "keep");
  EXPECT_EQ(platform.CellWrites(), 0);
  ExpectCleanEnd(platform);
}

// A write fault at every write of a pack, and of an unpack: the pair's
// output is cut short, the message is shown once, the walk goes on, and the
// completion cell is not written.
TEST(FilmpackFaults, FailedWriteAtEveryPositionIsNeverReportedAsSuccess) {
  for (const bool unpack : {false, true}) {
    // A run without faults counts the writes first. The texts are the same in each run, so a write
    // number found here hits the same write in the faulty runs.
    MemoryPlatform probeFiles;
    FaultPlatform probe(probeFiles);
    AddCatalogues(probeFiles);
    if (unpack) {
      ASSERT_EQ(RunFilmpack(probeFiles, probe, kCodeText + " packen"), 0);
    }
    const std::size_t before = probe.CallsOf(Op::kWrite).size();
    ASSERT_EQ(RunFilmpack(probeFiles, probe, kCodeText + (unpack ? " enpacken" : " packen")), 0);
    const std::size_t writes = probe.CallsOf(Op::kWrite).size() - before;
    // With five outputs, more than five writes mean that at least one output goes out in several
    // blocks, so faults also strike after part of a file has been written.
    ASSERT_GT(writes, 5u);
    for (std::size_t n = 1; n <= writes; ++n) {
      for (const bool shortWrite : {false, true}) {
        MemoryPlatform memory;
        FaultPlatform platform(memory);
        AddCatalogues(memory);
        if (unpack) {
          ASSERT_EQ(RunFilmpack(memory, platform, kCodeText + " packen"), 0);
        }
        const int cellBefore = memory.CellWrites();
        // Faults are numbered from the creation of the platform, so the writes of the preparing
        // pack are added: with `before` = 12, n = 1 is the 13th write. For a plain pack `before`
        // is 0.
        platform.InjectFault({.op = Op::kWrite,
                              .nth = before + n,
                              .error = DosError::kWriteProtected,
                              .shortWrite = shortWrite,
                              .shortCount = 100});
        EXPECT_EQ(RunFilmpack(memory, platform, kCodeText + (unpack ? " enpacken" : " packen")), 0);
        EXPECT_EQ(memory.StdoutText(), kDiskErrorMessage) << n;
        EXPECT_EQ(memory.ScreenBlanks(), 1) << n;
        EXPECT_EQ(memory.CellWrites(), cellBefore) << n;
        // Ten requests are five from the preparing pack and five from the unpacking, so every pair
        // was still tried after the fault.
        EXPECT_EQ(platform.CallsOf(Op::kAllocate).size(),
                  unpack ? 10u : 5u) << n;
        ExpectCleanEnd(memory);
      }
    }
  }
}

TEST(FilmpackFaults, CellThatCannotBeWrittenIsReportedOnStandardError) {
  MemoryPlatform memory;
  FaultPlatform platform(memory);
  // The word "test" touches no film, so the cell is the one thing that can fail here. The exit
  // status stays 0 even so, which leaves the line on standard error as the visible sign.
  platform.InjectFault({.op = Op::kCompletionCell, .error = DosError::kAccessDenied});
  EXPECT_EQ(RunFilmpack(memory, platform, kCodeText + " test"), 0);
  EXPECT_EQ(memory.StderrText(),
            "filmpack: the completion cell could not be written (error 5)\n");
  EXPECT_EQ(memory.StdoutText(), "");
}

}  // namespace
}  // namespace film
