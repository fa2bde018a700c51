#!/usr/bin/env python3
"""scripts/sim.sh: a program run through it finds the GPU it asks for (each generation, korva-sim's
default, a scenario of two devices of which the driver can use one), no GPU with korva-sim's
reason for a scenario it cannot use, and the arguments it refuses. The program is the driver's
loader report, which prints the enumeration's result and every device's name. Then the present
path it picks: on a private Xvfb (no DRI3) and a private headless weston (no linux-dmabuf) the
run presents through the software path with linear images (drawn straight into what the server
reads) and says so in one line, unless told not to or told to copy through a buffer; without a
display server nothing is chosen."""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from display_servers import Weston, Xvfb  # noqa: E402


def present_path_failures(run, env, tmp):
    """The software present path on servers that lack what the hardware path needs."""
    failures = []
    # (server, options, ZORN_VK_WSI_DEBUG given, ZORN_VK_WSI_DEBUG the program sees, what the
    # line on stderr names or None for no line)
    cases = [
        (Xvfb, (), None, "sw,linear", "has no DRI3"),
        (Xvfb, (), "linear", "linear,sw", "has no DRI3"),
        (Xvfb, (), "buffer", "buffer,sw", "has no DRI3"),
        (Xvfb, (), "sw", "sw", None),
        (Xvfb, ("--no-software-present",), None, None, None),
        (Weston, (), None, "sw,linear", "has no linux-dmabuf"),
        (Weston, ("--no-software-present",), None, None, None),
        (None, (), None, None, None),
    ]
    for server, options, given, seen, said in cases:
        name = ' '.join([server.__name__ if server else 'no display server', *options])
        if server:
            srv = server()
            with srv as server_env:
                if server_env is None:
                    print(f"skipped: {name}: {srv.skipped}")
                    continue
                p = run_env(run, server_env, given, options)
        else:
            bare = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            bare["XDG_RUNTIME_DIR"] = tmp
            p = run_env(run, bare, given, options)
        got = [ln.split("=", 1)[1] for ln in p.stdout.splitlines()
               if ln.startswith("ZORN_VK_WSI_DEBUG=")]
        lines = [ln for ln in p.stderr.splitlines() if ln.startswith("sim.sh: ")]
        ok = p.returncode == 0 and got == ([seen] if seen else [])
        if said is None:
            ok = ok and not lines
        else:
            ok = ok and len(lines) == 1 and said in lines[0] and "software path" in lines[0]
        if not ok:
            failures.append(f"present path, {name} (ZORN_VK_WSI_DEBUG={given}): exit "
                            f"{p.returncode}, sees {got}, want {seen}; said {lines}, want {said}")
    return failures


def shared_scenario_failures(sim, build, env, tmp):
    """A run of --gen G started while another of the same generation runs leaves the scenario the
    first one's program holds as it was: the second must not truncate and rewrite it in place
    (a program reading it then finds no device)."""
    ready, go = os.path.join(tmp, "ready"), os.path.join(tmp, "go")
    hold = ('exec 3<"$KORVA_SIM_SCENARIO"; before=$(stat -L -c %y /proc/$$/fd/3); : >"$1"; '
            'n=0; while [ ! -e "$2" ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done; '
            'after=$(stat -L -c %y /proc/$$/fd/3); echo "held $before|$after"; cat <&3')
    first = subprocess.Popen([sim, "--build-dir", build, "--gen", "7", "sh", "-c", hold, "sh",
                              ready, go], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        for _ in range(1200):
            if os.path.exists(ready) or first.poll() is not None:
                break
            time.sleep(0.05)
        second = subprocess.run([sim, "--build-dir", build, "--gen", "7", "true"], env=env,
                                capture_output=True, text=True, timeout=120)
    finally:
        open(go, "w").close()
        out, err = first.communicate(timeout=120)
    held = [ln[5:].split("|") for ln in out.splitlines() if ln.startswith("held ")]
    if (first.returncode != 0 or second.returncode != 0 or len(held) != 1 or
            held[0][0] != held[0][1] or "description = mgt_gt2" not in out):
        return [f"--gen 7 twice at once: the first run's scenario changed under it "
                f"(exits {first.returncode}, {second.returncode}; modified {held})\n{out}{err}"]
    return []


def run_env(run, server_env, given, options):
    env = {k: v for k, v in server_env.items()
           if k not in ("ZORN_VK_WSI_DEBUG", "KORVA_SIM_SCENARIO", "LD_PRELOAD", "VK_DRIVER_FILES",
                        "ZORN_VALIDATE")}
    if given is not None:
        env["ZORN_VK_WSI_DEBUG"] = given
    return run(*options, "env", env=env)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--program", required=True)
    args = ap.parse_args()
    sim = os.path.join(args.root, "scripts", "sim.sh")
    env = {k: v for k, v in os.environ.items()
           if k not in ("KORVA_SIM_SCENARIO", "LD_PRELOAD", "VK_DRIVER_FILES", "ZORN_VALIDATE")}
    failures = []

    def run(*argv, env=env):
        return subprocess.run([sim, "--build-dir", args.build, *argv], env=env, capture_output=True,
                              text=True, timeout=120)

    with tempfile.TemporaryDirectory() as tmp:
        two = os.path.join(tmp, "two.scn")
        with open(two, "w") as f:
            f.write("[device]\ndescription = vmr_gt2\nkmd = vexa\n"
                    "[device]\ndescription = vmr_gt3\nkmd = zq\n")
        listed = [
            ((), ["Korva Venmoor GT2"]),
            (("--gen", "7"), ["Korva Mossgate GT2 Desktop"]),
            (("--gen", "7.5"), ["Korva Tarnfell GT2 Desktop"]),
            (("--gen", "8"), ["Korva Venmoor GT2"]),
            (("--scenario", two), ["Korva Venmoor GT2"]),
        ]
        for options, names in listed:
            p = run(*options, args.program)
            lines = p.stdout.splitlines()
            got = [ln.split(" ", 3)[3] for ln in lines if ln.startswith("device ") and
                   ln.split(" ")[2] == "name"]
            if p.returncode != 0 or f"enumerate 0 {len(names)}" not in lines or got != names:
                failures.append(f"{' '.join(options) or '(no options)'}: exit {p.returncode}, "
                                f"devices {got}, want {names}\n{p.stdout[-500:]}{p.stderr[-500:]}")

        # A scenario that korva-sim cannot use gives no GPU, and korva-sim says why.
        bad = os.path.join(tmp, "bad.scn")
        with open(bad, "w") as f:
            f.write("[device]\nno_such_key = 1\n")
        for scn, why in ((os.path.join(tmp, "missing.scn"), "cannot be read"), (bad, "")):
            p = subprocess.run([sim, "--build-dir", args.build, args.program],
                               env=dict(env, KORVA_SIM_SCENARIO=scn), capture_output=True,
                               text=True, timeout=120)
            said = [ln for ln in p.stderr.splitlines()
                    if ln.startswith(f"korva-sim: scenario {scn}") and why in ln and
                    ln.endswith("no GPU is offered")]
            if not said or "device 0 name" in p.stdout:
                failures.append(f"KORVA_SIM_SCENARIO={scn}: no reason given, or a device\n"
                                f"{p.stdout[-300:]}{p.stderr[-500:]}")

        refused = [
            (("--gen", "9", args.program), 2),
            (("--gen", "8", "--scenario", two, args.program), 2),
            (("--scenario", os.path.join(tmp, "missing.scn"), args.program), 2),
            (("--no-such-option", args.program), 2),
            ((), 2),
            ((os.path.join(tmp, "no-such-program"),), 127),
            (("--help",), 0),
            (("--sanitize", args.program), 2),  # with the --build-dir run() gives
        ]
        for argv, code in refused:
            p = run(*argv)
            if p.returncode != code:
                failures.append(f"{' '.join(argv)}: exit {p.returncode}, want {code}\n{p.stderr}")

        failures += present_path_failures(run, env, tmp)
        failures += shared_scenario_failures(sim, args.build, env, tmp)

    for f in failures:
        print("FAIL:", f)
    print(f"sim.sh: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
