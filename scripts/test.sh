#!/usr/bin/env bash
# Installs what the tests need and runs them all, warnings as errors, naming the interpreter
# each stage uses:
#   1. for each CPython 3.11, 3.12, 3.13 and 3.14 found: a fresh venv, `pip install .[test,examples]`, pytest;
#   2. the C++ unit tests (GoogleTest, through CTest; those over the module's Python values embed
#      the first interpreter) and the compile-only check that the library headers build for
#      Windows (MinGW cross compiler, with the Windows SDK's min/max macros);
#   3. the module and the C++ tests again under AddressSanitizer and UBSan, pytest with Python's
#      allocator set to malloc so that the sanitizer sees every Python object.
# The module's release builds are for 3.11, 3.12 and 3.14. 3.13 is tested as well: pip lets
# it build there from source, and it is many systems' default Python.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=${TALVIK_WORK_DIR:-$root/build-ci}
mkdir -p "$work"

sudo_cmd=""
[ "$(id -u)" = 0 ] || sudo_cmd=sudo
apt_updated=""
apt_install() {
  if [ -z "$apt_updated" ]; then
    $sudo_cmd apt-get update -qq
    apt_updated=1
  fi
  echo "apt-get install $*"
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "$@" >/dev/null
}

need=()
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
command -v ninja >/dev/null || need+=(ninja-build)
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64)
[ ${#need[@]} -eq 0 ] || apt_install "${need[@]}"
mingw=$(command -v x86_64-w64-mingw32-g++-posix)

# True when $1 is CPython $2 with the GIL, able to make a venv with pip (Debian ships that
# apart, in python3.X-venv) and with the headers to build against (python3.X-dev).
usable() {
  "$1" - "$2" >/dev/null 2>&1 <<'PY'
import os, sys, sysconfig
import ensurepip, venv
assert "%d.%d" % sys.version_info[:2] == sys.argv[1]
assert not sysconfig.get_config_var("Py_GIL_DISABLED")
assert os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h"))
PY
}

# Sets `found` to an interpreter for CPython $1: pyenv's newest build of it when there is one
# (found by path, as a shell without pyenv's shims would otherwise pick the system's first),
# else the system's, with the Debian packages it lacks installed.
find_python() {
  local v=$1 exe
  found=""
  for exe in $(printf '%s\n' "${PYENV_ROOT:-$HOME/.pyenv}"/versions/"$v".[0-9]*/bin/python"$v" | sort -rV); do
    if [ -x "$exe" ] && usable "$exe" "$v"; then found=$exe; return 0; fi
  done
  exe=/usr/bin/python$v
  [ -x "$exe" ] || return 1
  if ! usable "$exe" "$v"; then
    apt_install "python$v-venv" "python$v-dev" || return 1
    usable "$exe" "$v" || return 1
  fi
  found=$exe
}

describe() { echo "$1 ($("$1" -c 'import sys; print(sys.version.split()[0])'))"; }

status=0
summary=()
pythons=()
for v in 3.11 3.12 3.13 3.14; do
  if find_python "$v"; then
    pythons+=("$found")
    echo "CPython $v: $(describe "$found")"
  else
    echo "CPython $v: none usable on this machine, not tested"
    summary+=("skipped CPython $v: none usable on this machine")
  fi
done
[ ${#pythons[@]} -gt 0 ] || { echo "no CPython 3.11+ found" >&2; exit 1; }

record() {  # stage, what it used, command...; sets `passed`, and keeps going when it fails
  local stage=$1 used=$2
  shift 2
  passed=""
  if "$@"; then passed=1; summary+=("passed  $stage: $used"); else summary+=("FAILED  $stage: $used"); status=1; fi
}

for exe in "${pythons[@]}"; do
  ver=$("$exe" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  echo "=== CPython $ver: install and pytest, with $(describe "$exe") ==="
  venv="$work/venv-$ver"
  rm -rf "$venv"
  "$exe" -m venv "$venv"
  "$venv/bin/python" -m pip install -q --upgrade pip
  record "CPython $ver install" "$(describe "$exe")" \
    "$venv/bin/python" -m pip install -q -C cmake.define.TALVIK_WERROR=ON "$root[test,examples]"
  [ -n "$passed" ] || continue
  record "CPython $ver pytest" "$(describe "$exe")" \
    bash -c 'cd "$1" && "$2" -m pytest -q -p no:cacheprovider "$3"' _ "$work" "$venv/bin/python" "$root/tests/python"
done

# The C++ tests over Python values and the sanitizer build use the first interpreter's venv.
py=${pythons[0]}
venv="$work/venv-$("$py" -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
record "pybind11 for the C++ stages" "$(describe "$py")" "$venv/bin/python" -m pip install -q "pybind11==2.13.6"

echo "=== C++ unit tests and Windows header check, with g++ $(g++ -dumpfullversion), $mingw and $(describe "$py") ==="
gxx="g++ $(g++ -dumpfullversion)"
record "C++ configure" "$gxx, $(describe "$py")" \
  cmake -S "$root" -B "$work/cpp" -G Ninja -DTALVIK_BUILD_TESTS=ON -DTALVIK_BUILD_MODULE=OFF -DTALVIK_WERROR=ON \
  -DTALVIK_MINGW_CXX="$mingw" -DPython_EXECUTABLE="$venv/bin/python" >/dev/null
[ -z "$passed" ] || record "C++ build and Windows header check (compile only)" "$gxx, $mingw" cmake --build "$work/cpp"
[ -z "$passed" ] || record "C++ unit tests" "$gxx, $(describe "$py")" ctest --test-dir "$work/cpp" --output-on-failure

echo "=== AddressSanitizer + UndefinedBehaviorSanitizer, with $(describe "$py") ==="
record "sanitizer configure" "$gxx, $(describe "$py")" \
  cmake -S "$root" -B "$work/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALVIK_SANITIZE=ON -DTALVIK_WERROR=ON \
  -DTALVIK_BUILD_TESTS=ON -DTALVIK_MINGW_CXX=OFF -DPython_EXECUTABLE="$venv/bin/python" >/dev/null
[ -z "$passed" ] || record "sanitizer build" "$gxx, $(describe "$py")" cmake --build "$work/asan"
if [ -n "$passed" ]; then
  record "sanitizer C++ unit tests" "$gxx" ctest --test-dir "$work/asan" --output-on-failure
  asan_lib=$(g++ -print-file-name=libasan.so)
  ubsan_lib=$(g++ -print-file-name=libubsan.so)
  record "sanitizer pytest" "$(describe "$py")" \
    env LD_PRELOAD="$asan_lib $ubsan_lib" PYTHONMALLOC=malloc ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 TALVIK_MODULE_DIR="$work/asan" \
    bash -c 'cd "$1" && "$2" -m pytest -q -p no:cacheprovider "$3"' _ "$work" "$venv/bin/python" "$root/tests/python"
fi

echo "=== Summary ==="
printf '%s\n' "${summary[@]}"
exit $status
