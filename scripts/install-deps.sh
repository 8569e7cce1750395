#!/usr/bin/env bash
# Installs the Debian packages that one or more uses of the project need and
# that are not installed yet:
#   scripts/install-deps.sh [build] [run] [test] [bench]
# (build and run when none is named). Each use has its list in
# scripts/packages/<use>.txt. Runs as root or through sudo; does nothing when
# all are there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

uses=("$@")
[[ ${#uses[@]} -gt 0 ]] || uses=(build run)
lists=()
for use in "${uses[@]}"; do
  list="$here/packages/$use.txt"
  if [[ ! -f "$list" ]]; then
    echo "install-deps: no package list for \"$use\" (scripts/packages/ has: $(cd "$here/packages" && ls *.txt | sed 's/\.txt$//' | tr '\n' ' '))" >&2
    exit 2
  fi
  lists+=("$list")
done

mapfile -t wanted < <(cat "${lists[@]}" | sed -e 's/#.*//' -e 's/[[:space:]]*$//' | grep -v '^$' | sort -u)

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "install-deps: installing ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Message catalogue checker: the reference Fluent parser from the npm registry,
# pinned by ui/i18n/tools/package-lock.json. Reinstalled only when the lock
# file changed since the last install.
i18n_tools="$here/../ui/i18n/tools"
if ! command -v npm >/dev/null; then
  echo "install-deps: installing npm"
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends npm
fi
if ! cmp -s "$i18n_tools/package-lock.json" "$i18n_tools/node_modules/.installed-lock.json"; then
  echo "install-deps: npm ci in ui/i18n/tools"
  (cd "$i18n_tools" && npm ci --no-audit --no-fund &&
     cp package-lock.json node_modules/.installed-lock.json)
fi

# Icon sets compiled into the program (Phosphor, Remix Icon), pinned by
# icons/package-lock.json; reinstalled only when the lock file changed.
icons="$here/../icons"
if ! cmp -s "$icons/package-lock.json" "$icons/node_modules/.installed-lock.json"; then
  echo "install-deps: npm ci in icons"
  (cd "$icons" && npm ci --no-audit --no-fund &&
     cp package-lock.json node_modules/.installed-lock.json)
fi
