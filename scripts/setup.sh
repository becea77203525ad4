#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and nothing
# else. Does nothing when they are all present.
set -euo pipefail

packages=(
  # build (lld links the sanitizer programs much faster than the default linker)
  cmake ninja-build g++ pkg-config lld
  libsqlite3-dev nlohmann-json3-dev libfmt-dev libhowardhinnant-date-dev tzdata
  libcurl4-openssl-dev libcups2-dev libsodium-dev
  # the PDF bills: cairo and FreeType, stb_image, the serif faces embedded at build time
  libcairo2-dev libfreetype-dev libstb-dev fonts-liberation2
  # tests
  libgtest-dev libgmock-dev libboost-dev
  # reading PDF bills back in tests (pdfinfo, pdftotext, pdfimages)
  poppler-utils
  # benchmarks
  libbenchmark-dev
  # a private print server with raw queues (socket backend)
  cups cups-daemon cups-client
  # the captain pairing QR code, and reading it back in tests
  libqrencode-dev zbar-tools
  # the window: GTK 3 and WebKitGTK 4.1; under Xvfb in tests, driven by xdotool
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth xdotool
  # the pages: their libraries come from npm; the browser tests drive Chromium
  # and read or set the store with the sqlite3 shell
  nodejs chromium sqlite3
  # the coverage-guided fuzz run of the LAN request reader (libFuzzer)
  clang libclang-rt-14-dev
)

# One query for all of them: a start that has everything costs no time here.
# (dpkg-query fails when it knows a package not at all: the others still count.)
installed=" $({ dpkg-query -W -f='${Package}=${Status}\n' "${packages[@]}" 2>/dev/null || true; } | sed -n 's/=install ok installed$//p' | tr '\n' ' ') "
missing=()
for p in "${packages[@]}"; do
  if [[ "$installed" != *" $p "* ]]; then
    missing+=("$p")
  fi
done

# Debian's nodejs comes without npm; other builds of Node.js carry their own.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
