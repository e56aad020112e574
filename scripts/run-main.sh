#!/usr/bin/env bash
# The program's main job until the desktop window exists.
set -euo pipefail
build=${1:-build}
"$build/orvallo" languages
echo
"$build/orvallo" interface-languages
echo
"$build/orvallo" regions
echo
"$build/orvallo" preferences
