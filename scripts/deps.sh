# deps.sh - installs the Debian packages that building, running and testing
# need, and builds a tree with its progress on one line. Sourced by run.sh
# and test.sh. Quiet when everything is in place; uses sudo when not run as
# root. JOBS sets the build's parallelism (default: the number of cores).

# What building and running the MTA and its tools needs (run.sh). The
# build's configuration also looks for GoogleTest, so its headers are here;
# aiosmtpd runs the demo's SMTP sink (and the tests' SMTP server).
VELT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libboost-regex-dev libpugixml-dev libsqlite3-dev libssl-dev libxml2-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev
  libfltk1.3-dev libpng-dev libx11-dev
  python3 python3-aiosmtpd
)

# What only the tests need (test.sh): the mail servers they run on loopback
# (Postfix only as private instances with their own folders),
# the real-world mail corpus, clang for the fuzz target, the X server and
# input tool of the window tests, strace for the order of a tool's durable
# steps.
VELT_TEST_PACKAGES=(
  xvfb xauth xdotool
  dovecot-core dovecot-pop3d openssl postfix
  clang libclang-rt-14-dev
  libpython3.11-testsuite libgmime-3.0-dev
  cppcheck strace
)

JOBS=${JOBS:-$(nproc)}
# Set when packages were installed: trees configured before look again for
# what the build may use (GMime for the tests' second MIME reader).
VELT_DEPS_CHANGED=0

# velt_install_deps PACKAGE... - install those of the packages that are missing.
velt_install_deps() {
  local missing=() pkg
  for pkg in "$@"; do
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
  echo "Installed: ${missing[*]}"
  VELT_DEPS_CHANGED=1
}

# velt_progress LABEL - read the build's output and keep one line of progress
# ("LABEL: 120/227"): rewritten in place on a terminal, a line per tenth
# otherwise. Everything the compiler says (warnings, errors) is shown as it
# comes, on its own lines.
velt_progress() {
  local label=$1 line done total step=0 shown=0 tty=0
  [ -t 1 ] && tty=1
  while IFS= read -r line; do
    if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
      done=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
      if [ $tty -eq 1 ]; then
        printf '\r\033[K%s: %d/%d' "$label" "$done" "$total"
        shown=1
      elif [ $((done * 10 / total)) -gt $step ] || [ "$done" -eq "$total" ]; then
        step=$((done * 10 / total))
        echo "$label: $done/$total"
      fi
    elif [[ $line != "ninja: no work to do." && $line != "ninja: build stopped"* ]]; then
      [ $shown -eq 1 ] && printf '\n'
      shown=0
      printf '%s\n' "$line"
    fi
  done
  [ $shown -eq 1 ] && printf '\n'
  return 0
}

# velt_build DIR SANITIZER [TARGET...] - configure (once) and build into DIR
# (the targets given, else everything), its progress on one line. A failed
# configuration or build prints its output and fails.
velt_build() {
  local dir=$1 san=$2 log launcher=()
  shift 2
  if [ ! -f "$dir/build.ninja" ] || [ "$VELT_DEPS_CHANGED" = 1 ]; then
    command -v ccache >/dev/null &&
      launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    log=$(mktemp)
    if ! cmake -S . -B "$dir" -G Ninja -DVELT_SANITIZER="$san" "${launcher[@]}" >"$log" 2>&1; then
      cat "$log"
      rm -f "$log"
      echo "configuring $dir failed" >&2
      return 1
    fi
    rm -f "$log"
  fi
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  if ! cmake --build "$dir" -j "$JOBS" "${targets[@]}" 2>&1 | velt_progress "building $dir"; then
    echo "build in $dir failed" >&2
    return 1
  fi
}
