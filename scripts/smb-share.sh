#!/usr/bin/env bash
# A real SMB share on loopback for the tests and the benchmark: a private
# smbd (its own configuration, state folders and port; the system's Samba is
# never touched) exporting one folder as share "suite", read by native
# programs through an smbnetfs (FUSE) mount, since the kernel may have no
# cifs module, and by Windows programs under Wine through \\HOST\suite.
#
#   smb-share.sh up            start what is not running; prints the share path
#   smb-share.sh down          unmount and stop what `up` started, by pid
#   smb-share.sh path          the share path (as `up` prints it)
#   smb-share.sh export        the exported folder: write fixtures here, locally
#   smb-share.sh kill-server   kill smbd and its children at once (a server that fails)
#   smb-share.sh requests      requests sent through the delaying proxy so far
#   smb-share.sh status        what runs
# Every command is idempotent.
#
# Environment:
#   SMB_SHARE_PORT      smbd's port on 127.0.0.1 (4450); two shares need two
#                       ports, and the proxy takes PORT+1
#   SMB_SHARE_DIR       everything of this share (/tmp/pyrel-smb-PORT)
#   SMB_SHARE_DELAY_MS  when set and not 0, a proxy on PORT+1 delays every
#                       chunk by this much each way and counts the requests;
#                       the printed path goes through it
#   SMB_SHARE_FUSE_OPTS FUSE options (attr_timeout=0,noforget): with FUSE's
#                       attribute cache a file that grew on the server reads
#                       at its old size for a second, and without noforget
#                       inode numbers change under a running program
#   WINEPREFIX          when it exists, `up` links dosdevices/unc/HOST/suite
#                       to the share path, and `down` removes the link
#   SMB_SHARE_UNC_HOST  HOST of that UNC path (server)
#
# Facts of this set-up that the scripts depend on: libsmbclient takes the
# port from the path (the mount shows HOST:PORT folders), the host and share
# levels are made up by smbnetfs and answer a stat with no server behind them
# (only a listing proves the share is up), and a listxattr call through the
# mount stalls smbnetfs's worker (copy with cp --no-preserve=all or
# shutil.copyfile, never shutil.copy2 or getfattr -d).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
port=${SMB_SHARE_PORT:-4450}
base=${SMB_SHARE_DIR:-/tmp/pyrel-smb-$port}
delay=${SMB_SHARE_DELAY_MS:-0}
fuse_options=${SMB_SHARE_FUSE_OPTS-attr_timeout=0,noforget}
unc_host=${SMB_SHARE_UNC_HOST:-server}
host=127.0.0.1
share=suite
proxy_port=$((port + 1))
mount_point=$base/mnt
config=$base/smb.conf
client_home=$base/client
direct_path=$mount_point/$host:$port/$share
if [[ $delay != 0 && -n $delay ]]; then
  share_path=$mount_point/$host:$proxy_port/$share
else
  share_path=$direct_path
fi

say() { echo "smb-share: $*" >&2; }
die() {
  say "$*"
  exit 1
}

# Running and not a zombie: an orphan may wait long to be reaped, and kill -0
# succeeds on it.
alive() {
  [[ -n ${1:-} ]] || return 1
  local stat
  stat=$({ cat "/proc/$1/stat"; } 2> /dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != Z ]]
}
command_line() { { tr '\0' ' ' < "/proc/$1/cmdline"; } 2> /dev/null || true; }
# The pid in |1| when that process's command line names |2|: a pid file may
# outlive its process, and the number may have gone to another.
our_pid() {
  local pid
  pid=$({ tr -dc 0-9 < "$1"; } 2> /dev/null || true)
  if alive "$pid" && command_line "$pid" | grep -qF -- "$2"; then echo "$pid"; fi
}
smbd_pid() { our_pid "$base/pid/smbd.pid" "$config"; }
smbnetfs_pid() { our_pid "$base/pid/smbnetfs.pid" "$mount_point"; }
proxy_pid() { our_pid "$base/pid/proxy.pid" "smb_delay_proxy $proxy_port $port "; }
mounted() { awk -v m="$mount_point" '$2 == m { f = 1 } END { exit !f }' /proc/mounts; }
port_open() { (exec 3<> "/dev/tcp/$host/$1") 2> /dev/null; }
share_answers() { ls -A "$share_path" > /dev/null 2>&1; }
wait_gone() {
  for _ in $(seq 50); do
    alive "$1" || return 0
    sleep 0.1
  done
  return 1
}
stop_pid() {
  [[ -n ${1:-} ]] || return 0
  kill "$1" 2> /dev/null || return 0
  wait_gone "$1" || kill -9 "$1" 2> /dev/null || true
}

write_configs() {
  mkdir -p "$base"/{export,state,lock,pid,cache,private,log,ncalrpc,bin} \
    "$client_home"/{.smb,lock,state,cache}
  cat > "$config" << EOF
[global]
   server role = standalone server
   interfaces = $host
   bind interfaces only = yes
   smb ports = $port
   disable netbios = yes
   server min protocol = SMB2_02
   pid directory = $base/pid
   lock directory = $base/lock
   state directory = $base/state
   cache directory = $base/cache
   private dir = $base/private
   ncalrpc dir = $base/ncalrpc
   log file = $base/log/smbd.log
   log level = 1
   passdb backend = tdbsam:$base/private/passdb.tdb
   load printers = no
   printcap name = /dev/null
   disable spoolss = yes
   usershare path =
   registry shares = no
   include system krb5 conf = no
   map to guest = Bad User
   guest account = root
[$share]
   path = $base/export
   read only = no
   guest ok = yes
   force user = root
EOF
  # libsmbclient reads HOME/.smb/smb.conf instead of the system's.
  cat > "$client_home/.smb/smb.conf" << EOF
[global]
   client min protocol = SMB2_02
   client max protocol = SMB3
   name resolve order = host
   disable netbios = yes
   lock directory = $client_home/lock
   state directory = $client_home/state
   cache directory = $client_home/cache
   log level = 0
EOF
  cat > "$client_home/.smb/smbnetfs.conf" << EOF
smb_query_browsers     "false"
show_hidden_hosts      "false"
stat_workaround_depth  "0"
use_libsecret          "false"
auth                   "guest" ""
EOF
  # smbnetfs refuses a configuration others can read.
  chmod 700 "$client_home/.smb"
  chmod 600 "$client_home/.smb/smb.conf" "$client_home/.smb/smbnetfs.conf"
}

start_smbd() {
  [[ -z $(smbd_pid) ]] || return 0
  command -v smbd > /dev/null || die "smbd missing (scripts/install-deps.sh installs it)"
  port_open "$port" && die "$host:$port is taken by another program"
  rm -f "$base/pid/smbd.pid"
  smbd -D -s "$config" < /dev/null > "$base/log/smbd.start" 2>&1 ||
    die "smbd failed: $(cat "$base/log/smbd.start")"
  for _ in $(seq 100); do
    port_open "$port" && [[ -n $(smbd_pid) ]] && return 0
    sleep 0.1
  done
  die "smbd does not listen on $host:$port (see $base/log/smbd.log)"
}

start_proxy() {
  local pid
  pid=$(proxy_pid)
  if [[ -n $pid ]]; then
    command_line "$pid" | grep -qF -- " $port $delay " && return 0
    stop_pid "$pid"
  fi
  local program=$base/bin/smb_delay_proxy source=$here/smb_delay_proxy.c
  if [[ ! -x $program || $source -nt $program ]]; then
    cc -O2 -Wall -Wextra -Werror -o "$program" "$source" || die "cannot build $source"
  fi
  port_open "$proxy_port" && die "$host:$proxy_port is taken by another program"
  setsid "$program" "$proxy_port" "$port" "$delay" "$base/log/proxy.stats" \
    < /dev/null >> "$base/log/proxy.out" 2>&1 &
  echo $! > "$base/pid/proxy.pid"
  for _ in $(seq 100); do
    port_open "$proxy_port" && return 0
    sleep 0.05
  done
  die "the proxy does not listen on $host:$proxy_port"
}

unmount() {
  mounted || return 0
  fusermount3 -u "$mount_point" 2> /dev/null ||
    { sleep 0.5 && fusermount3 -u "$mount_point" 2> /dev/null; } ||
    fusermount3 -uz "$mount_point" 2> /dev/null || umount -l "$mount_point"
}

start_smbnetfs() {
  if mounted; then
    [[ -n $(smbnetfs_pid) ]] && share_answers && return 0
    unmount
    stop_pid "$(smbnetfs_pid)"
  fi
  command -v smbnetfs > /dev/null || die "smbnetfs missing (scripts/install-deps.sh installs it)"
  [[ -e /dev/fuse ]] || die "/dev/fuse missing"
  mkdir -p "$mount_point"
  local options=log_file=$base/log/smbnetfs.log
  [[ -z $fuse_options ]] || options+=,$fuse_options
  # In the foreground, so that $! is its pid.
  HOME=$client_home setsid smbnetfs "$mount_point" -f -o "$options" \
    < /dev/null >> "$base/log/smbnetfs.out" 2>&1 &
  echo $! > "$base/pid/smbnetfs.pid"
  for _ in $(seq 150); do
    mounted && share_answers && return 0
    alive "$(cat "$base/pid/smbnetfs.pid")" || die "smbnetfs ended (see $base/log/smbnetfs.out)"
    sleep 0.1
  done
  die "the share does not answer at $share_path (see $base/log/)"
}

wine_link() { echo "$WINEPREFIX/dosdevices/unc/$unc_host/$share"; }

link_wine() {
  [[ -n ${WINEPREFIX:-} && -d $WINEPREFIX/dosdevices ]] || return 0
  mkdir -p "$(dirname "$(wine_link)")"
  ln -sfn "$share_path" "$(wine_link)"
}

unlink_wine() {
  [[ -n ${WINEPREFIX:-} ]] || return 0
  if [[ -L $(wine_link) ]]; then rm -f "$(wine_link)"; fi
}

# Stops, by pid, every process named by our configuration: smbd's children,
# and the samba-dcerpcd and rpcd_* a share listing starts, which outlive it.
stop_server_processes() {
  local signal=$1 entry
  local -a words
  local pattern="(samba-dcerpcd|rpcd_[a-z_]+|smbd)( .*)? (--configfile=|-s )$config( |\$)"
  for entry in /proc/[0-9]*; do
    { mapfile -d '' -t words < "$entry/cmdline"; } 2> /dev/null || continue
    if [[ "${words[*]:-} " =~ $pattern ]]; then kill "-$signal" "${entry#/proc/}" 2> /dev/null || true; fi
  done
}

up() {
  write_configs
  start_smbd
  if [[ $share_path != "$direct_path" ]]; then start_proxy; fi
  start_smbnetfs
  link_wine
  echo "$share_path"
}

down() {
  unlink_wine
  local pid
  pid=$(smbnetfs_pid)
  unmount
  # smbnetfs ends with its mount.
  if [[ -n $pid ]] && ! wait_gone "$pid"; then stop_pid "$pid"; fi
  stop_pid "$(proxy_pid)"
  stop_pid "$(smbd_pid)"
  stop_server_processes TERM
  rm -f "$base"/pid/{smbd,smbnetfs,proxy}.pid
}

kill_server() {
  stop_server_processes KILL
  for _ in $(seq 50); do
    port_open "$port" || break
    sleep 0.1
  done
  rm -f "$base/pid/smbd.pid"
}

# The proxy writes its counts when asked with SIGUSR1.
requests() {
  local pid
  pid=$(proxy_pid)
  [[ -n $pid ]] || die "no proxy runs (set SMB_SHARE_DELAY_MS)"
  rm -f "$base/log/proxy.stats"
  kill -USR1 "$pid"
  for _ in $(seq 50); do
    [[ -s $base/log/proxy.stats ]] && break
    sleep 0.02
  done
  awk '{ print $4 }' "$base/log/proxy.stats"
}

status() {
  echo "smbd:     $(smbd_pid || true) ($host:$port)"
  echo "proxy:    $(proxy_pid || true) ($host:$proxy_port)"
  echo "smbnetfs: $(smbnetfs_pid || true) mounted: $(mounted && echo yes || echo no)"
  echo "share:    $share_path"
  echo "export:   $base/export"
}

case ${1:-} in
  up) up ;;
  down) down ;;
  path) echo "$share_path" ;;
  export) echo "$base/export" ;;
  kill-server) kill_server ;;
  requests) requests ;;
  status) status ;;
  *)
    echo "usage: $0 up|down|path|export|kill-server|requests|status" >&2
    exit 2
    ;;
esac
