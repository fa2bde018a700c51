#!/usr/bin/env python3
"""tools/bench_report.py on a build folder of its own: one benchmark program, a stand-in that
writes Google Benchmark's JSON report (aggregates with repetitions, the one run without), listed
to ctest with the label "bench". Checks that the table has its row for one repetition and for
several, that --only refuses a name the build has no program of, and what --dry-run lists."""
import os
import subprocess
import sys
import tempfile

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                    "bench_report.py")

# The stand-in program: the two runs of one table row, 100 ns ours and 300 ns the baseline.
FAKE = r'''#!/usr/bin/env python3
import json, sys
args = dict(a[2:].split("=", 1) for a in sys.argv[1:] if "=" in a)
reps = int(args["benchmark_repetitions"])
runs = []
for name, ns in (("BM_HashmapFind/1024", 100.0), ("BM_UnorderedMapFind/1024", 300.0)):
    row = {"name": name, "run_name": name, "real_time": ns, "cpu_time": ns, "time_unit": "ns",
           "iterations": 10, "repetitions": reps}
    if reps == 1:
        runs.append(dict(row, run_type="iteration"))
    else:
        runs += [dict(row, name=name + "_" + a, run_type="aggregate", aggregate_name=a)
                 for a in ("mean", "median", "stddev")]
json.dump({"benchmarks": runs}, open(args["benchmark_out"], "w"))
'''


def run(build, *args):
    return subprocess.run([sys.executable, TOOL, "--build-dir", build, *args],
                          capture_output=True, text=True, timeout=60)


def main():
    failures = []
    with tempfile.TemporaryDirectory() as build:
        program = os.path.join(build, "fake_bench.py")
        with open(program, "w") as f:
            f.write(FAKE)
        os.chmod(program, 0o755)
        with open(os.path.join(build, "CTestTestfile.cmake"), "w") as f:
            f.write(f'add_test(util_hash_bench "{program}")\n'
                    'set_tests_properties(util_hash_bench PROPERTIES LABELS "bench")\n')
        row = "| hash-table find, 1 Ki keys | 100 ns | 300 ns | 3.00x |"
        for reps in ("1", "3"):
            p = run(build, "--repetitions", reps)
            if p.returncode != 0 or row not in p.stdout:
                failures.append(f"--repetitions {reps}: exit {p.returncode}, no row\n"
                                f"{p.stdout}{p.stderr}")
        cases = (("--only", "util_hash_bnch"), ("--only", ","), ("--repetitions", "0"))
        for args in cases:
            p = run(build, *args)
            if p.returncode != 2 or row in p.stdout:
                failures.append(f"{' '.join(args)}: exit {p.returncode}, not refused\n"
                                f"{p.stdout}{p.stderr}")
        p = run(build, "--only", "util_hash_bench", "--dry-run")
        if p.returncode != 0 or p.stdout != "would run: util_hash_bench\n":
            failures.append(f"--dry-run: exit {p.returncode}\n{p.stdout}{p.stderr}")
        p = run(build, "--only", "util_hash_bench", "--repetitions", "1")
        if p.returncode != 0 or row not in p.stdout:
            failures.append(f"--only util_hash_bench: exit {p.returncode}\n{p.stdout}{p.stderr}")
    for f in failures:
        print("FAIL:", f)
    print(f"bench_report: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
