/*
 * Links nodes into a red-black tree at positions the caller has found, so nothing here compares
 * keys. Bit 0 of parent_colour is 1 for black; the rest is the parent pointer. Insertion and
 * removal relink first, then run the augment callback from the change up to the root, then repair
 * colours with rotations that refresh the two nodes they turn.
 */
#include "util/containers/rb_tree.h"

namespace {

using node_t = util_rbtree_node;

node_t *parent_of(const node_t *n)
{
   return util_rbtree_parent(n);
}

bool is_red(const node_t *n)
{
   return n && !(n->parent_colour & 1);
}

// Keeps the colour, which needs nodes at even addresses.
void set_parent(node_t *n, node_t *p)
{
   n->parent_colour = (uintptr_t)p | (n->parent_colour & 1);
}

void set_black(node_t *n)
{
   n->parent_colour |= 1;
}

void set_red(node_t *n)
{
   n->parent_colour &= ~(uintptr_t)1;
}

void copy_colour(node_t *to, const node_t *from)
{
   to->parent_colour = (to->parent_colour & ~(uintptr_t)1) | (from->parent_colour & 1);
}

void call(util_rbtree_augment_fn augment, node_t *n)
{
   if (augment)
      augment(n);
}

void call_up(util_rbtree_augment_fn augment, node_t *n)
{
   if (augment)
      for (; n; n = parent_of(n))
         augment(n);
}

// Puts replacement where old was in old's parent (or at the root).
void replace_child(util_rbtree *tree, node_t *old, node_t *replacement)
{
   node_t *p = parent_of(old);
   if (!p)
      tree->root = replacement;
   else if (p->left == old)
      p->left = replacement;
   else
      p->right = replacement;
   if (replacement)
      set_parent(replacement, p);
}

// x must have a right child. x is refreshed before y, now its parent. Nodes above are not
// refreshed, so an augmented value must depend on which nodes a subtree holds, not on its shape.
void rotate_left(util_rbtree *tree, node_t *x, util_rbtree_augment_fn augment)
{
   node_t *y = x->right;
   x->right = y->left;
   if (y->left)
      set_parent(y->left, x);
   replace_child(tree, x, y);
   y->left = x;
   set_parent(x, y);
   call(augment, x);
   call(augment, y);
}

void rotate_right(util_rbtree *tree, node_t *x, util_rbtree_augment_fn augment)
{
   node_t *y = x->left;
   x->left = y->right;
   if (y->right)
      set_parent(y->right, x);
   replace_child(tree, x, y);
   y->right = x;
   set_parent(x, y);
   call(augment, x);
   call(augment, y);
}

void insert_repair(util_rbtree *tree, node_t *z, util_rbtree_augment_fn augment)
{
   node_t *p;
   while ((p = parent_of(z)) && is_red(p)) {
      // The root is black, so a red p has a parent.
      node_t *g = parent_of(p);
      if (p == g->left) {
         node_t *u = g->right;
         if (is_red(u)) {
            // Recolouring keeps the black counts below g, but g may now clash with a red parent,
            // so the loop resumes there.
            set_black(p);
            set_black(u);
            set_red(g);
            z = g;
            continue;
         }
         // An inner child is first turned outward: with g 30, p 10 and z 20, 20 rises above 10,
         // and the rotation at g then leaves 20 over 10 and 30.
         if (z == p->right) {
            z = p;
            rotate_left(tree, z, augment);
            p = parent_of(z);
         }
         set_black(p);
         set_red(g);
         rotate_right(tree, g, augment);
      } else {
         node_t *u = g->left;
         if (is_red(u)) {
            set_black(p);
            set_black(u);
            set_red(g);
            z = g;
            continue;
         }
         if (z == p->left) {
            z = p;
            rotate_right(tree, z, augment);
            p = parent_of(z);
         }
         set_black(p);
         set_red(g);
         rotate_left(tree, g, augment);
      }
   }
   set_black(tree->root);
}

// Restores the black heights after a black node was taken out above x (which may be null, so
// its parent is passed along).
void remove_repair(util_rbtree *tree, node_t *x, node_t *xp, util_rbtree_augment_fn augment)
{
   // The side of x is one black short, so its sibling w exists even where x is null.
   while (x != tree->root && !is_red(x)) {
      if (x == xp->left) {
         node_t *w = xp->right;
         // A red sibling is rotated up so that w becomes black, as the cases below need.
         if (is_red(w)) {
            set_black(w);
            set_red(xp);
            rotate_left(tree, xp, augment);
            w = xp->right;
         }
         if (!is_red(w->left) && !is_red(w->right)) {
            // Reddening w evens the two sides and passes the shortage up to xp; if xp is red, the
            // loop ends and blackening it makes up the count.
            set_red(w);
            x = xp;
            xp = parent_of(x);
         } else {
            if (!is_red(w->right)) {
               set_black(w->left);
               set_red(w);
               rotate_right(tree, w, augment);
               w = xp->right;
            }
            // w takes xp's place and colour, and xp, now black, supplies the missing black.
            // Setting x to the root ends the loop.
            copy_colour(w, xp);
            set_black(xp);
            set_black(w->right);
            rotate_left(tree, xp, augment);
            x = tree->root;
         }
      } else {
         node_t *w = xp->left;
         if (is_red(w)) {
            set_black(w);
            set_red(xp);
            rotate_right(tree, xp, augment);
            w = xp->left;
         }
         if (!is_red(w->left) && !is_red(w->right)) {
            set_red(w);
            x = xp;
            xp = parent_of(x);
         } else {
            if (!is_red(w->left)) {
               set_black(w->right);
               set_red(w);
               rotate_left(tree, w, augment);
               w = xp->left;
            }
            copy_colour(w, xp);
            set_black(xp);
            set_black(w->left);
            rotate_right(tree, xp, augment);
            x = tree->root;
         }
      }
   }
   if (x)
      set_black(x);
}

node_t *leftmost(node_t *n)
{
   while (n->left)
      n = n->left;
   return n;
}

node_t *rightmost(node_t *n)
{
   while (n->right)
      n = n->right;
   return n;
}

} // namespace

// The chosen side of parent must be vacant; a null parent is for an empty tree.
void util_rbtree_insert_at(util_rbtree *tree, util_rbtree_node *parent, util_rbtree_node *node,
                           bool insert_left, util_rbtree_augment_fn augment)
{
   node->parent_colour = 0;
   node->left = nullptr;
   node->right = nullptr;
   call(augment, node);
   if (!parent) {
      tree->root = node;
      set_black(node);
      return;
   }
   set_parent(node, parent); // red
   if (insert_left)
      parent->left = node;
   else
      parent->right = node;
   // Must precede the repair, whose rotations recompute from the children's values.
   call_up(augment, parent);
   insert_repair(tree, node, augment);
}

void util_rbtree_remove(util_rbtree *tree, util_rbtree_node *z, util_rbtree_augment_fn augment)
{
   node_t *x, *xp, *lowest;
   bool removed_black;
   if (!z->left || !z->right) {
      x = z->left ? z->left : z->right;
      xp = parent_of(z);
      removed_black = !is_red(z);
      replace_child(tree, z, x);
      lowest = xp;
   } else {
      // The successor y takes z's place and colour, so a black can only go missing where y stood;
      // its colour is therefore read before copy_colour. Removing 20 with children 10 and 30,
      // where 30 has left child 25, puts 25 on top and starts the refresh at 30.
      node_t *y = leftmost(z->right);
      removed_black = !is_red(y);
      x = y->right;
      if (parent_of(y) == z) {
         xp = y;
         lowest = y;
      } else {
         xp = parent_of(y);
         replace_child(tree, y, x);
         y->right = z->right;
         set_parent(y->right, y);
         lowest = xp;
      }
      replace_child(tree, z, y);
      y->left = z->left;
      set_parent(y->left, y);
      copy_colour(y, z);
   }
   call_up(augment, lowest);
   if (removed_black)
      remove_repair(tree, x, xp, augment);
}

util_rbtree_node *util_rbtree_first(const util_rbtree *tree)
{
   return tree->root ? leftmost(tree->root) : nullptr;
}

util_rbtree_node *util_rbtree_next(const util_rbtree_node *node)
{
   if (node->right)
      return leftmost(node->right);
   // Climbs while coming from a right child; the first ancestor reached from its left is next, or
   // null after the last node.
   node_t *p = parent_of(node);
   while (p && node == p->right) {
      node = p;
      p = parent_of(p);
   }
   return p;
}

util_rbtree_node *util_rbtree_prev(const util_rbtree_node *node)
{
   if (node->left)
      return rightmost(node->left);
   node_t *p = parent_of(node);
   while (p && node == p->left) {
      node = p;
      p = parent_of(p);
   }
   return p;
}
