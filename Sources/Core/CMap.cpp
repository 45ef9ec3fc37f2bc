// Red-black tree logic shared by every map: the rotation, the insertion fix-up and the unlinking of
// a node with its fix-up. Absent children count as black; there is no sentinel node.

#include "Core/CMap.h"

namespace qel {

namespace {

inline bool isRed(CMapFuncClass::CNode const* n) {
  return n && n->color == CMapFuncClass::kRed;
}

} // namespace

void CMapFuncClass::rotate(CNode* x, CSide down, CSide up) {
  CNode* y = x->*up;
  x->*up = y->*down;
  if (y->*down)
    (y->*down)->parent = x;
  y->parent = x->parent;
  if (!x->parent)
    root = y;
  else if (x == x->parent->*down)
    x->parent->*down = y;
  else
    x->parent->*up = y;
  y->*down = x;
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
    // A red parent is never the root, so the grandparent exists. `side` is the parent's side of
    // the grandparent; the uncle stands on the other one.
    CNode* g = p->parent;
    CSide const side = p == g->left ? &CNode::left : &CNode::right;
    CSide const other = p == g->left ? &CNode::right : &CNode::left;
    CNode* uncle = g->*other;
    if (isRed(uncle)) {
      p->color = kBlack;
      uncle->color = kBlack;
      g->color = kRed;
      x = g;
      continue;
    }
    if (x == p->*other) {
      rotate(p, side, other);
      x = p;
      p = x->parent;
    }
    p->color = kBlack;
    g->color = kRed;
    rotate(g, other, side);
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
    // `side` is x's side of its parent; its sibling w stands on the other one.
    CSide const side = x == p->left ? &CNode::left : &CNode::right;
    CSide const other = x == p->left ? &CNode::right : &CNode::left;
    CNode* w = p->*other; // never null: its side has as many black nodes as x's side had
    if (w->color == kRed) {
      w->color = kBlack;
      p->color = kRed;
      rotate(p, side, other);
      w = p->*other;
    }
    CNode* const nearChild = w->*side;
    if (!isRed(w->*other)) {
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
      rotate(w, other, side);
      w = p->*other;
    }
    w->color = p->color;
    p->color = kBlack;
    (w->*other)->color = kBlack;
    rotate(p, side, other);
    return;
  }
}

} // namespace qel
