// CVerfItem: one node of the signing control's verification result tree, one per verified
// section, in the order of verification: the signer results of every datum level the
// verification walked, and the section they belong to.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/Verification.h"

namespace qvt::engine {

class CVerfItem {
public:
    // No results, the whole document (no identifier), no description.
    CVerfItem() = default;
    // A section: the identifier's bytes (none when empty) and the description are copied.
    CVerfItem(std::span<const BYTE> sectionId, const char* description)
        : sectionId_(sectionId.empty() ? nullptr
                                       : std::make_shared<const std::vector<BYTE>>(
                                             sectionId.begin(), sectionId.end())),
          description_(description != nullptr ? std::make_shared<const std::string>(description)
                                              : nullptr) {}
    virtual ~CVerfItem() = default;
    // A copy has its own result lists and shares the section's identifier and description.
    CVerfItem(const CVerfItem&) = default;
    CVerfItem& operator=(const CVerfItem&) = default;

    // Innermost level first; in a level, the newest signature first.
    LevelResults m_Levels;

    // The section's identifier: empty for the whole document.
    std::span<const BYTE> SectionId() const {
        return sectionId_ != nullptr ? std::span<const BYTE>(*sectionId_) : std::span<const BYTE>();
    }
    bool HasSectionId() const { return sectionId_ != nullptr; }
    // The description; null when there is none.
    const char* Description() const {
        return description_ != nullptr ? description_->c_str() : nullptr;
    }

private:
    std::shared_ptr<const std::vector<BYTE>> sectionId_;
    std::shared_ptr<const std::string> description_;
};

// The control's verification result tree: one node per verified section, in the order of
// verification.
using VerfTree = std::list<CVerfItem>;

}  // namespace qvt::engine
