#!/usr/bin/env python3
# Writes the seed inputs of the message fuzz entry point (eu_fuzz_messages.cpp) into
# fuzz_corpus/eu_messages: per generation a sample (linear, wrapping; and clamping to the border
# colour), a sample_l, a SIMD16 and a SIMD4x2 ld, an ld at level 1 of a surface of three levels,
# ld_mcs and ld2dms on a four-sample surface, sample_b, sample_c, sample_d (and in SIMD4x2
# sample_d_c), gather4 of green with offsets, gather4_po_c, lod, resinfo and sampleinfo, a
# cube-map sample, a typed write, read and atomic, a typed read at level 1, the SIMD4x2 typed
# write, read and atomic, samples of BC1, BC3, BC4, BC5, BC6H and BC7 surfaces, of ETC2, EAC and packed
# 4:2:2 YCbCr surfaces, a DWord scattered write
# and a SIMD4x2 untyped read, a SIMD8 untyped read and write of consecutive dwords, against a
# memory holding a binding table, a 2D RGBA8 surface state, a buffer state, a sampler state with
# its border colour, and texels; each also with the memory reached through a memory map.
import os
import struct
out=os.path.join(os.path.dirname(os.path.abspath(__file__)), 'fuzz_corpus', 'eu_messages')
SFID={'sampler':0,'render':1,'data':2,'dp1':3}
def regs(desc, payload):
    # g1..g16; g1.0 the descriptor, payload registers from g2 (lists of 8 dwords)
    r=[[0]*8 for _ in range(16)]
    r[0][0]=desc
    for i,p in enumerate(payload):
        r[1+i]=list(p)+[0]*(8-len(p))
    return b''.join(struct.pack('<8I',*[x & 0xffffffff for x in reg]) for reg in r)
def f(x): return struct.unpack('<I',struct.pack('<f',x))[0]
def surface2d(gen, fmt, w, h, pitch, base, mips=0, samples_log2=0, surftype=1):
    # mips: MIP Count / LOD (levels - 1); samples_log2: Number of Multisamples; surftype 1 2D,
    # 3 cube
    if gen==80:
        dw=[0]*16
        dw[0]=surftype<<29|fmt<<18
        dw[1]=h//4  # qpitch in rows / 4
        dw[2]=(h-1)<<16|(w-1)
        dw[3]=(pitch-1)
        dw[4]=samples_log2<<3
        dw[5]=mips
        dw[7]=4<<25|5<<22|6<<19|7<<16
        dw[8]=base & 0xffffffff; dw[9]=base>>32
        return dw
    dw=[0]*8
    dw[0]=surftype<<29|fmt<<18|1<<16
    dw[1]=base
    dw[2]=(h-1)<<16|(w-1)
    dw[3]=(pitch-1)
    dw[4]=samples_log2<<3
    dw[5]=mips
    if gen==75: dw[7]=4<<25|5<<22|6<<19|7<<16
    return dw
def buffer(gen, size, base):
    n=size-1
    dw=[0]*(16 if gen==80 else 8)
    dw[0]=4<<29|511<<18
    dw[2]=(n>>7 & 0x3fff)<<16|(n & 0x7f)
    dw[3]=(n>>21)<<21
    if gen==80: dw[8]=base & 0xffffffff; dw[9]=base>>32
    else: dw[1]=base
    return dw
BASE=0x100000
def memory(gen, fmt=199, sampler=(1,0), mips=0, samples_log2=0, shadow=0, surftype=1):
    # shadow: the sampler's Shadow Function
    m=bytearray(0x1400)
    struct.pack_into('<3I',m,0,0,0x40,0xc0)
    s=surface2d(gen,fmt,16,16,64,BASE+0x1000,mips,samples_log2,surftype)
    struct.pack_into('<%dI'%len(s),m,0x40,*s)
    b=buffer(gen,1024,BASE+0x1000)
    struct.pack_into('<%dI'%len(b),m,0xc0,*b)
    filt,mode=sampler
    # a linear mip filter and Max LOD 14 with levels, cube filtering for cube maps
    dw0=filt<<14|filt<<17|(3<<20 if mips else 0)
    dw1=shadow<<1|(0xe00<<8 if mips else 0)|(1 if surftype==3 else 0)
    struct.pack_into('<4I',m,0x80,dw0,dw1,0x200,mode<<6|mode<<3|mode)
    struct.pack_into('<4f',m,0x200,0.25,0.5,0.75,1.0)
    for i in range(256):
        struct.pack_into('<I',m,0x1000+4*i,(i*0x01030507) & 0xffffffff)
    return bytes(m)
genidx={70:0,75:1,80:2}
def seed(name, gen, simd16, sfid, desc, payload, mem):
    for mapped in (False, True):
        data=bytes([genidx[gen] | (4 if simd16 else 0) | (8 if mapped else 0), SFID[sfid]])+regs(desc,payload)+mem
        open(os.path.join(out,name+('_mapped' if mapped else '')),'wb').write(data)
lanes=list(range(8))
hdr=[0]*7+[0xffffffff]
for gen in (70,75,80):
    g=str(gen)
    # sample, SIMD8, linear filter, wrap: u, v floats
    seed('sample_linear_gen'+g,gen,False,'sampler',2<<25|4<<20|8<<8|0<<12|1<<17|1,
         [[f((l+0.3)/8) for l in lanes],[f(0.55)]*8],memory(gen))
    # sample clamping to the border colour
    seed('sample_border_gen'+g,gen,False,'sampler',2<<25|4<<20|8<<8|0<<12|1<<17|1,
         [[f(l-3.0) for l in lanes],[f(0.5)]*8],memory(gen,sampler=(1,4)))
    # ld SIMD16: u, lod, v (two registers each)
    seed('ld_simd16_gen'+g,gen,True,'sampler',6<<25|8<<20|7<<12|2<<17|1,
         [lanes,[l+8 for l in lanes],[0]*8,[0]*8,[3]*8,[3]*8],memory(gen))
    # sample_l SIMD8 (lod, u, v) and a SIMD4x2 ld (u, v, r, lod per slot)
    seed('sample_l_gen'+g,gen,False,'sampler',3<<25|4<<20|8<<8|2<<12|1<<17|1,
         [[f(1.5)]*8,[f((l+0.5)/8) for l in lanes],[f(0.25)]*8],memory(gen))
    seed('ld_simd4x2_gen'+g,gen,False,'sampler',1<<25|1<<20|7<<12|1,
         [[1,2,0,0,3,4,0,0]],memory(gen))
    # ld SIMD8 at level 1 (u, lod, v) of a surface of three levels
    seed('ld_level_gen'+g,gen,False,'sampler',3<<25|4<<20|7<<12|1<<17|1,
         [lanes,[1]*8,[2]*8],memory(gen,mips=2))
    # ld_mcs (u, v) and ld2dms (sample, control value, u, v) on a surface of four samples
    seed('ld_mcs_gen'+g,gen,False,'sampler',2<<25|4<<20|29<<12|1<<17|1,
         [lanes,[1]*8],memory(gen,samples_log2=2))
    seed('ld2dms_gen'+g,gen,False,'sampler',4<<25|4<<20|30<<12|1<<17|1,
         [[l%4 for l in lanes],[0x1b]*8,lanes,[1]*8],memory(gen,samples_log2=2))
    # typed write of red, typed read of four channels, typed atomic add (R32_UINT image)
    tsf='render' if gen==70 else 'dp1'
    slot=0 if gen==70 else 0x10
    seed('typed_write_gen'+g,gen,False,tsf,4<<25|1<<19|13<<14|(0xe|slot)<<8|1,
         [hdr,lanes,[2]*8,[0x11223344]*8],memory(gen))
    seed('typed_read_gen'+g,gen,False,tsf,3<<25|4<<20|1<<19|5<<14|(0|slot)<<8|1,
         [hdr,lanes,[1]*8],memory(gen))
    seed('typed_atomic_gen'+g,gen,False,tsf,4<<25|1<<20|1<<19|6<<14|1<<13|7<<8|1,
         [hdr,[l%4 for l in lanes],[0]*8,[1]*8],memory(gen,fmt=215))
    # DWord scattered write and read on the buffer
    seed('dword_scattered_gen'+g,gen,False,'data',2<<25|11<<14|2<<8|2,
         [[2*l for l in lanes],[l+100 for l in lanes]],memory(gen))
    # SIMD4x2 untyped read: slot addresses in dwords 0 and 4
    usf='data' if gen==70 else 'dp1'
    utype=5 if gen==70 else 1
    seed('untyped_simd4x2_gen'+g,gen,False,usf,1<<25|1<<20|utype<<14|0<<8|2,
         [[16,0,0,0,64,0,0,0]],memory(gen))
    # SIMD8 untyped read of two channels and write of one at consecutive dwords
    seed('untyped_read_simd8_gen'+g,gen,False,usf,1<<25|2<<20|utype<<14|(2<<4|0xc)<<8|2,
         [[4*l for l in lanes]],memory(gen))
    seed('untyped_write_simd8_gen'+g,gen,False,usf,2<<25|(13 if gen==70 else 9)<<14|(2<<4|0xe)<<8|2,
         [[4*l+8 for l in lanes],[l+100 for l in lanes]],memory(gen))
    # sample_b (bias, u, v), sample_c (reference, u, v) and sample_d (u, dudx, dudy, v, dvdx,
    # dvdy) through a state with a linear mip filter and Shadow Function less
    seed('sample_b_gen'+g,gen,False,'sampler',3<<25|4<<20|1<<12|1<<17|1,
         [[f(0.5)]*8,[f((l+0.5)/8) for l in lanes],[f(0.25+0.01*l) for l in lanes]],memory(gen,mips=3))
    seed('sample_c_gen'+g,gen,False,'sampler',3<<25|4<<20|3<<12|1<<17|1,
         [[f(0.1*l) for l in lanes],[f((l+0.5)/8) for l in lanes],[f(0.25)]*8],memory(gen,shadow=2))
    seed('sample_d_gen'+g,gen,False,'sampler',6<<25|4<<20|4<<12|1<<17|1,
         [[f((l+0.5)/8) for l in lanes],[f(0.2)]*8,[f(0.0)]*8,[f(0.3)]*8,[f(0.0)]*8,[f(0.4)]*8],
         memory(gen,mips=3))
    seed('sample_d_c_simd4x2_gen'+g,gen,False,'sampler',3<<25|1<<20|20<<12|1,
         [[f(0.2),f(0.7),0,0,f(0.9),f(0.1),0,0],[f(0.1),0,0,f(0.2),f(0.05),0,0,f(0.3)],
          [0,0,f(0.5),0,0,0,f(0.25),0]],memory(gen,mips=3,shadow=4))
    # gather4 of green (header dword 2 bits 17:16) with texel offsets (1, -2), and
    # gather4_po_c (reference, u, v, offu, offv)
    seed('gather4_gen'+g,gen,False,'sampler',3<<25|4<<20|1<<19|8<<12|1<<17|1,
         [[0,0,1<<16|1<<8|0xe<<4,0,0,0,0,0],[f((l+0.5)/8) for l in lanes],[f(0.3)]*8],memory(gen))
    seed('gather4_po_c_gen'+g,gen,False,'sampler',5<<25|4<<20|18<<12|1<<17|1,
         [[f(0.5)]*8,[f((l+0.5)/8) for l in lanes],[f(0.3)]*8,[l-4 for l in lanes],[40]*8],
         memory(gen,shadow=7))
    # lod (u, v across the quads), resinfo at level 1, sampleinfo (header only)
    seed('lod_gen'+g,gen,False,'sampler',2<<25|4<<20|9<<12|1<<17|1,
         [[f(0.3*l) for l in lanes],[f(0.1*(l//2)) for l in lanes]],memory(gen,mips=3))
    seed('resinfo_gen'+g,gen,False,'sampler',1<<25|4<<20|10<<12|1<<17|1,[[1]*8],memory(gen,mips=3))
    seed('sampleinfo_gen'+g,gen,False,'sampler',1<<25|4<<20|1<<19|11<<12|1<<17|1,[[0]*8],
         memory(gen,samples_log2=2))
    # sample of a cube map (u, v, r the direction), across its faces
    seed('sample_cube_gen'+g,gen,False,'sampler',3<<25|4<<20|0<<12|1<<17|1,
         [[f(1.0-0.25*l) for l in lanes],[f(0.5)]*8,[f(0.25*l-1) for l in lanes]],memory(gen,surftype=3))
    # typed read at the level MIP Count / LOD names (level 1), and from generation 7.5 the SIMD4x2
    # typed write and read (one address register, one data register: both slots in each)
    seed('typed_level_gen'+g,gen,False,tsf,3<<25|4<<20|1<<19|5<<14|(0|slot)<<8|1,
         [hdr,lanes,[3]*8],memory(gen,mips=1))
    if gen!=70:
        seed('typed_write_simd4x2_gen'+g,gen,False,tsf,3<<25|1<<19|13<<14|0x6<<8|1,
             [hdr,[1,2,0,0,3,0,0,0],[5,6,7,8,9,10,11,12]],memory(gen))
        seed('typed_read_simd4x2_gen'+g,gen,False,tsf,2<<25|1<<20|1<<19|5<<14|0<<8|1,
             [hdr,[1,2,0,0,15,15,0,0]],memory(gen))
        # the SIMD4x2 typed atomic (type 7): an add with the old values returned
        seed('typed_atomic_simd4x2_gen'+g,gen,False,tsf,3<<25|1<<20|1<<19|7<<14|(0x20|7)<<8|1,
             [hdr,[1,2,0,0,3,0,0,0],[5,0,0,0,6,0,0,0]],memory(gen,fmt=215))
    # samples of compressed surfaces: BC1 (linear filter) and BC3, BC4 and BC5 (nearest); ETC2
    # RGBA8 (linear), ETC2 with punch-through alpha and signed EAC RG11 (nearest); packed 4:2:2
    # YCbCr (linear); BC7 (linear), BC6H unsigned (nearest) and signed (linear)
    for name,fmt,filt in (('bc1',390,1),('bc3',392,0),('bc4',393,0),('bc5',394,0),
                          ('etc2_rgba8',450,1),('etc2_pta',448,0),('eac_rg11s',430,0),('ycrcb_swapy',400,1),
                          ('bc7',418,1),('bc6h_uf16',420,0),('bc6h_sf16',417,1)):
        seed('sample_'+name+'_gen'+g,gen,False,'sampler',2<<25|4<<20|8<<8|0<<12|1<<17|1,
             [[f((l+0.3)/8) for l in lanes],[f(0.55)]*8],memory(gen,fmt=fmt,sampler=(filt,0)))
