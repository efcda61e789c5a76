#!/usr/bin/env bash
# scripts/install-deps.sh as a fresh machine runs it, with apt stood in for
# by a script that talks as apt and dpkg do: the user sees a line a step,
# apt's words go to the log, and a failed step shows the log's end.
#   install_deps.sh SCRIPT
set -u
script=$1
. "$(dirname "$0")/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Root, no package installed, both locales there; apt-get fails when
# $APT_FAILS names its verb.
mkdir "$work/bin"
cat > "$work/bin/id" << 'EOF'
#!/bin/sh
echo 0
EOF
cat > "$work/bin/dpkg-query" << 'EOF'
#!/bin/sh
exit 1
EOF
cat > "$work/bin/locale" << 'EOF'
#!/bin/sh
printf 'C.utf8\nbg_BG.utf8\n'
EOF
cat > "$work/bin/apt-get" << 'EOF'
#!/bin/sh
echo "debconf: delaying package configuration, since apt-utils is not installed" >&2
echo "Setting up samba ($1) ..."
echo "invoke-rc.d: could not determine current runlevel"
[ "$1" = "${APT_FAILS:-}" ] || exit 0
echo "E: Unable to fetch some archives" >&2
exit 100
EOF
chmod +x "$work/bin"/*

# |1| with apt-get failing at verb |2| (none: nothing fails); the output
# in $work/out and $work/err, the log in $work/tmp.
run() {
  rm -rf "$work/tmp" && mkdir "$work/tmp"
  APT_FAILS=$1 TMPDIR=$work/tmp PATH="$work/bin:$PATH" bash "$script" > "$work/out" 2> "$work/err"
}

log=$work/tmp/pyrel-install-deps.log

run none
check "installs: exit status 0" [ $? -eq 0 ]
check "installs: a line a step" [ "$(wc -l < "$work/out")" -eq 2 ]
check "installs: the lists" grep -qx "Reading the package lists... done" "$work/out"
check "installs: the packages" grep -qx "Installing [0-9]* packages... done" "$work/out"
check "installs: nothing on standard error" [ ! -s "$work/err" ]
check "installs: apt's words in the log" grep -q "Setting up samba (install)" "$log"
check "installs: Debian's notes in the log only" grep -q "apt-utils is not installed" "$log"

run install
check "fails: exit status 1" [ $? -eq 1 ]
check "fails: the step says so" grep -qx "Installing [0-9]* packages... failed" "$work/out"
check "fails: no more than the steps" [ "$(wc -l < "$work/out")" -eq 2 ]
check "fails: the log is named" grep -q "The last lines of $log:" "$work/err"
check "fails: apt's error shown" grep -q "^  E: Unable to fetch some archives" "$work/err"
report
