// The reference picture lists of an H.264 slice, derived from the decode's reference slots as the
// standard derives them (initialisation, then the slice's modifications), with the DPB slot index
// of each entry and, for field slices, which field of the slot it is. A frame slice has at most
// 16 entries per list, a field slice up to 32 (two fields of each of 16 reference frames).

#include <cstring>

#include "korva/vulkan_quarn/video/ozk_h264_slice.h"
#include "vulkan/runtime/object/chain.h"

namespace {

// Stands for a field whose picture order count is not given; the gathering step then takes the
// other field's count.
constexpr int32_t kNoPoc = INT32_MAX;

// Null when the slot's chain has no H.264 DPB info; the callers skip such a slot.
const StdVideoDecodeH264ReferenceInfo *reference_info(const VkVideoReferenceSlotInfoKHR &slot)
{
   const auto *dpb = vk_chain_find<VkVideoDecodeH264DpbSlotInfoKHR>(
      slot.pNext, VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_DPB_SLOT_INFO_KHR);
   return dpb ? dpb->pStdReferenceInfo : nullptr;
}

bool is_intra(int32_t slice_type)
{
   return slice_type == OZK_H264_SLICE_I || slice_type == OZK_H264_SLICE_SI;
}

bool is_p(int32_t slice_type)
{
   return slice_type == OZK_H264_SLICE_P || slice_type == OZK_H264_SLICE_SP;
}

// Entries move only when strictly less, so equal ones keep their order, which is the order of the
// reference slots.
template <typename Less>
void insertion_sort(ozk_h264_dpb_ref *refs, uint32_t count, Less less)
{
   for (uint32_t i = 1; i < count; i++) {
      const ozk_h264_dpb_ref r = refs[i];
      uint32_t j = i;
      for (; j > 0 && less(r, refs[j - 1]); j--)
         refs[j] = refs[j - 1];
      refs[j] = r;
   }
}

// The short-term references split by picture order count against the current one: the earlier
// group (nearest first), then the later one (nearest first). A frame's earlier group holds the
// strictly smaller counts; a field's also the equal ones (8.2.4.2.3 and 8.2.4.2.4 of the
// standard: "less than or equal to" PicOrderCnt(CurrPic) for fields, as the first field of the
// current frame may share the count).
uint32_t split_by_poc(const ozk_h264_dpb_ref *refs, uint32_t count, int32_t cur_poc,
                      bool equal_is_earlier, ozk_h264_dpb_ref *before, ozk_h264_dpb_ref *after,
                      uint32_t *after_count)
{
   uint32_t nb = 0, na = 0;
   for (uint32_t i = 0; i < count; i++) {
      if (refs[i].poc < cur_poc || (equal_is_earlier && refs[i].poc == cur_poc))
         before[nb++] = refs[i];
      else
         after[na++] = refs[i];
   }
   insertion_sort(before, nb, [](const ozk_h264_dpb_ref &a, const ozk_h264_dpb_ref &b) {
      return a.poc > b.poc;
   });
   insertion_sort(after, na, [](const ozk_h264_dpb_ref &a, const ozk_h264_dpb_ref &b) {
      return a.poc < b.poc;
   });
   *after_count = na;
   return nb;
}

// The fill count is shared between calls, so groups are joined by calling this once per group.
// Entries beyond the capacity are dropped.
void append_slots(uint8_t *list, uint32_t *fill, const ozk_h264_dpb_ref *refs, uint32_t count,
                  uint32_t capacity)
{
   for (uint32_t i = 0; i < count && *fill < capacity; i++)
      list[(*fill)++] = refs[i].slot;
}

// Counts up to the first empty entry; the lists are filled from the front, so this is their
// length.
uint32_t list_length(const uint8_t *list, uint32_t capacity)
{
   uint32_t n = 0;
   while (n < capacity && list[n] != OZK_H264_NO_SLOT)
      n++;
   return n;
}

// A list 1 of more than one entry equal to list 0 has its first two entries exchanged.
void exchange_if_equal(uint8_t *list0, uint8_t *flags0, uint8_t *list1, uint8_t *flags1,
                       uint32_t capacity)
{
   const uint32_t n0 = list_length(list0, capacity), n1 = list_length(list1, capacity);
   // For fields the flags must match too, because the same slot can stand for its top or its
   // bottom field.
   if (n1 <= 1 || n0 != n1 || memcmp(list0, list1, n1) != 0 ||
       (flags0 && memcmp(flags0, flags1, n1) != 0))
      return;
   const uint8_t s = list1[0];
   list1[0] = list1[1];
   list1[1] = s;
   if (flags1) {
      const uint8_t f = flags1[0];
      flags1[0] = flags1[1];
      flags1[1] = f;
   }
}

// The next command of ref_pic_list_modification(): its idc (0 to 2) and value; false at the
// closing idc 3, at an idc above 3 (which fails the slice through the overrun flag) and when the
// data ends.
bool next_modification(ozk_h264_bitreader *r, uint32_t *idc, uint32_t *value)
{
   *idc = ozk_h264_read_ue(r);
   // The overrun test comes first: a value read past the end of the data must not be taken for a
   // command.
   if (r->overrun || *idc == 3)
      return false;
   if (*idc > 3) {
      r->overrun = 1;
      return false;
   }
   *value = ozk_h264_read_ue(r);
   return !r->overrun;
}

// Parity is a bit of the fields mask: 1 for top, 2 for bottom.
bool has_field(const ozk_h264_dpb_ref &r, uint32_t parity)
{
   return r.fields & parity;
}

} // namespace

// Sorts the slots into short-term and long-term references, in slot order and not yet in list
// order. Each array must have room for OZK_H264_MAX_REFS entries; further references of that kind
// are dropped.
void ozk_h264_gather_dpb_refs(uint32_t slot_count, const VkVideoReferenceSlotInfoKHR *slots,
                              uint32_t cur_frame_num, uint32_t max_frame_num,
                              ozk_h264_dpb_ref *short_refs, uint32_t *short_count,
                              ozk_h264_dpb_ref *long_refs, uint32_t *long_count)
{
   *short_count = *long_count = 0;
   for (uint32_t i = 0; i < slot_count; i++) {
      const StdVideoDecodeH264ReferenceInfo *info = reference_info(slots[i]);
      if (!info)
         continue;
      ozk_h264_dpb_ref r = {};
      r.slot = (uint8_t)slots[i].slotIndex;
      r.fields = (uint8_t)(info->flags.top_field_flag | info->flags.bottom_field_flag << 1);
      // With neither field flag set the reference is a whole frame, so both fields count as
      // present.
      if (!r.fields)
         r.fields = 3;
      int32_t top = info->PicOrderCnt[0], bottom = info->PicOrderCnt[1];
      // A single missing count is replaced by the other one, so that the minimum below does not
      // depend on the placeholder.
      if (top == kNoPoc)
         top = bottom;
      if (bottom == kNoPoc)
         bottom = top;
      // A lone field uses its own count and a frame the smaller of its two: top 8 and bottom 9
      // give 8.
      r.poc = r.fields == 1 ? top : r.fields == 2 ? bottom : (top < bottom ? top : bottom);
      r.frame_num = info->FrameNum;
      // A frame number above the current one dates from before the counter wrapped, so it is made
      // negative. With max_frame_num 16 and a current number of 2, 14 becomes -2 while 1 stays 1,
      // and a descending sort then puts the more recent 1 first.
      r.frame_num_wrap = info->FrameNum > cur_frame_num
                            ? (int32_t)((int64_t)info->FrameNum - (int64_t)max_frame_num)
                            : (int32_t)info->FrameNum;
      r.long_term = info->flags.used_for_long_term_reference;
      uint32_t *n = r.long_term ? long_count : short_count;
      ozk_h264_dpb_ref *to = r.long_term ? long_refs : short_refs;
      if (*n < OZK_H264_MAX_REFS)
         to[(*n)++] = r;
   }
}

// Highest wrapped number first, which is the most recently decoded frame first.
void ozk_h264_sort_short_refs(ozk_h264_dpb_ref *refs, uint32_t count)
{
   insertion_sort(refs, count, [](const ozk_h264_dpb_ref &a, const ozk_h264_dpb_ref &b) {
      return a.frame_num_wrap > b.frame_num_wrap;
   });
}

// Lowest LongTermFrameIdx first, the reverse direction of the short-term sort.
void ozk_h264_sort_long_refs(ozk_h264_dpb_ref *refs, uint32_t count)
{
   insertion_sort(refs, count, [](const ozk_h264_dpb_ref &a, const ozk_h264_dpb_ref &b) {
      return a.frame_num < b.frame_num;
   });
}

// Builds the initial lists of a frame slice. P slices fill list 0 alone, by frame number; B slices
// fill both by picture order count. Long-term references come last in each list.
void ozk_h264_init_frame_lists(int32_t slice_type, int32_t cur_poc, uint32_t cur_frame_num,
                               uint32_t max_frame_num, uint32_t slot_count,
                               const VkVideoReferenceSlotInfoKHR *slots, uint8_t *list0,
                               uint8_t *list1)
{
   // Both lists are emptied before the early returns, so an intra slice leaves two empty lists and
   // a P slice an empty list 1.
   memset(list0, OZK_H264_NO_SLOT, OZK_H264_MAX_LIST);
   memset(list1, OZK_H264_NO_SLOT, OZK_H264_MAX_LIST);
   if (is_intra(slice_type))
      return;
   ozk_h264_dpb_ref shorts[OZK_H264_MAX_REFS], longs[OZK_H264_MAX_REFS];
   uint32_t ns, nl;
   ozk_h264_gather_dpb_refs(slot_count, slots, cur_frame_num, max_frame_num, shorts, &ns, longs,
                            &nl);
   ozk_h264_sort_long_refs(longs, nl);
   const uint32_t cap = OZK_H264_MAX_REFS; // a frame list has at most 16 entries
   uint32_t f0 = 0, f1 = 0;
   if (is_p(slice_type)) {
      ozk_h264_sort_short_refs(shorts, ns);
      append_slots(list0, &f0, shorts, ns, cap);
      append_slots(list0, &f0, longs, nl, cap);
      return;
   }
   ozk_h264_dpb_ref before[OZK_H264_MAX_REFS], after[OZK_H264_MAX_REFS];
   uint32_t na;
   // For a current count of 8 and references at 4, 6, 10 and 12, before is 6, 4 and after is 10,
   // 12. List 0 becomes 6, 4, 10, 12 and list 1 becomes 10, 12, 6, 4.
   const uint32_t nb = split_by_poc(shorts, ns, cur_poc, false, before, after, &na);
   append_slots(list0, &f0, before, nb, cap);
   append_slots(list0, &f0, after, na, cap);
   append_slots(list0, &f0, longs, nl, cap);
   append_slots(list1, &f1, after, na, cap);
   append_slots(list1, &f1, before, nb, cap);
   append_slots(list1, &f1, longs, nl, cap);
   // When all short-term references lie on one side of the current picture both lists come out
   // equal, and this makes their first entries differ.
   exchange_if_equal(list0, nullptr, list1, nullptr, cap);
}

// Takes fields in turn from the ordered frames, starting with the current parity; each parity has
// its own cursor and skips frames that lack that field. Once one parity runs out, the rest of the
// other follows in order. For a top field, slots 0 (both), 1 (top only) and 2 (both) give 0 top, 0
// bottom, 1 top, 2 bottom, 2 top.
void ozk_h264_alternate_fields(uint8_t *list, uint8_t *flags, uint32_t *fill,
                               const ozk_h264_dpb_ref *refs, uint32_t count, uint32_t parity)
{
   // Swaps 1 and 2, so parity has to be one of these two.
   const uint32_t other = parity ^ 3;
   uint32_t same = 0, opposite = 0;
   auto next = [&](uint32_t at, uint32_t p) {
      while (at < count && !has_field(refs[at], p))
         at++;
      return at;
   };
   same = next(same, parity);
   opposite = next(opposite, other);
   while ((same < count || opposite < count) && *fill < OZK_H264_MAX_LIST) {
      if (same < count) {
         list[*fill] = refs[same].slot;
         flags[(*fill)++] = parity == 2;
         same = next(same + 1, parity);
      }
      // The capacity is tested again because the entry just written may have been the last one.
      if (opposite < count && *fill < OZK_H264_MAX_LIST) {
         list[*fill] = refs[opposite].slot;
         flags[(*fill)++] = other == 2;
         opposite = next(opposite + 1, other);
      }
   }
}

// Builds the initial lists of a field slice in two stages: whole frames are ordered first, then
// split into alternating fields. The flags arrays run parallel to the lists and tell the bottom
// field from the top one.
void ozk_h264_init_field_lists(int32_t slice_type, uint32_t parity, int32_t cur_poc,
                               uint32_t cur_frame_num, uint32_t max_frame_num, uint32_t slot_count,
                               const VkVideoReferenceSlotInfoKHR *slots, uint8_t *list0,
                               uint8_t *flags0, uint8_t *list1, uint8_t *flags1)
{
   memset(list0, OZK_H264_NO_SLOT, OZK_H264_MAX_LIST);
   memset(list1, OZK_H264_NO_SLOT, OZK_H264_MAX_LIST);
   memset(flags0, 0, OZK_H264_MAX_LIST);
   memset(flags1, 0, OZK_H264_MAX_LIST);
   if (is_intra(slice_type))
      return;
   ozk_h264_dpb_ref shorts[OZK_H264_MAX_REFS], longs[OZK_H264_MAX_REFS];
   uint32_t ns, nl;
   ozk_h264_gather_dpb_refs(slot_count, slots, cur_frame_num, max_frame_num, shorts, &ns, longs,
                            &nl);
   ozk_h264_sort_long_refs(longs, nl);
   uint32_t f0 = 0, f1 = 0;
   if (is_p(slice_type)) {
      ozk_h264_sort_short_refs(shorts, ns);
      // Short-term and long-term references alternate separately, so each group starts again with
      // the current parity and no long-term field comes before a short-term one.
      ozk_h264_alternate_fields(list0, flags0, &f0, shorts, ns, parity);
      ozk_h264_alternate_fields(list0, flags0, &f0, longs, nl, parity);
      return;
   }
   // The ordered frame lists of a B field: earlier (counts up to the current one) then later for
   // list 0, later then earlier for list 1.
   ozk_h264_dpb_ref before[OZK_H264_MAX_REFS], after[OZK_H264_MAX_REFS];
   uint32_t na;
   const uint32_t nb = split_by_poc(shorts, ns, cur_poc, true, before, after, &na);
   ozk_h264_dpb_ref order0[OZK_H264_MAX_REFS], order1[OZK_H264_MAX_REFS];
   // The split puts each short-term reference into exactly one group, so nb + na equals ns and
   // both joined arrays fit.
   memcpy(order0, before, nb * sizeof(*before));
   memcpy(order0 + nb, after, na * sizeof(*after));
   memcpy(order1, after, na * sizeof(*after));
   memcpy(order1 + na, before, nb * sizeof(*before));
   ozk_h264_alternate_fields(list0, flags0, &f0, order0, ns, parity);
   ozk_h264_alternate_fields(list0, flags0, &f0, longs, nl, parity);
   ozk_h264_alternate_fields(list1, flags1, &f1, order1, ns, parity);
   ozk_h264_alternate_fields(list1, flags1, &f1, longs, nl, parity);
   exchange_if_equal(list0, flags0, list1, flags1, OZK_H264_MAX_LIST);
}

// Puts one entry at position, moves the later ones up and removes its old copy behind it.
// Inserting slot 2 at 0 into {3, 1, 2} gives {2, 3, 1}; inserting slot 5, which is not in the
// list, gives {5, 3, 1} and the last entry falls off.
void ozk_h264_ref_list_insert(uint8_t *list, uint8_t *flags, uint32_t active, uint32_t position,
                              uint8_t slot, uint8_t bottom)
{
   if (active > OZK_H264_MAX_LIST || position >= active)
      return;
   // One entry more than the list holds, so that the shift loses nothing before the old copy is
   // removed.
   uint8_t s[OZK_H264_MAX_LIST + 1], f[OZK_H264_MAX_LIST + 1];
   memcpy(s, list, active);
   if (flags)
      memcpy(f, flags, active);
   else
      memset(f, 0, active);
   s[active] = OZK_H264_NO_SLOT;
   f[active] = 0;
   for (uint32_t i = active; i > position; i--) {
      s[i] = s[i - 1];
      f[i] = f[i - 1];
   }
   s[position] = slot;
   f[position] = bottom;
   uint32_t out = position + 1;
   // Only entries after position are searched, so those placed by earlier commands stay, even if
   // they name the same slot.
   for (uint32_t i = position + 1; i <= active; i++) {
      if (s[i] != slot || f[i] != bottom) {
         s[out] = s[i];
         f[out++] = f[i];
      }
   }
   memcpy(list, s, active);
   if (flags)
      memcpy(flags, f, active);
}

// Applies the slice's modification commands to a list that already holds its initial order. A
// first bit of 0 means there are none. Each command that finds its reference fills the next
// position from the front.
void ozk_h264_modify_frame_list(ozk_h264_bitreader *r, uint32_t slot_count,
                                const VkVideoReferenceSlotInfoKHR *slots, uint32_t cur_frame_num,
                                uint32_t max_frame_num, uint8_t *list, uint32_t active)
{
   if (r->overrun || !ozk_h264_read_bits(r, 1))
      return;
   const uint32_t max_pic_num = max_frame_num;
   uint32_t pred = cur_frame_num, position = 0;
   uint32_t idc, value;
   while (next_modification(r, &idc, &value)) {
      bool long_term = idc == 2;
      uint32_t wanted;
      if (long_term) {
         wanted = value;
      } else {
         // Each short-term command is relative to the previous one's result, starting at the
         // current frame number. With 16 frame numbers and a current one of 2, idc 0 with value 3
         // gives 14; idc 1 with value 1 then gives 0. Adding max_pic_num before subtracting keeps
         // the unsigned sum from going below zero.
         const uint64_t step = ((uint64_t)value + 1) % max_pic_num;
         pred = (uint32_t)(idc == 0 ? ((uint64_t)pred + max_pic_num - step) % max_pic_num
                                    : ((uint64_t)pred + step) % max_pic_num);
         wanted = pred;
      }
      // The prediction stays within 0 to max_pic_num - 1, so it is compared with the plain
      // FrameNum and needs no wrapped number. A command without a match leaves the list and the
      // position alone, but the prediction has still moved.
      for (uint32_t i = 0; i < slot_count; i++) {
         const StdVideoDecodeH264ReferenceInfo *info = reference_info(slots[i]);
         if (!info || (bool)info->flags.used_for_long_term_reference != long_term ||
             info->FrameNum != wanted)
            continue;
         const uint8_t slot = (uint8_t)slots[i].slotIndex;
         if (slot != OZK_H264_NO_SLOT && position < active)
            ozk_h264_ref_list_insert(list, nullptr, active, position++, slot, 0);
         break;
      }
   }
}

// The field counterpart of the frame version: picture numbers count fields, so a command selects
// both a frame and one of its fields.
void ozk_h264_modify_field_list(ozk_h264_bitreader *r, uint32_t slot_count,
                                const VkVideoReferenceSlotInfoKHR *slots, uint32_t cur_frame_num,
                                uint32_t max_frame_num, uint32_t parity, uint8_t *list,
                                uint8_t *flags, uint32_t active)
{
   if (r->overrun || !ozk_h264_read_bits(r, 1))
      return;
   ozk_h264_dpb_ref shorts[OZK_H264_MAX_REFS], longs[OZK_H264_MAX_REFS];
   uint32_t ns, nl;
   ozk_h264_gather_dpb_refs(slot_count, slots, cur_frame_num, max_frame_num, shorts, &ns, longs,
                            &nl);
   // A field of the current parity has twice its frame's wrapped number plus one, one of the other
   // parity just twice. At frame number 5 the current field is 11, and idc 0 with value 0 gives
   // 10, the opposite field of frame 5.
   const int64_t curr_pic_num = 2 * (int64_t)cur_frame_num + 1;
   const int64_t max_pic_num = 2 * (int64_t)max_frame_num;
   int64_t pred = curr_pic_num;
   uint32_t position = 0;
   uint32_t idc, value;
   while (next_modification(r, &idc, &value)) {
      const ozk_h264_dpb_ref *found = nullptr;
      uint32_t field = 0;
      if (idc == 2) {
         // The low bit selects the field and the rest the long-term index: 7 means index 3 in the
         // current parity.
         const uint32_t index = value >> 1;
         field = (value & 1) ? parity : parity ^ 3;
         for (uint32_t i = 0; i < nl && !found; i++)
            if (longs[i].frame_num == index && has_field(longs[i], field))
               found = &longs[i];
      } else {
         const int64_t step = ((int64_t)value + 1) % max_pic_num;
         pred = idc == 0 ? (pred + max_pic_num - step) % max_pic_num : (pred + step) % max_pic_num;
         // Numbers above the current one belong to frames before the wrap and become negative.
         // With max_frame_num 16 and frame number 1, the current field is 3 and a step of 6 gives
         // 29, thus -3: odd, so the current parity, and halved downwards to -2, the wrapped number
         // of frame 14.
         const int64_t pic_num = pred > curr_pic_num ? pred - max_pic_num : pred;
         field = (pic_num & 1) ? parity : parity ^ 3;
         for (uint32_t i = 0; i < ns && !found; i++)
            if (shorts[i].frame_num_wrap == (int32_t)(pic_num >> 1) && has_field(shorts[i], field))
               found = &shorts[i];
      }
      // As with frames, position advances only on a match, so an unmatched command leaves no hole
      // in the list.
      if (found && found->slot != OZK_H264_NO_SLOT && position < active)
         ozk_h264_ref_list_insert(list, flags, active, position++, found->slot, field == 2);
   }
}
