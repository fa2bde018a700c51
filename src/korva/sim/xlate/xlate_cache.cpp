// The translation cache: a kernel of the decode cache is translated the first time a run asks
// for it, and the translation is kept with the kernel (read without a lock from then on) and in
// a cache keyed by what shapes the code: the generation, the platform and the kernel's bytes
// (the decoded instructions follow from them; the code does not depend on the dispatch width,
// whose channels the entries check as they are entered), so that a kernel decoded again, at
// another address or after the decode cache emptied, takes the code made before. The cache
// holds at most CACHE_BYTES of what its translations keep (the pages of their code, their
// constants and tables) and their keys; a full one starts again empty (kernels keep theirs).
// What the translator left to the interpreter is counted here, by reason.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "korva/sim/xlate/xlate_internal.h"

namespace {

constexpr size_t CACHE_BYTES = 64u << 20;
// What the cache's map takes for each entry beside the key's bytes and the translation.
constexpr size_t KEY_OVERHEAD = 128;

struct translation_cache {
   std::mutex lock;
   std::map<std::string, std::shared_ptr<const ksim_xlate_code>> codes;
   size_t bytes = 0;
   // What was translated and what was not, by reason.
   uint64_t kernels = 0, translated = 0, untranslated = 0;
   std::map<std::string, uint64_t> reasons;
   uint64_t called = 0;
   std::map<std::string, uint64_t> calls;
   // What ran of each kernel translated since the process started (kept when the translation
   // leaves the cache).
   std::vector<std::shared_ptr<ksim::xlate::kernel_counts>> counts;
};

translation_cache &cache()
{
   static translation_cache *c = new translation_cache; // never destroyed: host threads may outlive exit
   return *c;
}

// The translation of a kernel that has none.
const ksim_xlate_code none;

std::atomic<uint64_t> runs{0}, ran{0}, left_early{0}, not_entered{0}, untranslated_ran{0};

const char *const kept_names[] = {
   "translated, not entered: the room the budget and the hang check left",
   "translated, not entered: a rounding mode other than to nearest",
   "translated, left to the interpreter by its operands",
   "translated, after one the interpreter ran, before the next entry",
   "outside the kernel (decoded on first use)",
};
static_assert(sizeof(kept_names) / sizeof(kept_names[0]) == (size_t)ksim::xlate::kept::count);

// A kernel's name in the counts: its generation, a digest of its bytes and its size.
std::string kernel_name(const ksim_eu_kernel &k, const ksim_eu_device &d)
{
   uint64_t h = 0xcbf29ce484222325ull;
   for (uint8_t b : k.bytes)
      h = (h ^ b) * 0x100000001b3ull;
   char name[96];
   snprintf(name, sizeof(name), "gen %d kernel %016llx (%zu instructions)", d.info.verx10, (unsigned long long)h,
            k.insns.size());
   return name;
}

std::shared_ptr<ksim::xlate::kernel_counts> counts_of(const ksim_eu_kernel &k, const ksim_eu_device &d,
                                                       const ksim::xlate::front &f)
{
   auto n = std::make_shared<ksim::xlate::kernel_counts>();
   n->name = kernel_name(k, d);
   n->taken = f.taken;
   n->why.resize(f.why.size());
   for (size_t i = 0; i < f.why.size(); i++)
      if (!f.taken[i])
         n->why[i] = f.why[i];
   n->interpreted = std::make_unique<std::atomic<uint64_t>[]>(f.taken.size());
   return n;
}

void print_run_stats(const ksim_xlate_stats &s)
{
   const uint64_t all = s.ran + s.interpreted;
   fprintf(stderr,
           "korva-sim translator: run: %llu instructions, %llu translated (%.2f%%), %llu on the interpreter\n",
           (unsigned long long)all, (unsigned long long)s.ran, all ? 100.0 * (double)s.ran / (double)all : 0.0,
           (unsigned long long)s.interpreted);
   for (const auto &[why, count] : s.run_reasons)
      fprintf(stderr, "korva-sim translator: %10llu run on the interpreter, %s\n", (unsigned long long)count,
              why.c_str());
   for (const ksim_xlate_kernel_share &k : s.kernel_shares) {
      const uint64_t ran_k = k.translated + k.interpreted;
      std::string line;
      for (size_t r = 0; r < k.reasons.size() && r < 4; r++)
         line += (r ? "; " : ": ") + std::to_string(k.reasons[r].second) + " " + k.reasons[r].first;
      fprintf(stderr, "korva-sim translator: %s: %llu run, %.2f%% translated%s\n", k.name.c_str(),
              (unsigned long long)ran_k, ran_k ? 100.0 * (double)k.translated / (double)ran_k : 0.0, line.c_str());
   }
}

void print_stats()
{
   const ksim_xlate_stats s = ksim_xlate_get_stats();
   fprintf(stderr,
           "korva-sim translator: %llu kernels, %llu instructions translated, %llu left to the interpreter; "
           "%llu runs entered, %llu instructions run translated, %llu runs left early, %llu not entered\n",
           (unsigned long long)s.kernels, (unsigned long long)s.translated, (unsigned long long)s.untranslated,
           (unsigned long long)s.runs, (unsigned long long)s.ran, (unsigned long long)s.left_early,
           (unsigned long long)s.not_entered);
   for (const auto &[why, count] : s.reasons)
      fprintf(stderr, "korva-sim translator: %8llu %s\n", (unsigned long long)count, why.c_str());
   fprintf(stderr, "korva-sim translator: %llu translated instructions call the interpreter's handler of their common form\n",
           (unsigned long long)s.called);
   for (const auto &[why, count] : s.calls)
      fprintf(stderr, "korva-sim translator: %8llu called, %s\n", (unsigned long long)count, why.c_str());
   print_run_stats(s);
}

bool counting_from_environment()
{
   const char *env = getenv("KORVA_SIM_XLATE_STATS");
   if (!env || !*env || !strcmp(env, "0"))
      return false;
   atexit(print_stats);
   return true;
}

std::atomic<bool> counting{counting_from_environment()};

std::string key_of(const ksim_eu_kernel &k, const ksim_eu_device &d)
{
   std::string key(8, '\0');
   const int32_t ids[2] = {d.info.verx10, d.info.platform};
   memcpy(key.data(), ids, 8);
   key.append((const char *)k.bytes.data(), k.bytes.size());
   return key;
}

std::shared_ptr<const ksim_xlate_code> translate_kernel(const ksim_eu_kernel &k, const ksim_eu_device &d,
                                                        translation_cache &c)
{
   ksim::xlate::front f;
   ksim::xlate::translate(k, d, &f);
   auto code = std::make_shared<ksim_xlate_code>();
   std::string error;
   c.kernels++;
   if (!ksim::xlate::emit(f, code.get(), &error)) {
      c.reasons[error] += k.insns.size();
      c.untranslated += k.insns.size();
      return nullptr;
   }
   // Each instruction's offset, and the end of the last.
   code->offsets.resize(k.insns.size() + 1);
   uint32_t at = 0;
   for (size_t i = 0; i < k.insns.size(); i++) {
      code->offsets[i] = at;
      at += k.insns[i].size;
   }
   code->offsets[k.insns.size()] = at;
   // The instructions the interpreter runs alone: the next entry within their run of common forms.
   const size_t n = k.insns.size();
   code->alone.assign(n, 0);
   for (size_t i = n, next = SIZE_MAX; i-- > 0;) {
      const ksim_eu_insn &insn = k.insns[i];
      if (code->entries[i].code) {
         next = i;
         continue;
      }
      code->alone[i] = insn.fast && next != SIZE_MAX && next < i + insn.fast_run;
   }
   for (size_t i = 0; i < f.why.size(); i++)
      if (!f.taken[i])
         c.reasons[f.why[i]]++;
      else if (f.plans[i].what == ksim::xlate::op::common || f.plans[i].what == ksim::xlate::op::general ||
               f.plans[i].what == ksim::xlate::op::flow)
         c.calls[f.why[i]]++;
   // What runs of it is counted when counting is on (the counts outlive the translation).
   if (ksim::xlate::counting_on()) {
      code->counts = counts_of(k, d, f);
      c.counts.push_back(code->counts);
   }
   c.called += code->called;
   c.translated += code->translated;
   c.untranslated += k.insns.size() - code->translated;
   if (!code->translated)
      return nullptr;
   // Beside its code's pages and constants (which the code generator counted), the translation
   // keeps its tables and itself.
   code->bytes += sizeof(ksim_xlate_code) + code->entries.capacity() * sizeof(ksim_xlate_entry) +
                  code->offsets.capacity() * sizeof(uint32_t) + code->alone.capacity();
   return code;
}

// Translations are made on a thread of the translator's own. The allocator keeps a heap per
// thread: a host thread that translated would keep in its heap, besides what the translation
// keeps, the memory of everything translating took and freed below it, for as long as the
// translation lives (and the host threads of every device a program makes are new threads). On
// the translator's thread the temporaries of each translation reuse those of the one before.
struct translator {
   std::mutex lock;
   std::condition_variable wake;
   bool started = false;
   // The translation asked for (one at a time: the cache's lock is held around it), null when done.
   void (*job)(void *) = nullptr;
   void *arg = nullptr;
};

translator *the_translator = new translator; // never destroyed: its thread outlives exit

void translator_loop(translator *w)
{
   std::unique_lock<std::mutex> g(w->lock);
   for (;;) {
      w->wake.wait(g, [w] { return w->job != nullptr; });
      void (*const fn)(void *) = w->job;
      void *const arg = w->arg;
      g.unlock();
      fn(arg);
      g.lock();
      w->job = nullptr;
      w->wake.notify_all();
   }
}

// Runs fn(arg) on the translator's thread and waits for it (on the caller's thread where no
// thread can be started).
void on_translator_thread(void (*fn)(void *), void *arg)
{
   translator *w = the_translator;
   std::unique_lock<std::mutex> g(w->lock);
   if (!w->started) {
      try {
         std::thread(translator_loop, w).detach();
      } catch (const std::exception &) {
         g.unlock();
         fn(arg);
         return;
      }
      w->started = true;
      // A child of fork has no translator's thread (its lock may have been held): it starts its own.
      static const int once = pthread_atfork(nullptr, nullptr, [] { the_translator = new translator; });
      (void)once;
   }
   w->wake.wait(g, [w] { return w->job == nullptr; });
   w->job = fn;
   w->arg = arg;
   w->wake.notify_all();
   w->wake.wait(g, [w, arg] { return w->job == nullptr || w->arg != arg; });
}

// A translation made on the translator's thread (an exception it throws is the caller's).
std::shared_ptr<const ksim_xlate_code> translated(const ksim_eu_kernel &k, const ksim_eu_device &d,
                                                  translation_cache &c)
{
   struct job {
      const ksim_eu_kernel &k;
      const ksim_eu_device &d;
      translation_cache &c;
      std::shared_ptr<const ksim_xlate_code> code;
      std::exception_ptr failed;
   } j{k, d, c, nullptr, nullptr};
   on_translator_thread(
      [](void *arg) {
         job &j = *(job *)arg;
         try {
            j.code = translate_kernel(j.k, j.d, j.c);
         } catch (...) {
            j.failed = std::current_exception();
         }
      },
      &j);
   if (j.failed)
      std::rethrow_exception(j.failed);
   return std::move(j.code);
}

} // namespace

const ksim_xlate_code *ksim_xlate_kernel(const ksim_eu_kernel *k, const ksim_eu_device &d)
{
   if (!k)
      return nullptr;
   const ksim_xlate_code *x = k->xlate.load(std::memory_order_acquire);
   if (!x) {
      translation_cache &c = cache();
      std::lock_guard<std::mutex> g(c.lock);
      x = k->xlate.load(std::memory_order_relaxed);
      if (!x) {
         const std::string key = key_of(*k, d);
         std::shared_ptr<const ksim_xlate_code> code;
         if (auto it = c.codes.find(key); it != c.codes.end()) {
            code = it->second;
         } else if ((code = translated(*k, d, c))) {
            // The translation and its key (the kernel's bytes).
            const size_t held = code->bytes + key.size() + KEY_OVERHEAD;
            if (c.bytes + held > CACHE_BYTES) {
               c.codes.clear();
               c.bytes = 0;
            }
            c.codes[key] = code;
            c.bytes += held;
         }
         k->xlate_held = code;
         x = code ? code.get() : &none;
         k->xlate.store(x, std::memory_order_release);
      }
   }
   return x == &none ? nullptr : x;
}

const ksim_xlate_code *ksim_xlate_program(const ksim_eu_device &d, ksim_eu_program *prog)
{
   if (prog->cached && !prog->bound)
      ksim_eu_program_bind(d, prog);
   return ksim_xlate_kernel(prog->kernel.get(), d);
}

ksim_eu_result ksim_xlate_run(const ksim_eu_device &d, ksim_eu_program *prog, ksim_eu_thread *t,
                              const ksim_eu_message_ops &msg, uint64_t *budget, std::string *error)
{
   const ksim_xlate_code *x = ksim_xlate_program(d, prog);
   if (!x)
      return ksim_eu_result::untranslated;
   return ksim::eu::run_translated(d, prog, t, msg, budget, error, x);
}

namespace ksim::xlate {

bool counting_on()
{
   return counting.load(std::memory_order_relaxed);
}

void count_untranslated(uint64_t n)
{
   untranslated_ran.fetch_add(n, std::memory_order_relaxed);
}

void count_runs(const run_counts &n)
{
   runs.fetch_add(n.runs, std::memory_order_relaxed);
   ran.fetch_add(n.ran, std::memory_order_relaxed);
   left_early.fetch_add(n.left_early, std::memory_order_relaxed);
   not_entered.fetch_add(n.not_entered, std::memory_order_relaxed);
}

} // namespace ksim::xlate

ksim_xlate_stats ksim_xlate_get_stats()
{
   ksim_xlate_stats s;
   translation_cache &c = cache();
   {
      std::lock_guard<std::mutex> g(c.lock);
      s.kernels = c.kernels;
      s.translated = c.translated;
      s.untranslated = c.untranslated;
      s.called = c.called;
      s.cached_bytes = c.bytes;
      for (const auto &[why, count] : c.reasons)
         s.reasons.emplace_back(why, count);
      for (const auto &[why, count] : c.calls)
         s.calls.emplace_back(why, count);
      // What ran, by kernel and in all.
      std::map<std::string, uint64_t> all;
      for (const auto &n : c.counts) {
         ksim_xlate_kernel_share k;
         k.name = n->name;
         k.translated = n->translated.load(std::memory_order_relaxed);
         std::map<std::string, uint64_t> by;
         for (size_t i = 0; i < n->taken.size(); i++)
            if (const uint64_t v = n->interpreted[i].load(std::memory_order_relaxed))
               by[n->why[i]] += v;
         for (size_t r = 0; r < (size_t)ksim::xlate::kept::count; r++)
            if (const uint64_t v = n->kept_by[r].load(std::memory_order_relaxed))
               by[kept_names[r]] += v;
         for (const auto &[why, count] : by) {
            k.interpreted += count;
            all[why] += count;
            k.reasons.emplace_back(why, count);
         }
         if (!k.translated && !k.interpreted)
            continue;
         std::stable_sort(k.reasons.begin(), k.reasons.end(),
                          [](const auto &a, const auto &b) { return a.second > b.second; });
         s.interpreted += k.interpreted;
         s.kernel_shares.push_back(std::move(k));
      }
      if (const uint64_t v = untranslated_ran.load(std::memory_order_relaxed)) {
         all["kernel without a translation"] += v;
         s.interpreted += v;
      }
      for (const auto &[why, count] : all)
         s.run_reasons.emplace_back(why, count);
      std::stable_sort(s.run_reasons.begin(), s.run_reasons.end(),
                       [](const auto &a, const auto &b) { return a.second > b.second; });
      std::stable_sort(s.kernel_shares.begin(), s.kernel_shares.end(),
                       [](const auto &a, const auto &b) { return a.interpreted > b.interpreted; });
   }
   s.runs = runs.load(std::memory_order_relaxed);
   s.ran = ran.load(std::memory_order_relaxed);
   s.left_early = left_early.load(std::memory_order_relaxed);
   s.not_entered = not_entered.load(std::memory_order_relaxed);
   return s;
}

void ksim_xlate_count(bool on)
{
   counting.store(on, std::memory_order_relaxed);
}

void ksim_xlate_cache_clear()
{
   translation_cache &c = cache();
   std::lock_guard<std::mutex> g(c.lock);
   c.codes.clear();
   c.bytes = 0;
}
