#!/bin/sh
# Sets everything up, then builds and runs every test: a short fuzz run (30 s
# a target), the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the whole suite in the normal build, the
# Windows build's tests under Wine and, as root, the Debian package installed
# and removed.
set -eu
cd "$(dirname "$0")/.."
start=$(date +%s)
# Says how long each step took, to keep the whole run well within CI's limit.
took() { echo "== $1: $(($(date +%s) - start)) s from the start"; }
sh scripts/setup.sh
took setup

cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j2 --target dictionary_fuzz statements_fuzz
sh scripts/fuzz.sh 30
took fuzzing

cmake --preset sanitize >/dev/null
cmake --build build-sanitize -j2
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp" \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j2
took "sanitized build and tests"

cmake --preset default >/dev/null
cmake --build build -j2
ctest --test-dir build --output-on-failure -j2
took "build and tests"

sh scripts/test-windows.sh
took Windows

if [ "$(id -u)" -eq 0 ]; then
  sh scripts/test-package.sh build
  took package
else
  echo "The package test installs the package system-wide: run scripts/test-package.sh as root."
fi
