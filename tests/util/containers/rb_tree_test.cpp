/*
 * Tests the red-black tree whose nodes are embedded in the user's records. The tests choose the
 * insert position themselves and pass a callback that keeps subtree sizes, which then serve rank
 * queries. A recursive checker verifies links, colours, heights and sizes. Small fixed cases pin
 * down the callback order and the removal of the last node, and a long random run compares the
 * tree with a multiset.
 */
#include "util/containers/rb_tree.h"

#include <cstddef>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A user record: a key, a subtree size kept by the augmentation callback, and the node.
struct Item {
   int key;
   uint32_t subtree;
   util_rbtree_node node;
};

Item *item_of(util_rbtree_node *n)
{
   // Steps back from the embedded node to the start of its record. Null is passed through, so a
   // missing child or an empty tree gives a null item.
   return n ? (Item *)((char *)n - offsetof(Item, node)) : nullptr;
}

// Keys in the order the callback visited them. Each call appends, so tests clear it before the
// operation they look at.
std::vector<int> calls;

void count_subtree(util_rbtree_node *n)
{
   // The size is built from the children's stored sizes, so a node gives the right result only
   // after its children have been updated.
   Item *it = item_of(n);
   it->subtree = 1 + (n->left ? item_of(n->left)->subtree : 0) +
                 (n->right ? item_of(n->right)->subtree : 0);
   calls.push_back(it->key);
}

// Inserts after every equal key, as the user's order decides.
void insert(util_rbtree *tree, Item *item, util_rbtree_augment_fn augment)
{
   util_rbtree_node *parent = nullptr, *cur = tree->root;
   bool left = false;
   while (cur) {
      parent = cur;
      // Equal keys go right, which puts the new item after them. When the loop ends, left tells on
      // which side of parent the item hangs; in an empty tree parent stays null.
      left = item->key < item_of(cur)->key;
      cur = left ? cur->left : cur->right;
   }
   util_rbtree_insert_at(tree, parent, &item->node, left, augment);
}

// Checks parent links, colours, black heights, order and subtree sizes; returns the black
// height of the subtree.
int check(const util_rbtree_node *n, const util_rbtree_node *parent, std::string *err)
{
   // A missing child counts as black with height 1, so a single black node returns 2. On several
   // faults err keeps the last one written.
   if (!n)
      return 1;
   if (util_rbtree_parent(n) != parent)
      *err = "bad parent link";
   if (!util_rbtree_is_black(n) && (!util_rbtree_is_black(n->left) || !util_rbtree_is_black(n->right)))
      *err = "red node with a red child";
   Item *it = item_of(const_cast<util_rbtree_node *>(n));
   // Equal keys are allowed on either side, because a rotation can move an earlier equal key's
   // node above or below its twin.
   if (n->left && item_of(n->left)->key > it->key)
      *err = "order";
   if (n->right && item_of(n->right)->key < it->key)
      *err = "order";
   int lh = check(n->left, n, err), rh = check(n->right, n, err);
   if (lh != rh)
      *err = "black heights differ";
   uint32_t size = 1 + (n->left ? item_of(n->left)->subtree : 0) +
                   (n->right ? item_of(n->right)->subtree : 0);
   if (size != it->subtree)
      *err = "stale subtree size";
   return lh + (util_rbtree_is_black(n) ? 1 : 0);
}

TEST(Rbtree, ThreeAscendingKeys)
{
   util_rbtree tree = {nullptr};
   Item items[3] = {{1, 0, {}}, {2, 0, {}}, {3, 0, {}}};
   calls.clear();
   util_rbtree_insert_at(&tree, nullptr, &items[0].node, false, count_subtree);
   util_rbtree_insert_at(&tree, &items[0].node, &items[1].node, false, count_subtree);
   calls.clear();
   util_rbtree_insert_at(&tree, &items[1].node, &items[2].node, false, count_subtree);
   // The new node and its ancestors are updated from the bottom up: 3, 2, 1. The left rotation at
   // 1 then recomputes 1, now the lower node, before 2, the new root.
   EXPECT_EQ(calls, (std::vector<int>{3, 2, 1, 1, 2}));
   ASSERT_EQ(tree.root, &items[1].node);
   EXPECT_TRUE(util_rbtree_is_black(tree.root));
   EXPECT_EQ(tree.root->left, &items[0].node);
   EXPECT_EQ(tree.root->right, &items[2].node);
   EXPECT_FALSE(util_rbtree_is_black(tree.root->left));
   EXPECT_FALSE(util_rbtree_is_black(tree.root->right));
   EXPECT_EQ(items[1].subtree, 3u);
}

TEST(Rbtree, RemovingTheOnlyNode)
{
   util_rbtree tree = {nullptr};
   EXPECT_EQ(util_rbtree_first(&tree), nullptr);
   Item a = {1, 0, {}};
   // A null callback is accepted for a tree that keeps no sizes. The removal below passes one, but
   // no node remains for it to visit.
   util_rbtree_insert_at(&tree, nullptr, &a.node, false, nullptr);
   EXPECT_EQ(util_rbtree_first(&tree), &a.node);
   EXPECT_EQ(util_rbtree_next(&a.node), nullptr);
   EXPECT_EQ(util_rbtree_prev(&a.node), nullptr);
   calls.clear();
   util_rbtree_remove(&tree, &a.node, count_subtree);
   EXPECT_TRUE(calls.empty());
   EXPECT_EQ(tree.root, nullptr);
   EXPECT_EQ(util_rbtree_first(&tree), nullptr);
}

// 10^5 random insertions and removals (duplicates included) against std::multiset: after each
// operation the root's subtree size agrees, every 50 a random rank query through the subtree
// sizes, and every 500 the whole tree is checked and walked both ways.
TEST(Rbtree, RandomOperationsAgainstMultiset)
{
   util_rbtree tree = {nullptr};
   std::multiset<int> model;
   std::vector<Item *> live;
   std::mt19937 rng(42);
   // Ranks count from 0. With 3 nodes on the left, rank 3 is the node itself and rank 5 becomes
   // rank 1 on the right, since 4 nodes are skipped. A rank past the end gives -1.
   auto rank_key = [&](uint32_t rank) {
      util_rbtree_node *n = tree.root;
      while (n) {
         uint32_t left = n->left ? item_of(n->left)->subtree : 0;
         if (rank < left) {
            n = n->left;
         } else if (rank == left) {
            return item_of(n)->key;
         } else {
            rank -= left + 1;
            n = n->right;
         }
      }
      return -1;
   };
   for (int step = 0; step < 100000; step++) {
      // Inserting in 55 of 100 cases makes the tree grow by about one node in ten steps, to
      // roughly ten thousand at the end.
      if (live.empty() || rng() % 100 < 55) {
         Item *it = new Item{(int)(rng() % 20000), 0, {}};
         insert(&tree, it, count_subtree);
         model.insert(it->key);
         live.push_back(it);
      } else {
         size_t i = rng() % live.size();
         Item *it = live[i];
         // The node leaves the tree before its item is deleted, since the tree links to memory
         // inside the item.
         util_rbtree_remove(&tree, &it->node, count_subtree);
         // Erasing through an iterator removes one copy; erasing by key would drop all duplicates
         // from the model.
         model.erase(model.find(it->key));
         live[i] = live.back();
         live.pop_back();
         delete it;
      }
      // The callback log is not used here and would otherwise grow through the whole run.
      calls.clear();
      ASSERT_EQ(tree.root ? item_of(tree.root)->subtree : 0, model.size());
      if (!model.empty() && step % 50 == 0) {
         uint32_t r = rng() % model.size();
         ASSERT_EQ(rank_key(r), *std::next(model.begin(), r)) << "step " << step;
      }
      if (step % 500 == 0 || step == 99999) {
         std::string err;
         check(tree.root, nullptr, &err);
         ASSERT_TRUE(util_rbtree_is_black(tree.root));
         ASSERT_EQ(err, "") << "step " << step;
         std::vector<int> forward, backward;
         util_rbtree_node *last = nullptr;
         for (util_rbtree_node *n = util_rbtree_first(&tree); n; n = util_rbtree_next(n)) {
            forward.push_back(item_of(n)->key);
            last = n;
         }
         for (util_rbtree_node *n = last; n; n = util_rbtree_prev(n))
            backward.push_back(item_of(n)->key);
         ASSERT_EQ(forward, std::vector<int>(model.begin(), model.end()));
         ASSERT_EQ(backward, std::vector<int>(model.rbegin(), model.rend()));
      }
   }
   // The tree owns no records, so the items still in it are freed here.
   for (Item *it : live)
      delete it;
}

} // namespace
