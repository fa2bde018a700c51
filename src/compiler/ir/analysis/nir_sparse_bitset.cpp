#include "compiler/ir/analysis/nir_sparse_bitset.h"

#include <cstdlib>
#include <cstring>

#include "util/mem/memctx.h"
#include "util/mem/alloc_fail.h"

namespace {

constexpr uint32_t WORDS = UTIL_SPARSE_BITSET_CHUNK_BITS / 32;

util_sparse_bitset_chunk *chunk_of(util_rbtree_node *n)
{
   return reinterpret_cast<util_sparse_bitset_chunk *>(n);
}

uint32_t key_of(uint32_t i)
{
   return i & ~(UTIL_SPARSE_BITSET_CHUNK_BITS - 1);
}

// The chunk with the key, or null. A set holds one chunk a key: a chunk is made only where
// the search found none.
util_sparse_bitset_chunk *find(const util_sparse_bitset *set, uint32_t key)
{
   util_rbtree_node *n = set->tree.root;
   while (n) {
      const uint32_t k = chunk_of(n)->key;
      if (key == k)
         return chunk_of(n);
      n = key < k ? n->left : n->right;
   }
   return nullptr;
}

void insert(util_sparse_bitset *set, util_sparse_bitset_chunk *c)
{
   util_rbtree_node *parent = nullptr;
   bool left = false;
   for (util_rbtree_node *n = set->tree.root; n;) {
      parent = n;
      left = c->key < chunk_of(n)->key;
      n = left ? n->left : n->right;
   }
   util_rbtree_insert_at(&set->tree, parent, &c->node, left, nullptr);
}

util_sparse_bitset_chunk *new_chunk(util_sparse_bitset *set, uint32_t key)
{
   auto *c = (util_sparse_bitset_chunk *)memctx_zalloc(set->context,
                                                       sizeof(util_sparse_bitset_chunk));
   if (!c)
      util_alloc_abort("nir_sparse_bitset");
   c->key = key;
   insert(set, c);
   return c;
}

bool chunk_is_empty(const util_sparse_bitset_chunk *c)
{
   for (uint32_t w = 0; w < WORDS; w++)
      if (c->words[w])
         return false;
   return true;
}

// The words of a chunk two at a time (the set's words are 32 bits wide).
uint64_t pair_at(const uint32_t *words, uint32_t w)
{
   uint64_t v;
   memcpy(&v, words + w, sizeof(v));
   return v;
}

void store_pair(uint32_t *words, uint32_t w, uint64_t v)
{
   memcpy(words + w, &v, sizeof(v));
}

// ORs src into dst; true when a bit was new to dst.
bool or_words(util_sparse_bitset_chunk *dst, const util_sparse_bitset_chunk *src)
{
   uint64_t fresh = 0;
   for (uint32_t w = 0; w < WORDS; w += 2) {
      const uint64_t s = pair_at(src->words, w), d = pair_at(dst->words, w);
      fresh |= s & ~d;
      store_pair(dst->words, w, s | d);
   }
   return fresh != 0;
}

void remove_chunk(util_sparse_bitset *set, util_rbtree_node *n)
{
   util_rbtree_remove(&set->tree, n, nullptr);
   memctx_free(n);
}

} // namespace

void util_sparse_bitset_init(util_sparse_bitset *set, void *context)
{
   set->context = context;
   set->tree.root = nullptr;
   set->capacity = 0;
}

void util_sparse_bitset_add(util_sparse_bitset *set, uint32_t i)
{
   util_sparse_bitset_chunk *c = find(set, key_of(i));
   if (!c)
      c = new_chunk(set, key_of(i));
   c->words[(i / 32) % WORDS] |= 1u << (i % 32);
}

void util_sparse_bitset_remove(util_sparse_bitset *set, uint32_t i)
{
   if (util_sparse_bitset_chunk *c = find(set, key_of(i)))
      c->words[(i / 32) % WORDS] &= ~(1u << (i % 32));
}

bool util_sparse_bitset_test(const util_sparse_bitset *set, uint32_t i)
{
   const util_sparse_bitset_chunk *c = find(set, key_of(i));
   return c && (c->words[(i / 32) % WORDS] >> (i % 32) & 1);
}

void util_sparse_bitset_clear(util_sparse_bitset *set)
{
   while (util_rbtree_node *n = util_rbtree_first(&set->tree)) {
      util_rbtree_remove(&set->tree, n, nullptr);
      memctx_free(n);
   }
}

void util_sparse_bitset_copy(util_sparse_bitset *dst, const util_sparse_bitset *src)
{
   // Both trees in key order at once: a chunk of dst whose key src has (not empty) takes src's
   // words, the others are freed, so that a copy over a set of the same keys allocates nothing.
   util_rbtree_node *d = util_rbtree_first(&dst->tree);
   for (util_rbtree_node *n = util_rbtree_first(&src->tree); n; n = util_rbtree_next(n)) {
      const util_sparse_bitset_chunk *s = chunk_of(n);
      if (chunk_is_empty(s))
         continue;
      while (d && chunk_of(d)->key < s->key) {
         util_rbtree_node *after = util_rbtree_next(d);
         remove_chunk(dst, d);
         d = after;
      }
      util_sparse_bitset_chunk *c;
      if (d && chunk_of(d)->key == s->key) {
         c = chunk_of(d);
         d = util_rbtree_next(d);
      } else {
         c = new_chunk(dst, s->key);
      }
      memcpy(c->words, s->words, sizeof(c->words));
   }
   while (d) {
      util_rbtree_node *after = util_rbtree_next(d);
      remove_chunk(dst, d);
      d = after;
   }
}

bool util_sparse_bitset_union(util_sparse_bitset *dst, const util_sparse_bitset *src)
{
   bool grew = false;
   for (util_rbtree_node *n = util_rbtree_first(&src->tree); n; n = util_rbtree_next(n)) {
      const util_sparse_bitset_chunk *s = chunk_of(n);
      util_sparse_bitset_chunk *d = find(dst, s->key);
      // An empty chunk of src adds nothing: dst gets no chunk for it.
      if (!d) {
         if (chunk_is_empty(s))
            continue;
         d = new_chunk(dst, s->key);
      }
      grew |= or_words(d, s);
   }
   return grew;
}

uint32_t util_sparse_bitset_chunk_count(const util_sparse_bitset *set)
{
   uint32_t n = 0;
   for (util_rbtree_node *c = util_rbtree_first(&set->tree); c; c = util_rbtree_next(c))
      n++;
   return n;
}
