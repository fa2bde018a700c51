// The x264 reference streams of the video tests (h264_streams, made by make_h264_streams.py
// there) with what ffmpeg's trace_headers read from them: the parameter sets' fields, and for
// each slice NAL unit its byte range in the stream, the bit where its header ends and every
// header field in order; and the parameter-set records built from those fields.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vulkan/vulkan.h"

#ifndef OZK_H264_STREAMS_DIR
#error "the reference streams' folder"
#endif

namespace h264_stream {

using field_map = std::map<std::string, int64_t>;

// Holds one slice in two forms: f answers lookups by name, while order keeps the fields in traced
// sequence with repeats, for a comparison that walks the header. load fills offset, size and
// header_bits from f, so the three also appear in f.
struct slice_line {
   uint32_t offset, size, header_bits; // offset: the NAL header byte
   field_map f;
   std::vector<std::pair<std::string, int64_t>> order;
   // Lets a slice be passed straight to get(). The reference points into this object and must not
   // outlive it.
   operator const field_map &() const { return f; }
};

// There is room for one SPS and one PPS, so a later line of the same kind replaces the earlier
// one. Slices stay in the order of their lines.
struct stream_expect {
   field_map sps, pps;
   std::vector<slice_line> slices;
   std::vector<uint8_t> data;
};

// The "name=value" words of a line; a field traced twice keeps its first value.
inline field_map parse_fields(std::istringstream &in, std::vector<std::pair<std::string, int64_t>> *order)
{
   field_map m;
   std::string kv;
   while (in >> kv) {
      // A word such as "delta=-3" splits into "delta" and -3. Values are read as decimal, and
      // std::stoll throws if no number follows the equals sign.
      const size_t eq = kv.find('=');
      const std::string k = kv.substr(0, eq);
      const int64_t v = std::stoll(kv.substr(eq + 1));
      // Given "a=1 a=2", the map keeps 1 while order receives both pairs.
      if (!m.count(k))
         m[k] = v;
      if (order)
         order->push_back({k, v});
   }
   return m;
}

// Reads name.expect line by line and then name.264 whole. A file that cannot be opened raises no
// error here; its part of the result just stays empty.
inline stream_expect load(const std::string &name)
{
   stream_expect s;
   std::ifstream in(std::string(OZK_H264_STREAMS_DIR) + "/" + name + ".expect");
   std::string line;
   while (std::getline(in, line)) {
      std::istringstream ls(line);
      std::string kind;
      // Takes only the first word, leaving the stream at the fields for parse_fields. Blank lines
      // and other kinds are skipped.
      ls >> kind;
      if (kind == "sps")
         s.sps = parse_fields(ls, nullptr);
      else if (kind == "pps")
         s.pps = parse_fields(ls, nullptr);
      else if (kind == "slice") {
         slice_line sl;
         sl.f = parse_fields(ls, &sl.order);
         // Indexing the map adds a missing key with value 0, so a line without one of these three
         // gives 0.
         sl.offset = (uint32_t)sl.f["offset"];
         sl.size = (uint32_t)sl.f["size"];
         sl.header_bits = (uint32_t)sl.f["header_bits"];
         s.slices.push_back(sl);
      }
   }
   // Binary mode and the stream-buffer iterator keep every byte, including those that look like
   // whitespace or line ends, so slice offsets match positions in data.
   std::ifstream bin(std::string(OZK_H264_STREAMS_DIR) + "/" + name + ".264", std::ios::binary);
   s.data.assign(std::istreambuf_iterator<char>(bin), {});
   return s;
}

// The fallback covers only an absent field; one traced as 0 returns 0. Unlike indexing, the lookup
// never adds a key, so it works on a const map.
inline int64_t get(const field_map &m, const std::string &k, int64_t fallback = 0)
{
   auto it = m.find(k);
   return it == m.end() ? fallback : it->second;
}

inline StdVideoH264SequenceParameterSet sps_of(const field_map &m)
{
   StdVideoH264SequenceParameterSet sps = {};
   sps.profile_idc = (StdVideoH264ProfileIdc)get(m, "profile_idc");
   // The level is fixed and not taken from the map. This enum numbers the levels in sequence, so a
   // traced value like 41 could not be cast the way profile_idc is.
   sps.level_idc = STD_VIDEO_H264_LEVEL_IDC_4_1;
   // Streams of the simpler profiles do not code this field, and H.264 then infers 1, which is
   // 4:2:0.
   sps.chroma_format_idc = (StdVideoH264ChromaFormatIdc)get(m, "chroma_format_idc", 1);
   sps.seq_parameter_set_id = (uint8_t)get(m, "seq_parameter_set_id");
   sps.log2_max_frame_num_minus4 = (uint8_t)get(m, "log2_max_frame_num_minus4");
   sps.pic_order_cnt_type = (StdVideoH264PocType)get(m, "pic_order_cnt_type");
   sps.log2_max_pic_order_cnt_lsb_minus4 = (uint8_t)get(m, "log2_max_pic_order_cnt_lsb_minus4");
   sps.max_num_ref_frames = (uint8_t)get(m, "max_num_ref_frames");
   sps.pic_width_in_mbs_minus1 = (uint32_t)get(m, "pic_width_in_mbs_minus1");
   sps.pic_height_in_map_units_minus1 = (uint32_t)get(m, "pic_height_in_map_units_minus1");
   sps.flags.separate_colour_plane_flag = (uint32_t)get(m, "separate_colour_plane_flag");
   sps.flags.frame_mbs_only_flag = (uint32_t)get(m, "frame_mbs_only_flag");
   sps.flags.mb_adaptive_frame_field_flag = (uint32_t)get(m, "mb_adaptive_frame_field_flag");
   sps.flags.direct_8x8_inference_flag = (uint32_t)get(m, "direct_8x8_inference_flag");
   sps.flags.delta_pic_order_always_zero_flag = (uint32_t)get(m, "delta_pic_order_always_zero_flag");
   return sps;
}

// Fields absent from the map become 0, apart from the second chroma offset. Members not assigned
// here, pointers included, stay zero from the initialiser.
inline StdVideoH264PictureParameterSet pps_of(const field_map &m)
{
   StdVideoH264PictureParameterSet pps = {};
   pps.seq_parameter_set_id = (uint8_t)get(m, "seq_parameter_set_id");
   pps.pic_parameter_set_id = (uint8_t)get(m, "pic_parameter_set_id");
   pps.flags.entropy_coding_mode_flag = (uint32_t)get(m, "entropy_coding_mode_flag");
   pps.flags.bottom_field_pic_order_in_frame_present_flag =
      (uint32_t)get(m, "bottom_field_pic_order_in_frame_present_flag");
   pps.flags.weighted_pred_flag = (uint32_t)get(m, "weighted_pred_flag");
   pps.flags.deblocking_filter_control_present_flag =
      (uint32_t)get(m, "deblocking_filter_control_present_flag");
   pps.flags.constrained_intra_pred_flag = (uint32_t)get(m, "constrained_intra_pred_flag");
   pps.flags.redundant_pic_cnt_present_flag = (uint32_t)get(m, "redundant_pic_cnt_present_flag");
   pps.flags.transform_8x8_mode_flag = (uint32_t)get(m, "transform_8x8_mode_flag");
   pps.weighted_bipred_idc = (StdVideoH264WeightedBipredIdc)get(m, "weighted_bipred_idc");
   pps.num_ref_idx_l0_default_active_minus1 = (uint8_t)get(m, "num_ref_idx_l0_default_active_minus1");
   pps.num_ref_idx_l1_default_active_minus1 = (uint8_t)get(m, "num_ref_idx_l1_default_active_minus1");
   pps.pic_init_qp_minus26 = (int8_t)get(m, "pic_init_qp_minus26");
   pps.chroma_qp_index_offset = (int8_t)get(m, "chroma_qp_index_offset");
   // H.264 codes the second offset only in the optional tail of a PPS and otherwise takes it equal
   // to the first: with -2 traced for the first alone, both become -2.
   pps.second_chroma_qp_index_offset =
      (int8_t)get(m, "second_chroma_qp_index_offset", get(m, "chroma_qp_index_offset"));
   return pps;
}

// Bits hi:lo of dword d of a recorded packet (0 past its end).
inline uint32_t packet_bits(const std::vector<uint32_t> &dw, uint32_t d, uint32_t hi, uint32_t lo)
{
   const uint32_t v = d < dw.size() ? dw[d] : 0;
   // A full 32-bit field is returned directly because shifting 1u by 32 is undefined. Otherwise
   // bits 7:4 of 0xab give 0xa & 0xf = 0xa. It needs lo <= hi <= 31.
   return hi - lo == 31 ? v : (v >> lo) & ((1u << (hi - lo + 1)) - 1);
}

// The same read as a two's-complement field.
inline int32_t packet_sbits(const std::vector<uint32_t> &dw, uint32_t d, uint32_t hi, uint32_t lo)
{
   const uint32_t w = hi - lo + 1;
   const uint32_t v = packet_bits(dw, d, hi, lo);
   // Moves the field's top bit to bit 31 and shifts back so the sign is copied down. For a 6-bit
   // 0x3e, the shift by 26 gives 0xf8000000, and back again gives -2.
   return w == 32 ? (int32_t)v : (int32_t)(v << (32 - w)) >> (32 - w);
}

} // namespace h264_stream
