// Text made safe for a page: HTML text and attribute values, JSON strings
// inside a script element, and the digest of a style or script as a
// Content-Security-Policy names it.
#include "filmcall/html_text.h"

#include <algorithm>
#include <cstdint>

#include "catalogue/jsonl.h"
#include "filmcall/sha256.h"

namespace film::call {

// One pass over the input keeps the result right: the ampersands of references already written are
// never looked at again, so "<" becomes "&lt;" and not "&amp;lt;". Bytes of multi-byte UTF-8
// characters fall through to the default and are copied as they are.
void AppendHtml(std::string_view text, std::string& into) {
  for (const char c : text) {
    switch (c) {
      case '&': into += "&amp;"; break;
      case '<': into += "&lt;"; break;
      case '>': into += "&gt;"; break;
      case '"': into += "&quot;"; break;
      case '\'': into += "&#39;"; break;
      default: into += c;
    }
  }
}

std::string Html(std::string_view text) {
  std::string escaped;
  AppendHtml(text, escaped);
  return escaped;
}

void AppendScriptString(std::string_view text, std::string& into) {
  std::string json;
  catalogue::AppendJsonString(text, json);
  for (const char c : json) {
    switch (c) {
      // A literal "</script>" inside the string would end the element; as an escape, the parsed
      // value stays the same.
      case '<': into += "\\u003c"; break;
      case '>': into += "\\u003e"; break;
      case '&': into += "\\u0026"; break;
      default: into += c;
    }
  }
}

std::string Base64(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t left = std::min<std::size_t>(3, bytes.size() - at);
    std::uint32_t group = std::uint32_t{bytes[at]} << 16;
    if (left > 1) group |= std::uint32_t{bytes[at + 1]} << 8;
    if (left > 2) group |= bytes[at + 2];
    for (std::size_t k = 0; k < 4; ++k) {
      // With one byte left, 0x4D, group is 0x4D0000: k = 0 and 1 give digits 19 and 16, k = 2 and
      // 3 exceed left, and the text is "TQ==".
      text += k <= left ? kDigits[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return text;
}

std::string DigestSource(std::string_view text) {
  Sha256 hash;
  hash.Update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  const Sha256::Digest digest = hash.Finish();
  return "'sha256-" + Base64(digest) + "'";
}

}  // namespace film::call
