#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the benchmarks need, and generates the
# ja_JP.UTF-8 locale. Safe to run again: packages already present are skipped by apt.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkgconf git
  # libraries
  qt6-base-dev libopencv-dev libdlib-dev libblas-dev liblapack-dev libzxing-dev
  libjpeg62-turbo-dev libpng-dev libx11-dev libexiv2-dev libflatbuffers-dev flatbuffers-compiler libicu-dev
  libzip-dev nlohmann-json3-dev libfontconfig-dev libfreetype-dev libssl-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev openssl xvfb xauth xdotool
  # fuzz targets (fuzz/run.sh): clang with libFuzzer and its sanitizer runtimes
  clang libclang-rt-14-dev
  # runtime data: Japanese font, locale, Qt's own texts in Japanese, test photographs
  fonts-noto-cjk locales qt6-translations-l10n ca-certificates python3-skimage opencv-doc
)

if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=DEBIAN_FRONTEND "$0" "$@"
fi

export DEBIAN_FRONTEND=noninteractive
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
  sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen
fi
