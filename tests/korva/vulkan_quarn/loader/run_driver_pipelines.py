#!/usr/bin/env python3
"""Runs driver_pipelines through the real Vulkan loader with korva-sim preloaded on a generation
7, 7.5 and 8 device, with the shader disk cache off and the sanitizer's leak check on (a binary
reference a pipeline or cache fails to give back shows as a leak), and checks that every check
passed.

Usage: run_driver_pipelines.py --manifest JSON --program PROG --sim LIB [--asan LIB]
"""

import argparse
import os
import subprocess
import sys
import tempfile

from loader_env import loader_environment

SCENARIOS = {
    "80": "[device]\ndescription = vmr_gt2\nkmd = vexa\n",
    "75": "[device]\ndescription = tfl_gt2\nkmd = vexa\ncmd_parser_version = 9\n",
    "70": "[device]\ndescription = mgt_gt2\nkmd = vexa\ncmd_parser_version = 9\n",
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--program", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--asan", default="")
    args = ap.parse_args()
    failed = False
    with tempfile.TemporaryDirectory() as tmp:
        for gen, text in SCENARIOS.items():
            path = os.path.join(tmp, f"gen{gen}.scn")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            env = loader_environment(args.manifest, args.sim, args.asan, path, tmp, True)
            out = subprocess.run([args.program, gen], env=env, capture_output=True, text=True,
                                 timeout=120)
            print(f"== generation {gen}")
            print(out.stdout, end="")
            lines = out.stdout.splitlines()
            if out.returncode != 0 or lines[-1:] != ["done"] or any(
                    l.startswith("FAILED") for l in lines):
                print(f"generation {gen}: exit {out.returncode}\n{out.stderr[-6000:]}")
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
