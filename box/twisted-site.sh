#!/usr/bin/env bash
# Assembles the receivers' Twisted, 20.3.0 (the last release for Python 2.7), with its
# run-time dependencies into one site folder for PYTHONPATH, and caches it outside the
# clone, next to the box's interpreters.
#
#   box/twisted-site.sh          # prints the site folder (assembles it once)
#   box/twisted-site.sh --check  # prints it if it is assembled already, else fails
#                                # saying so (fetches and builds nothing)
#
# The folder is ${ZARP_BOX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zarptools}/twisted-20.3.0-<recipe>/site,
# <recipe> being a digest of the steps below. Its VERSIONS file names every piece, its
# version and the file it came from with that file's sha256. Progress goes to stderr,
# only the path to stdout.
#
# Everything comes from Debian bullseye, through an apt state of its own under the cache
# (its own sources list, lists, archives and status): the machine's apt configuration is
# only read, for its Debian mirror and keyring (as `box/build-python.sh mirror` finds
# them; ZARP_DEBIAN_MIRROR overrides the mirror).
# - Twisted: the upstream tarball of bullseye's `twisted` source package, fetched alone
#   by the path the suite's Sources index gives and checked against its sha256 there
#   (the mirror no longer serves that package's .dsc, so `apt-get source` cannot be used;
#   bullseye's python3-twisted is patched for Python 3 only).
# - Its dependencies: bullseye's binary packages, fetched with `apt-get download` (apt
#   checks each against the signed Packages index) and unpacked with `dpkg-deb -x`; their
#   Python files run on 2.7 as they are. zope.interface runs pure-Python without its
#   Python-3 extension.
# Needs: apt-get, dpkg-deb, tar, bzip2 or xz as the tarball needs, sha256sum.
set -euo pipefail

TWISTED_VERSION=20.3.0
SUITE=bullseye
# Binary packages unpacked into the site, with the upstream version each must have (the
# suite's own revision of it is taken, point-release fixes included). Python files are
# taken from usr/lib/python3/dist-packages (python-six: usr/lib/python2.7/dist-packages).
PACKAGES=(
  "python3-attr 20.3.0"
  "python3-zope.interface 5.2.0"
  "python3-incremental 17.5.0"
  "python3-hyperlink 19.0.0"
  "python3-automat 20.2.0"
  "python3-constantly 15.1.0"
  "python-six 1.16.0"
  "python3-idna 2.10"
)
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CACHE_ROOT=${ZARP_BOX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zarptools}

say() { echo "twisted-site: $*" >&2; }
die() { say "FAILED: $*"; exit 1; }
# debian_mirror and private_apt.
source "$HERE/debian-apt.sh"

recipe=$(sed -n '/^TWISTED_VERSION=/,$p' "${BASH_SOURCE[0]}" | sha256sum | cut -c1-10)
PREFIX=$CACHE_ROOT/twisted-$TWISTED_VERSION-$recipe
SITE=$PREFIX/site

case ${1:-} in
  "") ;;
  --check)
    [ -f "$PREFIX/.complete" ] || die "real Twisted $TWISTED_VERSION is not assembled in $PREFIX (box/twisted-site.sh assembles it)"
    echo "$SITE"; exit 0 ;;
  *) sed -n '2,9p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
esac

if [ -f "$PREFIX/.complete" ]; then echo "$SITE"; exit 0; fi

for tool in apt-get dpkg-deb tar sha256sum; do
  command -v "$tool" >/dev/null 2>&1 || die "$tool is missing (a Debian machine with apt and dpkg is needed)"
done
APT_HELPER=/usr/lib/apt/apt-helper
[ -x "$APT_HELPER" ] || die "$APT_HELPER is missing (it comes with apt)"

mkdir -p "$CACHE_ROOT"
exec 9>"$CACHE_ROOT/.lock-twisted-$TWISTED_VERSION-$recipe"
command -v flock >/dev/null 2>&1 && flock 9
if [ -f "$PREFIX/.complete" ]; then echo "$SITE"; exit 0; fi

start=$SECONDS
STATE=$PREFIX/apt-state
WORK=$PREFIX/work
rm -rf "$PREFIX"
private_apt "$STATE" "$SUITE" deb deb-src
MIRROR=$APT_MIRROR
mkdir -p "$WORK/debs" "$SITE"

say "reading the $SUITE indexes from $MIRROR"
"${APT[@]}" update >"$WORK/apt-update.log" 2>&1 ||
  { cat "$WORK/apt-update.log" >&2; die "apt-get update of the private $SUITE sources failed (does $MIRROR carry $SUITE?)"; }

VERSIONS=$SITE/VERSIONS
{
  echo "# Real Twisted for Python 2.7, assembled by box/twisted-site.sh from Debian $SUITE"
  echo "# piece, version, file, sha256 (each checked against the $SUITE index)"
} > "$VERSIONS"

# -- Twisted: the upstream tarball of the source package, by the Sources index --------
sources=$(ls "$STATE"/lists/*_dists_"$SUITE"_main_source_Sources* 2>/dev/null | head -1 || true)
packages=$(ls "$STATE"/lists/*_dists_"$SUITE"_main_binary-*_Packages* 2>/dev/null | head -1 || true)
if [ -z "$sources" ] || [ -z "$packages" ]; then
  grep -E '^(E|W):' "$WORK/apt-update.log" | head -5 >&2 || true
  die "the $SUITE indexes did not arrive from $MIRROR (no network, or the mirror no longer carries $SUITE?)"
fi
stanza=$("$APT_HELPER" cat-file "$sources" | awk -v RS= '/(^|\n)Package: twisted\n/')
[ -n "$stanza" ] || die "$SUITE's Sources index has no source package twisted"
dsc_version=$(awk '/^Version:/ {print $2; exit}' <<<"$stanza")
directory=$(awk '/^Directory:/ {print $2; exit}' <<<"$stanza")
read -r sha size tarball < <(awk '/^Checksums-Sha256:/ {on = 1; next} /^[^ ]/ {on = 0}
  on && $3 ~ /\.orig\.tar\./ {print $1, $2, $3; exit}' <<<"$stanza") || true
[ -n "${tarball:-}" ] || die "the twisted stanza of the Sources index names no .orig tarball"
case $tarball in
  twisted_"$TWISTED_VERSION".orig.tar.*) ;;
  *) die "$SUITE's twisted source is $dsc_version ($tarball), not $TWISTED_VERSION" ;;
esac
say "fetching $directory/$tarball (twisted $dsc_version)"
"$APT_HELPER" download-file "$MIRROR/$directory/$tarball" "$WORK/$tarball" "SHA256:$sha" >"$WORK/tarball.log" 2>&1 ||
  { cat "$WORK/tarball.log" >&2; die "$MIRROR/$directory/$tarball could not be fetched or its sha256 is not the index's $sha"; }
[ "$(sha256sum "$WORK/$tarball" | cut -d' ' -f1)" = "$sha" ] || die "$tarball does not match the sha256 of the Sources index"
mkdir -p "$WORK/twisted"
tar -xf "$WORK/$tarball" -C "$WORK/twisted" --strip-components=1 || die "$tarball does not unpack"
[ -f "$WORK/twisted/src/twisted/__init__.py" ] || die "$tarball holds no src/twisted"
cp -a "$WORK/twisted/src/twisted" "$SITE/"
echo "twisted $TWISTED_VERSION $tarball $sha (source package $dsc_version)" >> "$VERSIONS"

# -- the dependencies: binary packages, checked by apt against the Packages index -----
names=()
for entry in "${PACKAGES[@]}"; do
  read -r name version <<<"$entry"
  names+=("$name")
done
say "fetching ${names[*]}"
(cd "$WORK/debs" && "${APT[@]}" download "${names[@]}" >"$WORK/download.log" 2>&1) ||
  { cat "$WORK/download.log" >&2; die "apt-get download of the dependencies failed (one of ${names[*]} is not in $SUITE)"; }
for entry in "${PACKAGES[@]}"; do
  read -r name version <<<"$entry"
  deb=$(ls "$WORK"/debs/"${name}"_*.deb 2>/dev/null | head -1)
  [ -n "$deb" ] || die "$name was not downloaded"
  got=$(dpkg-deb -f "$deb" Version)
  upstream=${got#*:}; upstream=${upstream%-*}
  [ "$upstream" = "$version" ] || die "$SUITE's $name is $got, not $version"
  rm -rf "$WORK/unpacked"
  dpkg-deb -x "$deb" "$WORK/unpacked" || die "$deb does not unpack"
  found=0
  for dir in "$WORK"/unpacked/usr/lib/python3/dist-packages "$WORK"/unpacked/usr/lib/python2.7/dist-packages; do
    [ -d "$dir" ] || continue
    cp -a "$dir"/. "$SITE/"
    found=1
  done
  [ "$found" = 1 ] || die "$name holds no Python files"
  echo "$name $got $(basename "$deb") $(sha256sum "$deb" | cut -d' ' -f1)" >> "$VERSIONS"
done

# -- one plain site folder ----------------------------------------------------------
# No setuptools on the box's interpreter: zope is a pkgutil namespace, .pth files go.
# The Python-3 extension modules and byte code go, and the distribution metadata.
find "$SITE" \( -name '__pycache__' -o -name '*.dist-info' -o -name '*.egg-info' \) -prune -exec rm -rf {} +
find "$SITE" \( -name '*.so' -o -name '*.pth' -o -name '*.pyc' \) -delete
echo "__path__ = __import__('pkgutil').extend_path(__path__, __name__)" > "$SITE/zope/__init__.py"
for module in twisted zope/interface attr incremental hyperlink automat constantly six.py idna; do
  [ -e "$SITE/$module" ] || die "the site lacks $module"
done

rm -rf "$STATE" "$WORK"
touch "$PREFIX/.complete"
say "assembled twisted $TWISTED_VERSION and ${#PACKAGES[@]} dependencies in $((SECONDS - start)) s: $SITE ($(du -sh "$SITE" | cut -f1))"
echo "$SITE"
