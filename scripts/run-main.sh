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
echo
# A short recording made with espeak-ng, transcribed with the installed offline package (or
# the engine's own message when none is installed).
"$build/orvallo" transcribe tests/data/speech/sample-dictation.wav --mode Punctuation || true
