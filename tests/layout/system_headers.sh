#!/bin/sh
# Fails when a file under src/ outside src/platform includes an operating
# system header. The C++ standard library (names without ".h") and the
# outside libraries we build on are allowed; anything else in angle brackets
# with ".h" or a folder in its name is the system's and belongs behind the
# platform layer. The http and crypto seams are the one exception: their
# per-platform files (*_linux.cc, *_windows.cc) are built on the system's
# own HTTP stack and cryptography.
src=${1:?usage: system_headers.sh SRC_DIR}
allowed='^(fmt|nlohmann|openssl|curl|gtest|gmock|benchmark)/|^(httplib|zlib|expat)\.h$'
found=$(cd "$src" && grep -rnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<[^>]+>' --include='*.h' --include='*.cc' . |
  grep -vE '^\./platform/|^\./(http|crypto)/[^/]*_(linux|windows)\.cc:' |
  awk -v allowed="$allowed" '{
    header = $0
    sub(/^[^<]*</, "", header)
    sub(/>.*$/, "", header)
    if ((header ~ /\// || header ~ /\.h$/) && header !~ allowed) print
  }')
if [ -n "$found" ]; then
  echo "system headers outside src/platform:"
  printf '%s\n' "$found"
  exit 1
fi
echo "no system header outside src/platform"
