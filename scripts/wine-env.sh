# Sourced by the scripts that run the Windows build: the build tree's own Wine
# prefix, made once before anything runs in it (tests run in parallel and
# must not race to make it). Mono and Gecko are not needed and not asked for.
export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/system.reg" ] || env -u DISPLAY -u WAYLAND_DISPLAY wineboot -i > /dev/null 2>&1
