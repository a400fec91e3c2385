#!/usr/bin/env bash
# Installs what is missing, builds, and runs zeltorsvc on embedded defaults: its own PostgreSQL and a
# generated configuration tree under a private root (default ~/.local/share/zeltorsvc-run, or $ZT_RUN_ROOT).
#   scripts/run.sh [-- extra daemon flags]
# Stop it with Ctrl-C, or SIGINT or SIGTERM to this script: it then stops the daemon, the local
# peers and its PostgreSQL.
# ZT_PORT is the daemon's port (default 8920), ZT_PEERS_PORT the local peers' (default 8443),
# ZT_PEERS_ADMIN_PORT their failure rules' admin endpoint's on 127.0.0.1 (default 8444),
# ZT_MODEL the simulator's inventory model file (default testing/peers/models/enablement.json, a
# cluster ready for a supervisor; set but empty: no model). ZT_BUILD_DIR names another build tree
# (default build/); with ZT_SKIP_BUILD=1 it is used as it is. ZT_JOBS sets the build's job count (default:
# the cores, at most one per 1.5 GB of available memory).
set -euo pipefail
# A shell cannot trap a signal that was ignored when it started, as SIGINT is for a script started
# in the background (`scripts/run.sh &`): started once more with INT and TERM at their defaults,
# so that the traps below always stop what this script started.
if [ -z "${ZT_RUN_SIGNALS:-}" ]; then
  ZT_RUN_SIGNALS=default exec env --default-signal=INT,TERM bash "$0" "$@"
fi
unset ZT_RUN_SIGNALS
source "$(dirname "$0")/common.sh"

root=${ZT_RUN_ROOT:-${XDG_DATA_HOME:-$HOME/.local/share}/zeltorsvc-run}
port=${ZT_PORT:-8920}
extra=()
if [ "${1:-}" = "--" ]; then shift; extra=("$@"); fi

build=${ZT_BUILD_DIR:-$ZT_ROOT/build}
if [ "${ZT_SKIP_BUILD:-}" != 1 ]; then
  zt_install_deps
  jobs=$(zt_jobs)
  avail_gb=$(df -Pk "$(dirname "$build")" 2>/dev/null | awk 'NR == 2 { print int($4 / 1048576) }')
  if [ -n "$avail_gb" ] && [ "$avail_gb" -lt 20 ] && [ ! -d "$build" ]; then
    zt_log "warning: ${avail_gb} GB free beside $build; the optimised tree takes about 17 GB"
  fi
  # Only what this script runs: the daemon with its message catalog and API metadata, and the
  # local peers' programs (the simulator and the stub tools come with them). Not the tests and
  # benchmarks, which scripts/test.sh builds.
  if ! zt_build --jobs "$jobs" --target zeltorsvc --target zeltorsvc_resource_bundle --target api_metadata \
      --target zt-peers --target zt-bearer-token --target zt-peers-crvsim --target zt-stubtool "$build"; then
    zt_log "to go on: rerun scripts/run.sh, with fewer jobs when memory ran out (ZT_JOBS=$(( jobs > 1 ? jobs / 2 : 1 )) scripts/run.sh);"
    zt_log "the compiler cache keeps what was built, so the rerun starts where this one stopped"
    exit 1
  fi
fi

mkdir -p "$root"/etc/brannix/zeltor "$root"/storage/lifecycle/brannix-zeltor/holvanelet "$root"/var/log/zeltor
chmod 755 "$root"

# The configuration tree, written once; edit the files under $root to change it.
cfg=$root/etc/brannix/zeltor/zeltorsvc.yaml
[ -f "$cfg" ] || cat >"$cfg" <<'YAML'
logging:
  level: debug
  maxsizemb: 10
  maxbackups: 5
revproxyd_port: 443
enable_debug: false
clusterconfig:
  minmasters: 1
  maxmasters: 3
YAML
[ -f "$root/etc/brannix/zeltor/features.yaml" ] || cat >"$root/etc/brannix/zeltor/features.yaml" <<'YAML'
zeltorfeatures:
  ZELTOR_VMService: false
YAML
[ -f "$root/etc/brannix/zeltor/zeltor_versions.yaml" ] || cat >"$root/etc/brannix/zeltor/zeltor_versions.yaml" <<'YAML'
zeltor_versions:
  - zeltor_version: 1.0.0
    zeltor_description: local development version
    release_date: 2026-01-01
    master_agent_ovf_path_suffix: zeltor-agent.ovf
    supported_k8s_versions:
      - version: 1.28.3
        description: Kubernetes 1.28.3
        release_date: 2026-01-01
        etcd_version: 3.5.9
        holvanelet_hostpak_path_suffix: holvanelet.hostpak
YAML
sol=$root/storage/lifecycle/brannix-zeltor/holvanelet/holvane-zeltor-solution.json
[ -f "$sol" ] || echo '{"components":{"holvanelet":["1.28.3"]},"versionSpec":{"version":"1.0.0"},"nameSpec":{"name":"zeltor"}}' >"$sol"
# The message catalog archive, as the build made it.
cp "$build/zeltorsvcResourceBundle.zip" "$root/etc/brannix/zeltor/zeltorsvcResourceBundle.zip"
mkdir -p "$root"/storage/core/brannix-zeltor/zeltoragent "$root"/storage/core/brannix-zeltor/holvanelet
# The API metadata files, as the build wrote them, where BRANNIX_CFG_DIR points the daemon.
rm -rf "$root/etc/brannix/zeltor/metadata"
cp -r "$build/zeltor/metadata" "$root/etc/brannix/zeltor/metadata"


# The daemon's own PostgreSQL, kept under the root between runs.
pgdata=$root/pgdata
peers_pid= crvsim_pid= daemon_pid= pg_started=

# Sends SIGTERM to the process and waits up to 30 s for it to end, then SIGKILL.
stop_process() {
  local pid=$1 what=$2
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    zt_log "$what did not stop in 30 s: killing it"
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}

# The daemon first (it uses the others), then the peers (which stop their simulator), then PostgreSQL.
cleanup() {
  stop_process "$daemon_pid" zeltorsvc; daemon_pid=
  stop_process "$peers_pid" "the local peers"; peers_pid=
  stop_process "$crvsim_pid" "the simulator"; crvsim_pid=
  [ -z "$pg_started" ] || zt_pg_stop "$pgdata"
  pg_started=
}
on_signal() {
  zt_log "$1: stopping zeltorsvc, the local peers and PostgreSQL"
  trap - EXIT
  cleanup
  exit $(( 128 + $2 ))
}
trap cleanup EXIT
trap 'on_signal SIGINT 2' INT
trap 'on_signal SIGTERM 15' TERM
pg_started=1
zt_pg_start "$pgdata"
if ! psql -qtA -d postgres -c "select 1 from pg_roles where rolname='zeltoruser'" | grep -q 1; then
  psql -q -d postgres -c "create role zeltoruser login" -c 'create database "CRVDB" owner zeltoruser'
fi

# The local peers (token service, lookup, single sign-on administration, the management server's
# REST services and the simulator) on one loopback address, as the appliance's reverse proxy serves
# them; the daemon's PNID and reverse-proxy port name that address. Their stub tools, CA bundle
# and storage account go under the root; keys and passwords are new at every start.
# Failure rules for them (testing/peers/control.h, README) go into the control file, read again
# whenever it changes, or to the admin endpoint.
peers_port=${ZT_PEERS_PORT:-8443}
model=${ZT_MODEL-$ZT_ROOT/testing/peers/models/enablement.json}
peers_admin=127.0.0.1:${ZT_PEERS_ADMIN_PORT:-8444}
peers_state=$root/var/run/peers.json
peers_control=$root/var/run/peers-control.json
mkdir -p "$root/var/run"
rm -f "$peers_state"
"$build/testing/peers/zt-peers" -root "$root" -state-file "$peers_state" -listen "127.0.0.8:$peers_port" \
  -control "$peers_control" -admin "$peers_admin" ${model:+-model "$model"} 2>"$root/var/log/zeltor/peers.log" &
peers_pid=$!
for _ in $(seq 600); do [ -s "$peers_state" ] && break; kill -0 "$peers_pid" 2>/dev/null || break; sleep 0.1; done
[ -s "$peers_state" ] || { cat "$root/var/log/zeltor/peers.log" >&2; zt_log "the local peers did not start"; exit 1; }
# The simulator the peers started, stopped by them; kept to be sure it is gone at the end.
crvsim_pid=$(pgrep -P "$peers_pid" -x zt-peers-crvsim || true)
echo '{"PNID":"127.0.0.8"}' >"$root/etc/brannix/systemname_info.json"
if grep -q '^revproxyd_port:' "$cfg"; then
  sed -i "s/^revproxyd_port:.*/revproxyd_port: $peers_port/" "$cfg"
else
  echo "revproxyd_port: $peers_port" >>"$cfg"
fi

logs=$root/var/log/zeltor
zt_log "starting zeltorsvc (root $root, port $port)"
zt_log "main log: $logs/zeltorsvc.log; audit: $logs/zeltorsvc-audit.log; incident: $logs/zeltorsvc-incident.log"
zt_log "API front: http://127.0.0.1:$port/zeltor/health (and [::1]:$port)"
zt_log "local peers: https://127.0.0.8:$peers_port (state and this run's credentials in $peers_state; log $logs/peers.log)"
zt_log "peers' failure rules: write them to $peers_control (read again on change) or POST them to http://$peers_admin/peers/rules"
if [ -s "$peers_control" ]; then zt_log "note: $peers_control holds rules from before; they apply now"; fi
zt_log "stop with Ctrl-C (or SIGTERM to this script, pid $$)"
# A session from a bearer token of the local token service, then session get, clusters list and
# session delete (curl needed).
cat >&2 <<EOF
==> try it (in another shell):
  call() { curl -s http://127.0.0.1:$port/zeltor -H 'Content-Type: application/json' -d '{"jsonrpc":"2.0","method":"invoke","id":1,"params":{"serviceId":"'"\$1"'","operationId":"'"\$2"'","ctx":{"appCtx":{},"securityCtx":'"\$3"'},"input":{"STRUCTURE":{"operation-input":{}}}}}'; echo; }
  tok=\$($build/testing/peers/zt-bearer-token -json -state-file $peers_state)
  sid=\$(call example.brannix.omnex.session create '{"schemeId":"example.brannix.rellum.std.security.saml_bearer_token","samlToken":'"\$tok"'}' | sed -E 's/.*"SECRET":"([^"]*)".*/\\1/')
  s='{"schemeId":"example.brannix.rellum.std.security.session_id","sessionId":"'\$sid'"}'
  call example.brannix.omnex.session get "\$s"
  call example.brannix.corvel.namespace_management.clusters list "\$s"
  call example.brannix.omnex.session delete "\$s"
==> make a peer fail (and then answer again):
  echo '{"rules":[{"path":"/openidconnect/jwks","status":500}]}' >$peers_control
  echo '{"rules":[]}' >$peers_control
EOF
# In the background, so that a signal to this script is handled at once (bash runs a trap only
# after the foreground command ends), and stopped by the trap.
BRANNIX_CFG_DIR=$root/etc/brannix ZELTORSVC_ROOT=$root "$build/server/cmd/zeltorsvc" \
  -configfile "$cfg" -logfile "$logs/zeltorsvc.log" -audit-logfile "$logs/zeltorsvc-audit.log" \
  -incident-logfile "$logs/zeltorsvc-incident.log" -port "$port" "${extra[@]}" &
daemon_pid=$!
rc=0
wait "$daemon_pid" || rc=$?
daemon_pid=
zt_log "zeltorsvc exited with status $rc"
exit $rc
