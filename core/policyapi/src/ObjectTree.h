// The forest of policy objects: one node per handle, with its parent, its children in the
// order they were attached, and one small data word.
//
// The data word is what the handle manager stores for the object's value: a 32-bit key
// into its value table, never an address. CObjectTreeBase is the interface; every
// operation it does not override answers E_TREE_NOT_IMPLEMENTED.
//
// Not thread-safe; the library is called from one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace qvtpolicy {

inline constexpr int32_t E_TREE_LAST_SLOT = static_cast<int32_t>(0x88ff2803);
inline constexpr int32_t E_TREE_NO_NODE = static_cast<int32_t>(0x88ff2804);
inline constexpr int32_t E_TREE_BUFFER_SMALL = static_cast<int32_t>(0x88ff2805);
inline constexpr int32_t E_TREE_NO_DATA = static_cast<int32_t>(0x88ff2806);
inline constexpr int32_t E_TREE_NOT_ROOT = static_cast<int32_t>(0x88ff2807);
inline constexpr int32_t E_TREE_NOT_IMPLEMENTED = static_cast<int32_t>(0x80048805);

class CObjectTreeBase {
public:
    virtual ~CObjectTreeBase() = default;
    virtual int32_t AddChildren(const uint32_t* children, int count, uint32_t parent);
    virtual int32_t CreateParentOf(const uint32_t* children, int count, uint32_t handle);
    virtual int32_t InsertUnder(uint32_t parent, uint32_t handle);
    // Detaches the node and frees it with everything below; `removed` (when given)
    // receives the handles of every node freed.
    virtual int32_t Remove(uint32_t handle, std::vector<uint32_t>* removed);
    virtual int32_t GetParent(uint32_t handle, uint32_t* parent);
    virtual int32_t GetChildren(uint32_t handle, std::vector<uint32_t>* children);
    virtual int32_t GetData(uint32_t handle, void* buffer, uint32_t* size);
    virtual int32_t GetDataRef(uint32_t handle, const void** data, uint32_t* size);
    virtual int32_t SetData(uint32_t handle, const void* data, uint32_t size);
    virtual int32_t FreeData(uint32_t handle);
    virtual int32_t Unnamed(uint32_t, uint32_t);
};

class CObjectTree final : public CObjectTreeBase {
public:
    int32_t AddChildren(const uint32_t* children, int count, uint32_t parent) override;
    int32_t CreateParentOf(const uint32_t* children, int count, uint32_t handle) override;
    int32_t InsertUnder(uint32_t parent, uint32_t handle) override;
    int32_t Remove(uint32_t handle, std::vector<uint32_t>* removed) override;
    int32_t GetParent(uint32_t handle, uint32_t* parent) override;
    int32_t GetChildren(uint32_t handle, std::vector<uint32_t>* children) override;
    int32_t GetData(uint32_t handle, void* buffer, uint32_t* size) override;
    int32_t GetDataRef(uint32_t handle, const void** data, uint32_t* size) override;
    int32_t SetData(uint32_t handle, const void* data, uint32_t size) override;
    int32_t FreeData(uint32_t handle) override;
    int32_t Unnamed(uint32_t, uint32_t) override { return E_TREE_LAST_SLOT; }

    // 0 when the handle's node is a root; E_TREE_NOT_ROOT when it has a parent or no node.
    int32_t IsRoot(uint32_t handle) const;
    // The node's parent; 0 for a root or a handle without node.
    uint32_t ParentOf(uint32_t handle) const;
    // Handles of the root nodes, in handle order.
    std::vector<uint32_t> Roots() const;

private:
    struct Node {
        uint32_t handle = 0;
        uint32_t parent = 0;  // 0: a root
        std::vector<uint32_t> children;
        std::vector<uint8_t> data;  // empty: no data
    };

    Node* Find(uint32_t handle);
    const Node* Find(uint32_t handle) const;
    void Free(uint32_t handle, std::vector<uint32_t>* removed);

    // Nodes by handle; links between them are handles, so a node is owned exactly once.
    std::map<uint32_t, std::unique_ptr<Node>> nodes_;
};

}  // namespace qvtpolicy
