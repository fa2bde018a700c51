#!/usr/bin/env python3
# Writes the seeds of fuzz_corpus/triangle_clip (triangle_fuzz_clip.cpp's input layout): a
# triangle inside the view volume, one crossing the near and far planes, one past the guard band,
# a sliver, a zero-area one, a huge one, NaN and infinite positions, a w of zero, and one clipped
# by user distances, under the clip flags each case needs; lines and points of huge, zero and NaN
# widths, degenerate and crossing the planes.
import math
import os
import struct

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'fuzz_corpus', 'triangle_clip')
os.makedirs(out, exist_ok=True)

BAND = [-512.0, 512.0, -512.0, 512.0]
VIEWPORT = [128.0, 128.0, 128.0, 128.0, 1.0, 0.0]  # a 256x256 viewport, depth 0 to 1
NORMAL = 0x04 | 0x10 | 0x20


def seed(name, flags, vertices, user=0, cull=0, band=BAND, viewport=VIEWPORT, primitive=None):
    data = bytes([flags, user, cull]) + struct.pack('<4f', *band) + struct.pack('<6f', *viewport)
    for v in vertices:
        pos = list(v[:4])
        dist = list(v[4:]) + [0.0] * (8 - len(v[4:]))
        data += struct.pack('<12f', *(pos + dist))
    if primitive is not None:
        kind, line_flags, width = primitive
        data += bytes([kind, line_flags]) + struct.pack('<f', width)
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)


inf, nan = math.inf, math.nan
seed('inside', NORMAL, [(-0.5, -0.5, 0.5, 1), (0.5, -0.5, 0.5, 1), (0, 0.5, 0.5, 1)])
seed('near_and_far', NORMAL, [(-0.5, -0.5, -1, 1), (0.5, -0.5, 2, 1), (0, 0.5, 0.5, 1)])
seed('near_from_minus_w', NORMAL | 0x08, [(-0.5, -0.5, -2, 1), (0.5, -0.5, 0.5, 1), (0, 0.5, -0.5, 1)])
seed('past_the_band', NORMAL, [(-1, -1, 0.5, 1), (4000, -1, 0.5, 1), (-1, 4000, 0.5, 1)])
seed('behind_the_eye', NORMAL, [(-1, -1, 0.5, -1), (1, -1, 0.5, 1), (0, 1, 0.5, 2)])
seed('sliver', NORMAL | 0x40, [(-1, -1, 0.5, 1), (1, 1, 0.5, 1), (1, 1.0001, 0.5, 1)])
seed('zero_area', NORMAL, [(-1, -1, 0.5, 1), (0, 0, 0.5, 1), (1, 1, 0.5, 1)])
seed('huge_unclipped', 0x01, [(-1e30, -1e30, 0.5, 1), (1e30, -1e30, 0.5, 1), (0, 1e30, 0.5, 1)])
seed('nan_position', NORMAL, [(nan, 0, 0.5, 1), (1, 0, 0.5, 1), (0, 1, 0.5, 1)])
seed('infinite_position', 0x01, [(inf, 0, 0.5, 1), (1, 0, 0.5, 1), (0, 1, 0.5, 1)])
seed('zero_w', 0x01, [(0, 0, 0, 0), (1, 0, 0.5, 1), (0, 1, 0.5, 1)])
seed('user_distances', NORMAL, [(-1, -1, 0.5, 1, -1, 1), (1, -1, 0.5, 1, 1, -1), (0, 1, 0.5, 1, 1, 1)],
     user=0x03)
seed('culled_by_distance', NORMAL, [(-1, -1, 0.5, 1, -1), (1, -1, 0.5, 1, -2), (0, 1, 0.5, 1, -0.5)], cull=0x01)
seed('reject_all', 0x02 | NORMAL, [(-0.5, -0.5, 0.5, 1), (0.5, -0.5, 0.5, 1), (0, 0.5, 0.5, 1)])

TRI = [(-0.5, -0.5, 0.5, 1), (0.5, 0.25, 0.5, 1), (0, 0.5, 0.5, 1)]
seed('line', NORMAL, TRI, primitive=(1, 0, 1.0))
seed('wide_rectangular_line', NORMAL, TRI, primitive=(1, 1, 7.5))
seed('degenerate_line', NORMAL, [(0.25, 0.25, 0.5, 1)] * 3, primitive=(1, 1, 3.0))
seed('line_across_the_planes', NORMAL, [(-3, -0.5, -1, 1), (4, 0.5, 2, 1), (0, 0, 0.5, 1)], primitive=(1, 0, 2.0))
seed('line_nan_width', NORMAL, TRI, primitive=(1, 0, nan))
seed('point', NORMAL, TRI, primitive=(2, 0, 5.0))
seed('huge_point', NORMAL, TRI, primitive=(2, 0, 1e30))
seed('infinite_point', 0x01, TRI, primitive=(2, 0, inf))
seed('point_behind_the_eye', NORMAL, [(0, 0, 0.5, -1)] * 3, primitive=(2, 0, 4.0))
seed('eight_samples', NORMAL | 0x80, [(-0.5, -0.5, 0.5, 1) + tuple(struct.unpack('<f', struct.pack('<I', b))[0] for b in
                                      (0x26, 0x6e, 0xa2, 0xea, 0x4c, 0xc4, 0x08, 0x8f)),
                                     (0.5, -0.5, 0.5, 1), (0, 0.5, 0.5, 1)])
