# Writes the header that holds the page's style and script as text
# (kPageStyle, kPageScript), at build time: cmake -DSTYLE=... -DSCRIPT=...
# -DOUT=... -P embed.cmake. Refuses a file that would end its raw string or
# its element early.
file(READ "${STYLE}" style)
file(READ "${SCRIPT}" script)
foreach(piece IN ITEMS style script)
  if("${${piece}}" MATCHES "\\)page\"")
    message(FATAL_ERROR "${piece} holds )page\" and cannot be embedded")
  endif()
endforeach()
string(TOLOWER "${style}" lower_style)
string(TOLOWER "${script}" lower_script)
if(lower_style MATCHES "</style" OR lower_script MATCHES "</script" OR
   lower_script MATCHES "<!--")
  message(FATAL_ERROR "the page's style or script would end its element early")
endif()
file(WRITE "${OUT}.new"
  "// Made at build time from filmcall/page/page.css and page.js by\n"
  "// filmcall/page/embed.cmake: the page's fixed style and script.\n"
  "#pragma once\n\n#include <string_view>\n\nnamespace film::call {\n\n"
  "inline constexpr std::string_view kPageStyle = R\"page(${style})page\";\n\n"
  "inline constexpr std::string_view kPageScript = R\"page(${script})page\";\n\n"
  "}  // namespace film::call\n")
file(RENAME "${OUT}.new" "${OUT}")
