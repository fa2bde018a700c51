#!/usr/bin/env python3
"""Runs test programs with korva-sim's execution units in the compare mode (KORVA_SIM_EU=compare):
every thread segment runs interpreted and then translated from the same start, and the two
must leave the same registers, flags, messages and so memory. Each program gets a compare log of
its own (KORVA_SIM_COMPARE_LOG), where korva-sim writes every difference and, at exit, its
counts; a run fails when its program fails or its log holds a difference, and when no thread
ran in the compare mode at all (the harness would then check nothing).

Two forms:
  run_compared.py --work DIR [--env NAME=VALUE...] -- PROGRAM [ARGS...]
      one program, with this script's environment and the --env values;
  run_compared.py --work DIR --ctest CTEST --build-dir DIR --select REGEX [--exclude REGEX]
                  [--jobs N] [--timeout S]
      the ctest entries of the build whose names match --select (and not --exclude, not
      labelled long, and none of the differential runs, this script's own entries), each with its own command, environment and working folder as ctest would
      run it, N at a time.

The closing lines count the thread segments run both ways and those run only interpreted
(kernels without a translation), and list every difference with the program that met it.
They also give the dynamic share of the translated runs: of the instructions they ran (and
those of the kernels without a translation), the share that ran as translated code, what ran on
the interpreter by reason, and the kernels that ran most on the interpreter.

  run_compared.py --share WORK...
      prints that share over every compare log under the WORK folders (those of other runs of
      this script), as one total; a folder without any log says so.
Exit code 77 (skipped) when a single program skips so, or when --skip-without names a path that
is absent.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys

SKIP = 77
COUNTS = re.compile(r"^counts compared (\d+) interpreted (\d+) differed (\d+)(.*)$")


class Run:
    def __init__(self, name, command, env, cwd, skip_code=None):
        self.name, self.command, self.env, self.cwd, self.skip_code = name, command, env, cwd, skip_code
        self.rc, self.output = None, ""
        self.compared = self.interpreted = 0
        self.extra = {}
        self.differences = []
        self.reasons = {}  # instructions run on the interpreter, by reason
        self.kernels = {}  # name -> [translated, interpreted, the reason most of them have]


def read_log(run, path):
    if not os.path.exists(path):
        return
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            m = COUNTS.match(line)
            if m:
                run.compared += int(m.group(1))
                run.interpreted += int(m.group(2))
                # Further "name value" pairs (the translator's counts) are summed alike.
                words = m.group(4).split()
                for key, value in zip(words[::2], words[1::2]):
                    if value.isdigit():
                        run.extra[key] = run.extra.get(key, 0) + int(value)
            elif line.startswith("differs "):
                run.differences.append(line[len("differs "):])
            elif line.startswith("interpreted_by "):
                count, _, why = line[len("interpreted_by "):].partition(" ")
                run.reasons[why] = run.reasons.get(why, 0) + int(count)
            elif line.startswith("kernel_share "):
                translated, interpreted, name = line[len("kernel_share "):].split(" ", 2)
                name, _, most = name.partition(": most for ")
                k = run.kernels.setdefault(name, [0, 0, most])
                k[0] += int(translated)
                k[1] += int(interpreted)


def print_share(runs):
    """The dynamic share of the translated runs over the runs' logs."""
    translated = sum(r.extra.get("of_them_translated", 0) for r in runs)
    interpreted = sum(r.extra.get("run_interpreted", 0) for r in runs)
    reasons, kernels = {}, {}
    for r in runs:
        for why, n in r.reasons.items():
            reasons[why] = reasons.get(why, 0) + n
        for name, (t, i, most) in r.kernels.items():
            k = kernels.setdefault(name, [0, 0, most])
            k[0] += t
            k[1] += i
    total = translated + interpreted
    share = 100.0 * translated / total if total else 0.0
    print(f"dynamic share: {translated} of {total} instructions run translated ({share:.2f}%), "
          f"{interpreted} on the interpreter")
    for why, n in sorted(reasons.items(), key=lambda kv: -kv[1])[:25]:
        print(f"  {n:12d} on the interpreter, {why}")
    worst = sorted(kernels.items(), key=lambda kv: -kv[1][1])[:10]
    for name, (t, i, most) in worst:
        if i:
            print(f"  kernel {name}: {t + i} run, {100.0 * t / (t + i):.2f}% translated"
                  + (f", most on the interpreter for {most}" if most else ""))


def execute(run, work, timeout, stream):
    folder = os.path.join(work, re.sub(r"[^A-Za-z0-9_.-]", "_", run.name))
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "tmp"))
    log = os.path.join(folder, "compare.log")
    env = dict(run.env)
    env["KORVA_SIM_EU"] = "compare"
    env["KORVA_SIM_COMPARE_LOG"] = log
    # Scratch files of the program (and korva-sim's scenario folders) stay apart from those of
    # the same program running in the default mode at the same time.
    env["TMPDIR"] = os.path.join(folder, "tmp")
    env["TEST_TMPDIR"] = os.path.join(folder, "tmp")
    try:
        p = subprocess.run(run.command, env=env, cwd=run.cwd or None, timeout=timeout,
                           stdout=None if stream else subprocess.PIPE,
                           stderr=None if stream else subprocess.STDOUT)
        run.rc = p.returncode
        run.output = "" if stream else p.stdout.decode("utf-8", "replace")
    except subprocess.TimeoutExpired as e:
        run.rc = "timeout"
        run.output = (e.stdout or b"").decode("utf-8", "replace") if not stream else ""
    read_log(run, log)
    return run


def ctest_runs(args):
    """The selected ctest entries, as ctest would run them."""
    # The differential runs themselves are never among those they run.
    exclude = "_compared_" + (f"|{args.exclude}" if args.exclude else "")
    out = subprocess.run([args.ctest, "--test-dir", args.build_dir, "--show-only=json-v1",
                          "-R", args.select, "-LE", "^long$", "-E", exclude],
                         capture_output=True, text=True, check=True).stdout
    runs = []
    for t in json.loads(out)["tests"]:
        props = {p["name"]: p["value"] for p in t.get("properties", [])}
        if props.get("DISABLED") or "command" not in t:
            runs.append(Run(t["name"], None, None, None))
            continue
        env = dict(os.environ)
        for item in props.get("ENVIRONMENT", []):
            key, _, value = item.partition("=")
            env[key] = value
        runs.append(Run(t["name"], t["command"], env, props.get("WORKING_DIRECTORY"),
                        props.get("SKIP_RETURN_CODE")))
    return runs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work")
    ap.add_argument("--ctest")
    ap.add_argument("--build-dir")
    ap.add_argument("--select")
    ap.add_argument("--exclude")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--timeout", type=float, default=3000)
    ap.add_argument("--skip-without", metavar="PATH",
                    help="skip (exit 77), saying so, when PATH (the data the programs run on) is absent")
    ap.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                    help="set for the program only (such as LD_PRELOAD, which this script does not take)")
    ap.add_argument("--share", action="store_true",
                    help="print the dynamic translated share of the compare logs under the folders given")
    ap.add_argument("command", nargs="*")
    args = ap.parse_args()
    if args.share:
        runs = []
        for folder in args.command:
            found = 0
            for root, _, files in os.walk(folder):
                if "compare.log" in files:
                    run = Run(os.path.relpath(root, folder), None, None, None)
                    read_log(run, os.path.join(root, "compare.log"))
                    runs.append(run)
                    found += 1
            print(f"{folder}: {found} compare log(s)" if found else f"{folder}: no compare log (not run?)")
        print_share(runs)
        return 0
    if not args.work:
        ap.error("--work, or --share")
    if args.skip_without and not os.path.exists(args.skip_without):
        print(f"skipped: {args.skip_without} is absent, so there is nothing to run")
        return SKIP
    os.makedirs(args.work, exist_ok=True)

    if args.select:
        runs = ctest_runs(args)
        if not runs:
            print(f"no ctest entry matches {args.select}")
            return 1
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = [pool.submit(execute, r, args.work, args.timeout, False) for r in runs if r.command]
            for f in concurrent.futures.as_completed(futures):
                r = f.result()
                skipped = r.skip_code is not None and r.rc == int(r.skip_code)
                verdict = "skipped" if skipped else "ok" if r.rc == 0 and not r.differences else "FAILED"
                print(f"{verdict}: {r.name} (compared {r.compared}, interpreted {r.interpreted})", flush=True)
                if verdict == "FAILED":
                    print(r.output[-8000:], flush=True)
        for r in runs:
            if not r.command:
                print(f"FAILED: {r.name} has no program (not built?)")
                r.rc = 1
    else:
        if not args.command:
            ap.error("a program, or --select")
        env = dict(os.environ)
        for item in args.env:
            key, _, value = item.partition("=")
            env[key] = value
        runs = [execute(Run(os.path.basename(args.command[0]), args.command, env, None),
                        args.work, args.timeout, True)]
        if runs[0].rc == SKIP and not runs[0].differences:
            print("compare mode: the program skipped")
            return SKIP

    compared = sum(r.compared for r in runs)
    interpreted = sum(r.interpreted for r in runs)
    extra = {}
    for r in runs:
        for k, v in r.extra.items():
            extra[k] = extra.get(k, 0) + v
    failed = [r for r in runs if r.command is None or
              (r.rc != 0 and not (r.skip_code is not None and r.rc == int(r.skip_code)))]
    differences = [(r.name, d) for r in runs for d in r.differences]
    print(f"compare mode: {len(runs)} program(s), thread segments run both ways {compared}, "
          f"run interpreted only (no translation) {interpreted}" +
          "".join(f", {k.replace('_', ' ')} {v}" for k, v in sorted(extra.items())))
    print_share(runs)
    for name, d in differences[:50]:
        print(f"DIFFERENCE in {name}: {d}")
    if len(differences) > 50:
        print(f"... and {len(differences) - 50} more differences")
    for r in failed:
        print(f"FAILED: {r.name} (exit {r.rc})")
    if compared + interpreted == 0:
        print("FAILED: no thread ran in the compare mode")
        return 1
    return 1 if failed or differences else 0


if __name__ == "__main__":
    sys.exit(main())
