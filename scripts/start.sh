#!/bin/sh
# Sets everything up, builds, and starts the program.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j2
exec build/app/compare/vormeta-compare --help
