// The interpreter's intrinsics beyond memory: system values, subgroup and quad operations,
// barriers, termination and demotion, registers, parameters and the unit-test intrinsics.
#include <bit>
#include <cstring>

#include "compiler/ir/nir_info.h"
#include "interp_internal.h"

// Executes one intrinsic instruction of an interpreted shader for the lanes set in a mask.
// interp_exec_intrinsic offers the instruction to the specialised handlers in turn, and the first
// that returns true ends the search; subgroup operations, system values and a final switch take
// what is left, and an intrinsic nobody claims stops the run. Handlers read sources from the frame
// lane by lane, write the result slots and then call interp_define for the same mask. State that
// outlives one instruction sits in the machine (alive and helper lanes, the result) and in the
// frame (register storage, the calling frame).
static void local_id(const interp_machine *m, unsigned lane, uint32_t id[3])
{
   // Lanes are numbered with x fastest, then y, then z. In a 4x2x3 workgroup lane 13 gives x = 13
   // % 4 = 1, y = 13 / 4 % 2 = 1 and z = 13 / 8 = 1, and back again 1 + 4 * (1 + 2 * 1) = 13. The
   // x and y sizes must not be zero, since they are divisors.
   const uint32_t *ws = m->config->workgroup_size;
   id[0] = lane % ws[0];
   id[1] = lane / ws[0] % ws[1];
   id[2] = lane / (ws[0] * ws[1]);
}

// A mask of subgroup lanes as a value of num_components x bit_size.
static void write_lane_mask(nir_const_slot *out, unsigned num_components, unsigned bit_size,
                            uint64_t bits)
{
   for (unsigned c = 0; c < num_components; c++) {
      // Component c holds the mask bits from c * bit_size upwards. With four 32-bit components the
      // last two start at bits 64 and 96, past the end of the mask, and must be set to 0
      // explicitly because shifting a 64-bit value by 64 or more is undefined.
      const unsigned shift = c * bit_size;
      out[c] = interp_slot_of_bits(shift < 64 ? bits >> shift : 0, bit_size);
   }
}

// Reads a ballot value (num_components x bit_size) as a 64-bit lane mask.
static uint64_t read_lane_mask(interp_frame *f, const nir_value *v, unsigned lane)
{
   uint64_t bits = 0;
   // The inverse of write_lane_mask: components are joined with the lowest first, and those that
   // would start at bit 64 or above are left out.
   for (unsigned c = 0; c < v->num_components; c++) {
      const unsigned shift = c * v->bit_size;
      if (shift < 64)
         bits |= interp_read_u64(f, v, lane, c) << shift;
   }
   return bits;
}

// Most cases put up to three 64-bit numbers in v and break to the shared loop at the end, which
// narrows them to bit_size. The lane masks and the fragment coordinate write out themselves and
// return. A float has to go into v as its 32-bit pattern, because that loop handles bits and
// converts nothing.
void interp_system_value(interp_machine *m, uint32_t intrinsic, unsigned lane, nir_const_slot *out,
                         unsigned num_components, unsigned bit_size)
{
   const interp_config &cfg = *m->config;
   uint32_t lid[3];
   local_id(m, lane, lid);
   const unsigned sg_lane = lane % m->subgroup_size;
   // A workgroup smaller than one subgroup reports its own lane count as the size: 8 lanes with a
   // subgroup size of 16 give 8. A partly filled last subgroup still reports the full size, so
   // with 20 lanes the second subgroup says 16 although it holds 4 lanes.
   const uint64_t sg_size = std::min<uint64_t>(m->subgroup_size, m->lanes);
   uint64_t v[3] = {0, 0, 0};
   switch (intrinsic) {
   case nir_intrinsic_load_local_invocation_id:
      for (unsigned i = 0; i < 3; i++)
         v[i] = lid[i];
      break;
   case nir_intrinsic_load_local_invocation_index: v[0] = lane; break;
   case nir_intrinsic_load_workgroup_id:
      for (unsigned i = 0; i < 3; i++)
         v[i] = cfg.workgroup_id[i];
      break;
   case nir_intrinsic_load_num_workgroups:
      for (unsigned i = 0; i < 3; i++)
         v[i] = cfg.num_workgroups[i];
      break;
   case nir_intrinsic_load_workgroup_size:
      for (unsigned i = 0; i < 3; i++)
         v[i] = cfg.workgroup_size[i];
      break;
   case nir_intrinsic_load_global_size:
      // The cast widens before the multiplication, so a product beyond 32 bits survives for a
      // 64-bit destination.
      for (unsigned i = 0; i < 3; i++)
         v[i] = (uint64_t)cfg.workgroup_size[i] * cfg.num_workgroups[i];
      break;
   case nir_intrinsic_load_global_invocation_id:
      for (unsigned i = 0; i < 3; i++)
         v[i] = (uint64_t)cfg.workgroup_id[i] * cfg.workgroup_size[i] + lid[i];
      break;
   case nir_intrinsic_load_workgroup_index:
      // Linear index with x fastest: workgroup (1, 2, 1) in a grid 4 wide and 3 high is 1 + 4 * (2
      // + 3 * 1) = 21.
      v[0] = cfg.workgroup_id[0] +
             (uint64_t)cfg.num_workgroups[0] *
                (cfg.workgroup_id[1] + (uint64_t)cfg.num_workgroups[1] * cfg.workgroup_id[2]);
      break;
   case nir_intrinsic_load_global_invocation_index: {
      // The global id linearised over the global size (x fastest).
      uint64_t g[3], size[3];
      for (unsigned i = 0; i < 3; i++) {
         g[i] = (uint64_t)cfg.workgroup_id[i] * cfg.workgroup_size[i] + lid[i];
         size[i] = (uint64_t)cfg.workgroup_size[i] * cfg.num_workgroups[i];
      }
      // The z size takes no part in the sum. For a global size of 8x4xN, id (3, 2, 1) becomes 3 +
      // 8 * (2 + 4 * 1) = 51.
      v[0] = g[0] + size[0] * (g[1] + size[1] * g[2]);
      break;
   }
   // These cases leave v at zero. The zero bases agree with the global id above, which adds no
   // base either. load_helper_invocation is 0 even for a demoted lane; the demoted state is read
   // through is_helper_invocation, which interp_exec_intrinsic handles.
   case nir_intrinsic_load_base_workgroup_id:
   case nir_intrinsic_load_base_global_invocation_id:
   case nir_intrinsic_load_view_index:
   case nir_intrinsic_load_base_vertex:
   case nir_intrinsic_load_base_instance:
   case nir_intrinsic_load_draw_id:
   case nir_intrinsic_load_helper_invocation:
   // Inputs read as they are stored (no interpolation), so the barycentrics do not matter.
   case nir_intrinsic_load_barycentric_pixel:
   case nir_intrinsic_load_barycentric_centroid:
   case nir_intrinsic_load_barycentric_sample:
   case nir_intrinsic_load_barycentric_at_offset:
   case nir_intrinsic_load_barycentric_at_sample: break;
   case nir_intrinsic_load_work_dim: v[0] = 3; break;
   case nir_intrinsic_load_vertex_id:
   case nir_intrinsic_load_vertex_id_zero_base:
   case nir_intrinsic_load_instance_id: v[0] = lane; break;
   case nir_intrinsic_load_subgroup_invocation: v[0] = sg_lane; break;
   case nir_intrinsic_load_subgroup_size: v[0] = sg_size; break;
   case nir_intrinsic_load_subgroup_id: v[0] = lane / m->subgroup_size; break;
   // Rounds up so that a partial subgroup counts: 20 lanes in subgroups of 16 give (20 + 15) / 16
   // = 2. Dividing by the clamped size still gives 1 when the workgroup is smaller than a
   // subgroup.
   case nir_intrinsic_load_num_subgroups: v[0] = (m->lanes + sg_size - 1) / sg_size; break;
   case nir_intrinsic_load_subgroup_eq_mask:
   case nir_intrinsic_load_subgroup_ge_mask:
   case nir_intrinsic_load_subgroup_gt_mask:
   case nir_intrinsic_load_subgroup_le_mask:
   case nir_intrinsic_load_subgroup_lt_mask: {
      const uint64_t eq = 1ull << sg_lane;
      // A size of 64 is treated apart because 1ull << 64 is undefined. For lane 2 of 8, eq is 0x04
      // and full is 0xff, which leads to ge 0xfc, gt 0xf8, le 0x07 and lt 0x03. The complements
      // need full to drop the bits above the subgroup.
      const uint64_t full = sg_size >= 64 ? ~0ull : (1ull << sg_size) - 1;
      uint64_t bits = 0;
      switch (intrinsic) {
      case nir_intrinsic_load_subgroup_eq_mask: bits = eq; break;
      case nir_intrinsic_load_subgroup_ge_mask: bits = ~(eq - 1) & full; break;
      case nir_intrinsic_load_subgroup_gt_mask: bits = ~(eq | (eq - 1)) & full; break;
      case nir_intrinsic_load_subgroup_le_mask: bits = (eq | (eq - 1)) & full; break;
      // The less-than mask has bits only below the lane's own, so it cannot leave the subgroup and
      // needs no clamp.
      default: bits = eq - 1; break;
      }
      write_lane_mask(out, num_components, bit_size, bits);
      return;
   }
   // A fragment lane stands at the pixel the configuration gives it, by default (lane % 8 + 1,
   // lane / 8 + 2); the fragment coordinate is that integer position (no half-pixel offset), a
   // depth and a w of the lane's own. It shades the sample the configuration gives it, or 0.
   case nir_intrinsic_load_pixel_coord: {
      const interp_lane_pixel p = interp_pixel_of_lane(cfg, lane);
      v[0] = p.x;
      v[1] = p.y;
      break;
   }
   case nir_intrinsic_load_sample_id:
      // Lanes beyond the end of the configured list shade sample 0.
      v[0] = lane < cfg.lane_sample_ids.size() ? cfg.lane_sample_ids[lane] : 0;
      break;
   // Odd lanes face the viewer; every lane covers sample 0 and none is a helper.
   case nir_intrinsic_load_front_face: v[0] = lane & 1; break;
   case nir_intrinsic_load_front_face_fsign: v[0] = std::bit_cast<uint32_t>(lane & 1 ? 1.0f : -1.0f); break;
   case nir_intrinsic_load_sample_mask_in: v[0] = 1; break;
   // Depth and w differ from lane to lane, and w is never 0. Lane 0 has depth 0.5 / 64 and w 1;
   // lane 31 has 31.5 / 64 and 32. load_frag_coord repeats both formulas, so a change here must be
   // made there too.
   case nir_intrinsic_load_frag_coord_z: v[0] = std::bit_cast<uint32_t>((lane + 0.5f) / 64); break;
   case nir_intrinsic_load_frag_coord_w: v[0] = std::bit_cast<uint32_t>(1.0f + lane); break;
   // A tessellation-evaluation lane stands at the domain position the configuration gives it.
   case nir_intrinsic_load_tess_coord:
   case nir_intrinsic_load_tess_coord_xy:
      // The lane test inside the loop condition leaves the coordinate at zero for a lane that has
      // no configured position.
      for (unsigned i = 0; i < 3 && lane < cfg.tess_coords.size(); i++)
         v[i] = std::bit_cast<uint32_t>(cfg.tess_coords[lane][i]);
      break;
   // Whatever sample a lane shades, its position is the pixel centre.
   case nir_intrinsic_load_sample_pos_or_center:
      v[0] = v[1] = std::bit_cast<uint32_t>(0.5f);
      break;
   case nir_intrinsic_load_frag_coord: {
      const interp_lane_pixel p = interp_pixel_of_lane(cfg, lane);
      const float xyzw[4] = {(float)p.x, (float)p.y, (lane + 0.5f) / 64, 1.0f + lane};
      // The modulo keeps the index inside the four-element array whatever component count is asked
      // for.
      for (unsigned c = 0; c < num_components; c++)
         out[c] = interp_slot_of_bits(std::bit_cast<uint32_t>(xyzw[c % 4]), bit_size);
      return;
   }
   default:
      // The patch code gets the last chance to supply the value, through a pointer to v; if it
      // declines, the run stops with the intrinsic's name.
      if (!interp_patch_system_value(m, intrinsic, lane, &v[0]))
         interp_fail("system value intrinsic %s", nir_intrinsic_table[intrinsic].name);
      break;
   }
   // v has three elements, so a fourth or later component is written as 0 instead of being read
   // past the array.
   for (unsigned c = 0; c < num_components; c++)
      out[c] = interp_slot_of_bits(c < 3 ? v[c] : 0, bit_size);
}

// ---- Subgroup operations -------------------------------------------------------------------------

static bool is_system_value_intrinsic(uint32_t id)
{
   // The three ids named here count as system values whatever the slot lookup says about them;
   // interp_system_value has a case for each.
   return nir_intrinsic_system_value_slot(id) < SYSTEM_VALUE_COUNT ||
          id == nir_intrinsic_load_local_invocation_index || id == nir_intrinsic_load_front_face_fsign ||
          id == nir_intrinsic_load_global_invocation_index;
}

// The lanes of one subgroup that execute an instruction, and each lane's position in it.
struct subgroup_view {
   unsigned first;      // workgroup lane of subgroup lane 0
   interp_mask active;  // in subgroup lane numbering
};

// Lane 21 with a subgroup size of 16 gives first = 16, and workgroup lanes 20 and 21 become bits 4
// and 5 of active. exec_subgroup calls this with a lane taken from the mask itself, so active has
// at least one bit set; the bit scans on it depend on that, as they are undefined for zero.
static subgroup_view view_of(const interp_machine *m, unsigned lane, interp_mask mask)
{
   subgroup_view v;
   v.first = lane / m->subgroup_size * m->subgroup_size;
   v.active = (mask & interp_subgroup_lanes(m, lane)) >> v.first;
   return v;
}

// The value of another lane of the subgroup; a lane that is not executing gives an undefined
// result, so the run stops. With inactive_lane_reads_garbage, where the caller allows it
// (may_garble), the read gives instead an arbitrary value made from the two lane numbers.
static const nir_const_slot *lane_value(interp_machine *m, interp_frame *f, const nir_value *v,
                                        const subgroup_view &sg, uint64_t sg_lane,
                                        bool may_garble = false)
{
   // The range test must come first, since a shift by 64 or more is undefined. It also catches
   // indices that wrapped below zero in the caller, which show up here as huge unsigned numbers.
   if (sg_lane >= 64 || !(sg.active >> sg_lane & 1)) {
      if (may_garble && m->config->inactive_lane_reads_garbage) {
         // The buffer is shared by the calls of one thread, so the returned pointer holds its
         // contents only until the next such read. Callers that allow this copy the value out at
         // once.
         static thread_local nir_const_slot garbage[16];
         // The seed comes from the lane being read and the address of the value. Reading the same
         // lane of the same value again gives the same numbers within a run, while another run may
         // give different ones.
         uint64_t h = (sg_lane * 0x9e3779b97f4a7c15ull) ^ (uint64_t)(uintptr_t)v;
         for (unsigned c = 0; c < v->num_components; c++) {
            h = (h ^ (h >> 31)) * 0xbf58476d1ce4e5b9ull + c;
            garbage[c] = interp_slot_of_bits(h ^ (h >> 29), v->bit_size);
         }
         return garbage;
      }
      interp_fail("a subgroup operation reads lane %llu, which is not active",
                  (unsigned long long)sg_lane);
   }
   return interp_read(f, v, sg.first + (unsigned)sg_lane);
}

// Combines values with a reduction opcode, component by component.
static void combine(interp_machine *m, uint32_t op, nir_const_slot *acc, const nir_const_slot *x,
                    unsigned n, unsigned bit_size)
{
   // These arrays limit n to 16 components.
   nir_const_slot a[16], b[16], r[16];
   memcpy(a, acc, n * sizeof(nir_const_slot));
   memcpy(b, x, n * sizeof(nir_const_slot));
   // The result starts at zero so that no slot holds indeterminate bits if the evaluation writes
   // just the low part of it.
   memset(r, 0, sizeof(r));
   const nir_const_slot *srcs[2] = {a, b};
   interp_eval_alu(m, op, r, n, bit_size, srcs);
   // Passing the result through interp_slot_bits and back keeps bit_size bits of it, so the
   // accumulator has the same form as a freshly made slot when it is fed into the next step.
   for (unsigned c = 0; c < n; c++)
      acc[c] = interp_slot_of_bits(interp_slot_bits(r[c], bit_size), bit_size);
}

static void exec_subgroup(interp_machine *m, interp_frame *f, nir_intrinsic_insn *in,
                          interp_mask mask)
{
   const uint32_t id = in->intrinsic;
   nir_value *def = &in->def;
   // Stays null for intrinsics without sources, such as elect; the cases that use it are those
   // that have a first source.
   const nir_value *s0 = nir_intrinsic_table[id].num_srcs > 0 ? in->src[0].value : nullptr;
   const unsigned n = def->num_components;
   // Results are computed for every lane before any is written (a source may be the result of
   // an earlier instance in another lane only through memory, never through the same value).
   std::vector<nir_const_slot> out(m->lanes * n);
   INTERP_FOREACH_LANE(lane, mask)
   {
      const subgroup_view sg = view_of(m, lane, mask);
      // From here on lanes are counted within the subgroup; adding sg.first turns such a number
      // back into a workgroup lane for reads from the frame.
      const unsigned me = lane - sg.first;
      nir_const_slot *o = &out[lane * n];
      // The shared path for operations that take another lane's value. It passes may_garble, so an
      // inactive source lane either stops the run or yields garbage, depending on the
      // configuration.
      auto copy_from = [&](uint64_t sg_lane) {
         memcpy(o, lane_value(m, f, s0, sg, sg_lane, true), n * sizeof(nir_const_slot));
      };
      switch (id) {
      case nir_intrinsic_ballot:
      case nir_intrinsic_ballot_relaxed: {
         uint64_t bits = 0;
         // Lanes that are not executing contribute a 0 bit. With lanes 0, 1 and 3 active and the
         // condition true in 0 and 3, the ballot is 0b1001.
         INTERP_FOREACH_LANE(l, sg.active)
         if (interp_read_u64(f, s0, sg.first + l, 0))
            bits |= 1ull << l;
         write_lane_mask(o, n, def->bit_size, bits);
         break;
      }
      case nir_intrinsic_inverse_ballot:
         // The shift binds tighter than the &, so this takes bit `me` of the mask held by this
         // lane; lanes may hold different masks.
         o[0] = interp_slot_of_bits(read_lane_mask(f, s0, lane) >> me & 1, def->bit_size);
         break;
      case nir_intrinsic_ballot_bit_count_reduce:
      case nir_intrinsic_ballot_bit_count_inclusive:
      case nir_intrinsic_ballot_bit_count_exclusive:
      case nir_intrinsic_ballot_find_lsb:
      case nir_intrinsic_ballot_find_msb: {
         uint64_t bits = read_lane_mask(f, s0, lane);
         // The bits of the lanes before this one: lane 5 gives 0x1f. The inclusive count adds the
         // lane's own bit and the exclusive count does not.
         const uint64_t below = me >= 63 ? ~0ull >> 1 : (1ull << me) - 1;
         // The total count and the highest set bit consider the subgroup's bits only.
         if (id == nir_intrinsic_ballot_bit_count_reduce || id == nir_intrinsic_ballot_find_msb)
            bits &= std::min(m->subgroup_size, m->lanes) >= 64
                       ? ~0ull
                       : (1ull << std::min(m->subgroup_size, m->lanes)) - 1;
         // For the ballot 0b1011 seen from lane 1, the total is 3, the inclusive count 2, the
         // exclusive count 1, the lowest set bit 0 and the highest 3.
         uint64_t r = 0;
         if (id == nir_intrinsic_ballot_bit_count_inclusive)
            bits &= below | 1ull << me;
         else if (id == nir_intrinsic_ballot_bit_count_exclusive)
            bits &= below;
         // An empty mask gives all ones, that is -1 in the destination's width. The test is needed
         // because the count-zeros builtins are undefined for 0.
         if (id == nir_intrinsic_ballot_find_lsb)
            r = bits ? (uint64_t)__builtin_ctzll(bits) : ~0ull;
         else if (id == nir_intrinsic_ballot_find_msb)
            r = bits ? (uint64_t)(63 - __builtin_clzll(bits)) : ~0ull;
         else
            r = (uint64_t)__builtin_popcountll(bits);
         o[0] = interp_slot_of_bits(r, def->bit_size);
         break;
      }
      case nir_intrinsic_ballot_bitfield_extract: {
         const uint64_t bit = interp_read_u64(f, in->src[1].value, lane, 0);
         // A bit index of 64 or more reads as 0 and never reaches the shift.
         o[0] = interp_slot_of_bits(bit < 64 ? read_lane_mask(f, s0, lane) >> bit & 1 : 0,
                                    def->bit_size);
         break;
      }
      case nir_intrinsic_vote_all:
      case nir_intrinsic_vote_any: {
         // The start values are the neutral ones for & and |. The lane itself is always among
         // those visited, so the vote is never taken over an empty set.
         bool all = true, any = false;
         INTERP_FOREACH_LANE(l, sg.active)
         {
            const bool b = interp_read_u64(f, s0, sg.first + l, 0) != 0;
            all &= b;
            any |= b;
         }
         o[0] = interp_slot_of_bits(id == nir_intrinsic_vote_all ? all : any, def->bit_size);
         break;
      }
      case nir_intrinsic_vote_ieq:
      case nir_intrinsic_vote_feq: {
         bool equal = true;
         // Each lane compares its own vector with that of every active lane, itself included, and
         // a single differing component makes the vote false.
         const nir_const_slot *mine = interp_read(f, s0, lane);
         INTERP_FOREACH_LANE(l, sg.active)
         {
            const nir_const_slot *other = interp_read(f, s0, sg.first + l);
            for (unsigned c = 0; c < s0->num_components; c++) {
               if (id == nir_intrinsic_vote_ieq) {
                  equal &= interp_slot_bits(mine[c], s0->bit_size) ==
                           interp_slot_bits(other[c], s0->bit_size);
               } else {
                  nir_const_slot r;
                  r.u64 = 0;
                  const nir_const_slot *srcs[2] = {&mine[c], &other[c]};
                  // The float vote goes through the feq opcode and not through the bits, so by
                  // IEEE rules +0 equals -0 while a NaN differs even from itself. A lone lane
                  // holding a NaN therefore votes false.
                  interp_eval_alu(m, nir_op_feq, &r, 1, s0->bit_size, srcs);
                  equal &= (r.u8 & 1) != 0;
               }
            }
         }
         o[0] = interp_slot_of_bits(equal, def->bit_size);
         break;
      }
      case nir_intrinsic_elect:
         // True for the lowest active lane of the subgroup and for no other.
         o[0] = interp_slot_of_bits(me == (unsigned)__builtin_ctzll(sg.active), 1);
         break;
      case nir_intrinsic_first_invocation:
         o[0] = interp_slot_of_bits((uint64_t)__builtin_ctzll(sg.active), def->bit_size);
         break;
      case nir_intrinsic_last_invocation:
         // With active = 0b0110 the first invocation is 1 and the last is 63 - 61 = 2. Both are
         // numbered within the subgroup.
         o[0] = interp_slot_of_bits((uint64_t)(63 - __builtin_clzll(sg.active)), def->bit_size);
         break;
      case nir_intrinsic_read_first_invocation: copy_from(__builtin_ctzll(sg.active)); break;
      case nir_intrinsic_read_invocation:
      case nir_intrinsic_shuffle:
         // The index is read from the executing lane, so different lanes may fetch from different
         // places, for read_invocation as well as for shuffle.
         copy_from(interp_read_u64(f, in->src[1].value, lane, 0));
         break;
      case nir_intrinsic_read_invocation_cond: {
         // The value of the lowest executing lane whose condition holds.
         uint64_t from = 64;
         // 64 stands for "no lane found". If no active lane has a true condition it goes on to
         // copy_from, where it is out of range and is treated like an inactive lane.
         INTERP_FOREACH_LANE(l, sg.active)
         if (from == 64 && interp_read_u64(f, in->src[1].value, sg.first + l, 0))
            from = l;
         copy_from(from);
         break;
      }
      case nir_intrinsic_shuffle_xor:
         copy_from(me ^ interp_read_u64(f, in->src[1].value, lane, 0));
         break;
      case nir_intrinsic_shuffle_up:
         // The subtraction is unsigned and 64 bits wide: lane 1 with a delta of 3 wraps to a huge
         // number, which lane_value refuses as out of range instead of wrapping around the
         // subgroup.
         copy_from((uint64_t)me - interp_read_u64(f, in->src[1].value, lane, 0));
         break;
      case nir_intrinsic_shuffle_down:
         copy_from(me + interp_read_u64(f, in->src[1].value, lane, 0));
         break;
      case nir_intrinsic_shuffle_down_korva:
      case nir_intrinsic_shuffle_up_korva: {
         // Lane i reads lane i + delta of the two values laid end to end (down: current then
         // next; up: previous then current, counted back from the current value).
         const uint64_t size = m->subgroup_size;
         // With 16 lanes, down from lane 14 by 3 gives 17, which is lane 1 of the second source.
         // Up from lane 2 by 3 gives 2 + 16 - 3 = 15, lane 15 of the first source, while lane 5
         // gives 18, lane 2 of the second.
         const uint64_t delta = interp_read_u64(f, in->src[2].value, lane, 0);
         const uint64_t at = id == nir_intrinsic_shuffle_down_korva ? me + delta
                                                                     : me + size - delta;
         // Positions below size fall in the first source and the rest in the second. For down the
         // first source is the current value; for up it is the previous one.
         const nir_value *v = at < size ? in->src[0].value : in->src[1].value;
         memcpy(o, lane_value(m, f, v, sg, at % size, true), n * sizeof(nir_const_slot));
         break;
      }
      case nir_intrinsic_masked_swizzle_amd: {
         // Within each group of 32 lanes: ((lane & and) | or) ^ xor, five bits each.
         const uint32_t sw = (uint32_t)nir_intrinsic_swizzle_mask(in);
         // The fields are not masked one by one; the final & 0x1f removes what spills in from the
         // neighbouring field. With and = 0x1f, or = 0 and xor = 1, sw is 0x41f, and lane 5 gives
         // (5 | 0x20) ^ 1 = 0x24, cut to 4. The next line adds the group of 32 back, so lane 37
         // reads lane 36.
         const unsigned within = (((me & sw) | (sw >> 5)) ^ (sw >> 10)) & 0x1f;
         copy_from((me & ~0x1fu) | within);
         break;
      }
      case nir_intrinsic_mbcnt_amd: {
         const uint64_t below = me >= 64 ? ~0ull : (1ull << me) - 1;
         // Counts the mask bits below this lane and adds the second source: lane 3 with mask
         // 0b1101 and an addend of 10 gives 2 + 10 = 12.
         const uint64_t count = (uint64_t)__builtin_popcountll(read_lane_mask(f, s0, lane) & below);
         o[0] = interp_slot_of_bits(count + interp_read_u64(f, in->src[1].value, lane, 0),
                                    def->bit_size);
         break;
      }
      case nir_intrinsic_rotate: {
         // A cluster size of 0 means the whole subgroup.
         const uint64_t cluster = nir_intrinsic_cluster_size(in) ? nir_intrinsic_cluster_size(in)
                                                                 : m->subgroup_size;
         const uint64_t delta = interp_read_u64(f, in->src[1].value, lane, 0);
         // The rotation wraps inside the cluster. With clusters of 4, lane 6 and a delta of 3 give
         // base 4 and then 4 + (2 + 3) % 4 = lane 5.
         const uint64_t base = me / cluster * cluster;
         copy_from(base + (me - base + delta) % cluster);
         break;
      }
      // Each lane keeps its own value; the lanes are not compared with one another.
      case nir_intrinsic_as_uniform: memcpy(o, interp_read(f, s0, lane), n * sizeof(*o)); break;
      case nir_intrinsic_quad_broadcast:
         // Just the low two bits of the index count, which keeps the read inside the lane's own
         // quad: lane 6 with index 1 reads lane 5.
         copy_from(me / 4 * 4 + (interp_read_u64(f, in->src[1].value, lane, 0) & 3));
         break;
      case nir_intrinsic_quad_swap_horizontal: copy_from(me ^ 1); break;
      case nir_intrinsic_quad_swap_vertical: copy_from(me ^ 2); break;
      case nir_intrinsic_quad_swap_diagonal: copy_from(me ^ 3); break;
      case nir_intrinsic_ddx:
      case nir_intrinsic_ddx_fine:
      case nir_intrinsic_ddx_coarse:
      case nir_intrinsic_ddy:
      case nir_intrinsic_ddy_fine:
      case nir_intrinsic_ddy_coarse: {
         // Lanes form 2x2 quads: horizontal neighbours differ in bit 0 of the lane, vertical
         // ones in bit 1. A coarse derivative is the one of the quad's first lane.
         const bool is_x = id == nir_intrinsic_ddx || id == nir_intrinsic_ddx_fine ||
                           id == nir_intrinsic_ddx_coarse;
         const bool coarse = id == nir_intrinsic_ddx_coarse || id == nir_intrinsic_ddy_coarse;
         // The difference is the lane with the bit set minus the lane with it clear, so both lanes
         // of a pair get the same sign. For lane 7 a fine ddy is lane 7 minus lane 5, and a coarse
         // ddx is lane 5 minus lane 4. lane_value is called without may_garble here, so a missing
         // neighbour stops the run even when garbage reads are configured.
         const unsigned at = coarse ? me & ~3u : me, bit = is_x ? 1u : 2u;
         const nir_const_slot *srcs[2] = {lane_value(m, f, s0, sg, at | bit),
                                          lane_value(m, f, s0, sg, at & ~bit)};
         interp_eval_alu(m, nir_op_fsub, o, n, def->bit_size, srcs);
         break;
      }
      case nir_intrinsic_quad_vote_all:
      case nir_intrinsic_quad_vote_any: {
         // Over the lanes of the quad that execute the vote.
         bool all = true, any = false;
         // Lanes of the quad that are not executing are skipped and do not count as false; the
         // voting lane itself is always included.
         for (unsigned q = me / 4 * 4; q < me / 4 * 4 + 4; q++) {
            if (!(sg.active >> q & 1))
               continue;
            const bool b = interp_read_u64(f, s0, sg.first + q, 0) != 0;
            all &= b;
            any |= b;
         }
         o[0] = interp_slot_of_bits(id == nir_intrinsic_quad_vote_all ? all : any,
                                    def->bit_size);
         break;
      }
      case nir_intrinsic_reduce:
      case nir_intrinsic_inclusive_scan:
      case nir_intrinsic_exclusive_scan: {
         const uint32_t op = nir_intrinsic_reduction_op(in);
         uint64_t cluster = m->subgroup_size;
         if (id == nir_intrinsic_reduce && nir_intrinsic_cluster_size(in))
            cluster = nir_intrinsic_cluster_size(in);
         const unsigned base = me / cluster * cluster;
         // A reduction covers its whole cluster, while the scans stop at the lane itself. For
         // integer addition of 5, 7 and 2 in lanes 0 to 2, the reduction is 14 in every lane, the
         // inclusive scan 5, 12, 14 and the exclusive scan 0, 5, 12.
         const unsigned end = id == nir_intrinsic_reduce ? base + (unsigned)cluster : me + 1;
         bool started = false;
         // The identity is what an exclusive scan returns in the lowest active lane, where nothing
         // comes before it.
         for (unsigned c = 0; c < n; c++)
            o[c] = nir_binop_identity_const(op, def->bit_size);
         // Values are combined from the lowest lane up, in the same order for every lane of a
         // cluster, so the lanes agree even where floating-point rounding depends on the order.
         // The limit of 64 keeps the shift below defined for large clusters.
         for (unsigned l = base; l < end && l < 64; l++) {
            if (!(sg.active >> l & 1) || (id == nir_intrinsic_exclusive_scan && l == me))
               continue;
            const nir_const_slot *x = interp_read(f, s0, sg.first + l);
            // Reductions and inclusive scans start from the first value itself and not from the
            // identity, so a single contributing lane comes back unchanged, bit for bit.
            if (!started && id != nir_intrinsic_exclusive_scan) {
               memcpy(o, x, n * sizeof(*o));
               started = true;
            } else {
               combine(m, op, o, x, n, def->bit_size);
            }
         }
         break;
      }
      default: interp_fail("subgroup intrinsic %s", nir_intrinsic_table[id].name);
      }
   }
   // Results reach the frame only after the last lane is computed, and the value is marked defined
   // once its slots are filled.
   INTERP_FOREACH_LANE(lane, mask)
   memcpy(interp_slots(f, def, lane), &out[lane * n], n * sizeof(nir_const_slot));
   interp_define(m, f, def, mask);
}

static bool is_subgroup_intrinsic(uint32_t id)
{
   // as_uniform is named apart from the flag test because its case sits in exec_subgroup, so it
   // must be routed there whatever its flags are.
   return nir_intrinsic_table[id].flags & (NIR_INTRINSIC_SUBGROUP | NIR_INTRINSIC_QUAD) ||
          id == nir_intrinsic_as_uniform;
}

// ---- Registers -----------------------------------------------------------------------------------

static std::vector<nir_const_slot> &reg_storage(interp_machine *m, interp_frame *f,
                                                const nir_value *handle)
{
   // Storage is made on the first access to a register within a frame and is filled with zeros, so
   // a load before the first store reads 0. Keeping it in the frame gives each call its own
   // registers.
   auto it = f->regs.find(handle);
   if (it == f->regs.end()) {
      const nir_intrinsic_insn *decl = nir_insn_as_intrinsic(nir_value_producer(handle));
      if (nir_value_producer(handle)->kind != nir_insn_intrinsic ||
          decl->intrinsic != nir_intrinsic_decl_reg)
         interp_fail("a register access whose handle is not a decl_reg");
      // An array length of 0 declares a plain register, which is stored as one element.
      const unsigned elems = std::max(1u, nir_intrinsic_num_array_elems(decl));
      nir_const_slot zero;
      zero.u64 = 0;
      it = f->regs
              .emplace(handle, std::vector<nir_const_slot>((size_t)m->lanes * elems *
                                                               nir_intrinsic_num_components(decl),
                                                           zero))
              .first;
   }
   return it->second;
}

static void exec_register(interp_machine *m, interp_frame *f, nir_intrinsic_insn *in,
                          interp_mask mask)
{
   const bool load = in->intrinsic == nir_intrinsic_load_reg ||
                     in->intrinsic == nir_intrinsic_load_reg_indirect;
   const bool indirect = in->intrinsic == nir_intrinsic_load_reg_indirect ||
                         in->intrinsic == nir_intrinsic_store_reg_indirect;
   // A load has the handle as source 0 and the index as source 1. A store has the value first,
   // which moves the handle to source 1 and the index to source 2.
   const nir_value *handle = in->src[load ? 0 : 1].value;
   const nir_intrinsic_insn *decl = nir_insn_as_intrinsic(nir_value_producer(handle));
   std::vector<nir_const_slot> &regs = reg_storage(m, f, handle);
   const unsigned comps = nir_intrinsic_num_components(decl);
   const unsigned elems = std::max(1u, nir_intrinsic_num_array_elems(decl));
   INTERP_FOREACH_LANE(lane, mask)
   {
      uint64_t elem = nir_intrinsic_base(in);
      if (indirect)
         elem += interp_read_u64(f, in->src[load ? 1 : 2].value, lane, 0);
      // Without this check an index that is too large would land in the storage of the next lane,
      // or past the end of the vector.
      if (elem >= elems)
         interp_fail("register element %llu of %u", (unsigned long long)elem, elems);
      // Storage is ordered by lane, then element, then component. With 4 elements of 2 components,
      // element 1 of lane 3 starts at slot (3 * 4 + 1) * 2 = 26.
      nir_const_slot *r = &regs[((size_t)lane * elems + elem) * comps];
      if (load) {
         memcpy(interp_slots(f, &in->def, lane), r, in->def.num_components * sizeof(*r));
      } else {
         const uint32_t wm = nir_intrinsic_write_mask(in);
         const nir_const_slot *v = interp_read(f, in->src[0].value, lane);
         // Components outside the write mask keep their old contents: mask 0b10 on a two-component
         // register changes just r[1].
         for (unsigned c = 0; c < comps && c < in->src[0].value->num_components; c++)
            if (wm >> c & 1)
               r[c] = v[c];
      }
   }
   if (load)
      interp_define(m, f, &in->def, mask);
}

// ---- Dispatch --------------------------------------------------------------------------------------

bool interp_exec_memory_intrinsic(interp_machine *m, interp_frame *f, nir_intrinsic_insn *in,
                                  interp_mask mask);

// The configured SIMD width, and the barycentric model of the configuration when it has one;
// false for any other intrinsic.
static bool exec_korva_fragment_model(interp_machine *m, interp_frame *f, nir_intrinsic_insn *in,
                                      interp_mask mask)
{
   const interp_config &cfg = *m->config;
   nir_value *def = &in->def;
   switch (in->intrinsic) {
   case nir_intrinsic_load_simd_width_korva:
      // This is the subgroup size as configured, not limited by the lane count. With 8 lanes and a
      // size of 16 it gives 16, where load_subgroup_size gives 8.
      INTERP_FOREACH_LANE(lane, mask)
      interp_slots(f, def, lane)[0] = interp_slot_of_bits(m->subgroup_size, def->bit_size);
      break;
   case nir_intrinsic_load_barycentric_pixel:
   case nir_intrinsic_load_barycentric_centroid:
   case nir_intrinsic_load_barycentric_sample:
   case nir_intrinsic_load_barycentric_at_sample:
      // Without configured planes the instruction is declined, which leaves the barycentrics to
      // the later handlers. With planes, this code has to run before the system-value path, which
      // would give zeros.
      if (cfg.interp_planes.empty())
         return false;
      INTERP_FOREACH_LANE(lane, mask)
      {
         // The pixel and centroid forms stand at the pixel centre, the sample form at the
         // lane's own sample.
         uint64_t s = UINT64_MAX;
         // For the pixel and centroid forms s stays at its maximum, fails the range test below and
         // so keeps the centre (0.5, 0.5). A sample number or a lane without a configured position
         // ends up at the centre in the same way.
         if (in->intrinsic == nir_intrinsic_load_barycentric_at_sample)
            s = interp_read_u64(f, in->src[0].value, lane, 0);
         else if (in->intrinsic == nir_intrinsic_load_barycentric_sample)
            s = lane < cfg.lane_sample_ids.size() ? cfg.lane_sample_ids[lane] : 0;
         std::array<float, 2> pos = {0.5f, 0.5f};
         if (lane < cfg.sample_positions.size() && s < cfg.sample_positions[lane].size())
            pos = cfg.sample_positions[lane][s];
         nir_const_slot *out = interp_slots(f, def, lane);
         for (unsigned c = 0; c < 2; c++)
            out[c] = interp_slot_of_bits(std::bit_cast<uint32_t>(pos[c]), 32);
      }
      break;
   case nir_intrinsic_load_barycentric_at_offset:
      if (cfg.interp_planes.empty())
         return false;
      // The offset in sixteenths of a pixel (signed integers, as the back end takes them) from
      // the pixel centre.
      INTERP_FOREACH_LANE(lane, mask)
      {
         nir_const_slot *out = interp_slots(f, def, lane);
         for (unsigned c = 0; c < 2; c++) {
            // The cast to a signed 32-bit integer restores the sign of the offset: -8 gives 0.5 -
            // 0.5 = 0 and 4 gives 0.75.
            const int32_t o = (int32_t)(uint32_t)interp_read_u64(f, in->src[0].value, lane, c);
            out[c] = interp_slot_of_bits(std::bit_cast<uint32_t>(0.5f + (float)o / 16), 32);
         }
      }
      break;
   case nir_intrinsic_load_interpolated_input: {
      if (cfg.interp_planes.empty())
         return false;
      // Positions and results are handled as 32-bit float patterns, so other widths stop the run.
      if (def->bit_size != 32)
         interp_fail("an interpolated input of %u bits", def->bit_size);
      INTERP_FOREACH_LANE(lane, mask)
      {
         const float x = std::bit_cast<float>((uint32_t)interp_read_u64(f, in->src[0].value, lane, 0));
         const float y = std::bit_cast<float>((uint32_t)interp_read_u64(f, in->src[0].value, lane, 1));
         // The input slot is the constant base plus an offset read per lane, so lanes may read
         // different inputs.
         const uint64_t slot = nir_intrinsic_base(in) + interp_read_u64(f, in->src[1].value, lane, 0);
         auto it = cfg.interp_planes.find((uint32_t)slot);
         nir_const_slot *out = interp_slots(f, def, lane);
         for (unsigned c = 0; c < def->num_components; c++) {
            // The component index shifts the start within the slot: two components from component
            // 2 use planes 2 and 3.
            const unsigned k = nir_intrinsic_component(in) + c;
            float v = 0;
            if (it != cfg.interp_planes.end() && k < it->second.size()) {
               const std::array<float, 3> &p = it->second[k];
               // Evaluates the plane at the position that the barycentric intrinsics above return.
               // Coefficients (2, 4, 1) at the pixel centre give 2 * 0.5 + 4 * 0.5 + 1 = 4. A slot
               // or component without a plane reads as 0.
               v = p[0] * x + p[1] * y + p[2];
            }
            out[c] = interp_slot_of_bits(std::bit_cast<uint32_t>(v), 32);
         }
      }
      break;
   }
   default: return false;
   }
   interp_define(m, f, def, mask);
   return true;
}

void interp_exec_intrinsic(interp_machine *m, interp_frame *f, nir_intrinsic_insn *in,
                           interp_mask mask)
{
   const uint32_t id = in->intrinsic;
   // Null for intrinsics that produce no value, so def may be used only in cases that have a
   // destination.
   nir_value *def = nir_intrinsic_table[id].has_dest ? &in->def : nullptr;
   // The order matters: the fragment model must see the barycentrics before the system-value test
   // further down. A handler that returns true has done the whole job, including defining the
   // result.
   if (exec_korva_fragment_model(m, f, in, mask) || interp_exec_patch_intrinsic(m, f, in, mask) ||
       interp_exec_geometry_intrinsic(m, f, in, mask))
      return;
   if (interp_exec_memory_intrinsic(m, f, in, mask) || interp_exec_image_intrinsic(m, f, in, mask) ||
       interp_exec_image_deref_intrinsic(m, f, in, mask) || interp_exec_cmat_intrinsic(m, f, in, mask))
      return;
   if (is_subgroup_intrinsic(id)) {
      exec_subgroup(m, f, in, mask);
      return;
   }
   if (is_system_value_intrinsic(id)) {
      // The value is written straight into the frame's slots, in contrast to exec_subgroup,
      // because a system value does not depend on other lanes' results.
      INTERP_FOREACH_LANE(lane, mask)
      interp_system_value(m, id, lane, interp_slots(f, def, lane), def->num_components,
                          def->bit_size);
      interp_define(m, f, def, mask);
      return;
   }
   switch (id) {
   case nir_intrinsic_nop:
   case nir_intrinsic_use: return;
   case nir_intrinsic_barrier: {
      // Every lane still running must reach the barrier together.
      const uint32_t scope = nir_intrinsic_execution_scope(in);
      // A barrier with execution scope 0 does not synchronise lanes and passes under any mask.
      // Otherwise the mask must equal the running lanes: with alive = 0xf, arriving with 0x3 stops
      // the run. Terminated lanes have left alive and are not waited for.
      if (scope != 0 && mask != m->alive)
         interp_fail("a barrier reached by lanes 0x%llx of the running 0x%llx",
                     (unsigned long long)mask, (unsigned long long)m->alive);
      return;
   }
   case nir_intrinsic_terminate:
   case nir_intrinsic_terminate_if:
   case nir_intrinsic_demote:
   case nir_intrinsic_demote_if: {
      interp_mask hit = mask;
      // The conditional forms narrow the set to the lanes whose condition is non-zero; the plain
      // forms hit every executing lane.
      if (id == nir_intrinsic_terminate_if || id == nir_intrinsic_demote_if) {
         hit = 0;
         INTERP_FOREACH_LANE(lane, mask)
         if (interp_read_u64(f, in->src[0].value, lane, 0))
            hit |= 1ull << lane;
      }
      // Termination takes the lanes out of alive and records them in the result. Demotion just
      // marks them as helpers and leaves alive as it was, so they go on counting as running, for
      // instance at barriers.
      if (id == nir_intrinsic_terminate || id == nir_intrinsic_terminate_if) {
         m->alive &= ~hit;
         m->result->terminated |= hit;
      } else {
         m->helpers |= hit;
      }
      return;
   }
   case nir_intrinsic_is_helper_invocation:
      INTERP_FOREACH_LANE(lane, mask)
      interp_slots(f, def, lane)[0] = interp_slot_of_bits(m->helpers >> lane & 1, 1);
      interp_define(m, f, def, mask);
      return;
   case nir_intrinsic_decl_reg:
      // The number stored in the handle is a placeholder. Register accesses find their storage
      // through the handle's nir_value, never through this 0.
      INTERP_FOREACH_LANE(lane, mask)
      interp_slots(f, def, lane)[0].u64 = 0;
      interp_define(m, f, def, mask);
      return;
   case nir_intrinsic_load_reg:
   case nir_intrinsic_store_reg:
   case nir_intrinsic_load_reg_indirect:
   case nir_intrinsic_store_reg_indirect: exec_register(m, f, in, mask); return;
   case nir_intrinsic_load_param: {
      // The entry function has no call instruction to take parameters from.
      if (!f->call)
         interp_fail("load_param in the entry function");
      const uint32_t idx = nir_intrinsic_param_idx(in);
      if (idx >= f->call->num_params)
         interp_fail("load_param %u of a call with %u parameters", idx, f->call->num_params);
      // Arguments are values of the calling function, so they are read from the caller's frame,
      // for the same lane, at the time of the load.
      INTERP_FOREACH_LANE(lane, mask)
      memcpy(interp_slots(f, def, lane), interp_read(f->caller, f->call->params[idx].value, lane),
             def->num_components * sizeof(nir_const_slot));
      interp_define(m, f, def, mask);
      return;
   }
   case nir_intrinsic_unit_test_divergent_input:
   case nir_intrinsic_unit_test_uniform_input: {
      const uint32_t base = nir_intrinsic_base(in);
      INTERP_FOREACH_LANE(lane, mask)
      {
         // Stays null when the test configured nothing for this base, or for this lane of a
         // divergent input; the components then read as 0, as do those beyond the end of a shorter
         // list.
         const std::vector<uint64_t> *comps = nullptr;
         if (id == nir_intrinsic_unit_test_uniform_input) {
            auto it = m->config->uniform_inputs.find(base);
            if (it != m->config->uniform_inputs.end())
               comps = &it->second;
         } else {
            auto it = m->config->divergent_inputs.find(base);
            if (it != m->config->divergent_inputs.end() && lane < it->second.size())
               comps = &it->second[lane];
         }
         nir_const_slot *o = interp_slots(f, def, lane);
         for (unsigned c = 0; c < def->num_components; c++)
            o[c] = interp_slot_of_bits(comps && c < comps->size() ? (*comps)[c] : 0,
                                       def->bit_size);
      }
      interp_define(m, f, def, mask);
      return;
   }
   case nir_intrinsic_unit_test_output: {
      auto &per_lane = m->result->unit_outputs[nir_intrinsic_base(in)];
      // Sized for every lane, so a lane that never executes the output keeps an empty list.
      per_lane.resize(m->lanes);
      const nir_value *v = in->src[0].value;
      // Values are appended, not replaced: an output executed twice, say in a loop, leaves both
      // sets of components in order.
      INTERP_FOREACH_LANE(lane, mask)
      for (unsigned c = 0; c < v->num_components; c++)
         per_lane[lane].push_back(interp_read_u64(f, v, lane, c));
      return;
   }
   case nir_intrinsic_unit_test_assert_eq:
      // The values are compared as integers, so two floats must match bit for bit: +0 and -0 count
      // as different.
      INTERP_FOREACH_LANE(lane, mask)
      for (unsigned c = 0; c < in->src[0].value->num_components; c++)
         if (interp_read_u64(f, in->src[0].value, lane, c) !=
             interp_read_u64(f, in->src[1].value, lane, c))
            interp_fail("unit_test_assert_eq fails in lane %u, component %u", lane, c);
      return;
   default:
      // Texture intrinsics are tried last; whatever they decline is unknown to the interpreter and
      // stops the run by name.
      if (interp_exec_texture_intrinsic(m, f, in, mask))
         return;
      interp_fail("intrinsic %s", nir_intrinsic_table[id].name);
   }
}
