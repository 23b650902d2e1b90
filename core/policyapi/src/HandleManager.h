// The process-wide handle manager: issues the 32-bit handles of policy objects, keeps each
// one's kind, its value (behind the tree's data word) and its place in the object tree.
//
// Handles are issued 1, 2, 3, ... (bit 31 always clear) and never reused: once 0x7FFFFFFF
// has been issued, creating answers POLICY_E_OUTOFMEMORY rather than hand out a number
// again. 0 stands for "no object": it passes validation and has no node, no kind and no
// value. Every operation first validates the handles it is given.
//
// Values are the library's own codec records; the manager only stores their addresses,
// in a table whose 32-bit keys are what the tree's data word holds. Freeing values is the
// caller's business (release frees them by kind before it removes the handle).
//
// Not thread-safe; the library is called from one thread at a time.
#pragma once

#include <cstdint>
#include <set>
#include <unordered_map>
#include <vector>

#include "ObjectTree.h"

namespace qvtpolicy {

class CHandleManager {
public:
    static constexpr uint32_t kReservedMask = 0x80000000u;
    static constexpr uint32_t kLastHandle = kReservedMask - 1;

    // `first` is the first handle to issue; other than 1 only in tests that reach the end.
    explicit CHandleManager(uint32_t first = 1) : counter_(first) {}

    int32_t IsValid(uint32_t handle) const;
    // Issues a handle and makes its node: a root when parent is 0, else the parent's last
    // child.
    int32_t CreateHandle(uint32_t parent, uint32_t* handle);
    // Issues a handle whose node becomes the parent of the given roots, in array order.
    int32_t CreateParentHandle(const uint32_t* children, int count, uint32_t* handle);
    // Appends the given roots to the parent's children.
    int32_t AddChildHandles(uint32_t parent, int count, const uint32_t* children);
    // Whether the children may be given to the parent (0 = none): all valid, all roots,
    // none named twice, and none the parent itself or one of its ancestors (which would
    // close a loop). Nothing changes.
    int32_t CheckAdoption(uint32_t parent, const uint32_t* children, int count) const;

    int32_t GetKind(uint32_t handle, uint32_t* kind) const;
    int32_t SetKind(uint32_t handle, uint32_t kind);
    int32_t GetValue(uint32_t handle, void** value);
    int32_t SetValue(uint32_t handle, void* value);
    int32_t GetChildHandles(uint32_t handle, std::vector<uint32_t>* children);
    int32_t GetParentHandle(uint32_t handle, uint32_t* parent);
    // Removes the node with everything below it and forgets all their handles.
    int32_t RemoveHandle(uint32_t handle);

    // Live handles that have no parent, in issue order.
    std::vector<uint32_t> RootHandles() const { return tree_.Roots(); }
    size_t LiveCount() const { return live_.size(); }

private:
    void Forget(uint32_t handle);
    // The next handle number; POLICY_E_OUTOFMEMORY once every number has been issued.
    int32_t Issue(uint32_t* handle);

    uint32_t counter_;         // the next number to issue; past kLastHandle: none left
    std::set<uint32_t> live_;  // ordered by number, which is issue order
    std::unordered_map<uint32_t, uint32_t> kinds_;
    // Value addresses by data word. The word is a key issued here, so the tree stays a
    // table of 32-bit words whatever the size of a pointer.
    std::unordered_map<uint32_t, void*> values_;
    uint32_t next_value_key_ = 1;
    CObjectTree tree_;
};

}  // namespace qvtpolicy
