#!/usr/bin/env bash
# The Windows tests under Wine: the cross-built unit tests (CTest runs them through the toolchain
# file's emulator), the C consumer built against the library of the zip (mes.dll, mes.lib,
# mes.h), then the Linux build's CLI tests against the Windows programs.
#
#   tests/wine-check.sh LINUX_BUILD WINDOWS_BUILD [JOBS]
#
# Both builds must be built. The Wine prefix is made once for the run in a temporary directory
# and a persistent Wine server holds it, so that a program start does not start Wine anew; when
# the script runs as root, a second prefix, owned by user 65534, serves the CLI permission cases.
# WINEPREFIX (and MES_CLI_WINEPREFIX_UNPRIVILEGED) from the environment are used as they are
# instead, when set. The CLI tests run three times, under the ANSI code pages 1252, 1251 and 932
# (locales built with localedef from the sources of the `locales` package), both CLI test programs
# (cli_test and cli_folders_test).
set -euo pipefail

linux_build=$(realpath "${1:?Linux build directory}")
windows_build=$(realpath "${2:?Windows build directory}")
jobs=${3:-2}
source=$(realpath "$(dirname "$0")/..")

export WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
unset DISPLAY WAYLAND_DISPLAY

scratch=""
servers=()
cleanup() {
  for server in "${servers[@]}"; do eval "$server" >/dev/null 2>&1 || true; done
  if [ -n "$scratch" ]; then rm -rf "$scratch"; fi
}
trap cleanup EXIT

# Makes a prefix and starts its persistent server, as the user that the command prefix runs as.
# The first start launches background services that would otherwise inherit CTest's output pipe.
make_prefix() {
  local prefix=$1
  shift
  "$@" env WINEPREFIX="$prefix" HOME="$(dirname "$prefix")" sh -c \
    'mkdir -p "$WINEPREFIX" && wineserver -p && wineboot -i >/dev/null 2>&1 </dev/null'
  servers+=("$* env WINEPREFIX='$prefix' sh -c 'wineserver -k; wineserver -w'")
}

scratch=$(mktemp -d /tmp/mes-wine-XXXXXX)
chmod 755 "$scratch"
if [ -z "${WINEPREFIX:-}" ]; then
  mkdir -p "$scratch/user"
  export WINEPREFIX="$scratch/user/wineprefix"
  echo "Setting up the Wine prefix $WINEPREFIX"
  make_prefix "$WINEPREFIX"
fi
if [ -z "${MES_CLI_WINEPREFIX_UNPRIVILEGED:-}" ] && [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  mkdir -p "$scratch/nobody"
  chown 65534:65534 "$scratch/nobody"
  export MES_CLI_WINEPREFIX_UNPRIVILEGED="$scratch/nobody/wineprefix"
  echo "Setting up the Wine prefix $MES_CLI_WINEPREFIX_UNPRIVILEGED for user 65534"
  make_prefix "$MES_CLI_WINEPREFIX_UNPRIVILEGED" \
    setpriv --reuid=65534 --regid=65534 --clear-groups --
fi

# Wine now and then ends a program at once with exit code 1 before it runs (about one start in a
# thousand, a trivial program alike): a test that fails is run again, twice at the most.
echo "== Windows unit tests under Wine"
# Standard input from /dev/null here and in every run below: a program that waited for Enter where
# it must not would hang its test.
(cd "$windows_build" &&
  ctest --output-on-failure --no-tests=error -j "$jobs" --repeat until-pass:3 -LE slow </dev/null)
(cd "$windows_build" &&
  ctest --output-on-failure --no-tests=error -j "$jobs" --repeat until-pass:3 -L slow </dev/null)

# The library as the zip gives it: mes.dll exports the mes_ functions alone, and the C consumer
# (C99, -pedantic) built with MinGW-w64 against the zip's mes.h and import library runs under Wine
# with the zip's mes.dll beside it.
status=0
echo "== The library of the zip under Wine"
library=$scratch/library
mkdir -p "$library"
(cd "$library" && cmake -E tar xf "$windows_build/mes-tools-windows.zip")
package=$library/mes-tools
exports=$(x86_64-w64-mingw32-objdump -p "$package/mes.dll" |
  awk '/\[Ordinal\/Name Pointer\] Table/ { table = 1; next } table && NF == 0 { table = 0 }
       table { print $NF }')
others=$(printf '%s\n' "$exports" | grep -v '^mes_' || true)
if [ -z "$exports" ] || [ -n "$others" ]; then
  echo "mes.dll exports besides the mes_ functions (or none): ${others:-nothing at all}"
  status=1
fi
if x86_64-w64-mingw32-gcc-posix -std=c99 -pedantic -Wall -Wextra -Werror -I"$package" \
  -static "$source/tests/consumer/consumer.c" "$package/mes.lib" -o "$package/consumer.exe"; then
  (cd "$package" && wine ./consumer.exe </dev/null) || status=1
else
  echo "The consumer does not build against the zip's mes.h and mes.lib"
  status=1
fi

# The same cases as in the Linux run, once for each ANSI code page that names beyond ASCII must
# get through: Western European, Cyrillic and Japanese; each run takes a few seconds. Wine takes
# the code page from the Linux locale of each program it starts, whatever locale the prefix was
# made and its server started under, and writes it to the registry, where it is checked first.
# Every code page runs even when one fails.
locales="$scratch/locales"
mkdir -p "$locales"
code_pages=(en_US:1252 ru_RU:1251 ja_JP:932)
for entry in "${code_pages[@]}"; do
  locale=${entry%:*}
  # Exit code 1: built, with warnings.
  localedef -i "$locale" -f UTF-8 "$locales/$locale.UTF-8" || [ $? = 1 ]
done
for entry in "${code_pages[@]}"; do
  locale=${entry%:*}.UTF-8
  code_page=${entry#*:}
  echo "== CLI tests against the Windows programs under Wine, code page $code_page ($locale)"
  in_force=$(LOCPATH="$locales" LC_ALL="$locale" wine reg query \
    'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP </dev/null |
    tr -d '\r' | awk '$1 == "ACP" { print $3 }')
  if [ "$in_force" != "$code_page" ]; then
    echo "Wine runs with the code page '$in_force' under $locale, not $code_page"
    status=1
    continue
  fi
  for cli in cli_test cli_folders_test; do
    LOCPATH="$locales" LC_ALL="$locale" MES_CLI_WINDOWS_BIN="$windows_build/bin" \
      "$linux_build/bin/$cli" --gtest_brief=1 </dev/null || status=1
  done
done
exit "$status"
