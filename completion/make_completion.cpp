// Writes filmcall's bash completion script from its command table, so that
// the script's commands and options are always those filmcall takes: the
// build runs this and installs what it writes. The script completes the
// command as the first word; after it, an option of that command where a
// word starts with "-", an option's value (the words of --format, the
// encodings of --encoding, files for FILE, nothing for other values), and
// directories for the operands.
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "filmcall/command_table.h"
#include "filmcall/import_rows.h"
#include "filmcall/output_format.h"

namespace {

using film::call::Command;
using film::call::Commands;
using film::call::Option;

// The script's case pattern of the options whose value is `value` over all
// commands ("" when none).
std::string OptionsWithValue(std::string_view value) {
  std::string names;
  for (const Command& command : Commands()) {
    for (const Option& option : command.options) {
      if (option.value != value) continue;
      const std::string name(option.name);
      if (("|" + names + "|").find("|" + name + "|") != std::string::npos) continue;
      if (!names.empty()) names += '|';
      names += name;
    }
  }
  return names;
}

void Write(std::ostream& out) {
  out << "# bash completion for filmcall, made from its command table when it was\n"
         "# built: the commands, each command's options, the values of --format\n"
         "# and --encoding, files for an option that takes a file, directories for\n"
         "# the rest.\n"
         "_filmcall() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=\n"
         "  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
         "  # bash splits --name=value at the '='\n"
         "  if [[ $cur == = ]]; then\n"
         "    cur=\n"
         "  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then\n"
         "    prev=${COMP_WORDS[COMP_CWORD - 2]}\n"
         "  fi\n"
         "  COMPREPLY=()\n"
         "  if ((COMP_CWORD == 1)); then\n"
         "    COMPREPLY=($(compgen -W '";
  for (const Command& command : Commands()) out << command.name << ' ';
  out << "help --help --version' -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  local options\n"
         "  case ${COMP_WORDS[1]} in\n";
  for (const Command& command : Commands()) {
    out << "    " << command.name << ") options='";
    bool first = true;
    for (const Option& option : command.options) {
      out << (first ? "" : " ") << option.name;
      first = false;
    }
    out << "' ;;\n";
  }
  out << "    *) return ;;\n"
         "  esac\n"
         "  # the word after an option that takes a value is that value\n"
         "  case $prev in\n";
  const std::string formats = OptionsWithValue("FORMAT");
  if (!formats.empty()) {
    out << "    " << formats << ") COMPREPLY=($(compgen -W '" << film::call::kFormatText << ' '
        << film::call::kFormatJsonl << "' -- \"$cur\")); return ;;\n";
  }
  out << "    --encoding) COMPREPLY=($(compgen -W '";
  for (const std::string_view name : film::call::EncodingNames()) out << name << ' ';
  out << "' -- \"$cur\")); return ;;\n";
  const std::string files = OptionsWithValue("FILE");
  if (!files.empty()) {
    out << "    " << files << ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
  }
  std::string others;
  for (const Command& command : Commands()) {
    for (const Option& option : command.options) {
      if (option.value.empty() || option.value == "FORMAT" || option.value == "FILE" ||
          option.name == "--encoding") {
        continue;
      }
      const std::string name(option.name);
      if (("|" + others + "|").find("|" + name + "|") != std::string::npos) continue;
      if (!others.empty()) others += '|';
      others += name;
    }
  }
  if (!others.empty()) out << "    " << others << ") return ;;\n";
  out << "  esac\n"
         "  if [[ $cur == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$options --help\" -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  COMPREPLY=($(compgen -d -- \"$cur\"))\n"
         "}\n"
         "complete -o filenames -F _filmcall filmcall\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_completion OUTPUT\n";
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  Write(out);
  out.close();
  if (!out) {
    std::cerr << "make_completion: " << argv[1] << " could not be written\n";
    return 1;
  }
  return 0;
}
