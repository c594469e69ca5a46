#!/usr/bin/env bash
# Installs what the tests need and runs them all:
#   1. for each CPython 3.11 or newer on the machine: a fresh venv, `pip install .[test,examples]`, pytest;
#   2. the C++ unit tests (GoogleTest, through CTest);
#   3. the module and the C++ tests again under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=${TALVIK_WORK_DIR:-$root/build-ci}
mkdir -p "$work"

if ! [ -f /usr/include/gtest/gtest.h ] || ! command -v ninja >/dev/null; then
  sudo_cmd=""
  [ "$(id -u)" = 0 ] || sudo_cmd=sudo
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq libgtest-dev ninja-build cmake g++ >/dev/null
fi

# Every CPython 3.11+ that the machine has, on PATH or through pyenv.
pythons=()
declare -A seen=()
for exe in $(command -v python3.11 python3.12 python3.13 python3.14 2>/dev/null) \
           "$HOME"/.pyenv/versions/3.1[1-9]*/bin/python3; do
  [ -x "$exe" ] || continue
  ver=$("$exe" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null) || continue
  case "$ver" in 3.11|3.12|3.14) ;; *) continue ;; esac
  [ -n "${seen[$ver]:-}" ] && continue
  seen[$ver]=1
  pythons+=("$exe")
done
[ ${#pythons[@]} -gt 0 ] || { echo "no CPython 3.11+ found" >&2; exit 1; }

status=0
for exe in "${pythons[@]}"; do
  ver=$("$exe" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  echo "=== CPython $ver: install and pytest ==="
  venv="$work/venv-$ver"
  rm -rf "$venv"
  "$exe" -m venv "$venv"
  "$venv/bin/python" -m pip install -q --upgrade pip
  "$venv/bin/python" -m pip install -q "$root[test,examples]"
  (cd "$work" && "$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/tests/python") || status=1
done

echo "=== C++ unit tests ==="
py=${pythons[0]}
venv="$work/venv-$("$py" -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
cmake -S "$root" -B "$work/cpp" -G Ninja -DTALVIK_BUILD_TESTS=ON -DTALVIK_BUILD_MODULE=OFF >/dev/null
cmake --build "$work/cpp"
ctest --test-dir "$work/cpp" --output-on-failure || status=1

echo "=== AddressSanitizer + UndefinedBehaviorSanitizer ==="
"$venv/bin/python" -m pip install -q "pybind11==2.13.6"
cmake -S "$root" -B "$work/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALVIK_SANITIZE=ON \
  -DTALVIK_BUILD_TESTS=ON -DPython_EXECUTABLE="$venv/bin/python" >/dev/null
cmake --build "$work/asan"
ctest --test-dir "$work/asan" --output-on-failure || status=1
asan_lib=$(g++ -print-file-name=libasan.so)
ubsan_lib=$(g++ -print-file-name=libubsan.so)
(cd "$work" && LD_PRELOAD="$asan_lib $ubsan_lib" \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  TALVIK_MODULE_DIR="$work/asan" "$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/tests/python") || status=1

exit $status
