#!/usr/bin/env bash
# Sets the machine up, builds everything and runs every test under Wine, headless.
set -euo pipefail
source "$(dirname "$0")/build.sh"

# One Wine server and one display for the whole run; every test program connects to them.
kiv_wine_session

ctest --test-dir "$kiv_build" --output-on-failure -j "$(nproc)" "$@"
