#!/usr/bin/env python3
"""Makes the H.264 reference streams of the slice-header tests and what their headers hold.

Each stream is a few frames of 64x64 test pattern encoded by x264 with options that exercise one
corner of the slice header (CAVLC and CABAC, B frames, several references, weighted prediction,
several slices, access-unit delimiters, interlaced coding). ffmpeg's trace_headers filter then
reads every header bit by bit; this script keeps, for each stream, the parameter-set fields and,
for each slice NAL unit, its byte range in the stream and every slice-header field with the bit
position where the header ends. Run it from anywhere; it writes into its own folder.
"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

STREAMS = {
    "cavlc_slices_aud": ["--no-cabac", "--bframes", "0", "--ref", "3", "--slices", "2", "--aud"],
    "cabac_bframes_refs": ["--bframes", "3", "--b-pyramid", "normal", "--ref", "4", "--slices", "3"],
    "weighted_fade": ["--weightp", "2", "--bframes", "2", "--weightb", "--ref", "3"],
    "baseline_slices": ["--profile", "baseline", "--slices", "4", "--ref", "2"],
    "interlaced": ["--interlaced", "--bframes", "1", "--ref", "2", "--slices", "2"],
    "strict_pyramid": ["--bframes", "3", "--b-pyramid", "strict", "--ref", "5", "--no-cabac",
                       "--weightp", "1"],
}

LINE = re.compile(r"\] (\d+)\s+(\S+)\s+([01]+) = (-?\d+)$")
SECTION = re.compile(r"\] ([A-Za-z].*)$")


def source(path, fade):
    filt = "fade=in:0:6" if fade else "null"
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=64x64:rate=25", "-vf", filt, "-frames:v", "10",
                    "-pix_fmt", "yuv420p", "-f", "rawvideo", path], check=True)


def nal_units(data):
    """The (offset, size) of every NAL unit after a start code, the header byte first."""
    starts = []
    i = 0
    while i + 3 <= len(data):
        if data[i] == 0 and data[i + 1] == 0 and data[i + 2] == 1:
            starts.append(i + 3)
            i += 3
        else:
            i += 1
    units = []
    for k, s in enumerate(starts):
        end = starts[k + 1] - 3 if k + 1 < len(starts) else len(data)
        while end > s and data[end - 1] == 0:  # the zero of a four-byte start code
            end -= 1
        units.append((s, end - s))
    return units


def trace(path):
    out = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "verbose", "-i", path, "-c",
                          "copy", "-bsf:v", "trace_headers", "-f", "null", "-"],
                         capture_output=True, text=True, check=True).stderr
    sections = []
    for line in out.splitlines():
        if "trace_headers" not in line:
            continue
        m = SECTION.search(line)
        if m:
            sections.append((m.group(1), []))
            continue
        m = LINE.search(line)
        if m and sections:
            sections[-1][1].append((int(m.group(1)), m.group(2), m.group(3), int(m.group(4))))
    return sections


def fields(entries):
    return " ".join(f"{name}={value}" for _, name, _, value in entries)


def make(name, options):
    with tempfile.TemporaryDirectory() as tmp:
        yuv = os.path.join(tmp, "in.yuv")
        source(yuv, name.startswith("weighted"))
        stream = os.path.join(HERE, name + ".264")
        subprocess.run(["x264", "--quiet", "--threads", "1", "--input-res", "64x64", "--fps", "25",
                        "--frames", "10", "--keyint", "8"] + options + ["-o", stream, yuv],
                       check=True)
    data = open(stream, "rb").read()
    slices = [u for u in nal_units(data) if data[u[0]] & 0x1F in (1, 5)]
    sections = trace(stream)
    lines = []
    seen_sps = seen_pps = False
    slice_headers = [s for s in sections if s[0] == "Slice Header"]
    # The parameter sets of the stream (the first of each; x264 sends one of each).
    for kind, entries in sections:
        if kind == "Sequence Parameter Set" and not seen_sps:
            lines.append("sps " + fields(entries))
            seen_sps = True
        elif kind == "Picture Parameter Set" and not seen_pps:
            lines.append("pps " + fields(entries))
            seen_pps = True
    if len(slice_headers) != len(slices):
        sys.exit(f"{name}: {len(slices)} slice NAL units but {len(slice_headers)} traced headers")
    for (offset, size), (_, entries) in zip(slices, slice_headers):
        last = entries[-1]
        end = last[0] + len(last[2])
        lines.append(f"slice offset={offset} size={size} header_bits={end} " + fields(entries))
    with open(os.path.join(HERE, name + ".expect"), "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    for name, options in STREAMS.items():
        make(name, options)


if __name__ == "__main__":
    main()
