# Sourced by the other scripts: makes sure the build tools are there.
# As root, missing Debian packages are installed; otherwise the exact
# command to install them is printed and the script stops. With
# FILM_WANT_LINTIAN=1, lintian (for the package test), and with
# FILM_WANT_CLANG=1, clang (for the sanitizer build), are installed too when
# running as root; without them those tests are skipped, saying so. As
# root, the tools the FAT tests mount their image with are installed too, and
# the browser, PDF and PNG tools of the exported page's tests. The
# FILM_NEED_... settings add what one script cannot do without; the tests'
# own needs (Google Test, groff) are asked for unless FILM_NEED_TESTS=0, for
# a script that builds without the tests.

film_setup() {
  local missing=()
  if [ "${FILM_WANT_LINTIAN:-0}" = 1 ] && [ "$(id -u)" = 0 ] && ! command -v lintian >/dev/null 2>&1; then
    missing+=(lintian)
  fi
  if [ "${FILM_WANT_CLANG:-0}" = 1 ] && [ "$(id -u)" = 0 ] && ! command -v clang++ >/dev/null 2>&1; then
    missing+=(clang)
  fi
  # The FAT tests mount an image through FUSE, as root only.
  if [ "${FILM_NEED_TESTS:-1}" = 1 ] && [ "$(id -u)" = 0 ]; then
    command -v mkfs.vfat >/dev/null 2>&1 || missing+=(dosfstools)
    command -v fusefat >/dev/null 2>&1 || missing+=(fusefat)
    command -v fusermount >/dev/null 2>&1 || command -v fusermount3 >/dev/null 2>&1 ||
      missing+=(fuse3)
    # The exported page's tests load it in headless Chromium, look at its
    # screenshots through libpng and turn its printed PDF into images.
    command -v chromium >/dev/null 2>&1 || missing+=(chromium)
    command -v pdftoppm >/dev/null 2>&1 || missing+=(poppler-utils)
    [ -f /usr/include/png.h ] || missing+=(libpng-dev)
  fi
  command -v cmake >/dev/null 2>&1 || missing+=(cmake)
  command -v g++ >/dev/null 2>&1 || missing+=(g++)
  command -v make >/dev/null 2>&1 || missing+=(make)
  if [ "${FILM_NEED_TESTS:-1}" = 1 ]; then
    [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
    command -v groff >/dev/null 2>&1 || missing+=(groff-base)  # manual-page tests
  fi
  if [ "${FILM_NEED_CLANG:-0}" = 1 ]; then
    command -v clang++ >/dev/null 2>&1 || missing+=(clang)
  fi
  if [ "${FILM_NEED_ANALYSIS:-0}" = 1 ]; then
    command -v clang++ >/dev/null 2>&1 || missing+=(clang)
    command -v run-clang-tidy-14 >/dev/null 2>&1 || missing+=(clang-tidy-14)
    command -v cppcheck >/dev/null 2>&1 || missing+=(cppcheck)
  fi
  if [ "${FILM_NEED_BENCHMARK:-0}" = 1 ]; then
    [ -f /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
  fi
  if [ "${FILM_NEED_FUZZER:-0}" = 1 ]; then
    command -v clang++ >/dev/null 2>&1 || missing+=(clang)
    # libFuzzer's runtime ships with clang's runtime libraries.
    [ -f "$(clang++ -print-file-name="libclang_rt.fuzzer-$(uname -m).a" 2>/dev/null)" ] ||
      missing+=(libclang-rt-dev)
  fi
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "Installing: ${missing[*]}"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "Missing: ${missing[*]}. Install them, as root with:" >&2
    echo "  apt-get install ${missing[*]}" >&2
    echo "or, with sudo:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
}

# film_jobs: the number of parallel build and test jobs, FILM_JOBS where it
# is set, otherwise one per processor.
film_jobs() { [ -n "${FILM_JOBS:-}" ] && echo "$FILM_JOBS" || nproc 2>/dev/null || echo 2; }
