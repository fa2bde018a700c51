#!/usr/bin/env python3
"""Runs korva-compile on a few modules of the shader corpus (GLSL, compiled by glslangValidator)
on a generation 7, 7.5 and 8 GPU: every row has its statistics, --disasm prints the code, --ir
the IR, --tsv writes the rows, a file that is no shader gets a refused row while the others go
on (exit status 1), two runs compare, a damaged TSV file is refused, and --warm --cpu-time
--repeat times the same compiles. Skips (exit 0, saying why) when the corpus or
glslangValidator is absent.

Usage: run_korva_compile.py --program KORVA_COMPILE --corpus DIR
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

# One of each stage, of the pipelines korva-compile builds around them.
MODULES = ["glsl.450.subgroupVote.comp", "460.vert", "enhanced.3.frag",
           "implicitArraySizeBuiltin.geom", "spv.450.tesc", "spv.precise.tese"]
STATS = ["instructions", "sends", "loops", "cycles", "spills", "fills", "registers"]

failures = []


def check(what, ok, detail=""):
    print(("ok: " if ok else "FAILED: ") + what)
    if not ok:
        failures.append(what)
        if detail:
            print(detail[-4000:])


def run(program, args, timeout=300):
    return subprocess.run([program] + args, capture_output=True, text=True, timeout=timeout)


def read_tsv(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    head = lines[0].split("\t")
    return head, [dict(zip(head, l.split("\t"))) for l in lines[1:]]


def check_generation(program, corpus, gen, tmp):
    files = [os.path.join(corpus, m) for m in MODULES]
    not_a_shader = os.path.join(tmp, "notes.frag")
    with open(not_a_shader, "w", encoding="utf-8") as f:
        f.write("this is not GLSL\n")
    tsv = os.path.join(tmp, f"gen{gen}.tsv")
    out = run(program, ["--gen", gen, "-j", "3", "--disasm", "--ir", "--tsv", tsv] + files + [not_a_shader])
    check(f"gen {gen}: exit status 1 for the refused file", out.returncode == 1, out.stdout + out.stderr)
    head, rows = read_tsv(tsv)
    check(f"gen {gen}: TSV head", head == ["shader", "stage", "compile_ms", "executable", "simd"] + STATS, str(head))
    by_shader = {}
    for r in rows:
        by_shader.setdefault(r["shader"], []).append(r)
    check(f"gen {gen}: a row for every file, in order", list(by_shader) == files + [not_a_shader], str(list(by_shader)))
    refused = by_shader.get(not_a_shader, [{}])[0]
    check(f"gen {gen}: the non-shader is refused", refused.get("executable") == "-" and
          refused.get("simd") == "glslangValidator refuses it", str(refused))
    for path in files:
        execs = by_shader.get(path, [])
        name = os.path.basename(path)
        compiled = execs and all(e["executable"] != "-" for e in execs)
        check(f"gen {gen}: {name} compiled", compiled, str(execs))
        if not compiled:
            continue
        stage = name.rsplit(".", 1)[1]
        check(f"gen {gen}: {name} has its stage's executables only",
              all(e["stage"] == stage for e in execs), str(execs))
        check(f"gen {gen}: {name} statistics", all(int(e["instructions"]) > 0 and int(e["cycles"]) > 0
                                                   and int(e["registers"]) > 0 for e in execs), str(execs))
        check(f"gen {gen}: {name} compile time", all(float(e["compile_ms"]) > 0 for e in execs), str(execs))
    frag = by_shader.get(files[2], [])
    check(f"gen {gen}: the fragment shader has a SIMD8 executable",
          any(e["executable"] == "SIMD8 fragment" and e["simd"] == "8" for e in frag), str(frag))
    check(f"gen {gen}: the table names every executable",
          all(e["executable"] in out.stdout for e in rows if e["executable"] != "-"), out.stdout)
    check(f"gen {gen}: --disasm prints the code", "assembly\n" in out.stdout and "send" in out.stdout
          and "EOT" in out.stdout, out.stdout[-2000:])
    check(f"gen {gen}: --ir prints the IR", "final IR\n" in out.stdout and "impl main" in out.stdout)
    return tsv


# --warm --cpu-time --repeat (as the corpus benchmark runs it): the warm creation before the
# timed ones and the repeated creations leave the statistics as they were, and the processor
# time of the creations is counted.
def check_warm_cpu_time(program, corpus, tmp, plain_tsv):
    files = [os.path.join(corpus, m) for m in MODULES]
    tsv = os.path.join(tmp, "warm.tsv")
    out = run(program, ["--gen", "8", "--warm", "--cpu-time", "--repeat", "3", "--time-only", "--tsv", tsv] + files)
    check("--warm --cpu-time --repeat: exit status 0", out.returncode == 0, out.stdout + out.stderr)
    _, rows = read_tsv(tsv)
    _, plain = read_tsv(plain_tsv)
    stats = ["instructions", "sends", "loops", "cycles", "spills", "fills"]
    key = lambda r: (r["shader"], r["executable"], r["simd"], tuple(r[k] for k in stats))
    check("--warm --cpu-time --repeat: the same executables and statistics",
          sorted(map(key, rows)) == sorted(key(r) for r in plain if r["shader"] in files), str(rows))
    check("--warm --cpu-time --repeat: every creation took processor time",
          rows and all(float(r["compile_ms"]) > 0 for r in rows), str(rows))


# A kernel of 100 live products, every value of it spilled (KORVA_DEBUG=spill_fs): with
# KORVA_DEBUG=perf the compiler's note that it spilled reaches standard error, and without it
# nothing is said.
SPILLING_KERNEL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "korva", "vulkan_quarn",
                               "loader", "shaders", "pressure", "spill.comp")


def check_perf_notes(program):
    env = dict(os.environ)
    env["KORVA_DEBUG"] = "spill_fs"
    quiet = subprocess.run([program, "--gen", "8", "--time-only", SPILLING_KERNEL], capture_output=True,
                           text=True, timeout=300, env=env)
    env["KORVA_DEBUG"] = "perf,spill_fs"
    noted = subprocess.run([program, "--gen", "8", "--time-only", SPILLING_KERNEL], capture_output=True,
                           text=True, timeout=300, env=env)
    check("the spilling kernel compiles", quiet.returncode == 0 and noted.returncode == 0,
          quiet.stdout + quiet.stderr + noted.stderr)
    check("KORVA_DEBUG=perf: the compiler says the kernel spilled", "register spilling" in noted.stderr,
          noted.stderr)
    check("without KORVA_DEBUG: no compiler notes", "register spilling" not in quiet.stderr, quiet.stderr)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--corpus", required=True)
    args = ap.parse_args()
    if not os.path.isdir(args.corpus):
        print(f"skipped: the shader corpus is not at {args.corpus}")
        return 0
    if not shutil.which("glslangValidator"):
        print("skipped: glslangValidator is not installed")
        return 0
    with tempfile.TemporaryDirectory() as tmp:
        tsvs = [check_generation(args.program, args.corpus, gen, tmp) for gen in ("7", "7.5", "8")]
        cmp = run(args.program, ["--compare", tsvs[0], tsvs[2]])
        check("--compare: exit status 0", cmp.returncode == 0, cmp.stderr)
        check("--compare: totals", "totals over" in cmp.stdout and "instructions" in cmp.stdout, cmp.stdout)
        same = run(args.program, ["--compare", tsvs[2], tsvs[2]])
        check("--compare of a file with itself: no change but the totals",
              same.stdout.startswith("totals over") and "(+0.0%)" in same.stdout, same.stdout)
        damaged = os.path.join(tmp, "damaged.tsv")
        with open(tsvs[2], encoding="utf-8") as f, open(damaged, "w", encoding="utf-8") as g:
            g.write(f.read().replace("\t", " ", 7))
        bad = run(args.program, ["--compare", tsvs[0], damaged])
        check("--compare refuses a damaged file", bad.returncode == 2 and "damaged.tsv" in bad.stderr, bad.stderr)
        for bad_args in (["--gen", "9"], ["--repeat", "0"]):
            usage = run(args.program, bad_args + [tsvs[0]])
            check(f"{' '.join(bad_args)} is a usage error", usage.returncode == 2 and "usage" in usage.stderr)
        check_warm_cpu_time(args.program, args.corpus, tmp, tsvs[2])
        check_perf_notes(args.program)
    print("done")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
