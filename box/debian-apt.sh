# Fetches from Debian through an apt state of one's own, for the scripts of box/ (sourced;
# the script provides `die`). The machine's apt configuration is only read: for its
# Debian mirror (ZARP_DEBIAN_MIRROR overrides it) and that mirror's keyring.

# The machine's Debian mirror: the first non-security URI of its deb822 sources, else
# of its one-line sources.list. Prints "URI KEYRING" (keyring may be empty).
debian_mirror() {
  if [ -n "${ZARP_DEBIAN_MIRROR:-}" ]; then
    echo "$ZARP_DEBIAN_MIRROR ${ZARP_DEBIAN_KEYRING:-}"
    return
  fi
  local f found=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    found=$(awk '
      function flush() { if (uri != "" && suites !~ /security/ && uri !~ /security/ && !done) { print uri, key; done = 1 } uri = ""; suites = ""; key = "" }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      tolower($1) == "uris:" { uri = $2 }
      tolower($1) == "suites:" { $1 = ""; suites = $0 }
      tolower($1) == "signed-by:" { key = $2 }
      END { flush() }' "$f")
    [ -n "$found" ] && break
  done
  if [ -z "$found" ] && [ -f /etc/apt/sources.list ]; then
    found=$(awk '$1 == "deb" || $1 == "deb-src" {
        for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/ && $i ~ /:\/\//) { if ($(i+1) !~ /security/) { print $i; exit } }
      }' /etc/apt/sources.list)
  fi
  [ -n "$found" ] || die "no Debian mirror found in /etc/apt/sources.list.d/*.sources or /etc/apt/sources.list; set ZARP_DEBIAN_MIRROR=<mirror URI>"
  echo "$found"
}

# private_apt STATE SUITE KIND...: makes the apt state STATE afresh, its sources list
# holding one line of each KIND ("deb", "deb-src") for SUITE's main on the machine's
# mirror, and sets APT (apt-get on that state alone) and APT_MIRROR.
private_apt() {
  local state=$1 suite=$2 kind found mirror keyring
  shift 2
  found=$(debian_mirror)  # its failure ends the script
  read -r mirror keyring <<<"$found"
  mirror=${mirror%/}
  if [ -z "${keyring:-}" ] || [ ! -f "$keyring" ]; then
    keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  fi
  [ -f "$keyring" ] || die "no Debian archive keyring ($keyring); install debian-archive-keyring"
  rm -rf "$state"
  mkdir -p "$state/lists/partial" "$state/archives/partial" "$state/parts" "$state/prefs"
  : > "$state/status"
  for kind in "$@"; do
    echo "$kind [signed-by=$keyring] $mirror $suite main"
  done > "$state/sources.list"
  APT_MIRROR=$mirror
  APT=(apt-get -q
    -o Dir::Etc::SourceList="$state/sources.list" -o Dir::Etc::SourceParts="$state/parts"
    -o Dir::Etc::Preferences="$state/prefs/none" -o Dir::Etc::PreferencesParts="$state/prefs"
    -o Dir::State="$state" -o Dir::State::Lists="$state/lists" -o Dir::State::status="$state/status"
    -o Dir::Cache="$state" -o Dir::Cache::Archives="$state/archives"
    -o APT::Sandbox::User=root)
}
