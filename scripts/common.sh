# Shared set-up of scripts/test.sh and scripts/run.sh. Source it; do not run it.
# shellcheck shell=bash

ZT_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ZT_PGBIN=${ZT_PGBIN:-/usr/lib/postgresql/15/bin}

# Debian packages the build, the tests and the daemon need.
ZT_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git ca-certificates openssl python3
  libboost-dev libboost-system-dev libboost-graph-dev libcurl4-openssl-dev nlohmann-json3-dev
  libyaml-cpp-dev libpq-dev libfmt-dev libssl-dev zlib1g-dev libpugixml-dev prometheus-cpp-dev
  libgtest-dev libgmock-dev libbenchmark-dev libre2-dev libzip-dev libarchive-dev libxmlsec1-dev libicu-dev
  postgresql-15 util-linux procps
  python3-prometheus-client prometheus
)
# Debian's kubectl drives the fake Kubernetes API server in its wire test. A kubectl that another
# package installed already is used instead (both ship /usr/bin/kubectl, so they cannot coexist).
command -v kubectl >/dev/null 2>&1 || ZT_PACKAGES+=(kubernetes-client)

zt_log() { printf '==> %s\n' "$*" >&2; }

zt_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else
    zt_log "need root for: $*"; return 1
  fi
}

# Installs the packages that are missing, without questions.
zt_install_deps() {
  local missing=() p
  for p in "${ZT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    zt_log "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    # No package starts a service of its own here (prometheus brings a server; only its promtool
    # checks the metrics' text): a policy that refuses every start, for the install only.
    local policy=/usr/sbin/policy-rc.d added=0 rc=0
    if [ ! -e "$policy" ]; then
      printf '#!/bin/sh\nexit 101\n' | zt_as_root tee "$policy" >/dev/null && zt_as_root chmod 755 "$policy" && added=1
    fi
    zt_as_root apt-get update -q || rc=$?
    [ "$rc" -ne 0 ] || zt_as_root apt-get install -y -q --no-install-recommends "${missing[@]}" || rc=$?
    [ "$added" -eq 0 ] || zt_as_root rm -f "$policy"
    return "$rc"
  fi
}

# zt_build <build-dir> [extra cmake args...]
zt_build() {
  local dir=$1; shift
  export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zeltorsvc-ccache}
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
  mkdir -p "$CCACHE_DIR"
  zt_log "configuring $dir"
  cmake -S "$ZT_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  zt_log "building $dir ($(nproc) jobs)"
  cmake --build "$dir" -j "$(nproc)"
}

zt_free_port() {
  local p
  for p in $(seq "${1:-55432}" 65000); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return 0; fi
  done
  return 1
}

# zt_pg_start <data-dir>: a throwaway PostgreSQL 15 on loopback; exports PGHOST, PGPORT, PGUSER.
zt_pg_start() {
  local dir=$1 run=()
  mkdir -p "$dir"
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres:postgres "$dir"
    run=(runuser -u postgres --)
  fi
  if [ ! -f "$dir/PG_VERSION" ]; then
    "${run[@]}" "$ZT_PGBIN/initdb" -D "$dir" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 >"$dir.initdb.log" 2>&1 ||
      { cat "$dir.initdb.log" >&2; return 1; }
  fi
  local port
  port=$(zt_free_port "${ZT_PGPORT:-55432}")
  "${run[@]}" "$ZT_PGBIN/pg_ctl" -D "$dir" -l "$dir/server.log" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c max_connections=200 -c fsync=off" start >/dev/null ||
    { cat "$dir/server.log" >&2; return 1; }
  export PGHOST=127.0.0.1 PGPORT=$port PGUSER=postgres
  zt_log "PostgreSQL 15 on $PGHOST:$PGPORT (data $dir)"
}

zt_pg_stop() {
  local dir=$1 run=()
  [ -f "$dir/postmaster.pid" ] || return 0
  [ "$(id -u)" -eq 0 ] && run=(runuser -u postgres --)
  "${run[@]}" "$ZT_PGBIN/pg_ctl" -D "$dir" -m fast -w stop >/dev/null 2>&1 || true
}
