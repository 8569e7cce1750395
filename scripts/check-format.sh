#!/usr/bin/env bash
# Fails when a C++ source differs from .clang-format. The formatter is pinned by
# its major version: another version formats some constructs differently.
set -euo pipefail
cd "$(dirname "$0")/.."
want=14
fmt=$(command -v clang-format-$want || command -v clang-format || true)
if [[ -z "$fmt" ]] || ! "$fmt" --version | grep -q "version $want\."; then
  echo "check-format: clang-format $want is needed (Debian package clang-format-$want)" >&2
  exit 2
fi
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h')
bad=()
for f in "${files[@]}"; do
  "$fmt" --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [[ ${#bad[@]} -gt 0 ]]; then
  echo "check-format: ${#bad[@]} file(s) differ from .clang-format; run scripts/format.sh:" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files match .clang-format"
