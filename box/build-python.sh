#!/usr/bin/env bash
# Builds the receivers' interpreter, CPython 2.7.18 with 2-byte unicode, for this
# machine and for aarch64 (run under qemu-user), and caches each outside the clone.
#
#   box/build-python.sh native    # prints the path of the native 2-byte python2.7
#   box/build-python.sh aarch64   # prints the path of a wrapper that runs the aarch64
#                                 # python2.7 under qemu-aarch64-static
#   box/build-python.sh armhf     # the same for 32-bit ARM hard-float, under qemu-arm-static
#   box/build-python.sh mipsel    # the same for 32-bit MIPS little-endian, under qemu-mipsel-static
#   box/build-python.sh include MACHINE  # builds MACHINE's interpreter unless cached and
#                                 # prints its python2.7 include directory
#   box/build-python.sh nopymalloc  # the native 2-byte python2.7 without its small-object
#                                 # allocator, so every object reaches malloc (make test-oom)
#   box/build-python.sh mirror    # prints the Debian mirror (and keyring) it fetches from
#
# Each interpreter is built once and kept in
#   ${ZARP_BOX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zarptools}/python-2.7.18-ucs2-<machine>-<recipe>/
# where <recipe> is a digest of that build's steps, so a changed recipe builds afresh.
# Progress goes to stderr and the build's log into the cache; only the path goes to stdout.
#
# The source is Debian's python2.7 source package of the bullseye suite (its upstream
# tarball; the Debian patches are not needed to build), fetched with
# `apt-get source --download-only` through an apt state of its own: its own sources
# list, lists, archives and status, under the cache. The machine's apt configuration is
# only read, for its Debian mirror (ZARP_DEBIAN_MIRROR overrides it) and its keyring.
#
# Needs: apt-get, gcc, make, tar, zlib's headers (zlib1g-dev) for the native build; and
# for aarch64 also aarch64-linux-gnu-gcc and qemu-aarch64-static (armhf:
# arm-linux-gnueabihf-gcc and qemu-arm-static; mipsel: mipsel-linux-gnu-gcc and
# qemu-mipsel-static).
# ZARP_BOX_JOBS sets the build's parallelism (default: nproc).
set -euo pipefail

VERSION=2.7.18
SUITE=bullseye
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CACHE_ROOT=${ZARP_BOX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zarptools}
JOBS=${ZARP_BOX_JOBS:-$(nproc 2>/dev/null || echo 2)}
CROSS=${ZARP_BOX_CROSS_PREFIX:-aarch64-linux-gnu-}

say() { echo "box-python: $*" >&2; }
die() { say "$*"; exit 1; }

usage() {
  sed -n '2,15p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || die "$tool is missing (${HINT[$tool]:-install it})"
  done
}
declare -A HINT=(
  [apt-get]="a Debian or Debian-based machine is needed to fetch the source"
  [gcc]="apt-get install gcc"
  [make]="apt-get install make"
  [${CROSS}gcc]="apt-get install gcc-aarch64-linux-gnu"
  [qemu-aarch64-static]="apt-get install qemu-user-static"
)

# debian_mirror and private_apt.
source "$HERE/debian-apt.sh"

# Fetches the source package into $CACHE_ROOT/source and prints the orig tarball's path.
fetch_source() {
  local dir=$CACHE_ROOT/source
  local tarball
  tarball=$(ls "$dir"/python2.7_"$VERSION".orig.tar.* 2>/dev/null | head -1 || true)
  if [ -n "$tarball" ]; then echo "$tarball"; return; fi
  need apt-get
  local state=$CACHE_ROOT/apt-state
  mkdir -p "$dir"
  private_apt "$state" "$SUITE" deb-src
  say "fetching the python2.7 source package of $SUITE from $APT_MIRROR"
  "${APT[@]}" update >&2 || die "apt-get update of the private $SUITE source list failed"
  (cd "$dir" && "${APT[@]}" source --download-only python2.7 >&2) ||
    die "apt-get source --download-only python2.7 failed (does $APT_MIRROR still carry $SUITE?)"
  tarball=$(ls "$dir"/python2.7_"$VERSION".orig.tar.* 2>/dev/null | head -1 || true)
  [ -n "$tarball" ] || die "the source package has no python2.7_$VERSION.orig tarball (another version in $SUITE?)"
  rm -rf "$state"
  echo "$tarball"
}

# Unpacks the upstream tree into $1 (fresh).
unpack() {
  local work=$1 tarball
  tarball=$(fetch_source)
  rm -rf "$work"
  mkdir -p "$work"
  tar -xf "$tarball" -C "$work" --strip-components=1
}

# Runs "$@" with its output in the log; on failure shows the log's tail.
logged() {
  if ! "$@" >>"$LOG" 2>&1; then
    tail -40 "$LOG" >&2
    die "failed: $* (full log: $LOG)"
  fi
}

build_native() {
  local prefix=$1 work=$2
  need gcc make tar
  unpack "$work"
  cd "$work"
  say "configuring the native 2-byte build"
  logged ./configure --prefix="$prefix" --enable-unicode=ucs2 --without-ensurepip
  say "building it (make -j$JOBS)"
  logged make -j"$JOBS"
  logged make install
  "$prefix/bin/python2.7" -c 'import zlib, _ctypes, pyexpat, _json, datetime, resource' >>"$LOG" 2>&1 ||
    die "the native interpreter lacks a module the suites need (is zlib1g-dev installed?); log: $LOG"
}

# The allocation-failure sweep's interpreter: without pymalloc every object allocation
# is a malloc the injector (tests/oom/) can fail.
build_nopymalloc() {
  local prefix=$1 work=$2
  need gcc make tar
  unpack "$work"
  say "building the native 2-byte interpreter without its small-object allocator (make -j$JOBS)"
  (cd "$work" && logged ./configure --prefix="$prefix" --enable-unicode=ucs2 --without-ensurepip --without-pymalloc &&
    logged make -j"$JOBS" && logged make install)
  "$prefix/bin/python2.7" -c 'import sysconfig, zlib, _ctypes, datetime, _json; assert not sysconfig.get_config_var("WITH_PYMALLOC")' >>"$LOG" 2>&1 ||
    die "the interpreter without pymalloc does not start, lacks a module or kept pymalloc; log: $LOG"
}

# The modules that the module, the stand-in host, the demo and the suites use, and the
# rest of what the standard library's C part offers without outside libraries, linked
# into the aarch64 interpreter. (The standard setup.py would build them with this
# machine's headers.) zlib, expat and libffi are the copies bundled with the source.
write_setup_local() {
  local ffi=$1
  cat <<EOF
# Linked into the interpreter by box/build-python.sh
array arraymodule.c
cmath cmathmodule.c
math mathmodule.c _math.c
_struct _struct.c
time timemodule.c
operator operator.c
_testcapi _testcapimodule.c
_random _randommodule.c
_collections _collectionsmodule.c
_heapq _heapqmodule.c
itertools itertoolsmodule.c
strop stropmodule.c
_functools _functoolsmodule.c
datetime datetimemodule.c
_bisect _bisectmodule.c
unicodedata unicodedata.c
_locale _localemodule.c
_io -I\$(srcdir)/Modules/_io _io/bufferedio.c _io/bytesio.c _io/fileio.c _io/iobase.c _io/_iomodule.c _io/stringio.c _io/textio.c
fcntl fcntlmodule.c
spwd spwdmodule.c
grp grpmodule.c
select selectmodule.c
mmap mmapmodule.c
_csv _csv.c
_socket socketmodule.c
termios termios.c
resource resource.c
audioop audioop.c
_md5 md5module.c md5.c
_sha shamodule.c
_sha256 sha256module.c
_sha512 sha512module.c
binascii binascii.c
parser parsermodule.c
cStringIO cStringIO.c
cPickle cPickle.c
_json _json.c
future_builtins future_builtins.c
_lsprof _lsprof.c rotatingtree.c
_hotshot _hotshot.c
syslog syslogmodule.c
_multiprocessing -I\$(srcdir)/Modules/_multiprocessing _multiprocessing/multiprocessing.c _multiprocessing/socket_connection.c _multiprocessing/semaphore.c
zlib zlibmodule.c -I\$(srcdir)/Modules/zlib zlib/adler32.c zlib/compress.c zlib/crc32.c zlib/deflate.c zlib/infback.c zlib/inffast.c zlib/inflate.c zlib/inftrees.c zlib/trees.c zlib/uncompr.c zlib/zutil.c
pyexpat expat/xmlparse.c expat/xmlrole.c expat/xmltok.c pyexpat.c -I\$(srcdir)/Modules/expat -DHAVE_EXPAT_CONFIG_H -DXML_POOR_ENTROPY -DUSE_PYEXPAT_CAPI
_elementtree -I\$(srcdir)/Modules/expat -DHAVE_EXPAT_CONFIG_H -DUSE_PYEXPAT_CAPI _elementtree.c
_multibytecodec cjkcodecs/multibytecodec.c
_codecs_cn cjkcodecs/_codecs_cn.c
_codecs_hk cjkcodecs/_codecs_hk.c
_codecs_iso2022 cjkcodecs/_codecs_iso2022.c
_codecs_jp cjkcodecs/_codecs_jp.c
_codecs_kr cjkcodecs/_codecs_kr.c
_codecs_tw cjkcodecs/_codecs_tw.c
_ctypes _ctypes/_ctypes.c _ctypes/callbacks.c _ctypes/callproc.c _ctypes/stgdict.c _ctypes/cfield.c -I\$(srcdir)/Modules/_ctypes -I$ffi/include $ffi/.libs/libffi.a
EOF
}

# What configure cannot find out by running programs when it cross-builds, answered
# as they are on an aarch64 glibc system.
write_config_site() {
  cat <<'EOF'
ac_cv_file__dev_ptmx=yes
ac_cv_file__dev_ptc=no
ac_cv_buggy_getaddrinfo=no
ac_cv_working_tzset=yes
ac_cv_little_endian_double=yes
ac_cv_big_endian_double=no
ac_cv_mixed_endian_double=no
ac_cv_have_long_long_format=yes
ac_cv_have_size_t_format=yes
ac_cv_broken_sem_getvalue=no
ac_cv_tanh_preserves_zero_sign=yes
ac_cv_computed_gotos=yes
ac_cv_wchar_t_signed=no
ac_cv_have_chflags=no
ac_cv_have_lchflags=no
ac_cv_pthread_system_supported=yes
EOF
}

build_aarch64() {
  local prefix=$1 work=$2 native=$3
  need "${CROSS}gcc" make tar qemu-aarch64-static
  local sysroot build
  sysroot=$(dirname "$(dirname "$(readlink -f "$("${CROSS}gcc" -print-file-name=libc.so.6)")")")
  [ -f "$sysroot/lib/libc.so.6" ] || die "no aarch64 C library found through ${CROSS}gcc (got $sysroot)"
  unpack "$work"
  cd "$work"
  build=$(./config.guess)
  # setup.py would build the remaining modules with this machine's headers: when
  # cross-building it builds none; everything needed is in Modules/Setup.local.
  sed -i 's/if ext.name not in disabled_module_list\]/if ext.name not in disabled_module_list and not cross_compiling]/' setup.py
  grep -q 'and not cross_compiling]' setup.py || die "setup.py of this source differs from the one this script knows"

  say "building the bundled libffi for aarch64"
  mkdir -p "$work/libffi-aarch64"
  (cd "$work/libffi-aarch64" &&
    logged "$work/Modules/_ctypes/libffi/configure" --host="${CROSS%-}" --build="$build" \
      --disable-shared --enable-static --with-pic CC="${CROSS}gcc" &&
    logged make -j"$JOBS")
  write_setup_local "$work/libffi-aarch64" > Modules/Setup.local
  write_config_site > "$work/config.site"

  say "configuring the aarch64 2-byte build (build machine's python: $native)"
  PATH="$(dirname "$native"):$PATH" CONFIG_SITE="$work/config.site" \
    logged ./configure --host="${CROSS%-}" --build="$build" --prefix="$prefix" \
      --enable-unicode=ucs2 --enable-ipv6 --without-ensurepip
  say "building it (make -j$JOBS)"
  PATH="$(dirname "$native"):$PATH" logged make -j"$JOBS"
  PATH="$(dirname "$native"):$PATH" logged make install

  # sys.executable is argv[0], which qemu sets (-0) to this wrapper: subprocesses that
  # run sys.executable come back through qemu.
  cat > "$prefix/bin/python2.7-qemu" <<EOF
#!/bin/sh
# The aarch64 python2.7 beside this script, under qemu-user (made by build-python.sh).
here=\$(cd "\$(dirname "\$0")" && pwd)
exec "\${ZARP_QEMU:-qemu-aarch64-static}" -L "$sysroot" -0 "\$here/python2.7-qemu" "\$here/python2.7" "\$@"
EOF
  chmod +x "$prefix/bin/python2.7-qemu"
  "$prefix/bin/python2.7-qemu" -c 'import zlib, _ctypes, pyexpat, _json, datetime, resource, time; time.tzset' >>"$LOG" 2>&1 ||
    die "the aarch64 interpreter does not start or lacks a module; log: $LOG"
}

# The 32-bit receivers' interpreters. Their steps are those of the aarch64 build, run
# with the target's compiler and emulator (build_aarch64 names aarch64 in its messages
# only; its text, and with it the aarch64 interpreter's recipe, stays as it was); then
# the wrapper is written again, to run this target's emulator by default.
declare -A CROSS32_PREFIX=([armhf]=arm-linux-gnueabihf- [mipsel]=mipsel-linux-gnu-)
declare -A CROSS32_QEMU=([armhf]=qemu-arm-static [mipsel]=qemu-mipsel-static)
build_cross32() {
  local machine=$1 prefix=$2 work=$3 native=$4
  local cross=${CROSS32_PREFIX[$machine]} qemu=${CROSS32_QEMU[$machine]}
  HINT[${cross}gcc]="apt-get install gcc-${cross%-}"
  HINT[$qemu]="apt-get install qemu-user-static"
  need "${cross}gcc" "$qemu"
  say "building for $machine with ${cross}gcc (the steps' messages say aarch64)"
  CROSS=$cross ZARP_QEMU=$qemu build_aarch64 "$prefix" "$work" "$native"
  local sysroot
  sysroot=$(dirname "$(dirname "$(readlink -f "$("${cross}gcc" -print-file-name=libc.so.6)")")")
  cat > "$prefix/bin/python2.7-qemu" <<EOF
#!/bin/sh
# The $machine python2.7 beside this script, under qemu-user (made by build-python.sh).
here=\$(cd "\$(dirname "\$0")" && pwd)
exec "\${ZARP_QEMU:-$qemu}" -L "$sysroot" -0 "\$here/python2.7-qemu" "\$here/python2.7" "\$@"
EOF
  "$prefix/bin/python2.7-qemu" -c 'import struct, sys; assert struct.calcsize("P") == 4 and sys.maxunicode == 65535' >>"$LOG" 2>&1 ||
    die "the $machine interpreter is not a 32-bit 2-byte one; log: $LOG"
}

# ensure MACHINE: builds the interpreter unless cached; prints its path.
ensure() {
  local machine=$1 key prefix work exe recipe
  case $machine in
    aarch64) recipe=$(declare -f build_aarch64 write_setup_local write_config_site) ;;
    armhf|mipsel) recipe=$(declare -f build_cross32 build_aarch64 write_setup_local write_config_site) ;;
    nopymalloc) recipe=$(declare -f build_nopymalloc) ;;
    *) recipe=$(declare -f build_native) ;;
  esac
  key=python-$VERSION-ucs2-$machine-$(echo "$VERSION $recipe" | sha256sum | cut -c1-10)
  prefix=$CACHE_ROOT/$key
  case $machine in
    x86_64|native) exe=$prefix/bin/python2.7 ;;
    aarch64|armhf|mipsel) exe=$prefix/bin/python2.7-qemu ;;
    nopymalloc) exe=$prefix/bin/python2.7 ;;
  esac
  if [ -f "$prefix/.complete" ]; then echo "$exe"; return; fi
  mkdir -p "$CACHE_ROOT"
  # One build at a time per cache; a second caller waits and then finds it built.
  exec 9>"$CACHE_ROOT/.lock-$key"
  command -v flock >/dev/null 2>&1 && flock 9
  if [ -f "$prefix/.complete" ]; then echo "$exe"; return; fi
  local native=""
  case $machine in aarch64|armhf|mipsel) native=$(ensure "$(uname -m)") ;; esac
  # What a failed or superseded build of this machine left behind.
  rm -rf "$prefix" "$CACHE_ROOT"/work-python-*-"$machine"-*
  work=$CACHE_ROOT/work-$key
  LOG=$CACHE_ROOT/$key.log
  : > "$LOG"
  say "building $key into $prefix (log: $LOG)"
  local start=$SECONDS
  case $machine in
    aarch64) (build_aarch64 "$prefix" "$work" "$native") ;;
    armhf|mipsel) (build_cross32 "$machine" "$prefix" "$work" "$native") ;;
    nopymalloc) (build_nopymalloc "$prefix" "$work") ;;
    *) (build_native "$prefix" "$work") ;;
  esac
  rm -rf "$work"
  touch "$prefix/.complete"
  say "built $key in $((SECONDS - start)) s"
  echo "$exe"
}

case ${1:-} in
  native) ensure "$(uname -m)" ;;
  aarch64) ensure aarch64 ;;
  armhf|mipsel) ensure "$1" ;;
  include)  # the python2.7 include directory of MACHINE's interpreter
    case ${2:-} in aarch64|armhf|mipsel) ;; *) usage ;; esac
    exe=$(ensure "$2")
    echo "$(dirname "$(dirname "$exe")")/include/python2.7" ;;
  nopymalloc) ensure nopymalloc ;;
  mirror) debian_mirror ;;  # "URI KEYRING": the Debian mirror the fetches use (packaging/check_old_sysroot.py too)
  *) usage ;;
esac
