// Red-black tree logic shared by every map: rotations, the insertion fix-up and the unlinking of
// a node with its fix-up. Absent children count as black; there is no sentinel node.

#include "Core/CMap.h"

namespace qel {

namespace {

inline bool isRed(CMapFuncClass::CNode const* n) {
  return n && n->color == CMapFuncClass::kRed;
}

} // namespace

void CMapFuncClass::rotateLeft(CNode* x) {
  CNode* y = x->right;
  x->right = y->left;
  if (y->left)
    y->left->parent = x;
  y->parent = x->parent;
  if (!x->parent)
    root = y;
  else if (x == x->parent->left)
    x->parent->left = y;
  else
    x->parent->right = y;
  y->left = x;
  x->parent = y;
}

void CMapFuncClass::rotateRight(CNode* x) {
  CNode* y = x->left;
  x->left = y->right;
  if (y->right)
    y->right->parent = x;
  y->parent = x->parent;
  if (!x->parent)
    root = y;
  else if (x == x->parent->right)
    x->parent->right = y;
  else
    x->parent->left = y;
  y->right = x;
  x->parent = y;
}

void CMapFuncClass::insertFixup(CNode* x) {
  for (;;) {
    CNode* p = x->parent;
    if (!p) {
      x->color = kBlack;
      return;
    }
    if (p->color == kBlack)
      return;
    // A red parent is never the root, so the grandparent exists.
    CNode* g = p->parent;
    if (p == g->left) {
      CNode* uncle = g->right;
      if (isRed(uncle)) {
        p->color = kBlack;
        uncle->color = kBlack;
        g->color = kRed;
        x = g;
        continue;
      }
      if (x == p->right) {
        rotateLeft(p);
        x = p;
        p = x->parent;
      }
      p->color = kBlack;
      g->color = kRed;
      rotateRight(g);
    } else {
      CNode* uncle = g->left;
      if (isRed(uncle)) {
        p->color = kBlack;
        uncle->color = kBlack;
        g->color = kRed;
        x = g;
        continue;
      }
      if (x == p->left) {
        rotateRight(p);
        x = p;
        p = x->parent;
      }
      p->color = kBlack;
      g->color = kRed;
      rotateLeft(g);
    }
    return;
  }
}

void CMapFuncClass::deleteNode(CNode* z) {
  if (z->left && z->right) {
    // Exchange z with its in-order successor y (the leftmost node of z's right subtree, which has
    // no left child) by relinking, so that every key and value stays in its node.
    CNode* y = z->right;
    while (y->left)
      y = y->left;

    int32_t const zColor = z->color;
    z->color = y->color;
    y->color = zColor;

    CNode* const zParent = z->parent;
    CNode* const zLeft = z->left;
    CNode* const zRight = z->right;
    CNode* const yParent = y->parent;
    CNode* const yRight = y->right;

    y->parent = zParent;
    if (!zParent)
      root = y;
    else if (zParent->left == z)
      zParent->left = y;
    else
      zParent->right = y;

    y->left = zLeft;
    zLeft->parent = y;

    if (y == zRight) {
      y->right = z;
      z->parent = y;
    } else {
      y->right = zRight;
      zRight->parent = y;
      yParent->left = z; // y was a left child, being the leftmost node below zRight
      z->parent = yParent;
    }

    z->left = nullptr;
    z->right = yRight;
    if (yRight)
      yRight->parent = z;
  }

  CNode* const child = z->right ? z->right : z->left;

  // The fix-up runs while z still holds the place that its child is about to take.
  if (z->color == kBlack) {
    z->color = child ? child->color : kBlack;
    deleteFixup(z);
  }

  CNode* const parent = z->parent;
  if (!parent)
    root = child;
  else if (parent->left == z)
    parent->left = child;
  else
    parent->right = child;
  if (child) {
    child->parent = parent;
    if (!parent)
      child->color = kBlack;
  }
}

void CMapFuncClass::deleteFixup(CNode* x) {
  for (;;) {
    CNode* p = x->parent;
    if (!p)
      return;
    if (x == p->left) {
      CNode* w = p->right; // never null: its side has as many black nodes as x's side had
      if (w->color == kRed) {
        w->color = kBlack;
        p->color = kRed;
        rotateLeft(p);
        w = p->right;
      }
      CNode* const nearChild = w->left;
      if (!isRed(w->right)) {
        if (!isRed(nearChild)) {
          // Both of w's children are black.
          w->color = kRed;
          if (p->color == kRed) {
            p->color = kBlack;
            return;
          }
          x = p;
          continue;
        }
        nearChild->color = kBlack;
        w->color = kRed;
        rotateRight(w);
        w = p->right;
      }
      w->color = p->color;
      p->color = kBlack;
      w->right->color = kBlack;
      rotateLeft(p);
      return;
    } else {
      CNode* w = p->left; // never null: its side has as many black nodes as x's side had
      if (w->color == kRed) {
        w->color = kBlack;
        p->color = kRed;
        rotateRight(p);
        w = p->left;
      }
      CNode* const nearChild = w->right;
      if (!isRed(w->left)) {
        if (!isRed(nearChild)) {
          // Both of w's children are black.
          w->color = kRed;
          if (p->color == kRed) {
            p->color = kBlack;
            return;
          }
          x = p;
          continue;
        }
        nearChild->color = kBlack;
        w->color = kRed;
        rotateLeft(w);
        w = p->left;
      }
      w->color = p->color;
      p->color = kBlack;
      w->left->color = kBlack;
      rotateRight(p);
      return;
    }
  }
}

} // namespace qel
