# deps.sh - installs the Debian packages that building and testing need.
# Sourced by run.sh and test.sh. Quiet when everything is in place; uses sudo
# when not run as root.

VELT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libboost-regex-dev libpugixml-dev libsqlite3-dev libssl-dev libxml2-dev
  libgtest-dev libgmock-dev
  dovecot-core dovecot-pop3d python3-aiosmtpd openssl
  clang libclang-rt-14-dev
  libpython3.11-testsuite libgmime-3.0-dev
)

velt_install_deps() {
  local missing=() pkg
  for pkg in "${VELT_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  # Package scripts must not start the system's own mail servers.
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# velt_build DIR SANITIZER - configure (once) and build into DIR. Quiet when
# the build succeeds; prints the build's output and fails when it does not.
velt_build() {
  local dir=$1 san=$2 log
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DVELT_SANITIZER="$san" >/dev/null
  fi
  log=$(mktemp)
  if ! cmake --build "$dir" -- -j"$(nproc)" >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    echo "build in $dir failed" >&2
    return 1
  fi
  rm -f "$log"
}
