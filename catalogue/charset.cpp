// The one iconv(3) loop: E2BIG empties the buffer and goes on, EILSEQ and
// EINVAL stop at the byte they name.
#include "catalogue/charset.h"

#include <array>
#include <cerrno>

namespace film::catalogue {
namespace {

// iconv_open reports a failure as the handle (iconv_t)-1.
iconv_t NoHandle() { return reinterpret_cast<iconv_t>(-1); }  // NOLINT(performance-no-int-to-ptr)

constexpr std::size_t kFailed = static_cast<std::size_t>(-1);

}  // namespace

CharsetConverter::CharsetConverter(const std::string& to, const std::string& from)
    : handle_(::iconv_open(to.c_str(), from.c_str())), ready_(handle_ != NoHandle()) {}

CharsetConverter::~CharsetConverter() {
  if (ready_) (void)::iconv_close(handle_);
}

CharsetConverter::Converted CharsetConverter::Convert(std::string_view text, std::string& into) {
  Converted result;
  if (!ready_) {
    result.stop = Stop::kInvalid;
    return result;
  }
  (void)::iconv(handle_, nullptr, nullptr, nullptr, nullptr);
  if (text.empty()) return result;
  std::array<char, 256> buffer{};
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  while (true) {
    char* out = buffer.data();
    std::size_t outLeft = buffer.size();
    const std::size_t done = ::iconv(handle_, &in, &inLeft, &out, &outLeft);
    const int error = errno;
    into.append(buffer.data(), static_cast<std::size_t>(out - buffer.data()));
    result.taken = text.size() - inLeft;
    if (done != kFailed) {
      result.inexact += done;
      return result;
    }
    if (error == E2BIG && out != buffer.data()) continue;
    result.stop = error == EINVAL ? Stop::kIncomplete : Stop::kInvalid;
    result.inexact = 0;
    return result;
  }
}

}  // namespace film::catalogue
