// The window classes of the registered control kinds.
#include "control_kind.h"

#include "win/strings.h"

namespace qvt::ui::detail {

const ControlKind* FindControlKindOfClass(std::string_view className) {
    for (const ControlKind& k : KindTable<ControlKind>::All())
        for (std::string_view name : k.classNames)
            if (qvt::win::EqualsNoCase(name, className)) return &k;
    return nullptr;
}

}  // namespace qvt::ui::detail
