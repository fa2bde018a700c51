// The scalar-IR interpreter's logical messages: surface, 64-bit-address, scattered and scratch
// reads, writes and atomics, the uniform pull and the sampler on the fake texture unit.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "interp_internal.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/scalar/translate/pav_fs_memory.h"
#include "scalar_interp_internal.h"
#include "scalar_interp_messages.h"

#include "fake_texture_unit.h"

namespace scalar_interp_detail {

namespace {

// Binding-table indices that surface_bytes takes out of the normal lookup: 254 goes to the shared
// memory, and 255 to global addresses when verx10 is below 80. Neither reaches the binding table
// on those paths.
constexpr uint32_t SHARED_INDEX = 254;
constexpr uint32_t FLAT_INDEX = 255;

// Component k of a value at a width: k x width elements further.
pav_scalar_reg component(pav_scalar_reg r, unsigned k, unsigned width) {
  // Immediates and absent sources have no register offset to move, so each component of an
  // immediate reads the same value.
  if (r.hw.file == PAV_IMMEDIATE_VALUE || r.hw.file == PAV_BAD_FILE)
    return r;
  // The step follows the type the register has now, so callers retype first and step second. With
  // UD, width 16 and stride 1, component 2 lies 2 x 16 x 4 = 128 bytes on.
  r.offset = uint16_t(r.offset + k * width * scalar_type_bytes(r.hw.type) * r.stride);
  return r;
}

// Works on a copy: the instruction's own operand keeps its type, and the bits are reinterpreted,
// not converted.
pav_scalar_reg retyped(pav_scalar_reg r, unsigned type) {
  r.hw.type = type;
  return r;
}

// A source the instruction leaves out has the bad file, so this is the test for an absent optional
// operand.
bool is_bad(const pav_scalar_reg &r) { return r.hw.file == PAV_BAD_FILE; }

// Copies the bit pattern, so NaN payloads and the sign of zero go into the integer as they are;
// as_f below is the inverse.
uint32_t fbits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}
float as_f(uint32_t u) {
  float f;
  memcpy(&f, &u, 4);
  return f;
}

// Moves the value's top bit up to bit 63 and shifts back arithmetically: with 4 bits, 0xf becomes
// -1 and 0x8 becomes -8. The 64-bit case needs no shift.
int64_t sext(uint64_t v, unsigned bits) {
  return bits >= 64 ? int64_t(v) : int64_t(v << (64 - bits)) >> (64 - bits);
}

} // namespace

bool scalar_interp_atomic(unsigned code, unsigned bits, uint64_t old, const uint64_t d[2], uint64_t *v) {
  // Relies on the float codes lying together between FADD and FCMPWR. A false return leaves *v
  // unwritten, so the caller must test the result before using it.
  const bool is_float = code >= PAV_HW_ATOMIC_FADD && code <= PAV_HW_ATOMIC_FCMPWR;
  if (is_float && bits != 32)
    return false;
  switch (code) {
  // Results are not cut to the data width here. On 32 bits, 0xffffffff + 1 gives 0x100000000, and
  // the caller's mask turns that into 0.
  case PAV_HW_ATOMIC_INC: *v = old + 1; break;
  case PAV_HW_ATOMIC_DEC: *v = old - 1; break;
  case PAV_HW_ATOMIC_MOV: *v = d[0]; break;
  case PAV_HW_ATOMIC_ADD: *v = old + d[0]; break;
  // Signed compares need the sign extension because old and d[0] arrive zero-extended: on 16 bits
  // 0xffff must count as -1, below 1. The value kept is the unextended one.
  case PAV_HW_ATOMIC_IMIN: *v = sext(old, bits) < sext(d[0], bits) ? old : d[0]; break;
  case PAV_HW_ATOMIC_IMAX: *v = sext(old, bits) > sext(d[0], bits) ? old : d[0]; break;
  // The unsigned compares and CMPWR use the raw 64-bit values, which is right only while the
  // caller has cleared the bits above the data width in both old and d.
  case PAV_HW_ATOMIC_UMIN: *v = old < d[0] ? old : d[0]; break;
  case PAV_HW_ATOMIC_UMAX: *v = old > d[0] ? old : d[0]; break;
  case PAV_HW_ATOMIC_CMPWR: *v = old == d[0] ? d[1] : old; break;
  case PAV_HW_ATOMIC_AND: *v = old & d[0]; break;
  case PAV_HW_ATOMIC_OR: *v = old | d[0]; break;
  case PAV_HW_ATOMIC_XOR: *v = old ^ d[0]; break;
  case PAV_HW_ATOMIC_FADD: *v = fbits(as_f(uint32_t(old)) + as_f(uint32_t(d[0]))); break;
  case PAV_HW_ATOMIC_FMIN: *v = fbits(std::fmin(as_f(uint32_t(old)), as_f(uint32_t(d[0])))); break;
  case PAV_HW_ATOMIC_FMAX: *v = fbits(std::fmax(as_f(uint32_t(old)), as_f(uint32_t(d[0])))); break;
  // A float compare, unlike CMPWR: -0 matches +0 and the exchange happens, while a NaN matches
  // nothing, itself included, and leaves the old value.
  case PAV_HW_ATOMIC_FCMPWR: *v = as_f(uint32_t(old)) == as_f(uint32_t(d[0])) ? d[1] : old; break;
  default: return false;
  }
  return true;
}

bool machine::message() {
  // Without a memory nothing below runs, the hand-over to typed_message at the end included.
  if (!cfg.memory)
    return false;
  scalar_interp_memory &mem = *cfg.memory;
  const unsigned op = cur->opcode;
  const unsigned width = cur->exec_size;

  // The immediate of a source that the layout fixes as one.
  auto imm = [&](unsigned n) -> uint32_t {
    // The count is tested first so that src[n] is not read past the sources. fail does not return,
    // so callers may use the result directly.
    if (n >= cur->sources || cur->src[n].hw.file != PAV_IMMEDIATE_VALUE)
      fail("source %u is no immediate", n);
    return cur->src[n].hw.ud;
  };
  // Bytes [at, at + n) of a region.
  auto span = [&](std::vector<uint8_t> &bytes, uint64_t at, unsigned n, const char *what) {
    // Compared by subtraction so that a huge address cannot wrap past the test. In a region of 16
    // bytes, 4 bytes at 12 pass (4 > 4 is false) and 4 bytes at 13 stop (4 > 3).
    if (at > bytes.size() || n > bytes.size() - at)
      fail("accesses bytes %llu to %llu of %s, which holds %zu", (unsigned long long)at,
           (unsigned long long)(at + n - 1), what, bytes.size());
    return bytes.data() + at;
  };
  // An index inside the binding table is translated to its set, binding and element; one past its
  // end is taken as binding index of set 0, element 0, so a test may run with an empty table.
  auto buffer = [&](uint32_t index) -> std::vector<uint8_t> & {
    uint32_t set = 0, binding = index, element = 0;
    if (index < mem.binding_table.size()) {
      set = mem.binding_table[index].set;
      binding = mem.binding_table[index].binding;
      element = mem.binding_table[index].element;
    }
    // Storage buffers are searched before uniform buffers, so where both hold the same set,
    // binding and element the storage buffer is the one reached.
    for (auto *list : {&mem.ssbos, &mem.ubos})
      for (interp_buffer &b : *list)
        if (b.set == set && b.binding == binding && b.element == element)
          return b.bytes;
    fail("no buffer is bound at binding-table index %u", index);
  };
  // The region is chosen by the first byte alone and span then checks the last one, so an access
  // that runs from one region into an adjacent one stops.
  auto global = [&](uint64_t address, unsigned n) -> uint8_t * {
    for (interp_global_region &g : mem.globals)
      if (address >= g.address && address - g.address < g.bytes.size())
        return span(g.bytes, address - g.address, n, "a global region");
    fail("global address 0x%llx is in no region", (unsigned long long)address);
  };
  // The source after the surface index is its bindless handle and must be absent. The index is one
  // value for the whole message, read from channel 0 without strictness, since that channel need
  // not be live.
  auto surface_index = [&](unsigned slot) {
    if (!is_bad(cur->src[slot + 1]))
      fail("bindless surface handles are not modelled");
    return uint32_t(read_raw(retyped(cur->src[slot], PAV_TYPE_UD), 0, false));
  };
  // Where a surface message reaches address a of n bytes.
  auto surface_bytes = [&](uint32_t index, uint64_t a, unsigned n, bool scattered) -> uint8_t * {
    // The scratch test has to come first: below verx10 80 the index 255 means scratch for a
    // scattered message and global memory for an unscattered one. From 80 on scratch is 253, and
    // 255 is looked up like another buffer index.
    const uint32_t scratch_index = cfg.verx10 >= 80 ? 253 : 255;
    if (scattered && index == scratch_index)
      return span(mem.scratch, a, n, "scratch");
    if (index == SHARED_INDEX)
      return span(mem.shared, a, n, "shared memory");
    if (index == FLAT_INDEX && cfg.verx10 < 80)
      return global(a, n);
    return span(buffer(index), a, n, "a buffer");
  };
  // Runs the body for the enabled channels in ascending order. Disabled channels touch neither
  // memory nor the destination, and strict is handed on to the register reads.
  auto each_channel = [&](auto &&body) {
    for (unsigned c = 0; c < width; c++) {
      bool strict;
      if (enabled(c, &strict))
        body(c, strict);
    }
  };
  // A result sent to the null register is dropped. Otherwise component k of channel c goes to
  // element c of the k-th group of width elements, spaced by the type given here and not by the
  // destination's own.
  auto put = [&](const pav_scalar_reg &dst, unsigned k, unsigned c, uint64_t v, unsigned type) {
    if (dst.hw.file == PAV_ARCHITECTURE_REGISTER_FILE && dst.hw.nr == PAV_ARF_NULL)
      return;
    write_raw(component(retyped(dst, type), k, width), c, v);
  };

  switch (op) {
  case PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL:
  case PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL: {
    const bool a64 = op == PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL;
    const unsigned address_src = a64 ? unsigned(PAV_A64_LOGICAL_ADDRESS) : unsigned(PAV_SURFACE_LOGICAL_SRC_ADDRESS);
    const unsigned data_src = a64 ? unsigned(PAV_A64_LOGICAL_SRC) : unsigned(PAV_SURFACE_LOGICAL_SRC_DATA);
    const unsigned code = imm(a64 ? unsigned(PAV_A64_LOGICAL_ARG) : unsigned(PAV_SURFACE_LOGICAL_SRC_IMM_ARG));
    const uint32_t index = a64 ? 0 : surface_index(PAV_SURFACE_LOGICAL_SRC_SURFACE);
    const pav_scalar_reg &data = cur->src[data_src];
    const bool null_dst = cur->dst.hw.file == PAV_ARCHITECTURE_REGISTER_FILE;
    // The data size comes from the destination when there is one, from the data operand when the
    // result is discarded, and is 4 bytes when both are missing, as for an increment whose result
    // nobody reads.
    const unsigned bytes = null_dst && !is_bad(data) ? scalar_type_bytes(data.hw.type)
                           : null_dst                ? 4
                                                     : scalar_type_bytes(cur->dst.hw.type);
    if (bytes != 2 && bytes != 4 && bytes != 8)
      fail("atomics on %u-byte data", bytes);
    const unsigned bits = bytes * 8;
    // 64 bits is a case of its own because shifting a 64-bit one by 64 is undefined.
    const uint64_t mask = bits == 64 ? ~0ull : (1ull << bits) - 1;
    // 16-bit data also travels in dword elements: operands are read as UD and masked to 16 bits,
    // and the old value is written back zero-extended to a dword.
    const unsigned data_type = bits == 64 ? PAV_TYPE_UQ : PAV_TYPE_UD;
    const unsigned operands = pav_atomic_data_count(code);
    if (operands && is_bad(data))
      fail("atomic operation %u without data", code);
    // Each channel finishes its read, operation and write before the next starts, so channels on
    // one address see each other's results. Three channels adding 1 to a 5 return 5, 6 and 7 and
    // leave 8.
    each_channel([&](unsigned c, bool strict) {
      const uint64_t a = read_raw(cur->src[address_src], c, strict);
      uint8_t *p = a64 ? global(a, bytes) : surface_bytes(index, a, bytes, false);
      // Zeroed first because memcpy fills only the low bytes; the unsigned and equality compares
      // depend on clear upper bits.
      uint64_t old = 0;
      memcpy(&old, p, bytes);
      uint64_t d[2] = {0, 0};
      // Operand k is the k-th component of the one data source. An operation with fewer than two
      // operands leaves the rest of d at zero.
      for (unsigned k = 0; k < operands; k++)
        d[k] = read_raw(component(retyped(data, data_type), k, width), c, strict) & mask;
      uint64_t v;
      if (!scalar_interp_atomic(code, bits, old, d, &v))
        fail("atomic operation code %u on %u bits is not modelled", code, bits);
      // Drops the carry or borrow above the data width before the value goes back to memory.
      v &= mask;
      memcpy(p, &v, bytes);
      put(cur->dst, 0, c, old, data_type);
    });
    return true;
  }
  case PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL:
  case PAV_OPCODE_UNTYPED_SURFACE_WRITE_LOGICAL:
  case PAV_OPCODE_A64_UNTYPED_READ_LOGICAL:
  case PAV_OPCODE_A64_UNTYPED_WRITE_LOGICAL:
  case PAV_OPCODE_BYTE_SCATTERED_READ_LOGICAL:
  case PAV_OPCODE_BYTE_SCATTERED_WRITE_LOGICAL:
  case PAV_OPCODE_A64_BYTE_SCATTERED_READ_LOGICAL:
  case PAV_OPCODE_A64_BYTE_SCATTERED_WRITE_LOGICAL:
  case PAV_OPCODE_DWORD_SCATTERED_READ_LOGICAL:
  case PAV_OPCODE_DWORD_SCATTERED_WRITE_LOGICAL: {
    const bool a64 = op == PAV_OPCODE_A64_UNTYPED_READ_LOGICAL ||
                     op == PAV_OPCODE_A64_UNTYPED_WRITE_LOGICAL ||
                     op == PAV_OPCODE_A64_BYTE_SCATTERED_READ_LOGICAL ||
                     op == PAV_OPCODE_A64_BYTE_SCATTERED_WRITE_LOGICAL;
    const bool write = op == PAV_OPCODE_UNTYPED_SURFACE_WRITE_LOGICAL ||
                       op == PAV_OPCODE_A64_UNTYPED_WRITE_LOGICAL ||
                       op == PAV_OPCODE_BYTE_SCATTERED_WRITE_LOGICAL ||
                       op == PAV_OPCODE_A64_BYTE_SCATTERED_WRITE_LOGICAL ||
                       op == PAV_OPCODE_DWORD_SCATTERED_WRITE_LOGICAL;
    const bool dword = op == PAV_OPCODE_DWORD_SCATTERED_READ_LOGICAL ||
                       op == PAV_OPCODE_DWORD_SCATTERED_WRITE_LOGICAL;
    const bool scattered = dword || op == PAV_OPCODE_BYTE_SCATTERED_READ_LOGICAL ||
                           op == PAV_OPCODE_BYTE_SCATTERED_WRITE_LOGICAL ||
                           op == PAV_OPCODE_A64_BYTE_SCATTERED_READ_LOGICAL ||
                           op == PAV_OPCODE_A64_BYTE_SCATTERED_WRITE_LOGICAL;
    // The argument's meaning depends on the message: a bit size for byte scattered messages, a
    // component count for untyped ones. For dword scattered messages it has to be an immediate,
    // but its value is not used.
    const unsigned arg = imm(a64 ? unsigned(PAV_A64_LOGICAL_ARG) : unsigned(PAV_SURFACE_LOGICAL_SRC_IMM_ARG));
    // Dwords per channel, or the bytes of one scattered element.
    unsigned count = 1, bytes = 4;
    if (dword) {
      bytes = 4;
    } else if (scattered) {
      if (arg != 8 && arg != 16 && arg != 32)
        fail("a byte scattered message of %u bits", arg);
      bytes = arg / 8;
    } else {
      if (arg < 1 || arg > 4)
        fail("an untyped message of %u components", arg);
      count = arg;
    }
    const uint32_t index = a64 ? 0 : surface_index(PAV_SURFACE_LOGICAL_SRC_SURFACE);
    const pav_scalar_reg &address = cur->src[a64 ? unsigned(PAV_A64_LOGICAL_ADDRESS)
                                                 : unsigned(PAV_SURFACE_LOGICAL_SRC_ADDRESS)];
    const pav_scalar_reg &data = cur->src[a64 ? unsigned(PAV_A64_LOGICAL_SRC) : unsigned(PAV_SURFACE_LOGICAL_SRC_DATA)];
    if (write && is_bad(data))
      fail("a write without data");
    each_channel([&](unsigned c, bool strict) {
      uint64_t a = read_raw(address, c, strict);
      // Dword scattered addresses count dwords, so address 3 reaches byte 12; the other messages
      // of this case give byte addresses.
      if (dword)
        a *= 4;
      // Components lie in consecutive dwords of memory, while in registers they lie a whole
      // channel group apart. Bounds are checked per component, so the earlier ones have been
      // transferred when a later one stops.
      for (unsigned k = 0; k < count; k++) {
        const uint64_t at = a + 4 * k;
        uint8_t *p = a64 ? global(at, bytes) : surface_bytes(index, at, bytes, scattered);
        if (write) {
          // The register element is read as a dword and only its low bytes are stored: with an
          // argument of 8, 0x1234 stores 0x34.
          const uint64_t v = read_raw(component(retyped(data, PAV_TYPE_UD), k, width), c, strict);
          memcpy(p, &v, bytes);
        } else {
          // The zero start makes 8-bit and 16-bit reads zero-extend into the whole destination
          // dword.
          uint64_t v = 0;
          memcpy(&v, p, bytes);
          put(cur->dst, k, c, v, PAV_TYPE_UD);
        }
      }
    });
    return true;
  }
  case PAV_OPCODE_UNALIGNED_OWORD_BLOCK_READ_LOGICAL:
  case PAV_OPCODE_OWORD_BLOCK_WRITE_LOGICAL:
  case PAV_OPCODE_A64_UNALIGNED_OWORD_BLOCK_READ_LOGICAL:
  case PAV_OPCODE_A64_OWORD_BLOCK_WRITE_LOGICAL: {
    // One block of imm_arg (arg) dwords at the uniform address, whatever the channels enable.
    const bool a64 = op == PAV_OPCODE_A64_UNALIGNED_OWORD_BLOCK_READ_LOGICAL ||
                     op == PAV_OPCODE_A64_OWORD_BLOCK_WRITE_LOGICAL;
    const bool write = op == PAV_OPCODE_OWORD_BLOCK_WRITE_LOGICAL ||
                       op == PAV_OPCODE_A64_OWORD_BLOCK_WRITE_LOGICAL;
    const unsigned dwords =
        imm(a64 ? unsigned(PAV_A64_LOGICAL_ARG) : unsigned(PAV_SURFACE_LOGICAL_SRC_IMM_ARG));
    if (dwords != 8 && dwords != 16 && dwords != 32 && dwords != 64)
      fail("an oword block of %u dwords", dwords);
    const pav_scalar_reg &address = cur->src[a64 ? unsigned(PAV_A64_LOGICAL_ADDRESS)
                                                 : unsigned(PAV_SURFACE_LOGICAL_SRC_ADDRESS)];
    // The address is read strictly from channel 0, and no test of the enabled channels follows, so
    // the block moves even when the channel mask is empty.
    const uint64_t a = read_raw(address, 0, true);
    // Only surface addresses are held to dword alignment here; a 64-bit address goes to the region
    // lookup as it is.
    if (!a64 && a % 4)
      fail("a surface block at byte %llu, not a dword", (unsigned long long)a);
    uint8_t *p = a64 ? global(a, dwords * 4)
                     : surface_bytes(surface_index(PAV_SURFACE_LOGICAL_SRC_SURFACE), a,
                                     dwords * 4, false);
    const pav_scalar_reg &data =
        cur->src[a64 ? unsigned(PAV_A64_LOGICAL_SRC) : unsigned(PAV_SURFACE_LOGICAL_SRC_DATA)];
    // Stride 1 makes dword k lie 4k bytes from the start of the operand, whatever its own stride,
    // so k may run past exec_size: a 64-dword block covers 256 bytes of registers.
    pav_scalar_reg packed = retyped(write ? data : cur->dst, PAV_TYPE_UD);
    packed.stride = 1;
    if (write && is_bad(data))
      fail("a block write without data");
    for (unsigned k = 0; k < dwords; k++) {
      uint32_t v;
      if (write) {
        v = uint32_t(read_raw(packed, k, true));
        memcpy(p + 4 * k, &v, 4);
      } else {
        memcpy(&v, p + 4 * k, 4);
        write_raw(packed, k, v);
      }
    }
    return true;
  }
  case PAV_OPCODE_UNIFORM_PULL_CONST: {
    // The four sources are the surface index, the handle (which must be absent), the byte offset
    // and the byte size; the last two must be immediates.
    if (cur->sources < 4 || !is_bad(cur->src[1]))
      fail("a uniform pull without its four sources or with a surface handle");
    const uint32_t index = uint32_t(read_raw(retyped(cur->src[0], PAV_TYPE_UD), 0, false));
    const uint32_t offset = imm(2), size = imm(3);
    // Accepts only blocks of 16 to 128 bytes in powers of two, at an offset that is a multiple of
    // 16. A 64-byte pull at 32 reads bytes 32 to 95.
    if ((size != 16 && size != 32 && size != 64 && size != 128) || offset % 16)
      fail("a uniform pull of %u bytes at %u", size, offset);
    const uint8_t *p = span(buffer(index), offset, size, "a uniform buffer");
    pav_scalar_reg to = retyped(cur->dst, PAV_TYPE_UD);
    to.stride = 1;
    // Written straight through write_raw as consecutive dwords, without asking which channels are
    // enabled: the result is one block shared by the thread.
    for (unsigned k = 0; k < size / 4; k++) {
      uint32_t v;
      memcpy(&v, p + 4 * k, 4);
      write_raw(to, k, v);
    }
    return true;
  }
  case PAV_OPCODE_VARYING_PULL_CONST_LOGICAL: {
    // 16 bytes per channel from a uniform buffer at the channel's byte offset.
    if (cur->sources != 4)
      fail("a varying pull with %u sources", cur->sources);
    const uint32_t index = surface_index(0);
    // Four dwords per channel are always written, so the destination must be declared that large:
    // 256 bytes at width 16.
    if (cur->size_written < width * 16u)
      fail("a varying pull writing %u bytes, less than four components", cur->size_written);
    each_channel([&](unsigned c, bool strict) {
      // Each channel has its own offset, and its 16 bytes are bounds-checked as a whole before a
      // component is written.
      const uint64_t at = read_raw(retyped(cur->src[2], PAV_TYPE_UD), c, strict);
      const uint8_t *p = span(buffer(index), at, 16, "a uniform buffer");
      for (unsigned k = 0; k < 4; k++) {
        uint32_t v;
        memcpy(&v, p + 4 * k, 4);
        put(cur->dst, k, c, v, PAV_TYPE_UD);
      }
    });
    return true;
  }
  case PAV_OPCODE_TEX_LOGICAL:
  case PAV_OPCODE_TXB_LOGICAL:
  case PAV_OPCODE_TXL_LOGICAL:
  case PAV_OPCODE_TXF_LOGICAL:
  case PAV_OPCODE_TXF_CMS_LOGICAL:
  case PAV_OPCODE_TXF_MCS_LOGICAL:
  case PAV_OPCODE_TXS_LOGICAL:
  case PAV_OPCODE_SAMPLEINFO_LOGICAL:
  case PAV_OPCODE_TG4_LOGICAL:
  case PAV_OPCODE_TG4_OFFSET_LOGICAL: {
    if (cur->sources != PAV_TEX_LOGICAL_NUM_SRCS)
      fail("a sampler message without its fifteen sources");
    if (!is_bad(cur->src[PAV_TEX_LOGICAL_SRC_SURFACE_HANDLE]))
      fail("bindless surface handles are not modelled");
    // put writes the results as dwords, so a destination type of another size would not match
    // their layout.
    if (scalar_type_bytes(cur->dst.hw.type) != 4)
      fail("sampler results of %u bytes", scalar_type_bytes(cur->dst.hw.type));
    const uint32_t index =
        uint32_t(read_raw(retyped(cur->src[PAV_TEX_LOGICAL_SRC_SURFACE], PAV_TYPE_UD), 0, false));
    uint32_t set = 0, binding = index, element = 0;
    if (index < mem.binding_table.size()) {
      set = mem.binding_table[index].set;
      binding = mem.binding_table[index].binding;
      element = mem.binding_table[index].element;
    }
    const interp_texture *tex = nullptr;
    // Same translation of the index as for buffers, but only plane 0 of a texture is considered,
    // and the last match wins because the loop does not stop at the first.
    for (const interp_texture &t : mem.textures)
      if (t.set == set && t.binding == binding && t.element == element && t.plane == 0)
        tex = &t;
    if (!tex)
      fail("no texture is bound at binding-table index %u", index);
    const interp_texture &t = *tex;
    const bool sparse = imm(PAV_TEX_LOGICAL_SRC_RESIDENCY) != 0;
    const unsigned coords = imm(PAV_TEX_LOGICAL_SRC_COORD_COMPONENTS);
    // An offset register is accepted for the gather that takes one and refused for the other
    // lookups.
    if (!is_bad(cur->src[PAV_TEX_LOGICAL_SRC_SHADOW_C]) ||
        (op != PAV_OPCODE_TG4_OFFSET_LOGICAL && !is_bad(cur->src[PAV_TEX_LOGICAL_SRC_TG4_OFFSET])) ||
        !is_bad(cur->src[PAV_TEX_LOGICAL_SRC_MIN_LOD]))
      fail("comparisons, offset registers and minimum levels are not modelled");
    int64_t offsets[3];
    for (unsigned i = 0; i < 3; i++)
      offsets[i] = sext((cur->offset >> (8 - 4 * i)) & 0xf, 4);
    const pav_scalar_reg &lod_src = cur->src[PAV_TEX_LOGICAL_SRC_LOD];
    // The leading components the destination holds (all four unless it is written in part),
    // the residency in the register after them.
    const unsigned component_bytes = width * 4;
    // The 32 bytes of the residency register are taken off before components are counted. At width
    // 16 a sparse result of 288 bytes leaves 256, which is 4 components of 64 bytes; at width 8 a
    // plain 96 bytes is 3.
    const unsigned result_bytes = cur->size_written > (sparse ? 32u : 0u) ? cur->size_written - (sparse ? 32u : 0u) : 0;
    const unsigned returned = cur->size_written ? std::min(4u, (result_bytes + component_bytes - 1) / component_bytes) : 4u;
    try {
      each_channel([&](unsigned c, bool strict) {
        // The message's parameters for this channel; the shared texture unit answers them.
        fake_tex_lookup q;
        q.coords = coords;
        for (unsigned k = 0; k < 3; k++)
          q.offset[k] = offsets[k];
        auto coordinate = [&](unsigned k) {
          return read_reg(component(cur->src[PAV_TEX_LOGICAL_SRC_COORDINATE], k, width), c, strict);
        };
        // The level is noted for all kinds of lookup here; the cases below refuse it, reread it as
        // an integer or switch it off.
        if (!is_bad(lod_src)) {
          const num l = read_reg(lod_src, c, strict);
          q.has_lod = true;
          q.lod = l.is_float ? double(l.f) : double(as_i(l));
        }
        switch (op) {
        case PAV_OPCODE_TG4_LOGICAL:
        case PAV_OPCODE_TG4_OFFSET_LOGICAL:
          if (!is_bad(lod_src))
            fail("gathers with a level are not modelled");
          q.kind = FAKE_TEX_GATHER;
          for (unsigned k = 0; k < coords && k < 3; k++)
            q.f[k] = coordinate(k).f;
          // The register's two offsets replace the constant ones for the first two coordinates;
          // the third keeps the constant.
          if (op == PAV_OPCODE_TG4_OFFSET_LOGICAL)
            for (unsigned k = 0; k < 2; k++)
              q.offset[k] = as_i(read_reg(component(cur->src[PAV_TEX_LOGICAL_SRC_TG4_OFFSET], k, width), c, strict));
          // The channel to gather is in bits 17:16 of the offset field, above the nibbles decoded
          // earlier: 0x20000 selects component 2.
          q.component = (cur->offset >> 16) & 3;
          break;
        case PAV_OPCODE_TXS_LOGICAL:
          q.kind = FAKE_TEX_SIZE;
          // A size query takes an integer level and falls back to level 0 when the source is
          // absent.
          q.lod = q.has_lod ? double(as_i(read_reg(lod_src, c, strict))) : 0;
          break;
        case PAV_OPCODE_SAMPLEINFO_LOGICAL:
          q.kind = FAKE_TEX_SAMPLES;
          break;
        default: {
          const bool fetch = op == PAV_OPCODE_TXF_LOGICAL || op == PAV_OPCODE_TXF_CMS_LOGICAL ||
                             op == PAV_OPCODE_TXF_MCS_LOGICAL;
          if (op == PAV_OPCODE_TXB_LOGICAL)
            fail("biased lookups are not modelled");
          q.kind = op == PAV_OPCODE_TXF_CMS_LOGICAL   ? FAKE_TEX_FETCH_MS
                   : op == PAV_OPCODE_TXF_MCS_LOGICAL ? FAKE_TEX_FETCH_MCS
                   : fetch                            ? FAKE_TEX_FETCH
                                                      : FAKE_TEX_SAMPLE;
          // Only an explicit lod chooses a sampling level.
          if (q.kind == FAKE_TEX_SAMPLE && op != PAV_OPCODE_TXL_LOGICAL)
            q.has_lod = false;
          // Fetches address texels, so the level and the coordinates are taken as integers, where
          // sampling takes them as floating-point numbers.
          if (fetch && q.has_lod)
            q.lod = double(as_i(read_reg(lod_src, c, strict)));
          for (unsigned k = 0; k < coords && k < 3; k++) {
            const num v = coordinate(k);
            if (fetch)
              q.i[k] = as_i(v);
            else
              q.f[k] = v.is_float ? v.f : double(v.i);
          }
          if (q.kind == FAKE_TEX_FETCH_MS) {
            const pav_scalar_reg sample = retyped(cur->src[PAV_TEX_LOGICAL_SRC_SAMPLE_INDEX], PAV_TYPE_UD);
            q.sample = uint32_t(read_raw(sample, c, strict));
            // The control data the message carries (its first dword).
            const pav_scalar_reg mcs_src = retyped(cur->src[PAV_TEX_LOGICAL_SRC_MCS], PAV_TYPE_UD);
            q.mcs = uint32_t(read_raw(mcs_src, c, strict));
          }
          break;
        }
        }
        uint32_t res[4];
        fake_tex_answer(t, q, res);
        // The texture unit fills four values, but only the components that fit size_written are
        // stored, so a shortened destination does not overwrite the registers after it.
        for (unsigned k = 0; k < returned; k++)
          put(cur->dst, k, c, res[k], PAV_TYPE_UD);
      });
      // The residency of the whole message, in the first dword of its last register.
      if (sparse)
        put(cur->dst, returned, 0, mem.sparse_residency_code, PAV_TYPE_UD);
    } catch (const interp_stop &stop) {
      // A stop raised while the lookups are answered is passed on through fail with its text
      // unchanged, formatted by "%s" so that a percent sign in it is not read as a format.
      fail("%s", stop.message.c_str());
    }
    return true;
  }
  default:
    // Opcodes not handled above are offered to the typed surface messages, whose answer becomes
    // the result of this method.
    return typed_message();
  }
}

} // namespace scalar_interp_detail
