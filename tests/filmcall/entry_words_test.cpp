// filmcall in-process, the words of add, edit and import: a text that begins
// with '-' is pointed after "--", add and edit replace what code page 437
// lacks with --transliterate as import does, and --encoding takes the
// encodings' usual other names.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "filmcall/command_table.h"
#include "filmcall/exit_status.h"
#include "filmcall/import_rows.h"
#include "tests/filmcall/in_process.h"

namespace film::call {
namespace {

// Calls FilmcallMain inside the test process and checks its exit status and the text it writes to
// two string streams. The cases go through EntryWords::Run, which turns a list of strings into the
// command's words; only the encoding name lookup is tested directly. Within a test the calls share
// one folder, so later steps depend on what earlier ones wrote or refused to write.
const Build kWordsBuild = InProcessBuild({42, 17});

class EntryWords : public TempDirectory {
 protected:
  // filmcall with `args`, the folder's path put for "DIR".
  int Run(std::vector<std::string> args) {
    // The views point into the strings of args, so "DIR" is replaced in a loop of its own first;
    // assigning to a string after its view was taken could leave that view dangling.
    std::vector<std::string_view> words;
    words.reserve(args.size());
    for (std::string& arg : args) {
      if (arg == "DIR") arg = dir_.string();
    }
    for (const std::string& arg : args) words.push_back(arg);
    // Both streams are emptied before each call, so a check sees the text of the latest run only.
    out_.str("");
    err_.str("");
    return FilmcallMain(words, kWordsBuild, "", "", out_, err_);
  }
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(EntryWords, ATextThatBeginsWithADashIsPointedAfterTheDashes) {
  EXPECT_EQ(Run({"add", "=SUMME(A1)", "-5 Grad", "DIR"}), kExitUsage);
  EXPECT_EQ(err_.str(),
            "filmcall: add: unknown option '-5 Grad' for add; an argument that begins with '-' "
            "goes "
            "after --: filmcall add [--dry-run] [--transliterate] -- TITLE NOTE [DIRECTORY]\n"
            "usage: filmcall add [--dry-run] [--transliterate] TITLE NOTE [DIRECTORY]\n");
  EXPECT_FALSE(fs::exists(dir_ / "film1.inf")) << "nothing written";
  // The same words now pass, and the number 1 in the answer confirms that the refused call left no
  // entry behind.
  EXPECT_EQ(Run({"add", "--", "=SUMME(A1)", "-5 Grad", "DIR"}), kExitDone) << err_.str();
  EXPECT_NE(out_.str().find("added entry 1: \"=SUMME(A1)\""), std::string::npos) << out_.str();
  EXPECT_EQ(Run({"add", "--dry-nur", "a", "b", "DIR"}), kExitUsage);
  EXPECT_EQ(err_.str().find("goes after --"), std::string::npos)
      << "a word of two dashes is an option: " << err_.str();
}

TEST_F(EntryWords, AddAndEditTransliterateAsImportDoes) {
  // The literal is split after \x9E because a hex escape takes every hex digit that follows, and
  // the B of Boot is one.
  const std::string quoted = "\xE2\x80\x9E" "Boot\xE2\x80\x9C";  // „Boot“
  EXPECT_EQ(Run({"add", quoted, "x", "DIR"}), 1);
  EXPECT_EQ(err_.str(),
            "filmcall: add: nothing written: title: the character \xE2\x80\x9E (U+201E) is not "
            "in code page 437; give --transliterate to replace it\n");
  EXPECT_EQ(Run({"add", "--transliterate", quoted, "x", "DIR"}), kExitDone) << err_.str();
  // One line for each replaced character, in text order; the notices go to standard error although
  // the run succeeds.
  EXPECT_EQ(err_.str(),
            "filmcall: add: title: replaced \xE2\x80\x9E (U+201E) as \",,\"\n"
            "filmcall: add: title: replaced \xE2\x80\x9C (U+201C) as \"\"\"\n");
  EXPECT_NE(out_.str().find("added entry 1: \",,Boot\"\""), std::string::npos) << out_.str();
  EXPECT_EQ(Run({"edit", "1", "--note", "5 \xE2\x82\xAC", "--transliterate", "DIR"}), kExitDone)
      << err_.str();
  EXPECT_EQ(err_.str(), "filmcall: edit: note: replaced \xE2\x82\xAC (U+20AC) as \"EUR\"\n");
  // The byte 0xFF occurs nowhere in UTF-8. Bytes are counted from one, so after the "a" it is the
  // 2nd.
  EXPECT_EQ(Run({"add", "--transliterate", "a\xFF", "x", "DIR"}), 1);
  EXPECT_EQ(err_.str(), "filmcall: add: nothing written: title: the 2nd byte is no valid UTF-8\n")
      << "no transliteration mends a byte that is no UTF-8";
}

TEST(EncodingNames, TheUsualOtherNamesStandForTheirEncodings) {
  struct Case {
    std::string_view given;
    std::string_view name;  // "" when none
  };
  const std::vector<Case> cases = {
      {"utf-8", "utf-8"},         {"UTF8", "utf-8"},
      {"cp1252", "windows-1252"}, {"Windows-1252", "windows-1252"},
      {"latin1", "iso-8859-1"},   {"ISO-8859-1", "iso-8859-1"},
      {"iso-8859-15", "iso-8859-15"}, {"latin9", "iso-8859-15"},
      {"CP850", "cp850"},         {"cp437", "cp437"},
      {"ebcdic", ""},             {"utf", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(EncodingName(c.given).value_or(""), c.name);
  }
  // Each listed name must map to itself, so an encoding added to the list but not to the lookup
  // fails here.
  for (const std::string_view name : EncodingNames()) EXPECT_EQ(EncodingName(name), name);
}

TEST_F(EntryWords, AnUnknownEncodingNamesTheOnesTaken) {
  WriteFile(dir_ / "in.csv", "title,note\nA,b\n");
  EXPECT_EQ(Run({"import", "--encoding", "ebcdic", (dir_ / "in.csv").string(), "DIR"}),
            kExitUsage);
  EXPECT_NE(err_.str().find("--encoding takes utf-8 (utf8), windows-1252 (cp1252), iso-8859-1 "
                            "(latin1, latin-1), iso-8859-15 (latin9, latin-9), cp850 (ibm850) "
                            "or cp437 (ibm437), not ebcdic"),
            std::string::npos)
      << err_.str();
  // 0xE4 is ä, which code page 437 has, so only the note is reported. Read as latin1, 0xA4 would
  // be U+00A4 instead, so the message also shows which encoding was used.
  WriteFile(dir_ / "in.csv", "title,note\n\xE4,\xA4\n");
  EXPECT_EQ(Run({"import", "--encoding", "latin9", "--transliterate", (dir_ / "in.csv").string(),
                 "DIR"}),
            kExitDone)
      << err_.str();
  EXPECT_EQ(err_.str(), "filmcall: import: row 1, note: replaced \xE2\x82\xAC (U+20AC) as \"EUR\"\n")
      << "0xA4 is the euro sign in ISO-8859-15";
}

}  // namespace
}  // namespace film::call
