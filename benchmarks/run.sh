#!/usr/bin/env bash
# Builds the benchmarks in build-bench (and the module in build-bench-py), runs them and writes
# benchmarks/RESULTS.md. Not part of the tests. Sizes can be overridden:
#   CPP_SIZES="16 32 48" RULE_SIZES="8 16 32" PY_SIZES="8 12 16" bash benchmarks/run.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build="$root/build-bench"
pybuild="$root/build-bench-py"
python=${PYTHON:-$(command -v python3.11 || command -v python3)}
cpp_sizes=${CPP_SIZES:-"16 32 48"}
rule_sizes=${RULE_SIZES:-"8 16 32"}  # the rules triple the G-map: kept within memory
py_sizes=${PY_SIZES:-"8 12 16"}

need=()
[ -f /usr/include/CGAL/Generalized_map.h ] || need+=(libcgal-dev)
command -v ninja >/dev/null || need+=(ninja-build)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}"
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$python" >/dev/null
cmake --build "$build"
cmake -S "$root" -B "$pybuild" -G Ninja -DTALVIK_BUILD_TESTS=OFF -DPython_EXECUTABLE="$python" >/dev/null
cmake --build "$pybuild"

out="$build/out"
mkdir -p "$out"
echo "C++ workloads (n = $cpp_sizes; rules n = $rule_sizes)..." >&2
"$build/bench_cpp" run $cpp_sizes --rules $rule_sizes | tee "$out/cpp.jsonl" >&2
# The rules once more with each side alone in its own process, twice in turn, best of each: in one
# process each side's repetitions also run on the memory the other side has just given back.
echo "Rule workloads, each side in its own process (n = $rule_sizes)..." >&2
for round in 1 2; do
  for side in talvik cgal; do
    "$build/bench_cpp" run --rules $rule_sizes --only $side > "$out/rules-$side-$round.jsonl"
  done
done
"$python" - "$out" >> "$out/cpp.jsonl" <<'PY'
import glob, json, sys
best = {}
for path in sorted(glob.glob(sys.argv[1] + "/rules-*-*.jsonl")):
    side = "ours" if "/rules-talvik-" in path else "peer"
    for line in open(path):
        r = json.loads(line)
        key = (r["workload"], r["n"])
        b = best.setdefault(key, dict(r, ours=1e300, peer=1e300, checks=set()))
        b[side] = min(b[side], r[side])
        b["checks"].add(r["check"].split()[0])
for (workload, n), r in best.items():
    checks = r.pop("checks")
    r["workload"] = workload + ", each side in its own process"
    if max(r["ours"], r["peer"]) >= 1e300:
        r["check"] = "FAIL: a side did not run"
    else:
        r["check"] = "ok" if checks == {"ok"} else "FAIL: a side's result is wrong"
    print(json.dumps(r))
PY
largest=$(echo $cpp_sizes | tr ' ' '\n' | sort -n | tail -1)
t_kb=$("$build/bench_cpp" mem talvik "$largest")
c_kb=$("$build/bench_cpp" mem cgal "$largest")
echo "{\"n\": $largest, \"talvik\": $t_kb, \"cgal\": $c_kb}" > "$out/mem.json"
echo "Python workloads (n = $py_sizes)..." >&2
TALVIK_MODULE_DIR="$pybuild" BENCH_FLOOR_DIR="$build" "$python" "$here/bench_py.py" $py_sizes | tee "$out/py.jsonl" >&2
"$python" "$here/report.py" "$out/cpp.jsonl" "$out/py.jsonl" "$out/mem.json" "$here/RESULTS.md"
