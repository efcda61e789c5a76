#!/usr/bin/env bash
# A Windows program as it ships: 64-bit, a GUI program (no console window)
# or, for the administrator's check, a console program, that imports nothing
# but Windows' own DLLs and runs as the invoking user.
#
#   check_windows_binary.sh EXE [GUI|console]
set -u
exe=$1
subsystem=${2:-GUI}
. "$(dirname "$0")/checks.sh"

right_subsystem() { file -b "$exe" | grep -q "^PE32+ executable ($subsystem) x86-64"; }

system_imports_only() {
  local allowed=" advapi32.dll kernel32.dll msvcrt.dll ole32.dll shell32.dll user32.dll "
  local imports
  imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
  [ -n "$imports" ] || return 1
  for dll in $imports; do
    case "$allowed" in
      *" $dll "*) ;;
      *) echo "imports $dll"; return 1 ;;
    esac
  done
}

resources=$(x86_64-w64-mingw32-windres -i "$exe" -O rc 2> /dev/null)
runs_as_invoker() { grep -q 'requestedExecutionLevel level=""asInvoker""' <<< "$resources"; }
product_version() { grep -q 'PRODUCTVERSION 5, 0, 1, 0' <<< "$resources"; }
file_version() { grep -q 'FILEVERSION 5, 0, 1, 0' <<< "$resources"; }

check "64-bit $subsystem program" right_subsystem
check "imports only Windows system DLLs" system_imports_only
check "manifest runs it as the invoking user" runs_as_invoker
check "product version 5.0.1.0" product_version
check "file version 5.0.1.0" file_version
report
