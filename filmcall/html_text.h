// Text made safe for a page of export --html.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace film::call {

// Appends `text` (UTF-8) to `into` as HTML text or an attribute's value:
// & < > " and ' as character references.
void AppendHtml(std::string_view text, std::string& into);

// `text` as AppendHtml appends it.
[[nodiscard]] std::string Html(std::string_view text);

// Appends `text` (UTF-8, or key bytes) as a JSON string that can stand
// inside a script element: '<', '>' and '&' as escapes too.
void AppendScriptString(std::string_view text, std::string& into);

// `bytes` in base64, padded.
[[nodiscard]] std::string Base64(std::span<const std::uint8_t> bytes);

// The source expression of a Content-Security-Policy that allows the
// style or script `text` by its digest: "'sha256-BASE64'".
[[nodiscard]] std::string DigestSource(std::string_view text);

}  // namespace film::call
