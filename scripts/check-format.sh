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
# Batches of files on every core: one formatter a file spent most of the
# gate's first minute starting formatters. A file that differs is named in
# the formatter's report ("path:line:column: error: code should be ...").
report=$(mktemp)
trap 'rm -f "$report"' EXIT
status=0
printf '%s\0' "${files[@]}" |
  xargs -0 -n 64 -P "$(nproc)" "$fmt" --dry-run -Werror >/dev/null 2>"$report" || status=$?
mapfile -t bad < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' "$report" |
  sort -u)
if [[ $status -ne 0 && ${#bad[@]} -eq 0 ]]; then
  echo "check-format: the formatter failed (status $status):" >&2
  cat "$report" >&2
  exit 2
fi
if [[ ${#bad[@]} -gt 0 ]]; then
  echo "check-format: ${#bad[@]} file(s) differ from .clang-format; run scripts/format.sh:" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files match .clang-format"
