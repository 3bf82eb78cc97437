#!/usr/bin/env bash
# The library as its users get it: `cmake --install` of a built tree into a scratch prefix, then
#  - the installed files: the header, libmes.a (no code of the test library in it), libmes.so.1
#    (SONAME libmes.so.1, only mes_ functions exported), the CMake package and mes.pc, the
#    programs and their manual pages;
#  - the C consumer (tests/consumer/consumer.c, C99 with -pedantic) built against that prefix
#    twice, with CMake's find_package (shared and static) and with pkg-config, and run;
#  - the Python package's tests against the installed package, which finds the installed library
#    with no MES_LIBRARY, and the C# binding installed beside it.
#
#   tests/library_install_check.sh BUILD
#
# CC chooses the C compiler (default cc). Prints "N passed, N failed" of its own checks.
set -euo pipefail
build=$(realpath "${1:?build directory}")
source=$(realpath "$(dirname "$0")/..")
cc=${CC:-cc}

scratch=$(mktemp -d /tmp/mes-install-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok: $*"; }
fail() { failed=$((failed + 1)); echo "FAILED: $*"; }
check() {
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"
library=$(find "$prefix" -name libmes.so.1 -print -quit)
libdir=$(dirname "${library:-$prefix/lib/libmes.so.1}")
package=$(dirname "$(find "$prefix" -path '*/mes/__init__.py' -print -quit)")
pythondir=$(dirname "$package")

for file in include/mes.h "${libdir#"$prefix"/}/libmes.a" "${libdir#"$prefix"/}/libmes.so" \
  "${libdir#"$prefix"/}/pkgconfig/mes.pc" "${libdir#"$prefix"/}/cmake/mes/mes-config.cmake" \
  bin/mescomp2 bin/mescomp bin/mesexpand share/man/man1/mescomp2.1 share/man/man1/mescomp.1 \
  share/man/man1/mesexpand.1; do
  check "installed $file" test -e "$prefix/$file"
done
if command -v man >/dev/null; then
  for program in mescomp2 mescomp mesexpand; do
    check "man $program finds its page" \
      sh -c "MANPAGER=cat man -M '$prefix/share/man' $program 2>/dev/null | grep -q '^NAME'"
  done
fi
check "the SONAME is libmes.so.1" \
  sh -c "readelf -d '$library' | grep -q 'Library soname: \[libmes.so.1\]'"
declared=$(grep -o 'MES_API [^(]*(' "$prefix/include/mes.h" | sed 's/.*[ *]\([a-z_0-9]*\)($/\1/' |
  grep '^mes_' | sort)
exported=$(nm -D --defined-only "$library" | awk '$2 == "T" { sub(/@.*/, "", $3); print $3 }' | sort)
check "every function of mes.h is exported" test "$declared" = "$exported"
others=$(nm -D --defined-only "$library" | awk '$2 ~ /^[TDBRVWiu]$/ && $3 !~ /^mes_/ { print $3 }')
if [ -z "$others" ]; then
  pass "only mes_ functions are exported"
else
  fail "exported besides the mes_ functions: $others"
fi

# The installed archive: the C interface and the coders under it, and none of the test library's
# code (the reference coders, the plain searches and unpacker that the tests hold the fast ones
# to, and IsSelfContained, which only the tests ask).
symbols=$(nm -C --defined-only "$libdir/libmes.a")
if grep -q ' T mes_pack$' <<<"$symbols"; then
  pass "libmes.a defines the C interface"
else
  fail "libmes.a defines the C interface"
fi
reference=$(grep 'Reference\|IsSelfContained' <<<"$symbols" || true)
if [ -z "$reference" ]; then
  pass "libmes.a carries no code of the test library"
else
  fail "libmes.a carries code of the test library: $reference"
fi

# With CMake's find_package: the shared and the static library.
generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
if CC=$cc cmake -S "$source/tests/consumer" -B "$scratch/cmake" "${generator[@]}" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >"$scratch/cmake.log" 2>&1 &&
  cmake --build "$scratch/cmake" >>"$scratch/cmake.log" 2>&1; then
  pass "the consumer builds with find_package(mes)"
  check "the consumer runs against mes::mes" "$scratch/cmake/consumer_shared"
  check "the consumer runs against mes::mes_static" "$scratch/cmake/consumer_static"
  check "mes::mes is the installed libmes.so.1" \
    sh -c "ldd '$scratch/cmake/consumer_shared' | grep -q '$library'"
else
  fail "the consumer builds with find_package(mes)"
  cat "$scratch/cmake.log"
fi

# With pkg-config.
export PKG_CONFIG_PATH=$libdir/pkgconfig
if "$cc" -std=c99 -pedantic -Wall -Wextra -Werror $(pkg-config --cflags mes) \
  "$source/tests/consumer/consumer.c" -o "$scratch/consumer_pkg_config" \
  $(pkg-config --libs mes) -Wl,-rpath,"$(pkg-config --variable=libdir mes)"; then
  pass "the consumer builds with pkg-config"
  check "the consumer runs with pkg-config's flags" "$scratch/consumer_pkg_config"
else
  fail "the consumer builds with pkg-config"
fi
check "pkg-config gives the project's version" \
  test "$(pkg-config --modversion mes)" = "$(sed -n 's/^#define MES_VERSION_STRING "\(.*\)"$/\1/p' \
    "$prefix/include/mes.h")"

check "the C# binding is installed beside the Python package" test -s "$package/Mes.cs"
check "the Python package is typed" test -e "$package/py.typed"

# The installed Python package, which finds the installed library by itself.
if command -v python3 >/dev/null; then
  cp "$source/python/test_mes.py" "$scratch/"
  if (cd "$scratch" && env -u MES_LIBRARY PYTHONPATH="$pythondir" PYTHONDONTWRITEBYTECODE=1 \
    python3 -c "import mes, sys; sys.exit(mes.__file__ != '$package/__init__.py')" &&
    env -u MES_LIBRARY PYTHONPATH="$pythondir" PYTHONDONTWRITEBYTECODE=1 \
      python3 -m unittest -q test_mes); then
    pass "the installed Python module finds the installed library and passes its tests"
  else
    fail "the installed Python module finds the installed library and passes its tests"
  fi
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
