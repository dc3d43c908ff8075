// filmcall check [--against] [--manifest FILE] [--format F] [DIRECTORY]:
// each of film1 ... film5 decoded into nothing, one line each (CheckFolder,
// check.h), or every file of a manifest checked by its SHA-256
// (CheckAgainstManifest, manifest.h); its handler and its entry of the
// command table.
#pragma once

#include <array>

#include "filmcall/command.h"
#include "filmcall/output_format.h"

namespace film::call {

// check; with --against, each packed file compared with its text file too;
// with --manifest, the files the manifest names instead (text lines only).
// Returns cmp's statuses (StatusOf, reporter.h): 0 whole, 1 damaged or
// different, 2 not done or a wrong command line.
[[nodiscard]] int CheckCommand(const Command& command, const Context& call);

inline constexpr std::array<Option, 3> kCheckOptions = {
    {{"--against", ""}, {"--manifest", "FILE"}, {kFormatOption, "FORMAT"}}};
inline constexpr Command kCheckCommand{
    "check", CommandKind::kReading, kCheckOptions, kDirectoryOperand, 0, 1,
    "decodes each of film1 ... film5 into nothing and prints\n"
    "\"filmN: whole, BYTES bytes, CRC 0xHHHH\" or \"filmN:\n"
    "damaged (WHY)\"; --against also compares each with\n"
    "filmN.inf by content and CRC; --manifest FILE checks\n"
    "every file FILE names by its SHA-256 instead, and that\n"
    "each packed file decodes; --format jsonl: JSON Lines",
    &CheckCommand, nullptr};

}  // namespace film::call
