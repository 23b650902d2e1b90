#include "ObjectTree.h"

#include <algorithm>
#include <cstring>

namespace qvtpolicy {

int32_t CObjectTreeBase::AddChildren(const uint32_t*, int, uint32_t) {
    return E_TREE_NOT_IMPLEMENTED;
}
int32_t CObjectTreeBase::CreateParentOf(const uint32_t*, int, uint32_t) {
    return E_TREE_NOT_IMPLEMENTED;
}
int32_t CObjectTreeBase::InsertUnder(uint32_t, uint32_t) { return E_TREE_NOT_IMPLEMENTED; }
int32_t CObjectTreeBase::Remove(uint32_t, std::vector<uint32_t>*) { return E_TREE_NOT_IMPLEMENTED; }
int32_t CObjectTreeBase::GetParent(uint32_t, uint32_t*) { return E_TREE_NOT_IMPLEMENTED; }
int32_t CObjectTreeBase::GetChildren(uint32_t, std::vector<uint32_t>*) {
    return E_TREE_NOT_IMPLEMENTED;
}
int32_t CObjectTreeBase::GetData(uint32_t, void*, uint32_t*) { return E_TREE_NOT_IMPLEMENTED; }
int32_t CObjectTreeBase::GetDataRef(uint32_t, const void**, uint32_t*) {
    return E_TREE_NOT_IMPLEMENTED;
}
int32_t CObjectTreeBase::SetData(uint32_t, const void*, uint32_t) { return E_TREE_NOT_IMPLEMENTED; }
int32_t CObjectTreeBase::FreeData(uint32_t) { return E_TREE_NOT_IMPLEMENTED; }
int32_t CObjectTreeBase::Unnamed(uint32_t, uint32_t) { return E_TREE_NOT_IMPLEMENTED; }

CObjectTree::Node* CObjectTree::Find(uint32_t handle) {
    auto it = nodes_.find(handle);
    return it == nodes_.end() ? nullptr : it->second.get();
}

const CObjectTree::Node* CObjectTree::Find(uint32_t handle) const {
    auto it = nodes_.find(handle);
    return it == nodes_.end() ? nullptr : it->second.get();
}

// The handle manager checks that every child exists and is a root before it calls this.
int32_t CObjectTree::AddChildren(const uint32_t* children, int count, uint32_t parent) {
    Node* p = Find(parent);
    if (p == nullptr) return E_TREE_NO_NODE;
    for (int i = 0; i < count; ++i) {
        Node* c = Find(children[i]);
        if (c == nullptr) return E_TREE_NO_NODE;
    }
    for (int i = 0; i < count; ++i) {
        Node* c = Find(children[i]);
        c->parent = parent;
        p->children.push_back(children[i]);
    }
    return 0;
}

int32_t CObjectTree::CreateParentOf(const uint32_t* children, int count, uint32_t handle) {
    if (count < 1) return 0;
    for (int i = 0; i < count; ++i) {
        if (Find(children[i]) == nullptr) return E_TREE_NO_NODE;
    }
    auto node = std::make_unique<Node>();
    node->handle = handle;
    for (int i = 0; i < count; ++i) {
        Find(children[i])->parent = handle;
        node->children.push_back(children[i]);
    }
    nodes_[handle] = std::move(node);
    return 0;
}

int32_t CObjectTree::InsertUnder(uint32_t parent, uint32_t handle) {
    Node* p = nullptr;
    if (parent != 0) {
        p = Find(parent);
        if (p == nullptr) return E_TREE_NO_NODE;
    }
    auto node = std::make_unique<Node>();
    node->handle = handle;
    node->parent = parent;
    nodes_[handle] = std::move(node);
    if (p != nullptr) p->children.push_back(handle);
    return 0;
}

void CObjectTree::Free(uint32_t handle, std::vector<uint32_t>* removed) {
    // Iterative, so that a deep chain of objects cannot exhaust the stack.
    std::vector<uint32_t> pending{handle};
    while (!pending.empty()) {
        uint32_t h = pending.back();
        pending.pop_back();
        auto it = nodes_.find(h);
        if (it == nodes_.end()) continue;
        for (uint32_t c : it->second->children) pending.push_back(c);
        if (removed != nullptr) removed->push_back(h);
        nodes_.erase(it);
    }
}

int32_t CObjectTree::Remove(uint32_t handle, std::vector<uint32_t>* removed) {
    Node* n = Find(handle);
    if (n == nullptr) return E_TREE_NO_NODE;
    if (n->parent != 0) {
        if (Node* p = Find(n->parent)) {
            auto& siblings = p->children;
            siblings.erase(std::remove(siblings.begin(), siblings.end(), handle), siblings.end());
        }
    }
    Free(handle, removed);
    return 0;
}

int32_t CObjectTree::GetParent(uint32_t handle, uint32_t* parent) {
    const Node* n = Find(handle);
    if (n == nullptr) return E_TREE_NO_NODE;
    *parent = n->parent;
    return 0;
}

int32_t CObjectTree::GetChildren(uint32_t handle, std::vector<uint32_t>* children) {
    const Node* n = Find(handle);
    if (n == nullptr) return E_TREE_NO_NODE;
    *children = n->children;
    return 0;
}

int32_t CObjectTree::GetData(uint32_t handle, void* buffer, uint32_t* size) {
    const Node* n = Find(handle);
    if (n == nullptr || n->data.empty()) return E_TREE_NO_DATA;
    uint32_t stored = static_cast<uint32_t>(n->data.size());
    if (*size < stored) {
        *size = stored;
        return E_TREE_BUFFER_SMALL;
    }
    std::memcpy(buffer, n->data.data(), stored);
    *size = stored;
    return 0;
}

int32_t CObjectTree::GetDataRef(uint32_t handle, const void** data, uint32_t* size) {
    const Node* n = Find(handle);
    if (n == nullptr || n->data.empty()) return E_TREE_NO_DATA;
    *data = n->data.data();
    *size = static_cast<uint32_t>(n->data.size());
    return 0;
}

int32_t CObjectTree::SetData(uint32_t handle, const void* data, uint32_t size) {
    Node* n = Find(handle);
    if (n == nullptr) return E_TREE_NO_NODE;
    const auto* bytes = static_cast<const uint8_t*>(data);
    n->data.assign(bytes, bytes + size);
    return 0;
}

// The node keeps its data word itself, so freeing it forgets the word.
int32_t CObjectTree::FreeData(uint32_t handle) {
    if (Node* n = Find(handle)) n->data.clear();
    return 0;
}

int32_t CObjectTree::IsRoot(uint32_t handle) const {
    const Node* n = Find(handle);
    return n != nullptr && n->parent == 0 ? 0 : E_TREE_NOT_ROOT;
}

uint32_t CObjectTree::ParentOf(uint32_t handle) const {
    const Node* n = Find(handle);
    return n == nullptr ? 0 : n->parent;
}

std::vector<uint32_t> CObjectTree::Roots() const {
    std::vector<uint32_t> roots;
    for (const auto& [handle, node] : nodes_) {
        if (node->parent == 0) roots.push_back(handle);
    }
    return roots;
}

}  // namespace qvtpolicy
