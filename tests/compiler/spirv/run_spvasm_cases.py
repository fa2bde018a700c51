#!/usr/bin/env python3
"""Runs spirv2ir over the .spvasm cases of a folder.

Each case begins with comment lines that say what is expected:
  ; valid: yes|no          what spirv-val says of the module (checked)
  ; target: vulkan1.2      the spirv-val / spirv-as target environment (default vulkan1.2)
  ; args: --stage frag     arguments for spirv2ir
  ; expect: accept         spirv2ir translates it (exit 0) ...
  ; expect: reject TEXT    ... or refuses it (exit 1) with TEXT among its messages
A case may instead be a .comp/.frag GLSL file compiled with glslangValidator, with the same
header in // comments.
"""
import argparse
import os
import subprocess
import sys
import tempfile


def header(path, prefix):
    fields = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.startswith(prefix):
                break
            body = line[len(prefix):].strip()
            if ":" in body:
                key, value = body.split(":", 1)
                fields[key.strip()] = value.strip()
    return fields


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--spirv2ir", required=True)
    ap.add_argument("--cases", required=True)
    args = ap.parse_args()
    failures = 0
    names = sorted(os.listdir(args.cases))
    with tempfile.TemporaryDirectory() as tmp:
        for name in names:
            path = os.path.join(args.cases, name)
            glsl = not name.endswith(".spvasm")
            fields = header(path, "//" if glsl else ";")
            target = fields.get("target", "vulkan1.2")
            binary = os.path.join(tmp, name + ".spv")
            if glsl:
                cmd = ["glslangValidator", "-V", "--target-env", target, "-o", binary, path]
            else:
                cmd = ["spirv-as", "--preserve-numeric-ids", "--target-env", target, path,
                       "-o", binary]
            made = subprocess.run(cmd, capture_output=True, text=True)
            if made.returncode != 0:
                print(f"FAIL {name}: cannot assemble\n{made.stdout}{made.stderr}")
                failures += 1
                continue
            valid = subprocess.run(["spirv-val", "--target-env", target, binary],
                                   capture_output=True, text=True).returncode == 0
            want_valid = fields.get("valid", "yes") == "yes"
            if valid != want_valid:
                print(f"FAIL {name}: spirv-val says {'valid' if valid else 'invalid'}")
                failures += 1
            run = subprocess.run([args.spirv2ir] + fields.get("args", "").split() + [binary],
                                 capture_output=True, text=True)
            expect = fields.get("expect", "accept")
            if expect == "accept":
                ok = run.returncode == 0
            else:
                text = expect[len("reject"):].strip()
                ok = run.returncode == 1 and text in run.stderr
            if not ok:
                print(f"FAIL {name}: exit {run.returncode}, expected {expect}\n{run.stderr}")
                failures += 1
            else:
                print(f"ok   {name}")
    print(f"{len(names) - failures} of {len(names)} cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
