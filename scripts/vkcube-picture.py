#!/usr/bin/env python3
"""Runs Debian's vkcube through scripts/sim.sh on a private display server and checks its
picture: vkcube (X11) on a private Xvfb, or vkcube-wayland on a private headless weston (pixman
renderer). While the program runs, its window is grabbed as a PNG file (window_picture grab on
X11, weston-screenshooter on Wayland) until the loose check of window_picture finds the cube
drawn (its background and at least two face colours in plausible shares); the run passes when
that happened and vkcube exited with 0. The display servers have no DRI3 or linux-dmabuf, so
sim.sh presents through the software path (and says so).

Exit status: 0 passed, 1 failed, 77 skipped (the server or vkcube is not installed; the reason
is printed)."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from display_servers import Weston, Xvfb  # noqa: E402

SKIP = 77


def grab_x11(env, picture, out, work):
    p = subprocess.run([picture, "grab", out], env=env, capture_output=True, text=True)
    return p.returncode == 0


def grab_wayland(env, picture, out, work):
    for f in os.listdir(work):
        if f.startswith("wayland-screenshot"):
            os.unlink(os.path.join(work, f))
    p = subprocess.run(["weston-screenshooter"], env=env, cwd=work, capture_output=True)
    shots = [f for f in os.listdir(work) if f.startswith("wayland-screenshot")]
    if p.returncode != 0 or not shots:
        return False
    shutil.move(os.path.join(work, shots[0]), out)
    return True


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--server", choices=("x11", "wayland"), default="x11")
    ap.add_argument("--build-dir", required=True, help="the build whose driver runs vkcube")
    ap.add_argument("--gen", help="the generation of the simulated GPU (7, 7.5 or 8)")
    ap.add_argument("--frames", type=int, default=30, help="frames vkcube draws before it exits")
    ap.add_argument("--size", type=int, default=128, help="vkcube's window size in pixels")
    ap.add_argument("--png", required=True, help="where the grabbed picture goes")
    ap.add_argument("--show-output", action="store_true",
                    help="print what sim.sh and vkcube printed (else only when the run fails)")
    args = ap.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    picture = os.path.join(args.build_dir, "tools", "picture", "window_picture")
    program = "vkcube" if args.server == "x11" else "vkcube-wayland"
    if not shutil.which(program):
        print(f"vkcube-picture: skipped: {program} is not installed (vulkan-tools)")
        return SKIP
    if args.server == "wayland" and not shutil.which("weston-screenshooter"):
        print("vkcube-picture: skipped: weston-screenshooter is not installed (weston)")
        return SKIP
    if not os.access(picture, os.X_OK):
        print(f"vkcube-picture: {picture} is not built (target window_picture)")
        return 1
    # vkcube places its X window at (100, 100), which must be on the screen for it to be read;
    # weston's desktop shell places it inside a larger output, with room for its panel.
    screen = max(2 * args.size, args.size + 160)
    server = Xvfb(screen, screen) if args.server == "x11" else Weston(screen, screen)
    grab = grab_x11 if args.server == "x11" else grab_wayland
    with server as env, tempfile.TemporaryDirectory() as work:
        if env is None:
            print(f"vkcube-picture: skipped: {server.skipped}")
            return SKIP
        for k in ("KORVA_SIM_SCENARIO", "ZORN_VK_WSI_DEBUG"):
            env.pop(k, None)
        gen = ["--gen", args.gen] if args.gen else []
        cmd = [os.path.join(root, "scripts", "sim.sh"), "--build-dir", args.build_dir, *gen,
               program, "--c", str(args.frames), "--width", str(args.size), "--height",
               str(args.size)]
        log = open(os.path.join(work, "vkcube.log"), "w+")
        run = subprocess.Popen(cmd, env=env, stdout=log, stderr=subprocess.STDOUT)
        verdict = None
        shot = os.path.join(work, "shot.png")
        deadline = time.monotonic() + 240  # within the tests' time limit of 300 s
        while run.poll() is None and time.monotonic() < deadline:
            time.sleep(0.2)
            if verdict is None and grab(env, picture, shot, work):
                p = subprocess.run([picture, "check", shot], capture_output=True, text=True)
                if p.returncode == 0:
                    verdict = p.stdout.strip()
                    shutil.copyfile(shot, args.png)
        if run.poll() is None:
            run.kill()
        rc = run.wait()
        log.seek(0)
        output = log.read()
        what = f"{program} --c {args.frames}" + (f" on generation {args.gen}" if args.gen else "")
        if args.show_output:
            print(output, end="")
        if rc == 0 and verdict:
            print(f"vkcube-picture: {what}: exit 0; {verdict.replace(shot, args.png)}")
            return 0
        last = ""
        if os.path.exists(shot):
            p = subprocess.run([picture, "check", shot], capture_output=True, text=True)
            last = (p.stdout + p.stderr).strip().replace(shot, "the last grab")
            shutil.copyfile(shot, args.png)
        print(f"vkcube-picture: {what}: FAILED: exit {rc}; "
              f"{'the cube was seen' if verdict else 'the cube was never seen: ' + (last or 'no grab')}")
        if not args.show_output:
            print(output[-3000:])
        return 1


if __name__ == "__main__":
    sys.exit(main())
