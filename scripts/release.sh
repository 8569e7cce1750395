#!/usr/bin/env bash
# Builds a release tree and its package from a configured build folder:
#   <out>/app-<version>/                 bin/, lib/, release.json (cmake --install)
#   <out>/glimara-<version>-linux-x86_64.tar.gz   the tree's contents, for the
#                                        feed and for a first install by hand
# Then sign the package with scripts' glimara-sign (see the README).
# The tree's release.json names the update feed it checks: --feed, else the
# build's GLIMARA_UPDATE_FEED_URL.
#
#   scripts/release.sh [--build-dir DIR] [--out DIR] [--version V] [--build N] [--feed URL] [--no-build]
set -euo pipefail

build_dir=build
out=
version=
number=
feed=
compile=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --build) number=$2; shift 2 ;;
    --feed) feed=$2; shift 2 ;;
    --no-build) compile=0; shift ;;
    *) echo "release.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -f "$build_dir/CMakeCache.txt" ] || { echo "release.sh: $build_dir is not a configured build folder" >&2; exit 1; }
out=${out:-$build_dir/release}
if [ -z "$version" ]; then
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
fi
if [ -z "$number" ]; then
  number=$(sed -n 's/^GLIMARA_RELEASE_BUILD:STRING=//p' "$build_dir/CMakeCache.txt")
fi
if [ "$compile" = 1 ]; then
  cmake --build "$build_dir" -j "$(nproc)" --target glimara glimara_app glimara_media glimara_extras glimara_sign
fi

tree="$out/app-$version"
package="$out/glimara-$version-linux-x86_64.tar.gz"
mkdir -p "$out"
rm -rf "$tree" "$package"
GLIMARA_RELEASE_VERSION=$version GLIMARA_RELEASE_BUILD=$number GLIMARA_RELEASE_FEED_URL=$feed \
  cmake --install "$build_dir" --prefix "$tree" --component app --strip >/dev/null
# Entries relative to the tree, owned by nobody in particular: the updater
# unpacks them into app-<version>/ beside the installed releases.
tar --sort=name --owner=0 --group=0 --numeric-owner -C "$tree" -czf "$package" .
echo "$tree"
echo "$package"
