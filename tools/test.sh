#!/usr/bin/env bash
# Sets the machine up, builds everything and runs every test under Wine, headless.
set -euo pipefail
source "$(dirname "$0")/build.sh"

kiv_xvfb
trap 'wineserver -k 2>/dev/null || true; kiv_xvfb_stop' EXIT
# One Wine server for the whole run; every test program connects to it.
kiv_wine_prefix

ctest --test-dir "$kiv_build" --output-on-failure -j "$(nproc)" "$@"
