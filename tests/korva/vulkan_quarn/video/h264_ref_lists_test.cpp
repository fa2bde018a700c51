// H.264 reference lists from the decode's reference slots, as tables: P and B frames (wrapping
// frame numbers, long-term references, the equal-count rule, the exchange of an equal list 1,
// more than 16 references), P and B fields (alternation of parities, 32-entry lists), the list
// modifications of frames and fields and the insertion rule.
#include <gtest/gtest.h>

#include <vector>

#include "korva/vulkan_quarn/video/ozk_h264_slice.h"

namespace {

struct ref_spec {
   uint32_t slot;
   uint32_t frame_num;
   int32_t poc;
   bool long_term = false;
   uint32_t fields = 3; // 1 top, 2 bottom, 3 both
};

// Reference slots with their H.264 DPB information, kept alive together.
struct dpb {
   std::vector<StdVideoDecodeH264ReferenceInfo> std;
   std::vector<VkVideoDecodeH264DpbSlotInfoKHR> dpb_info;
   std::vector<VkVideoReferenceSlotInfoKHR> slots;

   explicit dpb(const std::vector<ref_spec> &refs)
   {
      std.resize(refs.size());
      dpb_info.resize(refs.size(), {VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_DPB_SLOT_INFO_KHR});
      slots.resize(refs.size(), {VK_STRUCTURE_TYPE_VIDEO_REFERENCE_SLOT_INFO_KHR});
      for (size_t i = 0; i < refs.size(); i++) {
         StdVideoDecodeH264ReferenceInfo &s = std[i];
         s = {};
         s.FrameNum = (uint16_t)refs[i].frame_num;
         s.PicOrderCnt[0] = s.PicOrderCnt[1] = refs[i].poc;
         s.flags.used_for_long_term_reference = refs[i].long_term;
         if (refs[i].fields != 3) {
            s.flags.top_field_flag = refs[i].fields & 1;
            s.flags.bottom_field_flag = refs[i].fields >> 1;
         }
         dpb_info[i].pStdReferenceInfo = &s;
         slots[i].pNext = &dpb_info[i];
         slots[i].slotIndex = (int32_t)refs[i].slot;
      }
   }
   uint32_t count() const { return (uint32_t)slots.size(); }
};

std::vector<uint32_t> list_of(const uint8_t *list)
{
   std::vector<uint32_t> v;
   for (uint32_t i = 0; i < OZK_H264_MAX_LIST && list[i] != OZK_H264_NO_SLOT; i++)
      v.push_back(list[i]);
   return v;
}

// Entries as slot * 2 + bottom flag.
std::vector<uint32_t> fields_of(const uint8_t *list, const uint8_t *flags)
{
   std::vector<uint32_t> v;
   for (uint32_t i = 0; i < OZK_H264_MAX_LIST && list[i] != OZK_H264_NO_SLOT; i++)
      v.push_back(list[i] * 2u + flags[i]);
   return v;
}
uint32_t top(uint32_t slot)
{
   return slot * 2;
}
uint32_t bot(uint32_t slot)
{
   return slot * 2 + 1;
}

const std::vector<ref_spec> kFrames = {
   {0, 3, 6}, {1, 5, 10}, {2, 1, 2}, {5, 7, 14}, {3, 0, 0, true}, {4, 2, 0, true}};

TEST(H264RefLists, FrameLists)
{
   struct frame_case {
      const char *what;
      int32_t type, poc;
      uint32_t frame_num;
      std::vector<ref_spec> refs;
      std::vector<uint32_t> l0, l1;
   };
   const frame_case cases[] = {
      {"P: FrameNum 7 wraps to -9", OZK_H264_SLICE_P, 0, 6, kFrames, {1, 0, 2, 5, 3, 4}, {}},
      {"B around count 9", OZK_H264_SLICE_B, 9, 6, kFrames, {0, 2, 1, 5, 3, 4}, {1, 5, 0, 2, 3, 4}},
      {"B at count 10: equal counts are later", OZK_H264_SLICE_B, 10, 6, kFrames,
       {0, 2, 1, 5, 3, 4}, {1, 5, 0, 2, 3, 4}},
      {"B with both before: list 1 exchanged", OZK_H264_SLICE_B, 20, 6, {{0, 3, 6}, {1, 5, 10}},
       {1, 0}, {0, 1}},
      {"B with a single reference: no exchange", OZK_H264_SLICE_B, 20, 6, {{0, 3, 6}}, {0}, {0}},
      {"I: nothing", OZK_H264_SLICE_I, 0, 6, kFrames, {}, {}},
   };
   for (const frame_case &c : cases) {
      SCOPED_TRACE(c.what);
      const dpb d(c.refs);
      uint8_t l0[OZK_H264_MAX_LIST], l1[OZK_H264_MAX_LIST];
      ozk_h264_init_frame_lists(c.type, c.poc, c.frame_num, 16, d.count(), d.slots.data(), l0, l1);
      EXPECT_EQ(list_of(l0), c.l0);
      EXPECT_EQ(list_of(l1), c.l1);
   }
   // Seventeen short-term references: the last slot is in no list.
   std::vector<ref_spec> many;
   for (uint32_t i = 0; i < 17; i++)
      many.push_back({i, i, (int32_t)i});
   const dpb d(many);
   uint8_t l0[OZK_H264_MAX_LIST], l1[OZK_H264_MAX_LIST];
   ozk_h264_init_frame_lists(OZK_H264_SLICE_P, 0, 20, 32, d.count(), d.slots.data(), l0, l1);
   const std::vector<uint32_t> got = list_of(l0);
   EXPECT_EQ(got.size(), 16u);
   for (uint32_t s : got)
      EXPECT_NE(s, 16u);
}

TEST(H264RefLists, FieldLists)
{
   const std::vector<ref_spec> refs = {{0, 3, 6}, {1, 5, 10}, {2, 1, 2, false, 1}, {3, 4, 8, false, 2}};
   const dpb d(refs);
   uint8_t l0[OZK_H264_MAX_LIST], f0[OZK_H264_MAX_LIST], l1[OZK_H264_MAX_LIST], f1[OZK_H264_MAX_LIST];
   ozk_h264_init_field_lists(OZK_H264_SLICE_P, 1, 0, 6, 16, d.count(), d.slots.data(), l0, f0, l1, f1);
   EXPECT_EQ(fields_of(l0, f0),
             (std::vector<uint32_t>{top(1), bot(1), top(0), bot(3), top(2), bot(0)}));
   EXPECT_TRUE(list_of(l1).empty());
   ozk_h264_init_field_lists(OZK_H264_SLICE_P, 2, 0, 6, 16, d.count(), d.slots.data(), l0, f0, l1, f1);
   EXPECT_EQ(fields_of(l0, f0),
             (std::vector<uint32_t>{bot(1), top(1), bot(3), top(0), bot(0), top(2)}));

   // B field: a reference whose count equals the current field's belongs to the earlier group,
   // as the standard orders field lists (8.2.4.2.4: "less than or equal to" PicOrderCnt(CurrPic)
   // first in list 0, last in list 1).
   const dpb b({{0, 3, 4}, {1, 4, 8}, {2, 5, 12}});
   ozk_h264_init_field_lists(OZK_H264_SLICE_B, 1, 8, 6, 16, b.count(), b.slots.data(), l0, f0, l1, f1);
   EXPECT_EQ(fields_of(l0, f0),
             (std::vector<uint32_t>{top(1), bot(1), top(0), bot(0), top(2), bot(2)}));
   EXPECT_EQ(fields_of(l1, f1),
             (std::vector<uint32_t>{top(2), bot(2), top(1), bot(1), top(0), bot(0)}));
   // A frame keeps the equal count in the later group (8.2.4.2.3: "less than").
   uint8_t fl0[OZK_H264_MAX_LIST], fl1[OZK_H264_MAX_LIST];
   ozk_h264_init_frame_lists(OZK_H264_SLICE_B, 8, 6, 16, b.count(), b.slots.data(), fl0, fl1);
   EXPECT_EQ(list_of(fl0), (std::vector<uint32_t>{0, 1, 2}));
   EXPECT_EQ(list_of(fl1), (std::vector<uint32_t>{1, 2, 0}));

   // Sixteen frames as references of a field: all 32 fields fit, the long-term ones after them.
   std::vector<ref_spec> many;
   for (uint32_t i = 0; i < 15; i++)
      many.push_back({i, i, (int32_t)i});
   many.push_back({15, 0, 0, true});
   const dpb m(many);
   ozk_h264_init_field_lists(OZK_H264_SLICE_P, 1, 0, 20, 32, m.count(), m.slots.data(), l0, f0, l1, f1);
   const std::vector<uint32_t> got = fields_of(l0, f0);
   ASSERT_EQ(got.size(), 32u);
   EXPECT_EQ(got[0], top(14)) << "highest FrameNumWrap first";
   EXPECT_EQ(got[30], top(15));
   EXPECT_EQ(got[31], bot(15));
}

// Modifications read from bits: ref_pic_list_modification_flag 1, then commands, then idc 3.
struct modification_bits {
   std::vector<uint8_t> out{0x00};
   uint32_t n = 8; // after a NAL header byte
   void put(uint32_t v, uint32_t count)
   {
      for (uint32_t i = count; i-- > 0;) {
         if (n % 8 == 0)
            out.push_back(0);
         out.back() |= (uint8_t)(((v >> i) & 1) << (7 - n % 8));
         n++;
      }
   }
   void ue(uint32_t v)
   {
      uint32_t len = 0;
      while ((v + 1) >> (len + 1))
         len++;
      put(0, len);
      put(v + 1, len + 1);
   }
   ozk_h264_bitreader reader()
   {
      out.push_back(0xff);
      ozk_h264_bitreader r;
      ozk_h264_reader_init(&r, out.data(), (uint32_t)out.size());
      return r;
   }
};

TEST(H264RefLists, FrameModifications)
{
   const dpb d(kFrames);
   uint8_t l0[OZK_H264_MAX_LIST], l1[OZK_H264_MAX_LIST];
   ozk_h264_init_frame_lists(OZK_H264_SLICE_P, 0, 6, 16, d.count(), d.slots.data(), l0, l1);
   l0[4] = 9; // beyond the active count of 4: kept
   modification_bits m;
   m.put(1, 1);
   m.ue(0);
   m.ue(2); // FrameNum 6 - 3 = 3: slot 0
   m.ue(3);
   ozk_h264_bitreader r = m.reader();
   ozk_h264_modify_frame_list(&r, d.count(), d.slots.data(), 6, 16, l0, 4);
   EXPECT_FALSE(r.overrun);
   EXPECT_EQ(std::vector<uint32_t>(l0, l0 + 5), (std::vector<uint32_t>{0, 1, 2, 5, 9}));

   // A long-term number that names nothing is skipped; the next command goes to position 0.
   ozk_h264_init_frame_lists(OZK_H264_SLICE_P, 0, 6, 16, d.count(), d.slots.data(), l0, l1);
   modification_bits n;
   n.put(1, 1);
   n.ue(2);
   n.ue(9);
   n.ue(0);
   n.ue(0); // FrameNum 5: slot 1
   n.ue(2);
   n.ue(2); // long-term index 2: slot 4
   n.ue(3);
   r = n.reader();
   ozk_h264_modify_frame_list(&r, d.count(), d.slots.data(), 6, 16, l0, 6);
   EXPECT_EQ(list_of(l0), (std::vector<uint32_t>{1, 4, 0, 2, 5, 3}));

   // modification_of_pic_nums_idc 4 fails through the overrun flag.
   modification_bits bad;
   bad.put(1, 1);
   bad.ue(4);
   r = bad.reader();
   ozk_h264_modify_frame_list(&r, d.count(), d.slots.data(), 6, 16, l0, 6);
   EXPECT_TRUE(r.overrun);
}

TEST(H264RefLists, FieldModifications)
{
   // Frame number 1, a reference with FrameNum 15 of 16: picture numbers wrap below zero.
   const dpb d({{7, 15, 0}, {2, 0, 0}});
   for (uint32_t diff : {3u, 4u}) {
      uint8_t l0[OZK_H264_MAX_LIST], f0[OZK_H264_MAX_LIST], l1[OZK_H264_MAX_LIST], f1[OZK_H264_MAX_LIST];
      ozk_h264_init_field_lists(OZK_H264_SLICE_P, 1, 0, 1, 16, d.count(), d.slots.data(), l0, f0,
                                l1, f1);
      modification_bits m;
      m.put(1, 1);
      m.ue(0);
      m.ue(diff);
      m.ue(3);
      ozk_h264_bitreader r = m.reader();
      ozk_h264_modify_field_list(&r, d.count(), d.slots.data(), 1, 16, 1, l0, f0, 4);
      EXPECT_EQ(fields_of(l0, f0)[0], diff == 3 ? top(7) : bot(7)) << diff;
   }
}

TEST(H264RefLists, InsertKeepsOneCopyAndTheTail)
{
   uint8_t list[OZK_H264_MAX_LIST];
   for (uint32_t i = 0; i < OZK_H264_MAX_LIST; i++)
      list[i] = (uint8_t)i;
   ozk_h264_ref_list_insert(list, nullptr, 4, 1, 3, 0);
   EXPECT_EQ(std::vector<uint32_t>(list, list + 6), (std::vector<uint32_t>{0, 3, 1, 2, 4, 5}));
   uint8_t flags[OZK_H264_MAX_LIST] = {};
   ozk_h264_ref_list_insert(list, flags, 4, 0, 3, 1);
   EXPECT_EQ(std::vector<uint32_t>(list, list + 4), (std::vector<uint32_t>{3, 0, 3, 1}))
      << "the other field of the slot stays";
   EXPECT_EQ(flags[0], 1);
   ozk_h264_ref_list_insert(list, flags, 32, 31, 5, 0);
   EXPECT_EQ(list[31], 5);
}

} // namespace
