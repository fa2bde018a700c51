#!/usr/bin/env python3
"""Checks the pixel-format description table against the naming rules of the formats.

Usage: check_format_table.py DUMP_PROGRAM

DUMP_PROGRAM prints the table as the library holds it (format_table_dump). Every row is checked
against what its short name says: enumerator name, layout, block, channels (type, normalised,
pure, size, shift), flags, swizzle, colour space, subsampling and sRGB counterpart. This script
shares nothing with the generator of the table: it reads only the short names and works the rest
out on its own.
"""

import re
import subprocess
import sys

ROW_COUNT = 478

# Codes of the table.
VOID, UNSIGNED, SIGNED, FIXED, FLOAT = range(5)
(PLAIN, SUBSAMPLED, DXT, RGTC, ETC, BPTC, ASTC, ATC, PLANAR2, PLANAR3, FXT1, OTHER) = range(12)
RGB, SRGB, YUV, ZS = range(4)
SUBSAMPLING = {None: 0, '400': 1, '420': 2, '422': 3, '440': 4, '444': 5}
SW_X, SW_Y, SW_Z, SW_W, SW_0, SW_1, SW_NONE = range(7)
ARRAY, BITMASK, MIXED, UNORM, SNORM = 8, 16, 32, 64, 128

TYPE_WORDS = {  # suffix -> (type, normalised, pure)
    'unorm': (UNSIGNED, True, False), 'snorm': (SIGNED, True, False),
    'uint': (UNSIGNED, False, True), 'sint': (SIGNED, False, True),
    'uscaled': (UNSIGNED, False, False), 'sscaled': (SIGNED, False, False),
    'float': (FLOAT, False, False), 'fixed': (FIXED, False, False), 'srgb': (UNSIGNED, True, False),
}
SUBSAMPLING_WORDS = ('400', '420', '422', '440', '444')


class Fault(Exception):
    pass


def channel_fields(word):
    return {'type': word & 0x1f, 'norm': bool(word >> 5 & 1), 'pure': bool(word >> 6 & 1),
            'size': word >> 7 & 0x1ff, 'shift': word >> 16}


def read_table(program):
    text = subprocess.run([program], check=True, capture_output=True, text=True).stdout
    rows = []
    for line in text.splitlines():
        f = line.split('\t')
        if len(f) != 20:
            raise Fault('dump line with %d fields: %r' % (len(f), line))
        n = [int(v) for v in f[3:]]
        rows.append({
            'format': int(f[0]), 'name': f[1], 'short': f[2],
            'block': tuple(n[0:4]), 'layout': n[4], 'flags': n[5], 'channels': n[6:10],
            'swizzle': n[10:14], 'colorspace': n[14], 'subsampling': n[15], 'counterpart': n[16],
        })
    return rows


# ---------------------------------------------------------------------------------------------
# What a short name says.

def expected_name(short):
    up = 'PIPE_FORMAT_' + short.upper()
    if short.startswith('astc_'):
        # ASTC_4x4, ASTC_3x3x3_SRGB: the x between block dimensions stays lower case.
        up = re.sub(r'(\d)X(?=\d)', r'\1x', up)
    if short == 'r8g8bx_snorm':
        up = 'PIPE_FORMAT_R8G8Bx_SNORM'
    return up


def compressed_family(short):
    for prefix, layout in (('dxt', DXT), ('rgtc', RGTC), ('latc', RGTC), ('etc1_', ETC), ('etc2_', ETC),
                           ('bptc_', BPTC), ('astc_', ASTC), ('atc_', ATC), ('fxt1_', FXT1)):
        if short.startswith(prefix):
            return layout
    return None


class Expected:
    """Everything the name of one format says about its row (None where it says nothing)."""

    def __init__(self):
        self.layout = None
        self.block = None          # (w, h, d, bits)
        self.channels = None       # list of (type, norm, pure, size, shift)
        self.letters = None        # the name letter of each channel
        self.swizzle = None
        self.colorspace = None
        self.subsampling = 0
        self.name_norm = None      # UNORM / SNORM / 0 for formats without channel data


def compressed_expected(short, layout):
    s = Expected()
    s.layout = layout
    w = h = 4
    d = 1
    if layout == ASTC:
        m = re.fullmatch(r'astc_(\d+)x(\d+)(?:x(\d+))?(_srgb|_float)?', short)
        if not m:
            raise Fault('unparsable ASTC name')
        w, h = int(m.group(1)), int(m.group(2))
        d = int(m.group(3)) if m.group(3) else 1
        bits = 128
    elif layout == FXT1:
        w, h, bits = 8, 4, 128
    elif layout == DXT:
        bits = 64 if short.startswith('dxt1') else 128
    elif layout == RGTC:
        bits = 64 if short[4] == '1' else 128
    elif layout == ETC:
        bits = 128 if short in ('etc2_rgba8', 'etc2_srgba8', 'etc2_rg11_unorm', 'etc2_rg11_snorm') else 64
    elif layout == ATC:
        bits = 64 if short == 'atc_rgb' else 128
    else:
        bits = 128
    s.block = (w, h, d, bits)
    s.channels = [(VOID, False, False, bits, 0)]
    s.colorspace = SRGB if 'srgb' in short else RGB
    if short.endswith('snorm'):
        s.name_norm = SNORM
    elif 'float' in short:
        s.name_norm = 0
    else:
        s.name_norm = UNORM
    # Which colour components the blocks carry.
    if short.startswith('latc1'):
        s.swizzle = [SW_X, SW_X, SW_X, SW_1]
    elif short.startswith('latc2'):
        s.swizzle = [SW_X, SW_X, SW_X, SW_Y]
    elif short.startswith('rgtc1') or short.startswith('etc2_r11'):
        s.swizzle = [SW_X, SW_0, SW_0, SW_1]
    elif short.startswith('rgtc2') or short.startswith('etc2_rg11'):
        s.swizzle = [SW_X, SW_Y, SW_0, SW_1]
    elif layout == ASTC or 'rgba' in short or short.endswith(('a1', 'a8')):
        s.swizzle = [SW_X, SW_Y, SW_Z, SW_W]
    else:
        s.swizzle = [SW_X, SW_Y, SW_Z, SW_1]
    return s


def split_tokens(group, per_channel_sign):
    """'r8g8b8a8' -> [('r', 8, None), ...]; with per_channel_sign, 'r8sg8s' -> [('r', 8, 's'), ...]."""
    pat = r'([a-z])(\d+)([su])' if per_channel_sign else r'([a-z])(\d+)'
    if not re.fullmatch('(?:%s)+' % pat, group):
        raise Fault('unparsable channel group %r' % group)
    out = []
    for m in re.finditer(pat, group):
        out.append((m.group(1), int(m.group(2)), m.group(3) if per_channel_sign else None))
    return out


def is_channel_group(word):
    return re.fullmatch(r'(?:[rgbaxlizsyuve]\d+[su]?)+', word) is not None


def lay_out(tokens):
    """Channel tuples and letters for tokens (letter, size, (type, norm, pure)) laid end to end;
    void channels are left out of names that list more than four."""
    drop_void = len(tokens) > 4
    chans, letters, shift = [], [], 0
    for letter, size, kind in tokens:
        if not (drop_void and kind[0] == VOID):
            chans.append(kind + (size, shift))
            letters.append(letter)
        shift += size
    if len(chans) > 4:
        raise Fault('more than four channels')
    return chans, letters, shift


def void_or(letter, kind):
    return (VOID, False, False) if letter in 'xe' else kind


def colour_swizzle(letters):
    """R, G, B, A sources of a channel format from its channel letters."""
    first = {}
    for i, c in enumerate(letters):
        first.setdefault(c, i)
    if 'i' in first:
        return [first['i']] * 4
    if 'l' in first:
        return [first['l']] * 3 + [first.get('a', SW_1)]
    if any(c in first for c in 'yuv'):
        return [first.get('y', SW_0), first.get('u', SW_0), first.get('v', SW_0), first.get('a', SW_1)]
    return [first.get('r', SW_0), first.get('g', SW_0), first.get('b', SW_0), first.get('a', SW_1)]


def channel_expected(short):
    s = Expected()
    words = short.split('_')
    sub = [w for w in words if w in SUBSAMPLING_WORDS]
    s.subsampling = SUBSAMPLING[sub[0] if sub else None]
    packed = words[-1] == 'packed'

    if short.startswith('z24_unorm_s8_uint_as_'):
        # A colour view of the depth-stencil format: the channels of the named colour layout.
        view = short[len('z24_unorm_s8_uint_as_'):]
        toks = [(c, n, TYPE_WORDS['unorm']) for c, n, _ in split_tokens(view, False)]
        s.channels, s.letters, bits = lay_out(toks)
        s.layout, s.block, s.colorspace = PLAIN, (1, 1, 1, bits), RGB
        s.swizzle = colour_swizzle(s.letters)
        return s

    if short.endswith('_norm'):
        # Per-channel signedness: r8sg8sb8ux8u_norm.
        toks = []
        for c, n, sign in split_tokens(words[0], True):
            toks.append((c, n, void_or(c, (SIGNED if sign == 's' else UNSIGNED, True, False))))
        s.channels, s.letters, bits = lay_out(toks)
        s.layout, s.block, s.colorspace = PLAIN, (1, 1, 1, bits), RGB
        s.swizzle = colour_swizzle(s.letters)
        return s

    if short == 'r8g8bx_snorm':
        s.channels = [(SIGNED, True, False, 8, 0), (SIGNED, True, False, 8, 8)]
        s.letters = ['r', 'g']
        s.layout, s.block, s.colorspace = OTHER, (1, 1, 1, 16), RGB
        s.swizzle = colour_swizzle(s.letters)
        return s

    groups = [w for w in words if is_channel_group(w)]
    all_letters = [c for g in groups for c, _, _ in split_tokens(g, False)]

    if any(c in 'zs' for c in all_letters):
        # Depth and stencil: each run of groups takes the type word that follows it.
        toks, pending = [], []
        for w in words:
            if is_channel_group(w):
                pending.extend(split_tokens(w, False))
            elif w in TYPE_WORDS:
                toks.extend((c, n, void_or(c, TYPE_WORDS[w])) for c, n, _ in pending)
                pending = []
            elif w != 'packed':
                raise Fault('unexpected word %r' % w)
        if pending:
            raise Fault('channels without a type')
        s.channels, s.letters, bits = lay_out(toks)
        s.layout, s.block, s.colorspace = PLAIN, (1, 1, 1, bits), ZS
        z = s.letters.index('z') if 'z' in s.letters else SW_NONE
        st = s.letters.index('s') if 's' in s.letters else SW_NONE
        s.swizzle = [z, st, SW_NONE, SW_NONE]
        return s

    type_word = words[-2] if packed else words[-1]
    if type_word not in TYPE_WORDS:
        raise Fault('unknown type word %r' % type_word)
    kind = TYPE_WORDS[type_word]
    yuv = any(c in 'yuv' for c in all_letters)
    s.colorspace = YUV if yuv else (SRGB if type_word == 'srgb' else RGB)
    repeated = len([c for c in all_letters if c != 'x']) != len({c for c in all_letters if c != 'x'})
    interleaved_422 = s.subsampling == SUBSAMPLING['422'] and repeated

    if packed:
        # Packed 4:2:0: a 2 x 2 block; YUV forms describe no channels.
        s.layout = SUBSAMPLED
        if yuv:
            s.channels, s.block, s.name_norm = [], (2, 2, 1, 0), UNORM
            s.swizzle = [SW_X, SW_Y, SW_Z, SW_W]
        else:
            toks = [(c, n, void_or(c, kind)) for c, n, _ in split_tokens(groups[0], False)]
            s.channels, s.letters, _ = lay_out(toks)
            # Four samples at the luma positions and two chroma samples, in whole 16-bit words.
            size = toks[0][1]
            s.block = (2, 2, 1, (6 * size + 15) // 16 * 16)
            s.swizzle = colour_swizzle(s.letters)
        return s

    if len(groups) > 1 and not interleaved_422:
        # Planar: YUV forms describe nothing, the others the element of their first plane.
        s.layout = PLANAR3 if len(groups) == 3 else PLANAR2
        components = [c for c in all_letters if c != 'x']
        if yuv:
            s.channels, s.block, s.name_norm = [], (1, 1, 1, 0), UNORM
            s.swizzle = [SW_X, SW_Y, SW_Z, SW_W]
        else:
            toks = [(c, n, void_or(c, kind)) for c, n, _ in split_tokens(groups[0], False)]
            s.channels, s.letters, bits = lay_out(toks)
            s.block = (1, 1, 1, bits)
            s.swizzle = [components.index('r'), components.index('g'), components.index('b'), SW_1]
        return s

    toks = [(c, n, void_or(c, kind)) for g in groups for c, n, _ in split_tokens(g, False)]
    s.channels, s.letters, bits = lay_out(toks)
    s.swizzle = colour_swizzle(s.letters)
    if interleaved_422:
        s.layout, s.block = SUBSAMPLED, (2, 1, 1, bits)
    elif short == 'r1_unorm':
        s.layout, s.block = OTHER, (8, 1, 1, 8)
    elif short in ('r11g11b10_float', 'r9g9b9e5_float') or (yuv and s.subsampling == SUBSAMPLING['444']):
        s.layout, s.block = OTHER, (1, 1, 1, bits)
    else:
        s.layout, s.block = PLAIN, (1, 1, 1, bits)
    return s


def expected_of(short):
    if short == 'none':
        # Format 0 stands for no format: one plain byte, neither normalised nor pure.
        s = Expected()
        s.layout, s.block, s.colorspace = PLAIN, (1, 1, 1, 8), RGB
        s.channels, s.letters = [(UNSIGNED, False, False, 8, 0)], ['r']
        s.swizzle = colour_swizzle(s.letters)
        return s
    family = compressed_family(short)
    return compressed_expected(short, family) if family is not None else channel_expected(short)


# ---------------------------------------------------------------------------------------------
# The flag rules, applied to the descriptors as the table holds them.

def expected_flags(row, want):
    chans = [channel_fields(w) for w in row['channels'][:len(want.channels)]]
    flags = len(want.channels)
    live = [c for c in chans if c['type'] != VOID]
    kinds = {(c['type'], c['norm'], c['pure']) for c in live}
    if row['layout'] == PLAIN and chans:
        size = chans[0]['size']
        if (size % 8 == 0 and all(c['size'] == size for c in chans) and len(kinds) <= 1
                and all(c['shift'] == i * size for i, c in enumerate(chans))):
            flags |= ARRAY
        if row['block'][3] in (8, 16, 32) and all(c['type'] not in (FLOAT, FIXED) for c in chans):
            flags |= BITMASK
    if len(kinds) > 1:
        flags |= MIXED
    if want.name_norm is not None and not live:
        return flags | want.name_norm
    if row['colorspace'] == ZS:
        depth = row['swizzle'][0]
        decide = [] if depth == SW_NONE else [chans[depth]]
    else:
        decide = live
    if decide and all(c['type'] == UNSIGNED and c['norm'] for c in decide):
        flags |= UNORM
    if decide and all(c['type'] == SIGNED and c['norm'] for c in decide):
        flags |= SNORM
    return flags


def linear_twin(short):
    """The name of the linear format an sRGB one corresponds to."""
    if short.startswith('astc_'):
        return short[:-len('_srgb')]
    if short.startswith('dxt'):
        return short.replace('_srgb', '_rgb')
    if short.startswith('etc2_'):
        return short.replace('srgb', 'rgb')
    if short == 'bptc_srgba':
        return 'bptc_rgba_unorm'
    return short[:-len('_srgb')] + '_unorm'


def check_row(i, row, by_short):
    faults = []

    def expect(what, got, want):
        if got != want:
            faults.append('%s is %r, expected %r' % (what, got, want))

    short = row['short']
    expect('format', row['format'], i)
    expect('name', row['name'], expected_name(short))
    want = expected_of(short)
    expect('layout', row['layout'], want.layout)
    expect('block', row['block'], want.block)
    n = len(want.channels)
    got_channels = [channel_fields(w) for w in row['channels'][:n]]
    want_channels = [dict(zip(('type', 'norm', 'pure', 'size', 'shift'), c)) for c in want.channels]
    expect('channels', got_channels, want_channels)
    expect('unused channel slots', row['channels'][n:], [0] * (4 - n))
    expect('flags', row['flags'], expected_flags(row, want))
    expect('swizzle', row['swizzle'], want.swizzle)
    expect('colour space', row['colorspace'], want.colorspace)
    expect('subsampling', row['subsampling'], want.subsampling)
    # Selectors that name a channel must name one the row has, except where the block is opaque.
    if want.channels and want.layout not in (DXT, RGTC, ETC, BPTC, ASTC, ATC, FXT1, PLANAR2, PLANAR3):
        for sel in row['swizzle']:
            if sel <= SW_W and sel >= n:
                faults.append('swizzle selects channel %d of %d' % (sel, n))

    # The sRGB twin: an sRGB format names its linear twin and the twin names it back.
    if row['colorspace'] == SRGB:
        twin = linear_twin(short)
        if twin not in by_short:
            faults.append('no linear twin %r' % twin)
        else:
            expect('counterpart', row['counterpart'], by_short[twin])
    return want, faults


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    rows = read_table(sys.argv[1])
    problems = []
    if len(rows) != ROW_COUNT:
        problems.append('table has %d rows, expected %d' % (len(rows), ROW_COUNT))
    by_short = {}
    for i, row in enumerate(rows):
        if row['short'] in by_short:
            problems.append('%s appears twice' % row['short'])
        by_short[row['short']] = i
    for i, row in enumerate(rows):
        try:
            _, faults = check_row(i, row, by_short)
        except Fault as e:
            faults = [str(e)]
        problems.extend('row %d (%s): %s' % (i, row['short'], f) for f in faults)
    # The counterpart relation is symmetric and joins an sRGB row to a linear one.
    for i, row in enumerate(rows):
        c = row['counterpart']
        if c == 0:
            continue
        if c >= len(rows) or rows[c]['counterpart'] != i:
            problems.append('row %d (%s): counterpart %d does not name it back' % (i, row['short'], c))
        elif {row['colorspace'], rows[c]['colorspace']} != {RGB, SRGB}:
            problems.append('row %d (%s): counterpart %d is not its sRGB/linear twin' % (i, row['short'], c))
        elif (row['block'], row['layout'], row['channels']) != (rows[c]['block'], rows[c]['layout'], rows[c]['channels']):
            problems.append('row %d (%s): counterpart %d differs in more than colour space' % (i, row['short'], c))
    for p in problems:
        print(p)
    if problems:
        sys.exit('%d problems in the pixel-format table' % len(problems))
    print('pixel-format table: %d rows checked' % len(rows))


if __name__ == '__main__':
    main()
