#!/usr/bin/env python3
# Writes the seeds of fuzz_corpus/vertex_fetch (vertex_fuzz_fetch.cpp's input layout): per
# generation a sequential and an indexed draw with a cut index, elements of several format
# classes and controls, an instanced buffer, out-of-range index and URB settings, and a vertex
# shader of random kernel bytes.
import os
import random
import struct

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'fuzz_corpus', 'vertex_fetch')
os.makedirs(out, exist_ok=True)

# Formats: R32G32B32A32_FLOAT, R8G8B8A8_UNORM, R16G16_SSCALED, R10G10B10A2_SINT, R11G11B10_FLOAT,
# R64G64B64A64_PASSTHRU, R16G16B16A16_FLOAT, BC1_UNORM (refused).
FORMATS = [0, 199, 246, 438, 211, 444, 132, 390]


def element(buffer, fmt, offset, controls, pitch, step):
    c = controls
    return bytes([buffer, fmt & 0xff, fmt >> 8, offset, c[0] | c[1] << 4, c[2] | c[3] << 4, pitch, step])


def seed(gen, flags, head, elements, indices, vertices, kernel=b''):
    data = bytes([gen | flags]) + bytes(head) + elements + bytes(indices) + bytes(vertices) + kernel
    return data


rng = random.Random(7)
for gen in range(3):
    vertices = bytes(rng.randrange(256) for _ in range(64))
    els = b''.join(element(i, FORMATS[(gen * 3 + i) % len(FORMATS)], 4 * i, [1, 1, 5, 6], 16 + 8 * i,
                           (i & 1) | (2 * i) << 1) for i in range(4))
    indices = list(struct.pack('<32H', *([3, 1, 0xffff, 2, 70, 5] * 6)[:32]))
    head = [5, 12, 1, 2, 1, 3, 1, 40, 16, 0, 0, 1, 0xff, 0xff]
    with open(os.path.join(out, f'sequential_gen{gen}'), 'wb') as f:
        f.write(seed(gen, 0, [4, 9, 0, 2, 0, 0, 1, 0, 16, 0, 0, 1, 0, 0], els, indices, vertices))
    with open(os.path.join(out, f'indexed_cut_gen{gen}'), 'wb') as f:
        f.write(seed(gen, 0x30, head, els, indices, vertices))
    kernel = bytes(rng.randrange(256) for _ in range(96))
    with open(os.path.join(out, f'shaded_gen{gen}'), 'wb') as f:
        f.write(seed(gen, 0x0c, [4, 9, 0, 1, 0, 0, 1, 0, 8, 1, 2, 1, 0, 0], els, indices, vertices, kernel))
