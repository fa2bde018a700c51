// util_rbtree: an intrusive red-black tree. Users embed util_rbtree_node in their records, walk
// from the root with their own comparison and tell the insertion where the new node goes; the
// tree never compares nodes. An optional augmentation callback recomputes a node's summary from
// the node and its two children; the tree calls it on every node whose subtree changes,
// children before parents. The tree allocates nothing.
#pragma once

#include <cstdint>

struct util_rbtree_node {
   uintptr_t parent_colour; // parent pointer, colour in bit 0 (1 = black)
   util_rbtree_node *left;
   util_rbtree_node *right;
};

struct util_rbtree {
   util_rbtree_node *root;
};

typedef void (*util_rbtree_augment_fn)(util_rbtree_node *node);

inline util_rbtree_node *util_rbtree_parent(const util_rbtree_node *node)
{
   return (util_rbtree_node *)(node->parent_colour & ~(uintptr_t)1);
}

inline bool util_rbtree_is_black(const util_rbtree_node *node)
{
   return !node || (node->parent_colour & 1);
}

// Links node as the left (insert_left) or right child of parent, which must have that child
// empty, or as the root when parent is null (the tree must then be empty), and rebalances.
void util_rbtree_insert_at(util_rbtree *tree, util_rbtree_node *parent, util_rbtree_node *node,
                           bool insert_left, util_rbtree_augment_fn augment);
// Unlinks node and rebalances; the node's own words are left as they were.
void util_rbtree_remove(util_rbtree *tree, util_rbtree_node *node, util_rbtree_augment_fn augment);
util_rbtree_node *util_rbtree_first(const util_rbtree *tree);
util_rbtree_node *util_rbtree_next(const util_rbtree_node *node);
util_rbtree_node *util_rbtree_prev(const util_rbtree_node *node);
