#!/usr/bin/env python3
"""Generates the pixel-format enumeration and description table from the format data file.

Usage: gen_format_table.py --input pixel_formats.txt --header pipe_format.h --source format_desc_table.cpp

The data file (src/util/format/pixel_formats.txt) describes its columns. From it this script writes:
  - the header, with enum pipe_format (PIPE_FORMAT_<NAME> = row number) and PIPE_FORMAT_COUNT;
  - the source, with util_format_desc_table: one util_pixel_format_desc per row.
It derives the enumerator names, the channel shifts the file leaves out, the flags word and the
counterpart numbers, and stops with an error on a row it cannot make sense of.
"""

import argparse
import re
import sys

LAYOUTS = ['plain', 'subsampled', 'dxt', 'rgtc', 'etc', 'bptc', 'astc', 'atc', 'planar2', 'planar3',
           'fxt1', 'other']
LAYOUT_CONST = {l: 'UTIL_FORMAT_LAYOUT_' + l.upper() for l in LAYOUTS}
COLORSPACES = {'rgb': 'UTIL_FORMAT_COLORSPACE_RGB', 'srgb': 'UTIL_FORMAT_COLORSPACE_SRGB',
               'yuv': 'UTIL_FORMAT_COLORSPACE_YUV', 'zs': 'UTIL_FORMAT_COLORSPACE_ZS'}
SUBSAMPLINGS = {'-': 'UTIL_FORMAT_SUBSAMPLING_NONE', '400': 'UTIL_FORMAT_SUBSAMPLING_400',
                '420': 'UTIL_FORMAT_SUBSAMPLING_420', '422': 'UTIL_FORMAT_SUBSAMPLING_422',
                '440': 'UTIL_FORMAT_SUBSAMPLING_440', '444': 'UTIL_FORMAT_SUBSAMPLING_444'}
TYPES = {'x': 'VOID', 'u': 'UNSIGNED', 's': 'SIGNED', 'h': 'FIXED', 'f': 'FLOAT'}
SWIZZLES = {'x': 'X', 'y': 'Y', 'z': 'Z', 'w': 'W', '0': '0', '1': '1', '_': 'NONE'}
SWIZZLE_NONE = '_'
NORMS = ('unorm', 'snorm', 'none', '-')

# Flag bits after the 3-bit channel count.
FLAG_ARRAY, FLAG_BITMASK, FLAG_MIXED, FLAG_UNORM, FLAG_SNORM = (1 << 3, 1 << 4, 1 << 5, 1 << 6, 1 << 7)


class DataError(Exception):
    pass


class Channel:
    def __init__(self, kind, norm, pure, size, shift):
        self.kind, self.norm, self.pure, self.size, self.shift = kind, norm, pure, size, shift

    def signature(self):
        return (self.kind, self.norm, self.pure)


def parse_channels(text, bits):
    if text == '-':
        return []
    channels = []
    next_shift = 0
    for tok in text.split(','):
        m = re.fullmatch(r'([xushf])([np]?)(\d+)(?:@(\d+))?', tok)
        if not m:
            raise DataError('bad channel "%s"' % tok)
        kind, mod, size, shift = m.group(1), m.group(2), int(m.group(3)), m.group(4)
        if kind == 'x' and mod:
            raise DataError('a void channel is neither normalised nor pure')
        shift = next_shift if shift is None else int(shift)
        if shift < next_shift:
            raise DataError('channel "%s" overlaps the one before it' % tok)
        channels.append(Channel(kind, mod == 'n', mod == 'p', size, shift))
        next_shift = shift + size
    if len(channels) > 4:
        raise DataError('more than four channels')
    if next_shift > bits:
        raise DataError('channels need %d bits, the block has %d' % (next_shift, bits))
    return channels


class Row:
    pass


def parse_row(fields):
    if len(fields) != 9:
        raise DataError('expected 9 columns, found %d' % len(fields))
    r = Row()
    r.name, r.layout, block, channels, r.swizzle, r.space, r.sub, r.norm, r.pair = fields
    if r.layout not in LAYOUT_CONST:
        raise DataError('unknown layout "%s"' % r.layout)
    m = re.fullmatch(r'(\d+)x(\d+)x(\d+)/(\d+)', block)
    if not m:
        raise DataError('bad block "%s"' % block)
    r.width, r.height, r.depth, r.bits = (int(g) for g in m.groups())
    r.channels = parse_channels(channels, r.bits)
    if len(r.swizzle) != 4 or any(c not in SWIZZLES for c in r.swizzle):
        raise DataError('bad swizzle "%s"' % r.swizzle)
    if r.space not in COLORSPACES:
        raise DataError('unknown colour space "%s"' % r.space)
    if r.sub not in SUBSAMPLINGS:
        raise DataError('unknown subsampling "%s"' % r.sub)
    if r.norm not in NORMS:
        raise DataError('unknown normalisation "%s"' % r.norm)
    return r


def enumerator_name(short):
    """PIPE_FORMAT_ and the short name in upper case; the x between ASTC block dimensions stays
    lower case, and so does the x of r8g8bx_snorm's B."""
    upper = short.upper()
    if short.startswith('astc_'):
        upper = re.sub(r'(?<=\d)X(?=\d)', 'x', upper)
    if short == 'r8g8bx_snorm':
        upper = 'R8G8Bx_SNORM'
    return 'PIPE_FORMAT_' + upper


def compute_flags(r):
    flags = len(r.channels)
    live = [c for c in r.channels if c.kind != 'x']
    signatures = {c.signature() for c in live}
    if r.layout == 'plain' and r.channels:
        size = r.channels[0].size
        if (size % 8 == 0 and all(c.size == size for c in r.channels) and len(signatures) <= 1
                and all(c.shift == i * size for i, c in enumerate(r.channels))):
            flags |= FLAG_ARRAY
        if r.bits in (8, 16, 32) and all(c.kind not in 'hf' for c in r.channels):
            flags |= FLAG_BITMASK
    if len(signatures) > 1:
        flags |= FLAG_MIXED

    if live:
        if r.norm != '-':
            raise DataError('normalisation given for a format whose channels decide it')
        if r.space == 'zs':
            depth = r.swizzle[0]
            decide = [] if depth == SWIZZLE_NONE else [r.channels['xyzw'.index(depth)]]
        else:
            decide = live
        if decide and all(c.kind == 'u' and c.norm for c in decide):
            flags |= FLAG_UNORM
        if decide and all(c.kind == 's' and c.norm for c in decide):
            flags |= FLAG_SNORM
    else:
        if r.norm == '-':
            raise DataError('a format without channel data needs its normalisation')
        if r.norm == 'unorm':
            flags |= FLAG_UNORM
        elif r.norm == 'snorm':
            flags |= FLAG_SNORM
    return flags


def read_rows(path):
    rows = []
    with open(path, encoding='utf-8') as f:
        for lineno, line in enumerate(f, 1):
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            try:
                rows.append(parse_row(line.split()))
            except DataError as e:
                raise DataError('%s:%d: %s' % (path, lineno, e)) from None
    by_name = {}
    for i, r in enumerate(rows):
        if r.name in by_name:
            raise DataError('format "%s" appears twice' % r.name)
        by_name[r.name] = i
    for i, r in enumerate(rows):
        try:
            r.flags = compute_flags(r)
        except DataError as e:
            raise DataError('%s: %s' % (r.name, e)) from None
        r.counterpart = 0
        if r.pair != '-':
            if r.pair not in by_name:
                raise DataError('%s: unknown pair "%s"' % (r.name, r.pair))
            if rows[by_name[r.pair]].pair != r.name:
                raise DataError('%s: pair "%s" does not name it back' % (r.name, r.pair))
            r.counterpart = by_name[r.pair]
    return rows


def channel_init(c):
    return 'util_format_channel(UTIL_FORMAT_TYPE_%s, %d, %d, %d, %d)' % (
        TYPES[c.kind], int(c.norm), int(c.pure), c.size, c.shift)


def write_header(rows, path):
    out = ['// Generated by tools/format/gen_format_table.py from src/util/format/pixel_formats.txt.',
           '// Do not edit.', '#pragma once', '', '#include <cstdint>', '',
           '// Pixel formats of the generic code, numbered as the rows of the description table.',
           'enum pipe_format : uint32_t {']
    for i, r in enumerate(rows):
        out.append('  %s = %d,' % (enumerator_name(r.name), i))
    out.append('  PIPE_FORMAT_COUNT = %d,' % len(rows))
    out.append('};')
    with open(path, 'w', encoding='utf-8') as f:
        f.write('\n'.join(out) + '\n')


def write_source(rows, path):
    out = ['// Generated by tools/format/gen_format_table.py from src/util/format/pixel_formats.txt.',
           '// Do not edit.', '#include "util/format/format_desc.h"', '',
           'const util_pixel_format_desc util_format_desc_table[PIPE_FORMAT_COUNT] = {']
    for i, r in enumerate(rows):
        chans = [channel_init(c) for c in r.channels] + ['0'] * (4 - len(r.channels))
        swz = ', '.join('UTIL_FORMAT_SWIZZLE_' + SWIZZLES[s] for s in r.swizzle)
        out.append('    {%d, "%s", "%s", {%d, %d, %d, %d}, %s, 0x%02x,' % (
            i, enumerator_name(r.name), r.name, r.width, r.height, r.depth, r.bits,
            LAYOUT_CONST[r.layout], r.flags))
        out.append('     {%s},' % ', '.join(chans))
        out.append('     {%s}, %s, %s, %d},' % (swz, COLORSPACES[r.space], SUBSAMPLINGS[r.sub],
                                               r.counterpart))
    out.append('};')
    with open(path, 'w', encoding='utf-8') as f:
        f.write('\n'.join(out) + '\n')


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument('--input', required=True)
    p.add_argument('--header', required=True)
    p.add_argument('--source', required=True)
    args = p.parse_args()
    try:
        rows = read_rows(args.input)
    except DataError as e:
        sys.exit('gen_format_table: %s' % e)
    write_header(rows, args.header)
    write_source(rows, args.source)


if __name__ == '__main__':
    main()
