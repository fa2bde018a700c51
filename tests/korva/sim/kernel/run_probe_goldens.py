#!/usr/bin/env python3
"""Runs the probe program under korva-sim (LD_PRELOAD) for scenarios of every generation 7 to 8
description on both kernel drivers and for the special probing paths, and compares what it
prints with the golden files. --update rewrites the goldens."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

DESCRIPTIONS = ["mgt_gt1", "mgt_gt2", "lwd", "tfl_gt1", "tfl_gt2", "tfl_gt3",
                "vmr_gt1", "vmr_gt2", "vmr_gt3", "smr"]
DRM_IOCTL_VERSION_NR = 0x00

STUB_JSON = """{
  "kmd_type": 1, "ver": 8, "verx10": 80, "platform": 9, "gt": 2, "pci_device_id": "0x7111",
  "flags": ["flag_since_gfx6", "has_llc", "has_64bit_float", "has_64bit_int"],
  "num_slices": 1, "max_slices": 1, "num_subslices": [3], "max_subslices_per_slice": 3,
  "max_eus_per_subslice": 8, "num_thread_per_eu": 7, "slice_masks": 1, "subslice_masks": [7],
  "subslice_total": 3, "eu_masks": [255, 255, 255], "subslice_slice_stride": 1,
  "eu_slice_stride": 3, "eu_subslice_stride": 1, "max_cs_threads": 56,
  "urb": {"max_entries": {"vs": 2560, "gs": 960}},
  "timestamp_frequency": 12500000, "gtt_size": 281474976710656, "name": "Stub GPU",
  "mem": {"regions_valid": 1, "sysmem": {"mappable": {"size": 4294967296, "free": 1073741824}}}
}
"""


class Runner:
    def __init__(self, args):
        self.args = args
        self.failures = []
        self.passed = 0
        self.tmp = tempfile.mkdtemp(prefix="korva-probe-")

    def run(self, name, scenario, env_extra=None, argv=()):
        path = os.path.join(self.tmp, name + ".scn")
        with open(path, "w") as f:
            f.write(scenario)
        trace = os.path.join(self.tmp, name + ".trace")
        env = dict(os.environ)
        env.pop("KORVA_NO_HW", None)
        env.pop("KORVA_STUB_GPU_JSON", None)
        preload = [self.args.asan] if self.args.asan else []
        preload.append(self.args.sim)
        env["LD_PRELOAD"] = " ".join(preload)
        env["KORVA_SIM_SCENARIO"] = path
        env["KORVA_SIM_TRACE"] = trace
        env["ASAN_OPTIONS"] = "detect_leaks=0"
        env.update(env_extra or {})
        p = subprocess.run([self.args.probe, *argv], env=env, capture_output=True, text=True,
                           timeout=60)
        requests = []
        if os.path.exists(trace):
            with open(trace) as f:
                requests = [int(line.split()[1], 16) for line in f if line.strip()]
        return p, requests

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failures.append(name + (": " + detail if detail else ""))

    def golden(self, name, out):
        path = os.path.join(self.args.goldens, name + ".txt")
        if self.args.update:
            with open(path, "w") as f:
                f.write(out)
            self.passed += 1
            return
        try:
            with open(path) as f:
                want = f.read()
        except FileNotFoundError:
            self.check(name, False, "no golden file")
            return
        if want != out:
            diff = [f"-{a}\n+{b}" for a, b in zip(want.splitlines(), out.splitlines()) if a != b]
            self.check(name, False, "differs from golden:\n" + "\n".join(diff[:10]))
        else:
            self.passed += 1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--asan", default="")
    ap.add_argument("--goldens", required=True)
    ap.add_argument("--update", action="store_true")
    r = Runner(ap.parse_args())
    try:
        return run_all(r)
    finally:
        shutil.rmtree(r.tmp, ignore_errors=True)


def run_all(r):

    for desc in DESCRIPTIONS:
        for kmd in ("vexa", "zq"):
            p, _ = r.run(f"{desc}_{kmd}", f"[device]\ndescription = {desc}\nkmd = {kmd}\n")
            r.check(f"{desc}_{kmd} exit", p.returncode == 0, p.stderr)
            r.golden(f"{desc}_{kmd}", p.stdout)

    # Without hardware only the driver name is asked for.
    for desc, gtt in (("mgt_gt1", 2147483648), ("tfl_gt2", 2147483648), ("vmr_gt1", 1 << 48)):
        p, requests = r.run("nohw_" + desc, f"[device]\ndescription = {desc}\n",
                            {"KORVA_NO_HW": "1"})
        r.check("nohw " + desc, f"gtt_size = {gtt}\n" in p.stdout and "kmd_type = 1\n" in p.stdout
                and "no_hw = 1\n" in p.stdout, p.stdout + p.stderr)
        r.check("nohw requests " + desc, requests and
                all((q & 0xff) == DRM_IOCTL_VERSION_NR for q in requests), str(requests))

    for env in ({}, {"KORVA_NO_HW": "1"}):
        p, _ = r.run("unknown_kmd", "[device]\ndescription = vmr_gt2\nkmd = tarnish\n", env)
        r.check("unknown kmd " + str(env), "refused\n" in p.stdout and
                "Unknown kernel mode driver" in p.stderr, p.stdout + p.stderr)

    p, _ = r.run("gen9", "[device]\ndescription = gfx9_gt2\n")
    r.check("generation 9 refused", "refused\n" in p.stdout and p.stderr == "", p.stdout + p.stderr)

    stub = os.path.join(r.tmp, "stub.json")
    with open(stub, "w") as f:
        f.write(STUB_JSON)
    p, _ = r.run("stub", "[device]\ndescription = mgt_gt1\n", {"KORVA_STUB_GPU_JSON": stub})
    r.golden("stub", p.stdout)
    # A stub description that would index past the record's mask arrays is not taken.
    bad = os.path.join(r.tmp, "bad_stub.json")
    with open(bad, "w") as f:
        f.write('{"ver": 8, "verx10": 80, "max_slices": 40, "subslice_slice_stride": 1, "name": "Bad"}')
    p, _ = r.run("stub_bad", "[device]\ndescription = mgt_gt1\n", {"KORVA_STUB_GPU_JSON": bad})
    r.check("oversized stub topology refused", "name = Korva Mossgate GT1" in p.stdout, p.stdout + p.stderr)
    # A stub that is not there: probing goes on as usual.
    p, _ = r.run("stub_missing", "[device]\ndescription = mgt_gt1\n",
                 {"KORVA_STUB_GPU_JSON": os.path.join(r.tmp, "none.json")})
    r.check("missing stub falls through", "name = Korva Mossgate GT1" in p.stdout, p.stdout + p.stderr)

    # The product name's model number follows the fused EU count.
    for eus, model in (("0xff", "S16"), ("0x3f", "S12"), ("0x7", "   ")):
        p, _ = r.run("model", f"[device]\npci_id = 0x22b1\neu_mask = {eus}\n")
        r.check("model number " + model, f"name = Korva Sallowmere {model}\n" in p.stdout, p.stdout)

    p, _ = r.run("refresh", "[device]\ndescription = tfl_gt2\n"
                 "[device]\ndescription = smr\nsysmem_free = 256M\n", argv=("--refresh",))
    r.golden("refresh", p.stdout)

    for f in r.failures:
        print("FAIL", f)
    print(f"{r.passed} passed, {len(r.failures)} failed")
    return 1 if r.failures else 0


if __name__ == "__main__":
    sys.exit(main())
