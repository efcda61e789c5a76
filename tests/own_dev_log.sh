# Sourced in a mount namespace of the caller's own (unshare --mount, as root):
# gives it a /dev on tmpfs holding the few devices a start and its tools use,
# and a datagram socket of the caller's as /dev/log, whose datagrams go to a
# file, one line each; one holding a control character is written as
# "RAW " and its hex, so that a raw one is told.
#
#   own_dev_log FILE   sets dev_log_receiver, the receiving process
own_dev_log() {
  local received=$1 nodes node
  nodes=$(mktemp -d)
  for node in null zero urandom; do
    touch "$nodes/$node" && mount --bind "/dev/$node" "$nodes/$node" || return 1
  done
  mount -t tmpfs pyrel-dev /dev || return 1
  for node in null zero urandom; do
    touch "/dev/$node" && mount --move "$nodes/$node" "/dev/$node" || return 1
  done
  rm -rf "$nodes"
  /usr/bin/python3 -c '
import socket, sys
receiver = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
receiver.bind("/dev/log")
open(sys.argv[1] + ".ready", "w").close()
with open(sys.argv[1], "ab", buffering=0) as out:
    while True:
        data = receiver.recv(1 << 20)
        raw = any(byte < 0x20 or byte == 0x7F for byte in data)
        out.write(b"RAW " + data.hex().encode() + b"\n" if raw else data + b"\n")
' "$received" &
  dev_log_receiver=$!
  for _ in $(seq 100); do
    [ -e "$received.ready" ] && return 0
    sleep 0.05
  done
  return 1
}
