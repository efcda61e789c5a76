#!/usr/bin/env bash
# The Windows product as it ships: a 64-bit GUI program (no console window)
# that imports nothing but Windows' own DLLs.
set -u
exe=$1
status=0
kind=$(file -b "$exe")
case "$kind" in
  "PE32+ executable (GUI) x86-64"*) ;;
  *) echo "not a 64-bit GUI program: $kind"; status=1 ;;
esac
system_dlls=" advapi32.dll kernel32.dll msvcrt.dll ole32.dll shell32.dll user32.dll version.dll "
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
[ -n "$imports" ] || { echo "no imports found"; status=1; }
for dll in $imports; do
  case "$system_dlls" in
    *" $dll "*) ;;
    *) echo "imports $dll, which is not a Windows system DLL"; status=1 ;;
  esac
done
[ $status -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $status
