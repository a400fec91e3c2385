#!/usr/bin/env bash
# Installs what is missing, builds, and runs zeltorsvc on embedded defaults: its own PostgreSQL and a
# generated configuration tree under a private root (default ~/.local/share/zeltorsvc-run, or $ZT_RUN_ROOT).
#   scripts/run.sh [-- extra daemon flags]
# Stop it with Ctrl-C (SIGINT); the script then stops the local peers and its PostgreSQL.
# ZT_BUILD_DIR names another build tree (default build/); with ZT_SKIP_BUILD=1 it is used as it is.
set -euo pipefail
source "$(dirname "$0")/common.sh"

root=${ZT_RUN_ROOT:-${XDG_DATA_HOME:-$HOME/.local/share}/zeltorsvc-run}
port=${ZT_PORT:-8920}
extra=()
if [ "${1:-}" = "--" ]; then shift; extra=("$@"); fi

build=${ZT_BUILD_DIR:-$ZT_ROOT/build}
if [ "${ZT_SKIP_BUILD:-}" != 1 ]; then
  zt_install_deps
  zt_build "$build"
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
peers_pid=
cleanup() { [ -z "$peers_pid" ] || { kill "$peers_pid" 2>/dev/null; wait "$peers_pid"; }; zt_pg_stop "$pgdata"; }
trap cleanup EXIT
zt_pg_start "$pgdata"
if ! psql -qtA -d postgres -c "select 1 from pg_roles where rolname='zeltoruser'" | grep -q 1; then
  psql -q -d postgres -c "create role zeltoruser login" -c 'create database "CRVDB" owner zeltoruser'
fi

# The local peers (token service, lookup, single sign-on administration, the management server's
# REST services and the simulator) on one loopback address, as the appliance's reverse proxy serves
# them; the daemon's PNID and reverse-proxy port name that address. Their stub tools, CA bundle
# and storage account go under the root; keys and passwords are new at every start.
peers_port=${ZT_PEERS_PORT:-8443}
peers_state=$root/var/run/peers.json
mkdir -p "$root/var/run"
rm -f "$peers_state"
"$build/testing/peers/zt-peers" -root "$root" -state-file "$peers_state" -listen "127.0.0.8:$peers_port" \
  ${ZT_MODEL:+-model "$ZT_MODEL"} 2>"$root/var/log/zeltor/peers.log" &
peers_pid=$!
for _ in $(seq 600); do [ -s "$peers_state" ] && break; kill -0 "$peers_pid" 2>/dev/null || break; sleep 0.1; done
[ -s "$peers_state" ] || { cat "$root/var/log/zeltor/peers.log" >&2; zt_log "the local peers did not start"; exit 1; }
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
zt_log "local peers: https://127.0.0.8:$peers_port (state and this run's credentials in $peers_state)"
zt_log "stop with Ctrl-C"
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
EOF
set +e
BRANNIX_CFG_DIR=$root/etc/brannix ZELTORSVC_ROOT=$root "$build/server/cmd/zeltorsvc" \
  -configfile "$cfg" -logfile "$logs/zeltorsvc.log" -audit-logfile "$logs/zeltorsvc-audit.log" \
  -incident-logfile "$logs/zeltorsvc-incident.log" -port "$port" "${extra[@]}"
rc=$?
zt_log "zeltorsvc exited with status $rc"
exit $rc
