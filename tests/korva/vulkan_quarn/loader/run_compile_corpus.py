#!/usr/bin/env python3
"""Compiles every shader of a GLSL corpus with glslangValidator and puts each into a pipeline
through the real Vulkan loader with korva-sim preloaded, on a generation 7, 7.5 and 8 device
(the three runs side by side), and prints one table: per generation and stage how many
pipelines were created and refused, every refusal's reason with its count, and the compile
times per shader and in total.

It fails when a run dies or a sanitizer reports, when the back end encodes an operand with a type
the generation has no encoding for (its message on standard error), when a refusal is not one of the front end's
refusals of a feature the device does not report, when a refusal's result is another than
VK_ERROR_UNKNOWN (no module runs the corpus out of memory), or when a failed creation reached the
debug messengers more than once.

Usage: run_compile_corpus.py --manifest JSON --program PROG --sim LIB --glslang EXE
                             --corpus DIR [--asan LIB] [--only NAME,...] [--times FILE]
Exit code 77 (skipped) when the corpus folder is absent.
"""

import argparse
import collections
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

from loader_env import loader_environment

SCENARIOS = [
    ("8", "[device]\ndescription = vmr_gt2\nkmd = vexa\n"),
    ("7.5", "[device]\ndescription = tfl_gt2\nkmd = vexa\ncmd_parser_version = 9\n"),
    ("7", "[device]\ndescription = mgt_gt2\nkmd = vexa\ncmd_parser_version = 9\n"),
]
STAGES = ["vert", "tesc", "tese", "geom", "frag", "comp"]
SKIP = 77

# A refusal names a feature the device does not report when the driver says so itself, when
# the front end refuses a capability or extension it does not translate, or when it warned of a
# capability the device does not support.
DRIVER_REFUSAL = re.compile(r"(the \w+( \w+)? shader .*, which the device does not support|"
                            r"which is not supported \(\w+\))")
# The front end's refusals of a capability or an extension it does not translate, of a
# capability the device does not report and of a built-in only other GPUs have.
FRONT_END_REFUSALS = [
    (re.compile(r"Unimplemented SPIR-V capability: SpvCapability(\w+)"), "capability {}"),
    (re.compile(r"Unsupported SPIR-V capability: SpvCapability(\w+)"), "capability {}"),
    (re.compile(r"Unsupported built-in: the system value (\S+)"), "built-in {}"),
    (re.compile(r"Unsupported extension: (\S+)"), "extension {}"),
]
SANITIZER = re.compile(r"(ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer)")
# The encoder's message for an operand type the generation cannot encode (the code is wrong).
INVALID_TYPE = re.compile(r"pav_reg_type_to_hw_type: INVALID [a-z]+_type! type=-?[0-9]+")
VK_RESULTS = {0: "created", -1: "VK_ERROR_OUT_OF_HOST_MEMORY", -3: "VK_ERROR_INITIALIZATION_FAILED",
              -8: "VK_ERROR_FEATURE_NOT_PRESENT", -13: "VK_ERROR_UNKNOWN",
              -1000012000: "VK_ERROR_INVALID_SHADER_NV", 1000297000: "VK_PIPELINE_COMPILE_REQUIRED"}


def compile_glsl(glslang, src, out_dir):
    name = os.path.basename(src)
    out = os.path.join(out_dir, name + ".spv")
    r = subprocess.run([glslang, "--quiet", "-V", "--target-env", "vulkan1.1", src, "-o", out],
                       capture_output=True, text=True)
    return (name, out) if r.returncode == 0 and os.path.exists(out) else (name, None)


def environment(args, tmp, gen, text):
    path = os.path.join(tmp, f"gen{gen}.scn")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return loader_environment(args.manifest, args.sim, args.asan, path, tmp, False)


def run_generation(args, tmp, gen, text, spvs):
    """Runs the program over every module, resuming after one that kills it. Returns
    {file: (stage, result, microseconds, reports, capabilities, reason)} and the problems
    found."""
    env = environment(args, tmp, gen, text)
    results, problems, start = {}, [], 0
    while start < len(spvs):
        p = subprocess.run([args.program, "--from", str(start)] + spvs, env=env,
                           capture_output=True, text=True, errors="replace", timeout=3600)
        current = None
        for line in p.stdout.splitlines():
            if line.startswith("begin "):
                current = line[6:]
            elif line.startswith("shader "):
                parts = line.split(" ", 7)
                results[parts[1]] = (parts[2], int(parts[3]) if parts[3] != "unreadable" else 1,
                                     int(parts[4]), int(parts[5]), parts[6], parts[7])
                current = None
        for m in SANITIZER.finditer(p.stderr):
            tail = p.stderr[m.start():m.start() + 300].splitlines()[0]
            problems.append(f"generation {gen}: sanitizer report near {current or 'the end'}: {tail}")
        invalid = INVALID_TYPE.findall(p.stderr)
        if invalid:
            problems.append(f"generation {gen}: {len(invalid)} operands encoded with a type the "
                            f"generation has none for, the first: {invalid[0]}")
        if p.returncode == 0 and p.stdout.rstrip().endswith("done"):
            break
        if current is None:
            problems.append(f"generation {gen}: the program failed outside a module "
                            f"(exit {p.returncode}): {p.stderr[-2000:]}")
            break
        last = p.stderr.strip().splitlines()[-3:]
        results[current] = (stage_of(current), "crash", 0, 0, "-", " | ".join(last)[:300])
        problems.append(f"generation {gen}: {os.path.basename(current)} killed the process "
                        f"(exit {p.returncode}): {' | '.join(last)[:500]}")
        start = spvs.index(current) + 1
    return results, problems


def stage_of(path):
    return path.rsplit(".", 2)[-2]


def outcome(result):
    if result == "crash":
        return "crashed"
    return VK_RESULTS.get(result, f"VkResult {result}")


def print_tables(names, spv_of, runs, uncompiled):
    gens = [g for g, _ in SCENARIOS]
    print("== created / refused per generation and stage")
    print(f"{'gen':<4} {'stage':<5} {'created':>8} {'refused':>8} {'crashed':>8}")
    for gen in gens:
        for stage in STAGES:
            rows = [r for f, r in runs[gen].items() if r[0] == stage]
            if not rows:
                continue
            created = sum(1 for r in rows if r[1] == 0)
            crashed = sum(1 for r in rows if r[1] == "crash")
            print(f"{gen:<4} {stage:<5} {created:>8} {len(rows) - created - crashed:>8} {crashed:>8}")
    print("== refusals by the feature the device does not report (count per generation "
          "8 / 7.5 / 7), then the reason")
    reasons = collections.defaultdict(lambda: collections.Counter())
    for gen in gens:
        for f, r in runs[gen].items():
            if r[1] != 0:
                reasons[(feature_of(r), f"{outcome(r[1])}: {normalise(r[5])}")][gen] += 1
    for key in sorted(reasons, key=lambda k: (k[0] or "~", -sum(reasons[k].values()))):
        counts = " / ".join(str(reasons[key][g]) for g in gens)
        print(f"{counts:>12}  {key[0] or 'NOT A FEATURE OF THE DEVICE'}\n{'':14}{key[1]}")
    print("== compile times per shader (microseconds; R = refused, X = crashed)")
    print(f"{'shader':<48} " + " ".join(f"{'gen ' + g:>12}" for g in gens))
    totals = {g: 0 for g in gens}
    for name in names:
        spv = spv_of.get(name)
        cells = []
        for gen in gens:
            r = runs[gen].get(spv)
            if r is None:
                cells.append("-")
                continue
            totals[gen] += r[2]
            mark = "" if r[1] == 0 else ("X" if r[1] == "crash" else "R")
            cells.append(f"{r[2]}{mark}")
        print(f"{name:<48} " + " ".join(f"{c:>12}" for c in cells))
    print("== total compile time per generation (ms): " +
          ", ".join(f"gen {g} {totals[g] / 1000:.0f}" for g in gens))
    for name in uncompiled:
        print(f"not compiled by glslangValidator: {name}")
    return totals


def normalise(reason):
    """The reason without the numbers and names that differ between modules."""
    reason = re.sub(r"SPIR-V offset \d+", "SPIR-V offset N", reason)
    reason = re.sub(r"%\d+", "%N", reason)
    return reason


def feature_of(result):
    """The feature a refusal names, or None when it names none the device lacks."""
    caps, reason = result[4], result[5]
    m = DRIVER_REFUSAL.search(reason)
    if m:
        return m.group(0)
    for pattern, name in FRONT_END_REFUSALS:
        m = pattern.search(reason)
        if m:
            return name.format(m.group(1))
    if caps != "-":
        return "capabilities " + caps
    return None


def check(runs):
    problems = []
    for gen, results in runs.items():
        for f, result in results.items():
            stage, code, _, reports, _, reason = result
            name = os.path.basename(f)
            if code == 0 or code == "crash":
                continue
            if code != -13:
                problems.append(f"generation {gen}: {name} ({stage}) refused with "
                                f"{outcome(code)}, not VK_ERROR_UNKNOWN: {reason}")
            if reports != 1:
                problems.append(f"generation {gen}: {name}: {reports} failure reports for one "
                                "creation")
            if feature_of(result) is None:
                problems.append(f"generation {gen}: {name} ({stage}) refused with "
                                f"{outcome(code)}, naming no feature the device lacks: {reason}")
    return problems


def main():
    ap = argparse.ArgumentParser()
    for a in ("--manifest", "--program", "--sim", "--glslang", "--corpus"):
        ap.add_argument(a, required=True)
    ap.add_argument("--asan", default="")
    ap.add_argument("--only", default="", help="comma-separated file names: a subset")
    ap.add_argument("--times", default="", help="write the per-shader times here (TSV)")
    args = ap.parse_args()
    if not os.path.isdir(args.corpus):
        print(f"skipped: the shader corpus {args.corpus} is absent")
        return SKIP
    names = sorted(n for n in os.listdir(args.corpus)
                   if n.rsplit(".", 1)[-1] in STAGES)
    if args.only:
        wanted = set(args.only.split(","))
        names = [n for n in names if n in wanted]
    with tempfile.TemporaryDirectory() as tmp:
        spv_dir = os.path.join(tmp, "spv")
        os.mkdir(spv_dir)
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            compiled = list(pool.map(
                lambda n: compile_glsl(args.glslang, os.path.join(args.corpus, n), spv_dir), names))
        spv_of = {n: s for n, s in compiled if s}
        uncompiled = [n for n, s in compiled if not s]
        spvs = [spv_of[n] for n in names if n in spv_of]
        with concurrent.futures.ThreadPoolExecutor(len(SCENARIOS)) as pool:
            futures = {g: pool.submit(run_generation, args, tmp, g, t, spvs) for g, t in SCENARIOS}
            runs, problems = {}, []
            for g, fut in futures.items():
                runs[g], p = fut.result()
                problems += p
        print_tables(names, spv_of, runs, uncompiled)
        if args.times:
            with open(args.times, "w", encoding="utf-8") as f:
                f.write("shader\t" + "\t".join(f"gen{g}_us" for g, _ in SCENARIOS) + "\n")
                for n in names:
                    row = [str(runs[g].get(spv_of.get(n), (0, 0, 0))[2]) for g, _ in SCENARIOS]
                    f.write(n + "\t" + "\t".join(row) + "\n")
    problems += check(runs)
    for p in problems:
        print("PROBLEM:", p)
    print(f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
