// The status of the web-form client control: the text of the last status a member set, which
// the page reads with GetStatus after an empty string or FALSE. The control never fails a
// dispatch call; what went wrong is told by this text.
#pragma once

#include <string>

#include "win/types.h"

namespace qvt::vqwfqdn {

inline constexpr char kSuccess[] = "Success";

class WfqStatus {
public:
    // The text of the string id in the control's table; an id without one empties the text
    // (and writes the error line "Invalid status ID").
    void SetStatus(UINT id);
    void SetText(std::string text) { text_ = std::move(text); }
    // The text of `id` and `detail` formatted " %s %s", cut at 1023 characters: the folder
    // that could not be made after "Cannot create folder : ".
    void SetComposed(UINT id, const std::string& detail);
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

// The control's fields besides the status, shared by the areas its members bind to.
struct WfqState {
    static constexpr LONG kCurrentVersion = 50;
    static constexpr LONG kOlderVersion = 40;

    WfqStatus status;
    std::string userAgent;
    LONG installStarted = 0;
    LONG protocolVersion = kCurrentVersion;
    LONG upgradeChecked = 0;
};

}  // namespace qvt::vqwfqdn
