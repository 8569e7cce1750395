#!/usr/bin/env bash
# Formats the C++ sources with the pinned clang-format (all of them, or the given files).
set -euo pipefail
cd "$(dirname "$0")/.."
fmt=$(command -v clang-format-14 || command -v clang-format)
if [[ $# -gt 0 ]]; then "$fmt" -i "$@"; else git ls-files -z '*.cpp' '*.hpp' '*.h' | xargs -0 "$fmt" -i; fi
