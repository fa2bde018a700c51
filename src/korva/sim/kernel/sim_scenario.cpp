// Scenario files: which simulated GPUs exist, what their kernel answers, and which faults are
// injected. The format is described in README.md beside this file.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>

#include "korva/devinfo/korva_kernel_uapi.h"
#include "korva/metrics/korva_perf_uapi.h"
#include "korva/sim/sim_descriptions.h"
#include "korva/sim/kernel/sim_internal.h"
#include "korva/sim/kms/sim_kms.h"

#ifndef KORVA_SIM_VENDOR_ID
// The build may define this beforehand. finish_device copies it into a device whose vendor_id is
// still zero, so with the default of 0 such a device keeps a vendor id of zero.
#define KORVA_SIM_VENDOR_ID 0
#endif

namespace ksim {

namespace {

// One row of a name-to-number table. The value is a long so that the same type holds errno codes
// and ioctl request numbers; parse_errno narrows it to int and set_fault_key turns it into an
// unsigned long.
struct named_value {
   const char *name;
   long value;
};

// The numbers come from the platform's errno.h, so scenarios can use names that stay right across
// architectures. An errno missing here can still be written as a positive number, which
// parse_errno tries after the names.
const named_value errno_names[] = {
   {"EPERM", EPERM}, {"ENOENT", ENOENT}, {"EINTR", EINTR}, {"EIO", EIO}, {"E2BIG", E2BIG},
   {"EBADF", EBADF}, {"EAGAIN", EAGAIN}, {"ENOMEM", ENOMEM}, {"EFAULT", EFAULT},
   {"EBUSY", EBUSY}, {"ENODEV", ENODEV}, {"EINVAL", EINVAL}, {"ENOSPC", ENOSPC},
   {"ENOTTY", ENOTTY}, {"ETIME", ETIME}, {"EOPNOTSUPP", EOPNOTSUPP}, {"ENXIO", ENXIO},
   {"EACCES", EACCES}, {"EADDRINUSE", EADDRINUSE},
};

// Maps the names a fault's request key accepts to ioctl numbers. On Linux such a number also
// encodes the argument's size and direction, so taking it from the uapi macro keeps it in step
// with the headers this file is built against. A request without a row can be given numerically.
const named_value request_names[] = {
   {"VERSION", long(DRM_IOCTL_VERSION)},
   {"GET_CAP", long(DRM_IOCTL_GET_CAP)},
   {"GEM_CLOSE", long(DRM_IOCTL_GEM_CLOSE)},
   {"PRIME_HANDLE_TO_FD", long(DRM_IOCTL_PRIME_HANDLE_TO_FD)},
   {"PRIME_FD_TO_HANDLE", long(DRM_IOCTL_PRIME_FD_TO_HANDLE)},
   {"SYNCOBJ_CREATE", long(DRM_IOCTL_SYNCOBJ_CREATE)},
   {"SYNCOBJ_DESTROY", long(DRM_IOCTL_SYNCOBJ_DESTROY)},
   {"SYNCOBJ_HANDLE_TO_FD", long(DRM_IOCTL_SYNCOBJ_HANDLE_TO_FD)},
   {"SYNCOBJ_FD_TO_HANDLE", long(DRM_IOCTL_SYNCOBJ_FD_TO_HANDLE)},
   {"SYNCOBJ_WAIT", long(DRM_IOCTL_SYNCOBJ_WAIT)},
   {"SYNCOBJ_RESET", long(DRM_IOCTL_SYNCOBJ_RESET)},
   {"SYNCOBJ_SIGNAL", long(DRM_IOCTL_SYNCOBJ_SIGNAL)},
   {"SYNCOBJ_TIMELINE_WAIT", long(DRM_IOCTL_SYNCOBJ_TIMELINE_WAIT)},
   {"SYNCOBJ_QUERY", long(DRM_IOCTL_SYNCOBJ_QUERY)},
   {"SYNCOBJ_TRANSFER", long(DRM_IOCTL_SYNCOBJ_TRANSFER)},
   {"SYNCOBJ_TIMELINE_SIGNAL", long(DRM_IOCTL_SYNCOBJ_TIMELINE_SIGNAL)},
   {"GETPARAM", long(KORVA_VEXA_IOCTL_GETPARAM)},
   {"GEM_CREATE", long(KORVA_VEXA_IOCTL_GEM_CREATE)},
   {"GEM_MMAP", long(KORVA_VEXA_IOCTL_GEM_MMAP)},
   {"SET_TILING", long(KORVA_VEXA_IOCTL_SET_TILING)},
   {"GET_TILING", long(KORVA_VEXA_IOCTL_GET_TILING)},
   {"GET_APERTURE", long(KORVA_VEXA_IOCTL_GET_APERTURE)},
   {"MMAP_OFFSET", long(KORVA_VEXA_IOCTL_MMAP_OFFSET)},
   {"EXECBUFFER", long(KORVA_VEXA_IOCTL_EXECBUFFER)},
   {"EXECBUFFER_WR", long(KORVA_VEXA_IOCTL_EXECBUFFER_WR)},
   {"GEM_WAIT", long(KORVA_VEXA_IOCTL_GEM_WAIT)},
   {"CONTEXT_CREATE", long(KORVA_VEXA_IOCTL_CONTEXT_CREATE)},
   {"CONTEXT_CREATE_EXT", long(KORVA_VEXA_IOCTL_CONTEXT_CREATE_EXT)},
   {"CONTEXT_DESTROY", long(KORVA_VEXA_IOCTL_CONTEXT_DESTROY)},
   {"SET_CACHING", long(KORVA_VEXA_IOCTL_SET_CACHING)},
   {"REG_READ", long(KORVA_VEXA_IOCTL_REG_READ)},
   {"RESET_STATS", long(KORVA_VEXA_IOCTL_RESET_STATS)},
   {"USERPTR", long(KORVA_VEXA_IOCTL_USERPTR)},
   {"CONTEXT_GETPARAM", long(KORVA_VEXA_IOCTL_CONTEXT_GETPARAM)},
   {"CONTEXT_SETPARAM", long(KORVA_VEXA_IOCTL_CONTEXT_SETPARAM)},
   {"QUERY", long(KORVA_VEXA_IOCTL_QUERY)},
   {"STUB_GPU", long(KORVA_IOCTL_STUB_GPU)},
   {"ZQ_DEVICE_QUERY", long(KORVA_ZQ_IOCTL_DEVICE_QUERY)},
   {"ZQ_EXEC", long(KORVA_ZQ_IOCTL_EXEC)},
   {"PERF_OPEN", long(KORVA_VEXA_IOCTL_PERF_OPEN)},
   {"PERF_ADD_CONFIG", long(KORVA_VEXA_IOCTL_PERF_ADD_CONFIG)},
   {"PERF_REMOVE_CONFIG", long(KORVA_VEXA_IOCTL_PERF_REMOVE_CONFIG)},
   {"PERF_STREAM_CONFIG", long(KORVA_PERF_IOCTL_CONFIG)},
   {"ZQ_OBSERVATION", long(KORVA_ZQ_IOCTL_OBSERVATION)},
   {"SET_MASTER", long(DRM_IOCTL_SET_MASTER)},
   {"DROP_MASTER", long(DRM_IOCTL_DROP_MASTER)},
   {"AUTH_MAGIC", long(DRM_IOCTL_AUTH_MAGIC)},
   {"SET_CLIENT_CAP", long(DRM_IOCTL_SET_CLIENT_CAP)},
   {"MODE_GETRESOURCES", long(DRM_IOCTL_MODE_GETRESOURCES)},
   {"MODE_GETCONNECTOR", long(DRM_IOCTL_MODE_GETCONNECTOR)},
   {"MODE_GETCRTC", long(DRM_IOCTL_MODE_GETCRTC)},
   {"MODE_GETPLANE", long(DRM_IOCTL_MODE_GETPLANE)},
   {"MODE_OBJ_GETPROPERTIES", long(DRM_IOCTL_MODE_OBJ_GETPROPERTIES)},
   {"MODE_CREATEPROPBLOB", long(DRM_IOCTL_MODE_CREATEPROPBLOB)},
   {"MODE_ADDFB2", long(DRM_IOCTL_MODE_ADDFB2)},
   {"MODE_ATOMIC", long(DRM_IOCTL_MODE_ATOMIC)},
   {"MODE_SETPROPERTY", long(DRM_IOCTL_MODE_SETPROPERTY)},
   {"CRTC_GET_SEQUENCE", long(DRM_IOCTL_CRTC_GET_SEQUENCE)},
   {"CRTC_QUEUE_SEQUENCE", long(DRM_IOCTL_CRTC_QUEUE_SEQUENCE)},
   {"MODE_CREATE_LEASE", long(DRM_IOCTL_MODE_CREATE_LEASE)},
};

// These are libdrm functions rather than ioctls and have no request number, so a fault on them is
// stored by name in the rule's pseudo member.
const char *const pseudo_requests[] = {"drmGetDevice2", "drmGetDevices2"};

// The position is the engine class number: set_device_key stores the index, and finish_device uses
// the bare numbers 0 to 3 for its defaults. Keep the order, and change the loop bound of 5 in
// set_device_key if a name is added.
const char *const engine_class_names[] = {"render", "copy", "video", "video-enh", "compute"};

// Strips '\r' along with blanks, so scenario files with CRLF line ends parse the same way. Text
// made up only of these characters becomes an empty string.
std::string trim(const std::string &s)
{
   size_t b = s.find_first_not_of(" \t\r");
   if (b == std::string::npos)
      return "";
   size_t e = s.find_last_not_of(" \t\r");
   return s.substr(b, e - b + 1);
}

// Base 0 lets strtoll take decimal, 0x hexadecimal and leading-zero octal: "16", "0x10" and "020"
// all give 16. The whole string has to be consumed, so "16ms" fails, and *out is left alone on
// failure.
bool parse_int(const std::string &s, int64_t *out)
{
   if (s.empty())
      return false;
   char *end = nullptr;
   // strtoll sets errno on overflow but does not clear it on success, so a stale value would make
   // a good number look bad.
   errno = 0;
   long long v = strtoll(s.c_str(), &end, 0);
   if (errno || *end)
      return false;
   *out = v;
   return true;
}

// A byte count: a number with an optional K, M, G or T suffix (powers of 1024).
bool parse_size(const std::string &s, uint64_t *out)
{
   if (s.empty())
      return false;
   // Works on a copy so that a suffix can be cut off before the conversion, which insists on
   // reaching the end of the string. "4K" becomes "4" with a shift of 10, giving 4096; "256M"
   // gives 256 << 20 = 268435456.
   std::string digits = s;
   int shift = 0;
   switch (s.back()) {
   case 'K': shift = 10; break;
   case 'M': shift = 20; break;
   case 'G': shift = 30; break;
   case 'T': shift = 40; break;
   default: break;
   }
   if (shift)
      digits.pop_back();
   char *end = nullptr;
   errno = 0;
   unsigned long long v = strtoull(digits.c_str(), &end, 0);
   // The empty check catches a lone suffix such as "K": nothing is left after the pop, and
   // strtoull would report 0 with *end already at the terminator.
   if (errno || *end || digits.empty())
      return false;
   *out = uint64_t(v) << shift;
   return true;
}

// The accepted words are case sensitive. Anything else returns false without writing *out, so the
// device keeps its earlier setting.
bool parse_bool(const std::string &s, bool *out)
{
   if (s == "on" || s == "yes" || s == "1" || s == "true")
      *out = true;
   else if (s == "off" || s == "no" || s == "0" || s == "false")
      *out = false;
   else
      return false;
   return true;
}

// Names are tried first, then a plain number. Zero and negative numbers are refused: the codes are
// kept positive, and zero would not describe an error.
bool parse_errno(const std::string &s, int *out)
{
   for (auto &n : errno_names) {
      if (s == n.name) {
         *out = int(n.value);
         return true;
      }
   }
   int64_t v;
   if (!parse_int(s, &v) || v <= 0)
      return false;
   *out = int(v);
   return true;
}

// Trims the items and drops empty ones, so repeated separators do no harm: "render:0  copy:0"
// split at ' ' gives two items, not three. Callers that need an exact number of parts have to
// check the size themselves.
std::vector<std::string> split(const std::string &s, char sep)
{
   std::vector<std::string> out;
   std::stringstream in(s);
   std::string item;
   while (std::getline(in, item, sep)) {
      item = trim(item);
      if (!item.empty())
         out.push_back(item);
   }
   return out;
}

// Reads comma-separated integers and fails on an empty list. Items go through the signed parse_int
// and are then converted, so -1 is the way to write a 64-bit mask with every bit set;
// 0xffffffffffffffff overflows strtoll and is rejected.
bool parse_list(const std::string &s, std::vector<uint64_t> *out)
{
   out->clear();
   for (auto &item : split(s, ',')) {
      int64_t v;
      if (!parse_int(item, &v))
         return false;
      out->push_back(uint64_t(v));
   }
   return !out->empty();
}

// Spaces and colons are removed before pairing, so "01 02", "01:02" and "0102" give the same two
// bytes. An odd number of digits is an error because the last byte would be incomplete. Empty
// input succeeds with no bytes.
bool parse_hex_bytes(const std::string &s, std::vector<uint8_t> *out)
{
   std::string hex;
   for (char c : s)
      if (c != ' ' && c != ':')
         hex += c;
   if (hex.size() % 2)
      return false;
   out->clear();
   for (size_t i = 0; i < hex.size(); i += 2) {
      char byte[3] = {hex[i], hex[i + 1], 0};
      char *end;
      long v = strtol(byte, &end, 16);
      if (*end)
         return false;
      out->push_back(uint8_t(v));
   }
   return true;
}

// "error ENAME", "hex:<bytes>" or (for parameters) a number.
bool parse_override(const std::string &s, bool numeric, reply_override *out)
{
   *out = {};
   // rfind with position 0 matches only at the start of the string, which makes it a prefix test.
   if (s.rfind("error ", 0) == 0)
      return parse_errno(trim(s.substr(6)), &out->error);
   if (s.rfind("hex:", 0) == 0)
      return parse_hex_bytes(s.substr(4), &out->bytes);
   int64_t v;
   if (!numeric || !parse_int(s, &v))
      return false;
   // A numeric parameter reply is kept as the four bytes of an int32_t in host byte order, so it
   // takes the same path as a hex reply. On a little-endian host the value 2 becomes 02 00 00 00.
   int32_t w = int32_t(v);
   out->bytes.resize(4);
   memcpy(out->bytes.data(), &w, 4);
   return true;
}

// Rebuilds the masks from the three maxima with every unit present. With 2 slices, 3 subslices and
// 8 EUs, slice_mask is 0x3, both subslice masks are 0x7 and the six EU masks are 0xff. Masks set
// earlier are lost, so it has to run before any explicit mask is applied.
void set_uniform_topology(device_config *d)
{
   d->slice_mask = uint8_t((1u << d->max_slices) - 1);
   d->subslice_masks.assign(size_t(d->max_slices), uint8_t((1u << d->max_subslices) - 1));
   // Shifting a 64-bit value by 64 is undefined in C++, so the largest permitted EU count of 64
   // takes the all-ones constant instead.
   d->eu_masks.assign(size_t(d->max_slices * d->max_subslices),
                      d->max_eus >= 64 ? ~0ull : (1ull << d->max_eus) - 1);
}

// Applies one key = value pair to a device as soon as it is read, so the order of keys matters:
// pci_id or description first, then the maxima, then the masks. On failure it returns false with a
// message in *error, to which parse_scenario adds the line number. The form "*error = message,
// false" uses the comma operator to do both in one return.
bool set_device_key(device_config *d, const std::string &key, const std::string &val,
                    std::string *error)
{
   int64_t n = 0;
   uint64_t size = 0;
   std::vector<uint64_t> list;
   // The need_ helpers parse val into the shared locals n and size and fill *error when they fail.
   // The one-line keys below chain the assignment behind &&, so a value out of range never reaches
   // the device, and the range check comes before the narrowing cast.
   auto need_int = [&](int64_t lo, int64_t hi) {
      if (!parse_int(val, &n) || n < lo || n > hi) {
         *error = "bad value for " + key + ": " + val;
         return false;
      }
      return true;
   };
   auto need_size = [&]() {
      if (!parse_size(val, &size)) {
         *error = "bad size for " + key + ": " + val;
         return false;
      }
      return true;
   };
   auto need_bool = [&](bool *b) {
      if (!parse_bool(val, b)) {
         *error = "bad switch for " + key + ": " + val;
         return false;
      }
      return true;
   };

   // Both keys look up the same table and copy the matching row over the device. Keys such as ver,
   // l3_banks or max_slices therefore have to follow this one, or the row overwrites them.
   if (key == "pci_id" || key == "description") {
      d->pci_id = 0;
      if (key == "pci_id") {
         if (!need_int(0, 0xffff))
            return false;
         d->pci_id = uint32_t(n);
      }
      for (auto &desc : sim_descriptions) {
         if (key == "pci_id" ? desc.pci_id == d->pci_id : val == desc.id) {
            d->pci_id = desc.pci_id;
            d->description = desc.id;
            d->ver = desc.ver;
            d->verx10 = desc.verx10;
            d->max_slices = desc.num_slices;
            d->max_subslices = desc.num_subslices;
            d->max_eus = desc.max_eus;
            d->l3_banks = desc.l3_banks;
            d->timestamp_frequency = desc.timestamp_frequency;
            set_uniform_topology(d);
            return true;
         }
      }
      if (key == "description") {
         *error = "unknown description " + val;
         return false;
      }
      // The remaining fields keep whatever they held, so a scenario with such an id has to supply
      // ver, the maxima and the rest itself.
      return true; // an id the table does not know: the kernel still answers with it
   }
   if (key == "kmd") {
      d->kmd_name = val;
      // An unfamiliar driver name is not an error: it is kept in kmd_name with the kind other,
      // which lets a scenario present a device run by some different driver.
      d->kmd = val == "vexa" ? kmd_kind::vexa : val == "zq" ? kmd_kind::zq : kmd_kind::other;
      return true;
   }
   if (key == "kmd_version") {
      auto parts = split(val, '.');
      if (parts.size() != 3)
         return *error = "bad kmd_version " + val, false;
      for (int i = 0; i < 3; i++) {
         if (!parse_int(parts[size_t(i)], &n))
            return *error = "bad kmd_version " + val, false;
         d->kmd_version[i] = int(n);
      }
      return true;
   }
   // The parts are hexadecimal as in the usual PCI notation, so "0000:1a:02.0" means bus 26,
   // device 2, function 0. The limits follow PCI's 5-bit device and 3-bit function numbers and
   // make the casts below lossless.
   if (key == "pci_bus") {
      unsigned dom, bus, dev, fn;
      if (sscanf(val.c_str(), "%x:%x:%x.%x", &dom, &bus, &dev, &fn) != 4 || dom > 0xffff ||
          bus > 0xff || dev > 0x1f || fn > 7)
         return *error = "bad pci_bus " + val, false;
      d->pci_domain = uint16_t(dom);
      d->pci_bus = uint8_t(bus);
      d->pci_dev = uint8_t(dev);
      d->pci_func = uint8_t(fn);
      return true;
   }
   if (key == "pci_revision") return need_int(0, 255) && (d->pci_revision = uint8_t(n), true);
   if (key == "vendor_id") return need_int(0, 0xffff) && (d->vendor_id = uint16_t(n), true);
   if (key == "ver") return need_int(1, 99) && (d->ver = int(n), true);
   if (key == "verx10") return need_int(10, 999) && (d->verx10 = int(n), true);
   if (key == "revision") return need_int(0, 0xffff) && (d->revision = int(n), true);
   if (key == "timestamp_frequency") return need_int(1, INT32_MAX) && (d->timestamp_frequency = uint64_t(n), true);
   // Changing a maximum resizes the mask vectors, so the topology is made uniform again. Fused-off
   // units have to be described after this key.
   if (key == "max_slices" || key == "max_subslices" || key == "max_eus_per_subslice") {
      if (!need_int(1, key == "max_eus_per_subslice" ? 64 : 8))
         return false;
      (key == "max_slices" ? d->max_slices : key == "max_subslices" ? d->max_subslices : d->max_eus) = int(n);
      set_uniform_topology(d);
      return true;
   }
   if (key == "slice_mask") return need_int(0, 0xff) && (d->slice_mask = uint8_t(n), true);
   if (key == "subslice_mask") {
      if (!need_int(0, 0xff))
         return false;
      // One value is repeated for each slice; subslice_masks below gives them separately.
      d->subslice_masks.assign(size_t(d->max_slices), uint8_t(n));
      return true;
   }
   if (key == "subslice_masks" || key == "eu_masks") {
      if (!parse_list(val, &list))
         return *error = "bad list for " + key, false;
      // The expected length comes from the maxima at this moment: 2 slices of 3 subslices need 2
      // values for subslice_masks and 6 for eu_masks. Checking it keeps the vectors the size the
      // topology implies.
      size_t want = size_t(key == "eu_masks" ? d->max_slices * d->max_subslices : d->max_slices);
      if (list.size() != want)
         return *error = key + " needs " + std::to_string(want) + " values", false;
      if (key == "eu_masks")
         d->eu_masks = list;
      else
         d->subslice_masks.assign(list.begin(), list.end());
      return true;
   }
   if (key == "eu_mask") {
      if (!parse_int(val, &n))
         return *error = "bad eu_mask", false;
      d->eu_masks.assign(size_t(d->max_slices * d->max_subslices), uint64_t(n));
      return true;
   }
   if (key == "exec_delay_ms") return need_int(0, 60000) && (d->exec_delay_ms = uint32_t(n), true);
   if (key == "hang_exec") return need_int(0, INT32_MAX) && (d->hang_exec = uint64_t(n), true);
   if (key == "hang_check_ms") return need_int(1, 600000) && (d->hang_check_ms = uint32_t(n), true);
   if (key == "execute") return need_bool(&d->execute);
   if (key == "execute_cycles") return need_int(1, INT64_MAX) && (d->execute_cycles = uint64_t(n), true);
   if (key == "eu_exec") {
      if (!ksim_eu_exec_mode_parse(val.c_str(), &d->eu_exec)) {
         *error = "bad value for eu_exec (translate, interpret or compare): " + val;
         return false;
      }
      d->has_eu_exec = true;
      return true;
   }
   if (key == "max_commands") return need_int(1, INT64_MAX) && (d->max_commands = uint64_t(n), true);
   if (key == "l3_banks") return need_int(0, 64) && (d->l3_banks = int(n), true);
   if (key == "sysmem_size") return need_size() && (d->sysmem_size = size, true);
   if (key == "sysmem_free") return need_size() && (d->sysmem_free = size, true);
   // has_vram follows the size, so vram_size = 0 turns a device back into one without local
   // memory.
   if (key == "vram_size") return need_size() && (d->vram_size = size, d->has_vram = size != 0, true);
   if (key == "vram_free") return need_size() && (d->vram_free = size, true);
   if (key == "vram_cpu_visible") return need_size() && (d->vram_cpu_visible = size, true);
   if (key == "vram_cpu_visible_free") return need_size() && (d->vram_cpu_visible_free = size, true);
   if (key == "aperture_size") return need_size() && (d->aperture_size = size, true);
   if (key == "aperture_available") return need_size() && (d->aperture_available = size, true);
   if (key == "gtt_size") return need_size() && (d->gtt_size = size, true);
   if (key == "mmap_gtt_version") return need_int(0, 100) && (d->mmap_gtt_version = int(n), true);
   if (key == "context_isolation") return need_int(0, INT32_MAX) && (d->context_isolation = int(n), true);
   if (key == "userptr_probe") return need_int(0, 1) && (d->userptr_probe = int(n), true);
   if (key == "cmd_parser_version") return need_int(-1, 1000) && (d->cmd_parser_version = int(n), true);
   if (key == "swizzle_x") return need_int(0, 10) && (d->swizzle_x = uint32_t(n), true);
   if (key == "swizzle_y") return need_int(0, 10) && (d->swizzle_y = uint32_t(n), true);
   if (key == "tiling") return need_bool(&d->tiling);
   if (key == "syncobj") return need_bool(&d->syncobj);
   if (key == "timeline_syncobj") return need_bool(&d->timeline_syncobj);
   if (key == "topology_query") return need_bool(&d->topology_query);
   if (key == "zq_config_flags") return need_int(0, INT64_MAX) && (d->zq_config_flags = uint64_t(n), true);
   if (key == "zq_min_alignment") return need_int(0, INT64_MAX) && (d->zq_min_alignment = uint64_t(n), true);
   if (key == "zq_va_bits") return need_int(0, 63) && (d->zq_va_bits = uint64_t(n), true);
   if (key == "engines") {
      // Clearing first makes the key replace the list instead of adding to it. An empty value
      // leaves it empty, and finish_device then puts in the default engines.
      d->engines.clear();
      for (auto &item : split(val, ' ')) {
         size_t colon = item.find(':');
         int64_t inst;
         int cls = -1;
         for (int c = 0; c < 5; c++)
            if (item.substr(0, colon) == engine_class_names[c])
               cls = c;
         // Without a colon, substr(0, npos) is the whole item and could still match a class name,
         // so the colon needs its own test. "copy:1" is stored as class 1, instance 1.
         if (colon == std::string::npos || cls < 0 || !parse_int(item.substr(colon + 1), &inst))
            return *error = "bad engine " + item, false;
         d->engines.push_back({uint16_t(cls), uint16_t(inst)});
      }
      return true;
   }
   if (key == "reset_stats") {
      if (!parse_list(val, &list) || list.size() != 3)
         return *error = "reset_stats needs three values", false;
      d->reset_count = uint32_t(list[0]);
      d->reset_active = uint32_t(list[1]);
      d->reset_pending = uint32_t(list[2]);
      return true;
   }
   // Flattens items of the form key:v1,v2 into key, count, values. "3:5,6" becomes 3, 2, 5, 6.
   // Items are separated by spaces, so a value list must not contain any.
   if (key == "hwconfig") {
      d->hwconfig.clear();
      for (auto &item : split(val, ' ')) {
         size_t colon = item.find(':');
         int64_t k;
         if (colon == std::string::npos || !parse_int(item.substr(0, colon), &k) ||
             !parse_list(item.substr(colon + 1), &list))
            return *error = "bad hwconfig item " + item, false;
         d->hwconfig.push_back(uint32_t(k));
         d->hwconfig.push_back(uint32_t(list.size()));
         for (uint64_t v : list)
            d->hwconfig.push_back(uint32_t(v));
      }
      return true;
   }
   // The offset is part of the key, as in "register.0x2358 = 1". It has to be a multiple of 4 and
   // the value has to fit 32 bits; setting the same offset again replaces the value.
   if (key.rfind("register.", 0) == 0) {
      int64_t offset;
      if (!parse_int(key.substr(strlen("register.")), &offset) || offset < 0 || offset > 0x7fffff ||
          offset % 4 || !parse_int(val, &n) || n < 0 || n > UINT32_MAX)
         return *error = "bad register " + key + " = " + val, false;
      d->scripted_registers[uint32_t(offset)] = uint32_t(n);
      return true;
   }
   // The prefix is matched at the start of the key, so "zq_query." cannot be taken for "query.".
   // Its first letter then picks the map. A plain number is accepted as the reply for param.
   // alone; the two query kinds need an error or hex bytes.
   for (const char *prefix : {"param.", "query.", "zq_query."}) {
      if (key.rfind(prefix, 0) != 0)
         continue;
      reply_override ov;
      if (!parse_int(key.substr(strlen(prefix)), &n) ||
          !parse_override(val, prefix[0] == 'p', &ov))
         return *error = "bad override " + key + " = " + val, false;
      if (prefix[0] == 'p')
         d->params[int32_t(n)] = ov;
      else if (prefix[0] == 'q')
         d->queries[uint64_t(n)] = ov;
      else
         d->zq_queries[uint32_t(n)] = ov;
      return true;
   }
   // matched separates a key the helper recognised but refused from one it does not know. In the
   // first case the search stops and *error is left as the helper set it; otherwise the next
   // helper is tried, and the unknown-key message comes last.
   bool matched = false;
   if (set_perf_device_key(d, key, val, error, &matched))
      return true;
   if (matched)
      return false;
   if (set_kms_device_key(d, key, val, error, &matched))
      return true;
   if (matched)
      return false;
   *error = "unknown device key " + key;
   return false;
}

// Fills in the newest fault rule one key at a time. Whether the rule names a request at all is
// checked by parse_scenario once the whole text has been read.
bool set_fault_key(fault_rule *r, const std::string &key, const std::string &val,
                   std::string *error)
{
   int64_t n;
   if (key == "request") {
      for (auto &rn : request_names) {
         if (val == rn.name) {
            r->request = (unsigned long)rn.value;
            return true;
         }
      }
      for (const char *p : pseudo_requests) {
         if (val == p) {
            r->pseudo = p;
            return true;
         }
      }
      if (parse_int(val, &n) && n > 0) {
         // Keeps the low 32 bits, the width of a Linux ioctl request number, so a number written
         // in sign-extended form with extra high bits still compares equal.
         r->request = (unsigned long)(uint64_t(n) & 0xffffffffu);
         return true;
      }
      return *error = "unknown request " + val, false;
   }
   // param and query are two spellings of the same selector, so the later one wins if both appear.
   // count alone may be -1; the other keys start at 0.
   if (key == "device" || key == "param" || key == "query" || key == "skip" || key == "count") {
      if (!parse_int(val, &n) || n < (key == "count" ? -1 : 0))
         return *error = "bad value for " + key, false;
      if (key == "device") r->device = int(n);
      else if (key == "skip") r->skip = int(n);
      else if (key == "count") r->count = int(n);
      else r->selector = n;
      return true;
   }
   // errno and reply both write action and value, so a rule has one effect and the later key
   // decides it.
   if (key == "errno") {
      r->action = fault_action::error;
      return parse_errno(val, &r->value) || (*error = "bad errno " + val, false);
   }
   if (key == "reply") {
      auto parts = split(val, ' ');
      if (parts.size() != 2 || !parse_int(parts[1], &n))
         return *error = "bad reply " + val, false;
      r->value = int(n);
      if (parts[0] == "short") r->action = fault_action::reply_short;
      else if (parts[0] == "oversize") r->action = fault_action::reply_oversize;
      else if (parts[0] == "length") r->action = fault_action::reply_length;
      else return *error = "bad reply " + val, false;
      return true;
   }
   *error = "unknown fault key " + key;
   return false;
}

// Fills in what the scenario left unset. It has to run after the last key, since the defaults
// depend on the final ver, verx10 and vram_size. Zero or an empty list counts as unset here. ver
// and verx10 are separate keys and different defaults read each, so a scenario that overrides one
// normally has to override the other.
void finish_device(device_config *d, size_t index)
{
   if (!d->vendor_id)
      d->vendor_id = KORVA_SIM_VENDOR_ID;
   // ver 7 gets 2 GiB and ver 8 gets 2^48 bytes, unless gtt_size was given.
   if (!d->gtt_size)
      d->gtt_size = d->ver <= 7 ? (2ull << 30) : (1ull << 48);
   // -1 is a value a scenario may choose, so a separate marker stands for unset.
   if (d->cmd_parser_version == cmd_parser_version_unset)
      d->cmd_parser_version = d->ver == 7 ? sim_cmd_parser_version_gen7 : -1;
   if (d->engines.empty()) {
      d->engines = {{0, 0}, {1, 0}, {2, 0}};
      // verx10 75 and up also gets a video-enh engine, class 3, beside render, copy and video.
      if (d->verx10 >= 75)
         d->engines.push_back({3, 0});
   }
   // Gives later devices distinct bus numbers when none was set: the third device, index 2, lands
   // on bus 2. The first device stays on bus 0.
   if (d->pci_bus == 0 && index)
      d->pci_bus = uint8_t(index);
   if (d->has_vram && !d->vram_cpu_visible)
      d->vram_cpu_visible = d->vram_size;
}

} // namespace

// Reads the text line by line and sends each key to the newest entry of the current section.
// Everything is built in a local scenario and moved to *out at the very end, so a failed parse
// leaves the caller's scenario unchanged.
bool parse_scenario(const std::string &text, scenario *out, std::string *error)
{
   scenario scn;
   std::stringstream in(text);
   std::string line;
   enum { none, device, fault, connector } section = none;
   int line_no = 0;
   while (std::getline(in, line)) {
      // Counted before blank and comment lines are skipped, so the number in a message matches the
      // one an editor shows.
      line_no++;
      // A '#' starts a comment anywhere on the line, so a value cannot contain one.
      size_t hash = line.find('#');
      if (hash != std::string::npos)
         line.resize(hash);
      line = trim(line);
      if (line.empty())
         continue;
      std::string where = "line " + std::to_string(line_no) + ": ";
      if (line == "[device]") {
         section = device;
         scn.devices.emplace_back();
         continue;
      }
      if (line == "[fault]") {
         section = fault;
         scn.faults.emplace_back();
         continue;
      }
      if (line == "[connector]") {
         // A connector of the last device's mode-setting device.
         if (scn.devices.empty()) {
            *error = where + "a connector before any device";
            return false;
         }
         // From here on keys belong to the connector. Keys of the device itself have to come
         // before its first [connector], since another [device] line starts a new device.
         section = connector;
         scn.devices.back().kms.enabled = true;
         scn.devices.back().kms.connectors.emplace_back();
         continue;
      }
      size_t eq = line.find('=');
      if (eq == std::string::npos || section == none) {
         *error = where + "expected a section or key = value";
         return false;
      }
      // The split is at the first '=', so a value may itself contain one.
      std::string key = trim(line.substr(0, eq)), val = trim(line.substr(eq + 1));
      bool ok = section == device ? set_device_key(&scn.devices.back(), key, val, error)
                : section == connector
                   ? set_kms_connector_key(&scn.devices.back().kms.connectors.back(), key, val, error)
                   : set_fault_key(&scn.faults.back(), key, val, error);
      if (!ok) {
         *error = where + *error;
         return false;
      }
   }
   // These checks need the complete sections, since keys come in any number and order, so their
   // messages carry no line number. finish_device receives the position because the default bus
   // number depends on it.
   for (size_t i = 0; i < scn.devices.size(); i++) {
      if (!scn.devices[i].pci_id) {
         *error = "device " + std::to_string(i) + " has no pci_id";
         return false;
      }
      finish_device(&scn.devices[i], i);
   }
   for (auto &f : scn.faults) {
      // A request is identified either by number or by pseudo name; a rule with neither could not
      // be tied to any call.
      if (!f.request && f.pseudo.empty()) {
         *error = "a fault without a request";
         return false;
      }
   }
   *out = std::move(scn);
   return true;
}

} // namespace ksim
