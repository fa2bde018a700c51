// The kernel's performance interface: the older driver's OA stream open, configuration add and
// remove and stream reconfiguration, the newer driver's observation request, the slice
// configuration context parameter, and the sysfs and procfs files the driver reads (metric-set
// ids, frequency limits, paranoid settings) in a private folder reached through path mapping.
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "korva/metrics/korva_perf_uapi.h"
#include "korva/sim/kernel/sim_internal.h"

namespace ksim {

namespace {

// The configurations one simulated device holds, keyed by their 36-character GUID text. Both
// drivers' add and remove requests, and the scenario's own list, end up here; stream opens and
// reconfigurations look ids up here, and the id files under the private folder are written from
// it. next_id only moves up until a scenario is loaded again, so the id of a removed configuration
// is not handed out to a later one.
struct kernel_configs {
   std::map<std::string, korva_sim_perf_config> by_guid;
   uint64_t next_id = 1;
};

// State of the performance interface beside st(). It has no mutex of its own: the request handlers
// rely on the caller holding the simulator's lock, while perf_map_path and the korva_sim_
// functions at the end take it themselves.
struct perf_state {
   std::string root;            // the private folder; empty when none
   bool root_pending = false;   // the scenario wants a folder, made when a mapped path is first reached
   pid_t owner = 0;             // the process that made it (and removes it at exit)
   std::vector<kernel_configs> devices;
   // Counts the paths perf_map_path redirected, whether or not the caller then opened them.
   uint64_t path_opens = 0;
   bool exit_hook = false;
};

// Allocated once and never deleted, so the exit handler can still use it however static objects
// are destroyed.
perf_state &ps()
{
   static perf_state *s = new perf_state;
   return *s;
}

// Each prefix ends in its separator. The first one stops at the colon, so it covers any minor
// number of the DRM major.
const char *const mapped_prefixes[] = {"/sys/dev/char/226:", "/proc/sys/dev/vexa/", "/proc/sys/dev/zq/"};

// Callback of nftw: remove() takes files and empty directories alike, and a non-zero result ends
// the walk.
int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
   return remove(path);
}

// Deletes the folder only in the process that made it. A forked child inherits both the path and
// the exit handler, and without the owner check its exit would delete the folder under its parent;
// the child merely forgets the path. FTW_DEPTH visits contents before their directory, which
// remove() needs, and FTW_PHYS keeps the walk from following symbolic links out of the tree.
void remove_tree()
{
   perf_state &s = ps();
   if (!s.root.empty() && s.owner == getpid())
      nftw(s.root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
   s.root.clear();
}

void at_exit()
{
   remove_tree();
}

// Replaces the file's content; false when the open fails or the write is short. It goes through
// real() so that the simulator's own file access does not come back through the interposed open
// and close.
bool write_text(const std::string &path, const std::string &text)
{
   int fd = real().open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
   if (fd < 0)
      return false;
   bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
   real().close(fd);
   return ok;
}

// Creates a directory and its parents by calling mkdir on each prefix that ends before a slash or
// at the end of the path: "/tmp/a" gives "/tmp", then "/tmp/a". Starting at 1 skips the empty
// prefix before the leading slash. Errors are ignored, since existing parents are the normal case.
void make_dirs(const std::string &path)
{
   for (size_t at = 1; at <= path.size(); at++) {
      if (at == path.size() || path[at] == '/')
         mkdir(path.substr(0, at).c_str(), 0755);
   }
}

// The device index gives both numbers: device 1 has render minor 129 and lives in
// /sys/dev/char/226:129/device/drm/card1 below the root.
std::string card_dir(int device)
{
   return ps().root + "/sys/dev/char/226:" + std::to_string(128 + device) + "/device/drm/card" +
          std::to_string(device);
}

std::string id_dir(int device, const std::string &guid)
{
   return card_dir(device) + "/metrics/" + guid;
}

void publish(int device, const std::string &guid, uint64_t id)
{
   if (ps().root.empty())
      return; // the folder, once made, lists every configuration held by then
   make_dirs(id_dir(device, guid));
   write_text(id_dir(device, guid) + "/id", std::to_string(id) + "\n");
}

// The id file must go first, because rmdir only removes an empty directory.
void unpublish(int device, const std::string &guid)
{
   if (ps().root.empty())
      return;
   unlink((id_dir(device, guid) + "/id").c_str());
   rmdir(id_dir(device, guid).c_str());
}

// Checks exactly 36 characters, hexadecimal digits with dashes at 8, 13, 18 and 23. It stops at
// the first mismatch, so a shorter terminated string fails at its terminator and is not read past
// it. What follows the 36th character is not looked at.
bool valid_guid(const char *g)
{
   for (int i = 0; i < 36; i++) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash ? g[i] != '-' : !isxdigit((unsigned char)g[i]))
         return false;
   }
   return true;
}

// Only a setting of 0 opens the interface to ordinary users; any other value, -1 included, demands
// effective user id 0. The id is read on each call, so a process that drops its privileges is
// refused from then on.
bool refused(const device_config &d)
{
   return d.perf.paranoid != 0 && geteuid() != 0;
}

// Copies n entries of two 32-bit words each from the caller's memory: n = 3 gives 6 words, 24
// bytes. Callers check the count against max_regs and the pointer against null beforehand.
std::vector<uint32_t> copy_regs(uint64_t ptr, uint32_t n)
{
   std::vector<uint32_t> v(size_t(n) * 2);
   // An empty list may come with a null pointer, which memcpy must not be given.
   if (n)
      memcpy(v.data(), reinterpret_cast<const void *>(uintptr_t(ptr)), v.size() * 4);
   return v;
}

// Limit on the entries of one register list, which bounds a single copy to 4096 * 8 = 32768 bytes.
const uint32_t max_regs = 4096;

// Shared end of both drivers' add requests. The order of the checks decides which error a request
// with several faults gets: loading switched off, then permission, then the GUID's form, then a
// duplicate.
int add_config(render_file *f, const char *uuid, korva_sim_perf_config cfg, int *value)
{
   const device_config &d = dev_of(f);
   if (!d.perf.config_loading)
      return EINVAL;
   if (refused(d))
      return EACCES;
   if (!valid_guid(uuid))
      return EINVAL;
   kernel_configs &k = ps().devices[size_t(f->device)];
   // The length is given explicitly because the request's GUID is taken as 36 characters, with no
   // reliance on a terminator.
   std::string guid(uuid, 36);
   if (k.by_guid.count(guid))
      return EADDRINUSE;
   // The id is taken only after the last check, so a refused request uses none up.
   cfg.id = k.next_id++;
   k.by_guid[guid] = cfg;
   publish(f->device, guid, cfg.id);
   *value = int(cfg.id);
   return 0;
}

// Finds the configuration by id with a linear search, since the map is keyed by GUID. Open streams
// are not consulted: one that uses the configuration keeps its number in its record.
int remove_config(render_file *f, const uint64_t *id)
{
   const device_config &d = dev_of(f);
   if (!d.perf.config_loading)
      return EINVAL;
   if (!id)
      return EFAULT;
   if (refused(d))
      return EACCES;
   kernel_configs &k = ps().devices[size_t(f->device)];
   for (auto it = k.by_guid.begin(); it != k.by_guid.end(); ++it) {
      if (it->second.id == *id) {
         // Must come before the erase, which destroys the key that it->first refers to. Returning
         // straight after the erase also means the dead iterator is never advanced.
         unpublish(f->device, it->first);
         k.by_guid.erase(it);
         return 0;
      }
   }
   return ENOENT;
}

bool config_known(int device, uint64_t id)
{
   for (auto &c : ps().devices[size_t(device)].by_guid)
      if (c.second.id == id)
         return true;
   return false;
}

// The one report format an open accepts, chosen by driver and hardware version. For vexa, verx10
// 75 gives 5, 120 gives 10 and 125 gives 12; for zq the change comes above 199.
uint64_t expected_format(const device_config &d)
{
   if (d.kmd == kmd_kind::vexa)
      return d.verx10 <= 75 ? 5 : d.verx10 > 120 ? 12 : 10;
   return d.verx10 <= 199 ? 0x500 : 0x10105;
}

// Wraps checked stream properties in a descriptor. The record is owned by a local pointer until
// the end, so a failed socket frees it; afterwards st().objects owns it and find_object leads from
// the descriptor back to it.
int new_stream(render_file *f, korva_sim_perf_stream_info &&info, bool cloexec, bool nonblock,
               int *value)
{
   auto s = std::make_unique<perf_stream>();
   s->device = f->device;
   s->info = std::move(info);
   int fd = make_socket_object(s.get());
   if (fd < 0)
      return EMFILE;
   // Clears the descriptor flags, close-on-exec among them, when the request did not ask for that.
   if (!cloexec)
      fcntl(fd, F_SETFD, 0);
   // The current status flags are read back and kept; only O_NONBLOCK is added.
   if (nonblock)
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
   st().objects.push_back(std::move(s));
   *value = fd;
   return 0;
}

// Collects the properties into a local record and judges the set as a whole after the loop, so
// their order does not matter and a failure leaves nothing behind. When a property is repeated,
// its last value counts.
int vexa_open(render_file *f, const korva_vexa_perf_open_param *a, int *value)
{
   const device_config &d = dev_of(f);
   // Only the three lowest flag bits are accepted, and between 1 and 16 properties.
   if (a->flags & ~7u || a->num_properties == 0 || a->num_properties > 16)
      return EINVAL;
   if (!a->properties_ptr)
      return EFAULT;
   // The array is pairs of 64-bit words: the property id, then its value.
   const auto *props = reinterpret_cast<const uint64_t(*)[2]>(uintptr_t(a->properties_ptr));
   korva_sim_perf_stream_info info;
   info.flags = a->flags;
   bool sample = false, has_ctx = false, has_config = false, has_format = false;
   for (uint32_t i = 0; i < a->num_properties; i++) {
      const uint64_t id = props[i][0], v = props[i][1];
      info.properties.push_back({id, v});
      switch (id) {
      case KORVA_VEXA_PERF_PROP_CTX_HANDLE:
         // The range test comes before the narrowing: without it, handle 0x100000001 would be cut
         // to 1 and could match context 1.
         if (v > UINT32_MAX || !f->contexts.count(uint32_t(v)))
            return ENOENT;
         has_ctx = true;
         break;
      case KORVA_VEXA_PERF_PROP_SAMPLE_OA: sample = v == 1; break;
      case KORVA_VEXA_PERF_PROP_OA_METRICS_SET:
         if (!config_known(f->device, v))
            return EINVAL;
         info.config_id = v;
         has_config = true;
         break;
      case KORVA_VEXA_PERF_PROP_OA_FORMAT:
         if (v != expected_format(d))
            return EINVAL;
         has_format = true;
         break;
      case KORVA_VEXA_PERF_PROP_OA_EXPONENT:
         if (v > 31)
            return EINVAL;
         break;
      case KORVA_VEXA_PERF_PROP_HOLD_PREEMPTION: break;
      case KORVA_VEXA_PERF_PROP_GLOBAL_SSEU:
         // The value is a pointer here, so zero is refused before the record behind it is copied
         // as raw bytes.
         if (d.perf.revision < 4 || !v)
            return EINVAL;
         info.sseu.resize(sizeof(korva_vexa_context_param_sseu));
         memcpy(info.sseu.data(), reinterpret_cast<const void *>(uintptr_t(v)), info.sseu.size());
         break;
      default: return EINVAL;
      }
   }
   // Sampling, a known configuration and the format are mandatory; the context, exponent and the
   // rest are optional.
   if (!sample || !has_config || !has_format)
      return EINVAL;
   // A stream bound to one of the file's own contexts needs no privilege; a stream without one
   // does. As this comes last, a malformed request gets EINVAL even from a user who would be
   // refused.
   if (!has_ctx && refused(d))
      return EACCES;
   return new_stream(f, std::move(info), a->flags & KORVA_VEXA_PERF_FLAG_FD_CLOEXEC,
                     a->flags & KORVA_VEXA_PERF_FLAG_FD_NONBLOCK, value);
}

// Walks a property chain into the stream record; at most 16 links.
int read_chain(uint64_t next, korva_sim_perf_stream_info *info)
{
   // Sixteen links pass and a seventeenth gives E2BIG, which also ends a chain that loops back on
   // itself.
   for (int n = 0; next; n++) {
      if (n == 16)
         return E2BIG;
      const auto *ext = reinterpret_cast<const korva_zq_ext_set_property *>(uintptr_t(next));
      if (ext->name != 0 || ext->pad || ext->pad2 || ext->reserved[0] || ext->reserved[1])
         return EINVAL;
      info->properties.push_back({ext->property, ext->value});
      next = ext->next_extension;
   }
   return 0;
}

// Checks the chain's properties; fills the configuration and the synchronisation records.
int check_zq_props(render_file *f, korva_sim_perf_stream_info *info, bool open)
{
   // Filled by the NUM_SYNCS property, so that one has to precede SYNCS in the chain; otherwise
   // the count is still 0 and SYNCS fails with EINVAL.
   uint64_t num_syncs = 0;
   bool config = false;
   for (auto &p : info->properties) {
      switch (p.first) {
      case KORVA_ZQ_OA_PROP_OA_METRIC_SET:
         if (!config_known(f->device, p.second))
            return EINVAL;
         info->config_id = p.second;
         config = true;
         break;
      case KORVA_ZQ_OA_PROP_OA_FORMAT:
         if (p.second != expected_format(dev_of(f)))
            return EINVAL;
         break;
      case KORVA_ZQ_OA_PROP_OA_PERIOD_EXPONENT:
         if (p.second > 31)
            return EINVAL;
         break;
      case KORVA_ZQ_OA_PROP_NUM_SYNCS: num_syncs = p.second; break;
      case KORVA_ZQ_OA_PROP_SYNCS: {
         // Bounds the read of the caller's array to 8 records and rules out a null pointer.
         if (num_syncs == 0 || num_syncs > 8 || !p.second)
            return EINVAL;
         const auto *syncs = reinterpret_cast<const korva_zq_sync *>(uintptr_t(p.second));
         for (uint64_t i = 0; i < num_syncs; i++)
            info->syncs.push_back(syncs[i].handle);
         break;
      }
      case KORVA_ZQ_OA_PROP_SAMPLE_OA:
      case KORVA_ZQ_OA_PROP_OA_DISABLED:
      case KORVA_ZQ_OA_PROP_EXEC_QUEUE_ID:
      case KORVA_ZQ_OA_PROP_NO_PREEMPT:
      case KORVA_ZQ_OA_PROP_OA_UNIT_ID:
      case KORVA_ZQ_OA_PROP_OA_ENGINE_INSTANCE: break;
      default: return EINVAL;
      }
   }
   // An open must name a configuration; a reconfiguration may leave it out, and perf_stream_ioctl
   // then keeps the old one.
   return config || !open ? 0 : EINVAL;
}

// The meaning of a->param depends on the operation: the head of a property chain for an open, a
// pointer to the configuration for an add, a pointer to the id for a remove.
int zq_observation(render_file *f, const korva_zq_observation_param *a, int *value)
{
   const device_config &d = dev_of(f);
   if (a->extensions || a->observation_type != 0)
      return EINVAL;
   switch (a->observation_op) {
   case KORVA_ZQ_OBSERVATION_OP_STREAM_OPEN: {
      korva_sim_perf_stream_info info;
      if (int err = read_chain(a->param, &info))
         return err;
      if (int err = check_zq_props(f, &info, true))
         return err;
      // Unlike vexa_open, no property lifts the privilege check here.
      if (refused(d))
         return EACCES;
      return new_stream(f, std::move(info), false, false, value);
   }
   case KORVA_ZQ_OBSERVATION_OP_ADD_CONFIG: {
      const auto *c = reinterpret_cast<const korva_zq_oa_config *>(uintptr_t(a->param));
      if (!c)
         return EFAULT;
      // A count without a pointer is refused here, so copy_regs never reads from null.
      if (c->extensions || c->n_regs > max_regs || (c->n_regs && !c->regs_ptr))
         return EINVAL;
      korva_sim_perf_config cfg;
      // This driver sends a single register list, which is stored as mux; the other two lists are
      // left as they were constructed.
      cfg.mux = copy_regs(c->regs_ptr, c->n_regs);
      return add_config(f, c->uuid, std::move(cfg), value);
   }
   case KORVA_ZQ_OBSERVATION_OP_REMOVE_CONFIG:
      return remove_config(f, reinterpret_cast<const uint64_t *>(uintptr_t(a->param)));
   default: return EINVAL;
   }
}

} // namespace

// Names the requests made on a render node. Those made on an open stream go to perf_stream_ioctl
// instead.
bool perf_request(unsigned long request)
{
   return request == KORVA_VEXA_IOCTL_PERF_OPEN || request == KORVA_VEXA_IOCTL_PERF_ADD_CONFIG ||
          request == KORVA_VEXA_IOCTL_PERF_REMOVE_CONFIG || request == KORVA_ZQ_IOCTL_OBSERVATION;
}

// Routes a request to the handler of the device's driver; a request that belongs to the other
// driver gets EINVAL.
int perf_render_ioctl(render_file *f, unsigned long request, void *arg, int *value)
{
   const device_config &d = dev_of(f);
   const bool vexa = d.kmd == kmd_kind::vexa;
   if (request == KORVA_ZQ_IOCTL_OBSERVATION)
      return vexa ? EINVAL : zq_observation(f, static_cast<korva_zq_observation_param *>(arg), value);
   // A revision of -1 stands for a kernel without this interface, so its requests fail as unknown
   // ones.
   if (!vexa || d.perf.revision < 0)
      return EINVAL;
   if (request == KORVA_VEXA_IOCTL_PERF_OPEN)
      return vexa_open(f, static_cast<korva_vexa_perf_open_param *>(arg), value);
   if (request == KORVA_VEXA_IOCTL_PERF_REMOVE_CONFIG)
      return remove_config(f, static_cast<uint64_t *>(arg));
   // By elimination this is an add: the caller is expected to have screened the request with
   // perf_request, as any other code would be read as a configuration.
   const auto *c = static_cast<korva_vexa_perf_oa_config *>(arg);
   const uint32_t counts[3] = {c->n_mux_regs, c->n_boolean_regs, c->n_flex_regs};
   const uint64_t ptrs[3] = {c->mux_regs_ptr, c->boolean_regs_ptr, c->flex_regs_ptr};
   // All three lists are checked before the first is copied.
   for (int i = 0; i < 3; i++)
      if (counts[i] > max_regs || (counts[i] && !ptrs[i]))
         return EINVAL;
   korva_sim_perf_config cfg;
   cfg.mux = copy_regs(c->mux_regs_ptr, c->n_mux_regs);
   cfg.boolean = copy_regs(c->boolean_regs_ptr, c->n_boolean_regs);
   cfg.flex = copy_regs(c->flex_regs_ptr, c->n_flex_regs);
   return add_config(f, c->uuid, std::move(cfg), value);
}

// Requests on an open stream. A successful reconfiguration leaves the previous configuration's id
// in *value; enable and disable change nothing and leave *value alone.
int perf_stream_ioctl(perf_stream *s, unsigned long request, void *arg, int *value)
{
   const device_config &d = st().scn.devices[size_t(s->device)];
   if (request == KORVA_PERF_IOCTL_ENABLE || request == KORVA_PERF_IOCTL_DISABLE)
      return 0;
   if (request != KORVA_PERF_IOCTL_CONFIG)
      return ENOTTY;
   const uint64_t old = s->info.config_id;
   if (d.kmd == kmd_kind::vexa) {
      // Here the argument is the id itself, not a pointer to it.
      const uint64_t id = uint64_t(uintptr_t(arg));
      if (!config_known(s->device, id))
         return EINVAL;
      s->info.config_id = id;
   } else {
      // The chain is read into a separate record, so a bad link or property leaves the stream as
      // it was. The temporary file exists only to carry the device index into check_zq_props.
      korva_sim_perf_stream_info change;
      render_file owner;
      owner.device = s->device;
      if (int err = read_chain(uint64_t(uintptr_t(arg)), &change))
         return err;
      if (int err = check_zq_props(&owner, &change, false))
         return err;
      // An id of 0 in the change means that none was given. The synchronisation handles, by
      // contrast, are replaced even when the new list is empty.
      s->info.config_id = change.config_id ? change.config_id : old;
      s->info.syncs = change.syncs;
   }
   *value = int(old);
   return 0;
}

// Reports the device's whole slice configuration, whichever context is asked about. The caller's
// size must match the record exactly. The subslice mask is that of the first slice, or 0 when the
// device lists none, and both EU limits are max_eus.
int perf_context_sseu(const device_config &d, korva_vexa_context_param *p)
{
   if (p->size != sizeof(korva_vexa_context_param_sseu) || !p->value)
      return EINVAL;
   korva_vexa_context_param_sseu v = {};
   v.slice_mask = d.slice_mask;
   v.subslice_mask = d.subslice_masks.empty() ? 0 : d.subslice_masks[0];
   v.min_eus_per_subslice = uint16_t(d.max_eus);
   v.max_eus_per_subslice = uint16_t(d.max_eus);
   memcpy(reinterpret_cast<void *>(uintptr_t(p->value)), &v, sizeof(v));
   return 0;
}

// Has three outcomes: *matched false when the key is not one of these, so the caller can try
// elsewhere; *matched true with false and *error set for a bad value; and true once the value is
// stored.
bool set_perf_device_key(device_config *d, const std::string &key, const std::string &val,
                         std::string *error, bool *matched)
{
   *matched = true;
   char *end = nullptr;
   // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so "010" reads as 8. errno is
   // cleared first because strtoull sets it on overflow but never resets it; empty text and
   // trailing characters are refused.
   auto number = [&](uint64_t *out) {
      errno = 0;
      *out = strtoull(val.c_str(), &end, 0);
      return !val.empty() && !*end && !errno;
   };
   uint64_t n = 0;
   if (key == "perf_revision" || key == "perf_paranoid") {
      int *field = key == "perf_revision" ? &d->perf.revision : &d->perf.paranoid;
      if (val == "missing" || val == "error") {
         *field = -1;
         return true;
      }
      // The limit also keeps the value within int for the assignment below.
      if (!number(&n) || n > 1000)
         return *error = "bad " + key + " " + val, false;
      *field = int(n);
      return true;
   }
   if (key == "perf_config_loading" || key == "perf_sysfs") {
      if (val != "on" && val != "off")
         return *error = key + " is on or off", false;
      (key == "perf_sysfs" ? d->perf.sysfs : d->perf.config_loading) = val == "on";
      return true;
   }
   if (key == "gt_min_freq_mhz" || key == "gt_max_freq_mhz") {
      if (!number(&n))
         return *error = "bad " + key, false;
      (key == "gt_min_freq_mhz" ? d->perf.min_freq_mhz : d->perf.max_freq_mhz) = n;
      return true;
   }
   if (key == "perf_metrics") {
      // The key replaces the list, so giving it twice keeps only the second one's entries.
      d->perf.metrics.clear();
      size_t at = 0;
      while (at < val.size()) {
         size_t comma = val.find(',', at);
         std::string item = val.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
         // After a final comma this equals the length and ends the loop, so a trailing comma is
         // accepted, while an empty item between two commas fails the colon test.
         at = comma == std::string::npos ? val.size() : comma + 1;
         while (!item.empty() && item.front() == ' ')
            item.erase(0, 1);
         size_t colon = item.find(':');
         // A GUID is 36 characters, so the colon has to be at index 36 and the id starts at 37.
         if (colon != 36 || !valid_guid(item.c_str()))
            return *error = "bad perf_metrics item " + item, false;
         uint64_t id = strtoull(item.c_str() + 37, &end, 0);
         // With nothing after the colon strtoull stops at the terminator and returns 0, which
         // would look like a valid id; the length test catches that.
         if (*end || item.size() == 37)
            return *error = "bad perf_metrics item " + item, false;
         d->perf.metrics.push_back({item.substr(0, 36), id});
      }
      return true;
   }
   *matched = false;
   return false;
}

// Starts afresh for a new scenario: the old folder goes and each device gets just the
// configurations its scenario lists. next_id moves past the largest listed id, so ids 3 and 7 make
// the next added one 8.
void perf_scenario_loaded()
{
   perf_state &s = ps();
   remove_tree();
   s.devices.assign(st().scn.devices.size(), kernel_configs{});
   for (size_t i = 0; i < st().scn.devices.size(); i++) {
      kernel_configs &k = s.devices[i];
      for (auto &m : st().scn.devices[i].perf.metrics) {
         korva_sim_perf_config cfg;
         cfg.id = m.second;
         k.by_guid[m.first] = cfg;
         k.next_id = std::max(k.next_id, m.second + 1);
      }
   }
   // Only notes that a folder is wanted; ensure_tree makes it later.
   s.root_pending = !st().scn.devices.empty();
}

namespace {

// Makes the scenario's private folder the first time a mapped path (or the folder itself) is
// asked for, not when the scenario loads: every program run with korva-sim preloaded loads it,
// and one that replaces itself with another program (a shell running its last command) never
// reaches its exit handler to remove a folder made at load.
void ensure_tree()
{
   perf_state &s = ps();
   if (!s.root_pending)
      return;
   // Cleared before the attempt, so a failing mkdtemp is not tried again until another scenario
   // loads; until then paths stay unmapped.
   s.root_pending = false;
   const char *tmp = getenv("TMPDIR");
   std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/korva-sim-XXXXXX";
   // mkdtemp writes the final name over the X characters in place, so tmpl holds the real path
   // afterwards.
   if (!mkdtemp(tmpl.data()))
      return;
   // Readable by every user, as sysfs and procfs are: a test may drop its privileges.
   chmod(tmpl.c_str(), 0755);
   s.root = tmpl;
   s.owner = getpid();
   // Registered once per process, though each new scenario may make a folder; the handler removes
   // whichever is current.
   if (!s.exit_hook) {
      s.exit_hook = true;
      atexit(at_exit);
   }
   // The paranoid file belongs to a driver, not to a device, so it is written at most once for
   // each of the two.
   bool vexa_done = false, zq_done = false;
   for (size_t i = 0; i < st().scn.devices.size(); i++) {
      const device_config &d = st().scn.devices[i];
      bool &done = d.kmd == kmd_kind::zq ? zq_done : vexa_done;
      if (!done && d.kmd != kmd_kind::other && d.perf.paranoid >= 0) {
         const std::string dir = s.root + (d.kmd == kmd_kind::zq ? "/proc/sys/dev/zq" : "/proc/sys/dev/vexa");
         make_dirs(dir);
         write_text(dir + (d.kmd == kmd_kind::zq ? "/observation_paranoid" : "/perf_stream_paranoid"),
                    std::to_string(d.perf.paranoid) + "\n");
      }
      // Set even when nothing was written: a first device with paranoid -1 leaves the file missing
      // although a later device has a value.
      done = true;
      if (!d.perf.sysfs)
         continue;
      const int dev = int(i);
      const std::string card = card_dir(dev);
      make_dirs(card + "/metrics");
      make_dirs(s.root + "/sys/dev/char/226:" + std::to_string(128 + dev) + "/device/drm/renderD" +
                std::to_string(128 + dev));
      if (d.kmd == kmd_kind::zq) {
         make_dirs(card + "/device/tile0/gt0/freq0");
         write_text(card + "/device/tile0/gt0/freq0/min_freq", std::to_string(d.perf.min_freq_mhz) + "\n");
         write_text(card + "/device/tile0/gt0/freq0/max_freq", std::to_string(d.perf.max_freq_mhz) + "\n");
      } else {
         write_text(card + "/gt_min_freq_mhz", std::to_string(d.perf.min_freq_mhz) + "\n");
         write_text(card + "/gt_max_freq_mhz", std::to_string(d.perf.max_freq_mhz) + "\n");
      }
      // Covers configurations added by requests before the folder existed, which publish skipped
      // at the time.
      for (auto &c : s.devices[i].by_guid)
         publish(dev, c.first, c.second.id);
   }
}

} // namespace

// Returns either the caller's own pointer or one into *storage, which is valid only while that
// string is alive and unchanged.
const char *perf_map_path(const char *path, std::string *storage)
{
   if (!path || path[0] != '/')
      return path;
   bool mapped = false;
   // The prefixes are compared before the lock is taken, so unrelated paths neither wait for it
   // nor cause the scenario to load.
   for (const char *prefix : mapped_prefixes)
      mapped |= strncmp(path, prefix, strlen(prefix)) == 0;
   if (!mapped)
      return path;
   state &s = st();
   std::unique_lock<std::mutex> held(s.lock);
   ensure_loaded(held);
   ensure_tree();
   // Without a folder the path is left alone and leads to the real system file.
   if (ps().root.empty())
      return path;
   ps().path_opens++;
   *storage = ps().root + path;
   return storage->c_str();
}

} // namespace ksim

using namespace ksim;

// Copies the stream's record out under the lock, so the caller's copy is unaffected by later
// reconfigurations. False for a descriptor that is unknown or of another kind, with *out
// untouched.
bool korva_sim_perf_stream(int stream_fd, korva_sim_perf_stream_info *out)
{
   std::lock_guard<std::mutex> held(st().lock);
   object *o = find_object(stream_fd);
   if (!o || o->kind != obj_kind::perf_stream)
      return false;
   *out = static_cast<perf_stream *>(o)->info;
   return true;
}

bool korva_sim_perf_config_get(int device, const std::string &guid, korva_sim_perf_config *out)
{
   std::lock_guard<std::mutex> held(st().lock);
   // The sign is tested before the cast, which would turn a negative index into a huge one.
   if (device < 0 || size_t(device) >= ps().devices.size())
      return false;
   auto &m = ps().devices[size_t(device)].by_guid;
   auto it = m.find(guid);
   if (it == m.end())
      return false;
   *out = it->second;
   return true;
}

// -1 means there is no such device; 0 is a device that holds no configurations.
int korva_sim_perf_config_count(int device)
{
   std::lock_guard<std::mutex> held(st().lock);
   if (device < 0 || size_t(device) >= ps().devices.size())
      return -1;
   return int(ps().devices[size_t(device)].by_guid.size());
}

// Asking for the root makes the folder if the scenario still awaits one. Unlike perf_map_path it
// does not load the scenario, so the result is empty before that, and also when the folder could
// not be made.
std::string korva_sim_sysfs_root()
{
   std::lock_guard<std::mutex> held(st().lock);
   ensure_tree();
   return ps().root;
}

uint64_t korva_sim_perf_path_opens()
{
   std::lock_guard<std::mutex> held(st().lock);
   return ps().path_opens;
}
