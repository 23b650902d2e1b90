/*
 * Keeps a set of live handles, a kind table, a value table and the object tree in step with one
 * another. Creation draws a number, places the node and only then marks the handle live; removal
 * clears the tables before the node goes. A value is reached in two hops, from the handle to the
 * key in its node's data word, and from that key to the address. Methods that return a code give 0
 * for success.
 */
#include "HandleManager.h"

#include <cstring>

#include "policyapi/QvtPolicyAPI.h"

namespace qvtpolicy {

int32_t CHandleManager::IsValid(uint32_t handle) const {
    return handle == 0 || live_.count(handle) != 0 ? 0 : POLICY_E_INVALID_HANDLE;
}

int32_t CHandleManager::Issue(uint32_t* handle) {
    // After 0x7FFFFFFF is issued the counter rests at 0x80000000, so each later call fails here
    // and the number never wraps. The test for 0 keeps "no object" from being issued.
    if (counter_ == 0 || counter_ > kLastHandle) return POLICY_E_OUTOFMEMORY;
    *handle = counter_++;
    return 0;
}

int32_t CHandleManager::CreateHandle(uint32_t parent, uint32_t* handle) {
    if (int32_t hr = IsValid(parent)) return hr;
    uint32_t h = 0;
    if (int32_t hr = Issue(&h)) return hr;
    // If the tree refuses, the drawn number stays spent and the caller's variable is untouched.
    if (int32_t hr = tree_.InsertUnder(parent, h)) return hr;
    live_.insert(h);
    *handle = h;
    return 0;
}

int32_t CHandleManager::CheckAdoption(uint32_t parent, const uint32_t* children, int count) const {
    if (int32_t hr = IsValid(parent)) return hr;
    if (count > 0 && children == nullptr) return POLICY_E_INVALIDARG;
    std::set<uint32_t> seen;
    for (int i = 0; i < count; ++i) {
        if (int32_t hr = IsValid(children[i])) return hr;
    }
    // A separate pass, so a bad handle anywhere in the array is reported before a parent problem.
    // For {5, 5} the second insert fails, giving POLICY_E_HAS_PARENT.
    for (int i = 0; i < count; ++i) {
        if (tree_.IsRoot(children[i]) != 0 || !seen.insert(children[i]).second) {
            return POLICY_E_HAS_PARENT;
        }
    }
    // The new parent must not lie below (or be) one of the children.
    uint32_t up = parent;
    // With 7 below 3, giving 3 to parent 7 climbs from 7 to 3, finds it in the set and fails.
    // Parent 0 skips the loop.
    while (up != 0) {
        if (seen.count(up) != 0) return POLICY_E_INVALIDARG;
        up = tree_.ParentOf(up);
    }
    return 0;
}

int32_t CHandleManager::CreateParentHandle(const uint32_t* children, int count, uint32_t* handle) {
    if (int32_t hr = CheckAdoption(0, children, count)) return hr;
    uint32_t h = 0;
    if (int32_t hr = Issue(&h)) return hr;
    int32_t hr = count < 1 ? tree_.InsertUnder(0, h) : tree_.CreateParentOf(children, count, h);
    if (hr != 0) return hr;
    live_.insert(h);
    *handle = h;
    return 0;
}

int32_t CHandleManager::AddChildHandles(uint32_t parent, int count, const uint32_t* children) {
    if (int32_t hr = CheckAdoption(parent, children, count)) return hr;
    return tree_.AddChildren(children, count, parent);
}

int32_t CHandleManager::GetKind(uint32_t handle, uint32_t* kind) const {
    if (int32_t hr = IsValid(handle)) return hr;
    auto it = kinds_.find(handle);
    if (it == kinds_.end()) return POLICY_E_NO_KIND;
    *kind = it->second;
    return 0;
}

int32_t CHandleManager::SetKind(uint32_t handle, uint32_t kind) {
    if (int32_t hr = IsValid(handle)) return hr;
    kinds_[handle] = kind;
    return 0;
}

int32_t CHandleManager::GetValue(uint32_t handle, void** value) {
    if (int32_t hr = IsValid(handle)) return hr;
    uint32_t key = 0;
    uint32_t size = sizeof key;
    if (int32_t hr = tree_.GetData(handle, &key, &size)) return hr;
    auto it = values_.find(key);
    if (it == values_.end()) return E_TREE_NO_DATA;
    *value = it->second;
    return 0;
}

int32_t CHandleManager::SetValue(uint32_t handle, void* value) {
    if (int32_t hr = IsValid(handle)) return hr;
    uint32_t key = 0;
    uint32_t size = sizeof key;
    // A handle keeps its first key, so setting again overwrites the stored address without freeing
    // the old value.
    if (tree_.GetData(handle, &key, &size) != 0) {
        key = next_value_key_++;
        if (int32_t hr = tree_.SetData(handle, &key, sizeof key)) return hr;
    }
    values_[key] = value;
    return 0;
}

int32_t CHandleManager::GetChildHandles(uint32_t handle, std::vector<uint32_t>* children) {
    if (int32_t hr = IsValid(handle)) return hr;
    return tree_.GetChildren(handle, children);
}

int32_t CHandleManager::GetParentHandle(uint32_t handle, uint32_t* parent) {
    if (int32_t hr = IsValid(handle)) return hr;
    return tree_.GetParent(handle, parent);
}

void CHandleManager::Forget(uint32_t handle) {
    uint32_t key = 0;
    uint32_t size = sizeof key;
    // The key can be read only while the node exists, so this must run before the tree removes it.
    if (tree_.GetData(handle, &key, &size) == 0) values_.erase(key);
    live_.erase(handle);
    kinds_.erase(handle);
}

int32_t CHandleManager::RemoveHandle(uint32_t handle) {
    if (int32_t hr = IsValid(handle)) return hr;
    // Collect the subtree first: the nodes' data words are needed to clear the value table.
    std::vector<uint32_t> pending{handle};
    std::vector<uint32_t> subtree;
    while (!pending.empty()) {
        uint32_t h = pending.back();
        pending.pop_back();
        std::vector<uint32_t> children;
        if (tree_.GetChildren(h, &children) != 0) continue;
        subtree.push_back(h);
        pending.insert(pending.end(), children.begin(), children.end());
    }
    for (uint32_t h : subtree) Forget(h);
    return tree_.Remove(handle, nullptr);
}

}  // namespace qvtpolicy
