#!/usr/bin/env bash
# configure.sh BUILD [CMAKE_ARGS...]: configures the project into the build folder BUILD with
# the cross compiler, Ninja and the given options. The one configure command of every script.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build folder}
shift
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" "$@"
