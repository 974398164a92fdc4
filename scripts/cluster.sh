#!/usr/bin/env bash
# A throwaway cluster of the service on this machine, for tests, benchmarks and trying it out:
# PostgreSQL 15, a Ceph with one monitor, one OSD on memstore and one RADOS gateway, service nodes
# on the gateway and the database, and HAProxy in front; every port a free one on loopback. Each
# daemon runs in the foreground of a background job and is stopped by its process id.
#
#   cluster.sh start [--state DIR] [--nodes N] [--service BIN] [-- NODE-OPTIONS...]
#       Starts it all, prints the state folder (a fresh one under $TMPDIR unless DIR is given)
#       and writes DIR/cluster.env, shell assignments of CLUSTER_PROXY, CLUSTER_NODES,
#       CLUSTER_S3_ENDPOINT, CLUSTER_S3_BUCKET, CLUSTER_S3_CREDENTIALS, CLUSTER_DATABASE,
#       CLUSTER_PGPASSFILE and CLUSTER_CEPH_CONF. N service nodes (default 3) of BIN (default
#       build/service/orvanta-service) each get NODE-OPTIONS; with --nodes 0 neither nodes nor
#       HAProxy are started. Secrets go to files of mode 0600, never on a command line.
#   cluster.sh stop DIR      Stops what start started, leaving only the logs in DIR.
#   cluster.sh status DIR    Each daemon with its process id, and whether it still runs.
#   cluster.sh restart DIR NAME
#       Stops the daemon NAME (as status names it) at once, starts it again with the same
#       command line and prints its new process id.
set -Eeuo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
pgbin=/usr/lib/postgresql/15/bin
bucket=orvanta

usage() {
  sed -n '/^#   cluster.sh/,/^set -/{/^set -/d; s/^# \{0,1\}//; p}' "$0" >&2
  exit 2
}

log() { echo "cluster: $*" >&2; }

free_ports() {
  python3 - "$1" <<'EOF'
import socket, sys
held = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in held:
    s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in held))
EOF
}

# PostgreSQL refuses to run as root: as root, its programs run as the postgres user.
as_postgres=()
[[ $(id -u) -eq 0 ]] && as_postgres=(setpriv --reuid=postgres --regid=postgres --init-groups --)

# Starts a daemon in the background, its output in DIR/NAME.log, and records its process id and
# its command line (for restart).
launch() {
  local name=$1
  shift
  "$@" </dev/null >>"$state/$name.log" 2>&1 &
  echo "$name $!" >>"$state/pids"
  printf '%q ' "$@" >"$state/$name.command"
}

pid_of() { awk -v name="$1" '$1 == name { print $2 }' "$state/pids"; }

# Waits until the command succeeds, for at most $1 seconds; names what did not come up.
await() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= deadline)); then
      log "$what did not come up within $seconds s"
      return 1
    fi
    sleep 0.1
  done
}

random_text() { head -c 48 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c "$1"; }

start_postgres() {
  local port=$1 pg=$state/pg
  mkdir -p "$pg"
  local password
  password=$(random_text 32)
  (umask 077 && printf '%s\n' "$password" >"$pg/password")
  [[ $(id -u) -eq 0 ]] && chown postgres: "$pg" "$pg/password"
  "${as_postgres[@]}" "$pgbin/initdb" -D "$pg/data" -U orvanta --pwfile="$pg/password" \
    --auth=scram-sha-256 -E UTF8 --no-instructions >"$state/initdb.log" 2>&1
  rm -f "$pg/password"
  (umask 077 && printf '127.0.0.1:%s:*:orvanta:%s\n' "$port" "$password" >"$state/pgpass")
  # A throwaway cluster: no fsync, as nothing in it has to survive the machine.
  launch postgres "${as_postgres[@]}" "$pgbin/postgres" -D "$pg/data" -p "$port" -k "$pg" \
    -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=200
  await 30 PostgreSQL "$pgbin/pg_isready" -q -h 127.0.0.1 -p "$port"
  PGPASSFILE=$state/pgpass "$pgbin/createdb" -h 127.0.0.1 -p "$port" -U orvanta orvanta
}

write_ceph_conf() {
  local mon_port=$1 rgw_port=$2 ceph=$state/ceph
  mkdir -p "$ceph/mon-a" "$ceph/osd-0"
  # Without cephx on loopback, which the gateway only speaks with crc connections. Short paxos
  # and report intervals make a fresh cluster answer in seconds.
  cat >"$ceph/ceph.conf" <<EOF
[global]
fsid = $(cat /proc/sys/kernel/random/uuid)
mon host = v2:127.0.0.1:$mon_port
auth cluster required = none
auth service required = none
auth client required = none
ms mon client mode = crc
ms client mode = crc
ms service mode = crc
ms cluster mode = crc
ms mon service mode = crc
ms mon cluster mode = crc
ms bind ipv6 = false
run dir = $ceph
pid file =
mon data = $ceph/mon-\$id
osd data = $ceph/osd-\$id
osd objectstore = memstore
memstore device bytes = 8589934592
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
osd pool default pg autoscale mode = off
osd crush chooseleaf type = 0
mon allow pool size one = true
mon warn on pool no redundancy = false
paxos propose interval = 0.01
paxos min wait = 0.01
osd mon report interval = 1
osd beacon report interval = 1
mon osd report timeout = 10
[mon]
admin socket = $ceph/\$name.asok
log file = $state/ceph-\$name.log
[osd]
admin socket = $ceph/\$name.asok
log file = $state/ceph-\$name.log
[client]
admin socket =
log file = /dev/null
[client.rgw]
admin socket = $ceph/\$name.asok
log file = $state/ceph-\$name.log
rgw frontends = beast endpoint=127.0.0.1:$rgw_port
EOF
}

start_ceph() {
  local mon_port=$1 rgw_port=$2 ceph=$state/ceph
  write_ceph_conf "$mon_port" "$rgw_port"
  local conf=(-c "$ceph/ceph.conf")
  local fsid
  fsid=$(awk '$1 == "fsid" { print $3 }' "$ceph/ceph.conf")
  monmaptool --create --addv a "[v2:127.0.0.1:$mon_port]" --fsid "$fsid" "$ceph/monmap" >/dev/null
  ceph-authtool --create-keyring "$ceph/mon.keyring" --gen-key -n mon. >/dev/null
  ceph-mon "${conf[@]}" --mkfs -i a --monmap "$ceph/monmap" --keyring "$ceph/mon.keyring" \
    >"$state/mon-mkfs.log" 2>&1
  launch ceph-mon ceph-mon "${conf[@]}" -i a -f
  await 30 "the Ceph monitor" ceph "${conf[@]}" --connect-timeout 2 osd create
  ceph-osd "${conf[@]}" -i 0 --mkfs >"$state/osd-mkfs.log" 2>&1
  launch ceph-osd ceph-osd "${conf[@]}" -i 0 -f
  launch radosgw radosgw "${conf[@]}" -n client.rgw -f
}

s3() {
  local method=$1 path=$2
  # shellcheck source=/dev/null
  source "$state/s3-credentials"
  curl -sf -o /dev/null -X "$method" --aws-sigv4 aws:amz:default:s3 \
    --user "$AWS_ACCESS_KEY_ID:$AWS_SECRET_ACCESS_KEY" \
    -H "x-amz-content-sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" \
    "http://127.0.0.1:$rgw_port$path"
}

start_s3_user() {
  local access secret
  access=$(random_text 20)
  secret=$(random_text 40)
  (umask 077 && printf 'AWS_ACCESS_KEY_ID=%s\nAWS_SECRET_ACCESS_KEY=%s\n' "$access" "$secret" \
    >"$state/s3-credentials")
  # The gateway makes its pools on first start; the user can only be written after that.
  await 60 "the RADOS gateway" curl -sf -o /dev/null "http://127.0.0.1:$rgw_port/"
  radosgw-admin -c "$state/ceph/ceph.conf" user create --uid=orvanta --display-name=Orvanta \
    --access-key="$access" --secret-key="$secret" >/dev/null
  await 30 "the S3 bucket" s3 PUT "/$bucket"
}

start_nodes() {
  local count=$1 proxy_port=$2
  shift 2
  local node_ports
  read -ra node_ports <<<"$(free_ports "$count")"
  local urls=() i
  for ((i = 0; i < count; i++)); do
    local port=${node_ports[i]}
    launch "node-$((i + 1))" env PGPASSFILE="$state/pgpass" "$service" \
      --listen "127.0.0.1:$port" --quiet \
      --s3-endpoint "http://127.0.0.1:$rgw_port" --s3-bucket "$bucket" \
      --s3-credentials "$state/s3-credentials" \
      --database "postgresql://orvanta@127.0.0.1:$pg_port/orvanta" "$@"
    urls+=("http://127.0.0.1:$port")
  done
  for ((i = 0; i < count; i++)); do
    await 30 "service node $((i + 1))" curl -sf -o /dev/null "${urls[i]}/upload_page.php"
  done
  {
    cat <<EOF
global
  maxconn 4096
defaults
  mode http
  timeout connect 5s
  timeout client 300s
  timeout server 300s
  retries 3
  option redispatch
frontend web
  bind 127.0.0.1:$proxy_port
  default_backend nodes
backend nodes
  balance roundrobin
EOF
    for ((i = 0; i < count; i++)); do
      echo "  server node-$((i + 1)) 127.0.0.1:${node_ports[i]} check inter 1s fall 2 rise 1"
    done
  } >"$state/haproxy.cfg"
  launch haproxy haproxy -db -f "$state/haproxy.cfg"
  await 30 HAProxy curl -sf -o /dev/null "http://127.0.0.1:$proxy_port/upload_page.php"
  echo "CLUSTER_PROXY=http://127.0.0.1:$proxy_port"
  echo "CLUSTER_NODES=\"${urls[*]}\""
}

start() {
  local nodes=3
  service=$top/build/service/orvanta-service
  state=
  while (($#)); do
    case $1 in
      --state) state=$2; shift 2 ;;
      --nodes) nodes=$2; shift 2 ;;
      --service) service=$2; shift 2 ;;
      --) shift; break ;;
      *) usage ;;
    esac
  done
  service=$(realpath "$service")
  if [[ -z $state ]]; then
    state=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-cluster.XXXXXX")
  else
    mkdir -p "$state"
    state=$(cd "$state" && pwd)
  fi
  if [[ -e $state/pids ]]; then
    log "$state already holds a cluster; stop it first"
    exit 1
  fi
  "$top/scripts/install-deps.sh" --cluster >&2
  # PostgreSQL, running as its own user, must reach its folder inside.
  chmod 755 "$state"
  if ! "${as_postgres[@]}" test -x "$state"; then
    log "the postgres user cannot reach $state: give it a folder whose parents it can enter"
    exit 1
  fi
  : >"$state/pids"
  trap 'log "start failed; logs in $state"; stop_daemons; exit 1' ERR

  read -r pg_port mon_port rgw_port proxy_port <<<"$(free_ports 4)"
  start_postgres "$pg_port" &
  local postgres_job=$!
  start_ceph "$mon_port" "$rgw_port"
  start_s3_user
  wait "$postgres_job"
  {
    echo "CLUSTER_S3_ENDPOINT=http://127.0.0.1:$rgw_port"
    echo "CLUSTER_S3_BUCKET=$bucket"
    echo "CLUSTER_S3_CREDENTIALS=$state/s3-credentials"
    echo "CLUSTER_DATABASE=postgresql://orvanta@127.0.0.1:$pg_port/orvanta"
    echo "CLUSTER_PGPASSFILE=$state/pgpass"
    echo "CLUSTER_CEPH_CONF=$state/ceph/ceph.conf"
    if ((nodes > 0)); then
      start_nodes "$nodes" "$proxy_port" "$@"
    fi
  } >"$state/cluster.env.new"
  mv "$state/cluster.env.new" "$state/cluster.env"
  trap - ERR
  echo "$state"
}

# Stops every recorded daemon, the last started first, each by its process id: a polite signal,
# then SIGKILL for any still running after ten seconds.
stop_daemons() {
  [[ -e $state/pids ]] || return 0
  local names=() pids=() name pid
  while read -r name pid; do
    names=("$name" "${names[@]}")
    pids=("$pid" "${pids[@]}")
  done <"$state/pids"
  local i
  for i in "${!pids[@]}"; do
    # PostgreSQL's fast shutdown is SIGINT; its SIGTERM waits for every client to leave.
    if [[ ${names[i]} == postgres ]]; then
      kill -INT "${pids[i]}" 2>/dev/null || true
    else
      kill -TERM "${pids[i]}" 2>/dev/null || true
    fi
  done
  local deadline=$((SECONDS + 10))
  for pid in "${pids[@]}"; do
    while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  rm -f "$state/pids"
}

stop() {
  [[ $# -eq 1 ]] || usage
  state=$1
  [[ -d $state ]] || { log "no cluster in $state"; exit 1; }
  stop_daemons
  rm -rf "$state/pg" "$state/ceph" "$state/s3-credentials" "$state/pgpass"
}

# Kills one daemon and starts it again with the same command line, for fault tests. PostgreSQL
# gets its fast shutdown (killed, it would leave its backends and shared memory behind); the
# rest SIGKILL. The OSD keeps its objects only in memory: restarting it loses them.
restart() {
  [[ $# -eq 2 ]] || usage
  state=$1
  local name=$2 pid
  pid=$(pid_of "$name")
  [[ -n $pid ]] || { log "no daemon $name in $state"; exit 1; }
  if [[ $name == postgres ]]; then
    kill -INT "$pid" 2>/dev/null || true
  else
    kill -KILL "$pid" 2>/dev/null || true
  fi
  while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
  local command
  command=$(<"$state/$name.command")
  awk -v name="$name" '$1 != name' "$state/pids" >"$state/pids.new"
  mv "$state/pids.new" "$state/pids"
  eval "launch $name $command"
  pid_of "$name"
}

status() {
  [[ $# -eq 1 ]] || usage
  state=$1
  [[ -e $state/pids ]] || { log "no cluster runs in $state"; exit 1; }
  local name pid down=0
  while read -r name pid; do
    if kill -0 "$pid" 2>/dev/null; then
      echo "$name $pid running"
    else
      echo "$name $pid gone"
      down=1
    fi
  done <"$state/pids"
  return $down
}

command=${1:-}
shift || true
case $command in
  start) start "$@" ;;
  stop) stop "$@" ;;
  status) status "$@" ;;
  restart) restart "$@" ;;
  *) usage ;;
esac
