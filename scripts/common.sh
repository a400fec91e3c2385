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
  etcd-server etcd-client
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
    # No package starts a service of its own here (prometheus brings a server, only its promtool
    # checks the metrics' text; etcd-server brings a member, the control-plane VM emulator starts
    # its own): a policy that refuses every start, for the install only.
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

# The job count for a build: $ZT_JOBS when set, else the cores, but no more compilers than the free
# memory holds (MemAvailable of /proc/meminfo, about 1.5 GB per job: one compiler of the optimised
# build takes up to 1.2 GB); at least 1.
zt_jobs() {
  if [ -n "${ZT_JOBS:-}" ]; then
    case $ZT_JOBS in
      '' | *[!0-9]* | 0) zt_log "ZT_JOBS=$ZT_JOBS: not a positive number"; return 1 ;;
    esac
    echo "$ZT_JOBS"
    return 0
  fi
  local cores avail_kb by_memory
  cores=$(nproc)
  avail_kb=$(awk '$1 == "MemAvailable:" { print $2 }' /proc/meminfo 2>/dev/null)
  by_memory=$(( ${avail_kb:-0} / (1536 * 1024) ))
  local jobs=$(( by_memory < cores ? by_memory : cores ))
  echo $(( jobs < 1 ? 1 : jobs ))
}

# Whether the kernel killed a process for want of memory since the given uptime (seconds, as
# /proc/uptime shows it), by the kernel log; or a compiler in the build log was killed by SIGKILL,
# as the kernel's out-of-memory killer does.
zt_out_of_memory_since() {
  local since=$1 log=$2
  grep -qE 'Killed signal terminated program|terminated with signal 9|killed by signal 9' "$log" 2>/dev/null && return 0
  dmesg 2>/dev/null | awk -F'[][]' -v t="$since" '
    /Out of memory|oom-kill|Killed process/ { if ($2 + 0 >= t) found = 1 }
    END { exit !found }'
}

# zt_build [--jobs N] [--target T]... <build-dir> [extra cmake args...]
# Configures and builds; by default every target with one job per core. The build's output is
# kept in <build-dir>/zt-build.log. A failed build is reported with its exit status, and as memory
# running out when the kernel killed a compiler; the status is returned.
zt_build() {
  local jobs targets=()
  jobs=$(nproc)
  while [ $# -gt 0 ]; do
    case $1 in
      --jobs) jobs=$2; shift 2 ;;
      --target) targets+=("$2"); shift 2 ;;
      *) break ;;
    esac
  done
  local dir=$1; shift
  export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zeltorsvc-ccache}
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
  mkdir -p "$CCACHE_DIR"
  zt_log "configuring $dir"
  cmake -S "$ZT_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  local what="every target"
  [ ${#targets[@]} -eq 0 ] || what=${targets[*]}
  zt_log "building $dir ($jobs jobs): $what"
  local log=$dir/zt-build.log since rc errexit=0
  since=$(cut -d' ' -f1 /proc/uptime)
  mkdir -p "$dir"
  # The build's own status, not tee's: errexit off for the pipeline.
  [[ $- == *e* ]] && errexit=1
  set +e
  cmake --build "$dir" -j "$jobs" ${targets[@]+--target "${targets[@]}"} 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  [ "$errexit" = 0 ] || set -e
  if [ "$rc" -ne 0 ]; then
    zt_log "the build of $dir failed (exit status $rc; its output is in $log)"
    if [ "$rc" -eq 137 ] || zt_out_of_memory_since "$since" "$log"; then
      zt_log "memory ran out: the kernel killed the build or one of its compilers ($jobs jobs at once, up to 1.2 GB each)"
    fi
    return "$rc"
  fi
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
