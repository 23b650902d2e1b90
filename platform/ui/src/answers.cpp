// Answer rules and the transcript (ui/answers.h): the rules file parsed into lists of
// actions, handed to the script player when the test script has nothing for what waits.
#include "ui/answers.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend.h"
#include "ui/script.h"
#include "win/process.h"

namespace qvt::ui {
namespace {

struct RuleAction {
    enum class Kind {
        Click,
        ClickIfEnabled,
        Check,
        Type,
        SelectRow,
        DblclickRow,
        CheckRow,
        SelectCombo,
        SelectTree,
        WaitRows,
        WaitEnabled,
        Draw,
        Tablet,
        Next,
        Back,
        Finish
    };
    Kind kind = Kind::Click;
    int control = 0;
    bool byText = false;
    int number = 0;        // a row or entry index, a check state, a row count
    bool checked = false;  // checkRow: the box ticked or cleared
    std::string text;
};
using ActionList = std::vector<RuleAction>;

// The rule of a template's dialogs, or of those whose caption holds `caption`; `waits` counts
// the dialogs it answered.
struct DialogRule {
    std::optional<std::string> caption;
    std::vector<ActionList> lists;
    size_t waits = 0;
};

// The answer of a file dialog or folder browser, or of those whose title holds `title`:
// a path, null (cancel), or the name the dialog proposes.
struct PathRule {
    std::optional<std::string> title;
    std::optional<std::string> path;  // empty: null, unless `proposed`
    bool proposed = false;
    bool used = false;
};

struct Rules {
    std::map<UINT, std::vector<DialogRule>> dialogs;  // a template's rules in the file's order
    std::vector<std::pair<std::string, int>> boxes;
    std::vector<PathRule> files;
    std::vector<PathRule> folders;
    std::optional<std::optional<COLORREF>> color;  // set: a rule; empty inside: null
    // Which rules answered something (boxes by index), for UnusedAnswerRules.
    std::vector<bool> boxesUsed;
    bool colorUsed = false;
    // The variables whose values `type` actions entered, and those a box then refused as a
    // wrong password, with the box's text: a refused value is not entered again.
    std::set<std::string> typed;
    std::map<std::string, std::string> refused;
    // The last dialog a rule answered and what its list typed there, and the answers that a
    // box then refused as a wrong password, by template and typed text, with the box's text:
    // a password a box refused is not offered again however the rule gave it (a variable, a
    // literal, or nothing typed at all).
    std::optional<std::pair<UINT, std::string>> lastAnswer;
    std::map<std::pair<UINT, std::string>, std::string> refusedAnswers;
};

// Whether a box's text refuses a password ("Password incorrect.", "Invalid password.").
bool RefusesPassword(const std::string& text) {
    std::string lower;
    for (const char c : text)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower.find("password") == std::string::npos) return false;
    for (const char* word : {"incorrect", "invalid", "wrong"}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

// What a list types into its dialog: each `type` action's control and expanded text, in
// order (empty for a list that types nothing).
std::string TypedBy(const std::vector<RuleAction>& list, const std::vector<std::string>& texts) {
    std::string typed;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].kind != RuleAction::Kind::Type) continue;
        typed += std::to_string(list[i].control) + '=' + texts[i] + '\0';
    }
    return typed;
}

// A message box's text or a rule's, without its spaces, tabs and line ends: a rule is found
// in a box by what the box says, however it is spaced.
std::string Unspaced(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) == 0) out.push_back(c);
    }
    return out;
}

// The installed rules.
struct Installed {
    std::mutex lock;
    std::optional<Rules> rules;
};
Installed& TheInstalled() {
    static Installed installed;
    return installed;
}

bool& TranscriptOn() {
    static bool on = [] {
        const char* setting = std::getenv("QVT_UI_TRANSCRIPT");
        return setting != nullptr && std::string_view(setting) == "1";
    }();
    return on;
}

// ---- Parsing ---------------------------------------------------------------------------------

// A cursor over one line.
class Line {
public:
    explicit Line(std::string_view text) : text_(text) {}

    void SkipSpace() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }
    bool AtEnd() {
        SkipSpace();
        return at_ == text_.size();
    }
    bool Take(char c) {
        SkipSpace();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool Peek(char c) {
        SkipSpace();
        return at_ < text_.size() && text_[at_] == c;
    }
    std::optional<std::string> Word() {
        SkipSpace();
        const size_t start = at_;
        while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) != 0))
            ++at_;
        if (at_ == start) return std::nullopt;
        return std::string(text_.substr(start, at_ - start));
    }
    std::optional<int> Number() {
        SkipSpace();
        int value = 0;
        const char* first = text_.data() + at_;
        const char* last = text_.data() + text_.size();
        if (first != last && *first == '+') return std::nullopt;
        const auto [end, ec] = std::from_chars(first, last, value);
        if (ec != std::errc() || end == first) return std::nullopt;
        at_ += static_cast<size_t>(end - first);
        return value;
    }
    // A text in double quotes, with \" and \\ inside.
    std::optional<std::string> Quoted() {
        if (!Take('"')) return std::nullopt;
        std::string out;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return out;
            if (c == '\\' && at_ < text_.size() && (text_[at_] == '"' || text_[at_] == '\\')) {
                out.push_back(text_[at_++]);
            } else {
                out.push_back(c);
            }
        }
        return std::nullopt;
    }
    // The rest of the line, without the spaces around it.
    std::string Rest() {
        SkipSpace();
        std::string_view rest = text_.substr(at_);
        while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) {
            rest.remove_suffix(1);
        }
        at_ = text_.size();
        return std::string(rest);
    }

private:
    std::string_view text_;
    size_t at_ = 0;
};

struct ActionName {
    const char* name;
    RuleAction::Kind kind;
};
constexpr ActionName kActionNames[] = {
    {"click", RuleAction::Kind::Click},
    {"clickIfEnabled", RuleAction::Kind::ClickIfEnabled},
    {"check", RuleAction::Kind::Check},
    {"type", RuleAction::Kind::Type},
    {"selectRow", RuleAction::Kind::SelectRow},
    {"dblclickRow", RuleAction::Kind::DblclickRow},
    {"checkRow", RuleAction::Kind::CheckRow},
    {"selectCombo", RuleAction::Kind::SelectCombo},
    {"selectTree", RuleAction::Kind::SelectTree},
    {"waitRows", RuleAction::Kind::WaitRows},
    {"waitEnabled", RuleAction::Kind::WaitEnabled},
    {"draw", RuleAction::Kind::Draw},
    {"tablet", RuleAction::Kind::Tablet},
    {"next", RuleAction::Kind::Next},
    {"back", RuleAction::Kind::Back},
    {"finish", RuleAction::Kind::Finish},
};

// The end of the $NAME reference at text[at] ('$', then a letter or '_', then letters, digits
// and '_'); `at` when none starts there.
size_t ReferenceEnd(const std::string& text, size_t at) {
    if (text[at] != '$' || at + 1 >= text.size() ||
        (std::isalpha(static_cast<unsigned char>(text[at + 1])) == 0 && text[at + 1] != '_')) {
        return at;
    }
    size_t end = at + 1;
    while (end < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '_')) {
        ++end;
    }
    return end;
}

// The names of the variables a text refers to.
std::vector<std::string> VariablesIn(const std::string& text) {
    std::vector<std::string> names;
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t end = ReferenceEnd(text, i);
        if (end == i) continue;
        names.push_back(text.substr(i + 1, end - i - 1));
        i = end - 1;
    }
    return names;
}

// One action; an empty answer and the fault in *error when it is not one.
std::optional<RuleAction> ParseAction(Line& line, std::string* error) {
    const std::optional<std::string> name = line.Word();
    if (!name) {
        *error = "an action is expected";
        return std::nullopt;
    }
    RuleAction action;
    bool known = false;
    for (const ActionName& entry : kActionNames) {
        if (*name == entry.name) {
            action.kind = entry.kind;
            known = true;
        }
    }
    if (!known) {
        *error = "unknown action \"" + *name + "\"";
        return std::nullopt;
    }
    using Kind = RuleAction::Kind;
    // The wizard buttons are the sheet's own: they take no control id.
    if (action.kind == Kind::Next || action.kind == Kind::Back || action.kind == Kind::Finish) {
        return action;
    }
    const std::optional<int> control = line.Number();
    if (!control) {
        *error = *name + " needs a control id";
        return std::nullopt;
    }
    action.control = *control;
    switch (action.kind) {
        case Kind::Click:
        case Kind::ClickIfEnabled:
        case Kind::WaitEnabled:
        case Kind::Next:
        case Kind::Back:
        case Kind::Finish:
            return action;
        case Kind::Check: {
            const std::optional<int> state = line.Number();
            if (!state || (*state != 0 && *state != 1)) {
                *error = "check needs 0 or 1";
                return std::nullopt;
            }
            action.number = *state;
            return action;
        }
        case Kind::WaitRows: {
            const std::optional<int> rows = line.Number();
            if (!rows || *rows < 0) {
                *error = "waitRows needs a row count";
                return std::nullopt;
            }
            action.number = *rows;
            return action;
        }
        case Kind::Type:
        case Kind::SelectTree:
        case Kind::Draw:
        case Kind::Tablet: {
            std::optional<std::string> text = line.Quoted();
            if (!text) {
                *error = *name + " needs a text in double quotes";
                return std::nullopt;
            }
            if (action.kind == Kind::Draw && !detail::ParseStrokes(*text)) {
                *error = "draw needs strokes: \"<x>,<y> <x>,<y> ...; ...\"";
                return std::nullopt;
            }
            if (action.kind == Kind::Tablet && !detail::ParseTabletSamples(*text)) {
                *error = "tablet needs samples: \"<x>,<y>,<buttons> ...\"";
                return std::nullopt;
            }
            action.byText = true;
            action.text = std::move(*text);
            // What the answers type comes from the environment so that no secret sits in the
            // file: no program the suite starts gets those variables.
            if (action.kind == Kind::Type) {
                for (const std::string& variable : VariablesIn(action.text)) {
                    win::KeepFromChildren(variable);
                }
            }
            return action;
        }
        case Kind::SelectRow:
        case Kind::DblclickRow:
        case Kind::CheckRow:
        case Kind::SelectCombo: {
            if (line.Peek('"')) {
                std::optional<std::string> text = line.Quoted();
                if (!text) {
                    *error = *name + ": the text has no closing quote";
                    return std::nullopt;
                }
                action.byText = true;
                action.text = std::move(*text);
            } else {
                const std::optional<int> index = line.Number();
                if (!index || *index < 0) {
                    *error = *name + " needs an index or a text in double quotes";
                    return std::nullopt;
                }
                action.number = *index;
            }
            if (action.kind != Kind::CheckRow) return action;
            // The row's box: ticked (1) or cleared (0).
            const std::optional<int> state = line.Number();
            if (!state || (*state != 0 && *state != 1)) {
                *error = "checkRow needs 0 or 1 after the row";
                return std::nullopt;
            }
            action.checked = *state == 1;
            return action;
        }
    }
    return std::nullopt;
}

// "<actions>[ | <actions>]...": the lists in order (a list may be empty: nothing is done).
std::optional<std::vector<ActionList>> ParseLists(Line& line, std::string* error) {
    std::vector<ActionList> lists(1);
    if (line.AtEnd()) return lists;
    for (;;) {
        if (line.Take('|')) {
            lists.emplace_back();
            continue;
        }
        if (line.AtEnd()) return lists;
        std::optional<RuleAction> action = ParseAction(line, error);
        if (!action) return std::nullopt;
        lists.back().push_back(std::move(*action));
        if (line.AtEnd()) return lists;
        if (!line.Take(',') && !line.Peek('|')) {
            *error = "a comma or \"|\" is expected after an action";
            return std::nullopt;
        }
    }
}

// A rule's key text in double quotes (a caption, a title), when one comes: empty when none
// does, and the fault in *error when it is not a text.
std::optional<std::string> KeyText(Line& line, const char* what, std::string* error) {
    if (!line.Peek('"')) return std::nullopt;
    std::optional<std::string> text = line.Quoted();
    if (!text) {
        *error = std::string("the ") + what + " has no closing quote";
    } else if (text->empty()) {
        *error = std::string("a ") + what + " in a rule's key is not empty";
    }
    return text;
}

std::optional<Rules> Parse(std::string_view text, std::string* error) {
    Rules rules;
    size_t number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        Line line(raw);
        if (line.AtEnd() || line.Peek('#')) continue;
        std::string fault;
        const auto failed = [&](const std::string& what) {
            *error = "line " + std::to_string(number) + ": " + what;
            return std::nullopt;
        };
        if (std::optional<int> id = line.Number()) {
            if (*id <= 0) return failed("a template id is a positive number");
            std::optional<std::string> caption = KeyText(line, "caption", &fault);
            if (!fault.empty()) return failed(fault);
            if (!line.Take('=')) return failed("\"=\" is expected after the template id");
            std::optional<std::vector<ActionList>> lists = ParseLists(line, &fault);
            if (!lists) return failed(fault);
            auto& entry = rules.dialogs[static_cast<UINT>(*id)];
            for (const DialogRule& earlier : entry) {
                if (earlier.caption == caption) {
                    return failed("a second rule for template " + std::to_string(*id) +
                                  (caption ? " \"" + *caption + "\"" : ""));
                }
            }
            entry.push_back(DialogRule{std::move(caption), std::move(*lists)});
            continue;
        }
        const std::optional<std::string> keyword = line.Word();
        if (!keyword) return failed("a template id, msgbox, file, folder or color is expected");
        if (*keyword == "msgbox") {
            std::optional<std::string> boxText = line.Quoted();
            if (!boxText) return failed("msgbox needs its text in double quotes");
            if (!line.Take('=')) return failed("\"=\" is expected after the message box's text");
            const std::optional<int> button = line.Number();
            if (!button || !line.AtEnd()) return failed("msgbox needs a button id");
            rules.boxes.emplace_back(std::move(*boxText), *button);
            rules.boxesUsed.push_back(false);
        } else if (*keyword == "file" || *keyword == "folder") {
            PathRule rule;
            rule.title = KeyText(line, "title", &fault);
            if (!fault.empty()) return failed(fault);
            if (!line.Take('=')) return failed("\"=\" is expected after " + *keyword);
            std::vector<PathRule>& slot = *keyword == "file" ? rules.files : rules.folders;
            for (const PathRule& earlier : slot) {
                if (earlier.title == rule.title) {
                    return failed("a second " + *keyword + " rule" +
                                  (rule.title ? " for \"" + *rule.title + "\"" : ""));
                }
            }
            std::string rest = line.Rest();
            if (rest == "proposed" && *keyword == "folder") {
                return failed("proposed is for file dialogs only");
            }
            rule.proposed = rest == "proposed";
            if (rest.empty()) return failed(*keyword + " needs a path or null");
            if (rest != "null" && !rule.proposed) rule.path = std::move(rest);
            slot.push_back(std::move(rule));
        } else if (*keyword == "color") {
            if (!line.Take('=')) return failed("\"=\" is expected after color");
            if (rules.color) return failed("a second color rule");
            const std::string value = line.Rest();
            if (value == "null") {
                rules.color = std::optional<COLORREF>();
                continue;
            }
            // RRGGBB in hexadecimal, as colours are written on the web.
            unsigned rgb = 0;
            const char* last = value.data() + value.size();
            const auto [end, ec] = std::from_chars(value.data(), last, rgb, 16);
            if (value.size() != 6 || ec != std::errc() || end != last) {
                return failed("color needs RRGGBB in hexadecimal or null");
            }
            const auto channel = [rgb](unsigned shift) {
                return static_cast<int>((rgb >> shift) & 0xFFU);
            };
            rules.color = std::optional<COLORREF>(RGB(channel(16), channel(8), channel(0)));
        } else {
            return failed("unknown rule \"" + *keyword + "\"");
        }
    }
    return rules;
}

// ---- Playing -------------------------------------------------------------------------------

// `text` with each $NAME replaced by the environment's value; empty and the name in
// *missing when one is not set.
std::optional<std::string> Expand(const std::string& text, std::string* missing) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t end = ReferenceEnd(text, i);
        if (end == i) {
            out.push_back(text[i]);
            continue;
        }
        const std::string name = text.substr(i + 1, end - i - 1);
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) {
            *missing = name;
            return std::nullopt;
        }
        out += value;
        i = end - 1;
    }
    return out;
}

// The list-view rows of a snapshot and its descendants, and the read-only edits' texts.
void Collect(const WindowSnapshot& window, std::vector<std::string>& rows,
             std::vector<std::string>& texts) {
    for (const WindowSnapshot& control : window.children) {
        if (control.className == "SysListView32") {
            for (const ItemSnapshot& item : control.items) {
                std::string row;
                for (const std::string& cell : item.cells) row += (row.empty() ? "" : ", ") + cell;
                rows.push_back(row);
            }
        } else if (control.className == "Edit" && (control.style & ES_READONLY) != 0 &&
                   !control.text.empty()) {
            texts.push_back(control.text);
        }
        Collect(control, rows, texts);
    }
}

}  // namespace

bool CheckAnswerRules(std::string_view text, std::string* error) {
    std::string ignored;
    return Parse(text, error != nullptr ? error : &ignored).has_value();
}

bool SetAnswerRules(std::string_view text, std::string* error) {
    std::string ignored;
    std::optional<Rules> rules = Parse(text, error != nullptr ? error : &ignored);
    if (!rules) return false;
    Installed& installed = TheInstalled();
    std::lock_guard guard(installed.lock);
    installed.rules = std::move(rules);
    return true;
}

bool LoadAnswerRules(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error != nullptr) *error = "cannot read the answers file " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string fault;
    if (!SetAnswerRules(text.str(), &fault)) {
        if (error != nullptr) *error = path + ": " + fault;
        return false;
    }
    return true;
}

bool LoadAnswerRulesFromEnvironment(std::string* error) {
    const char* path = std::getenv("QVT_UI_ANSWERS");
    if (path == nullptr || *path == '\0') return true;
    return LoadAnswerRules(path, error);
}

void ClearAnswerRules() {
    Installed& installed = TheInstalled();
    std::lock_guard guard(installed.lock);
    installed.rules.reset();
}

void SetTranscript(bool on) { TranscriptOn() = on; }

HostAnswers::~HostAnswers() {
    if (started_) SetFailureHandler(nullptr);
}

bool HostAnswers::Start(const std::string& answersFile, std::string* error) {
    if (!answersFile.empty()) {
        SetBackend(BackendKind::Scripted);
        if (!LoadAnswerRules(answersFile, error)) {
            if (error != nullptr) *error = answersFile + ": " + *error;
            return false;
        }
        // The programs the run starts (the configuration manager) answer from the same file,
        // without a display, as the run does.
        std::error_code failed;
        const std::filesystem::path absolute = std::filesystem::absolute(answersFile, failed);
        setenv("QVT_UI_ANSWERS", failed ? answersFile.c_str() : absolute.c_str(), 1);
        setenv("QVT_UI_BACKEND", "scripted", 1);
    } else if (!LoadAnswerRulesFromEnvironment(error)) {
        if (error != nullptr) *error = "QVT_UI_ANSWERS: " + *error;
        return false;
    }
    SetTranscript(true);
    SetFailureHandler([this](const std::string& text) { failures_.push_back(text); });
    started_ = true;
    return true;
}

std::vector<std::string> HostAnswers::Finish() {
    if (started_) SetFailureHandler(nullptr);
    started_ = false;
    return std::move(failures_);
}

std::vector<std::string> UnusedAnswerRules() {
    Installed& installed = TheInstalled();
    std::lock_guard guard(installed.lock);
    std::vector<std::string> unused;
    if (!installed.rules) return unused;
    const Rules& rules = *installed.rules;
    const auto keyed = [](const char* what, const std::optional<std::string>& key) {
        return key ? std::string(what) + " \"" + *key + "\"" : std::string(what);
    };
    for (const auto& [templateId, dialogRules] : rules.dialogs) {
        for (const DialogRule& rule : dialogRules) {
            const std::string name = "dialog " + std::to_string(templateId);
            if (rule.waits == 0) unused.push_back(keyed(name.c_str(), rule.caption));
        }
    }
    for (size_t i = 0; i < rules.boxes.size(); ++i) {
        if (!rules.boxesUsed[i]) unused.push_back("msgbox \"" + rules.boxes[i].first + "\"");
    }
    for (const PathRule& rule : rules.files) {
        if (!rule.used) unused.push_back(keyed("file", rule.title));
    }
    for (const PathRule& rule : rules.folders) {
        if (!rule.used) unused.push_back(keyed("folder", rule.title));
    }
    if (rules.color && !rules.colorUsed) unused.push_back("color");
    return unused;
}

namespace detail {

bool AnswerRulesInstalled() {
    Installed& installed = TheInstalled();
    std::lock_guard guard(installed.lock);
    return installed.rules.has_value();
}

RuledAnswer QueueRuledDialogActions(UINT templateId, const std::string& caption, RulePlay* play) {
    Installed& installed = TheInstalled();
    std::vector<RuleAction> list;
    std::string refusal;
    {
        std::lock_guard guard(installed.lock);
        if (!installed.rules) return RuledAnswer::None;
        const auto found = installed.rules->dialogs.find(templateId);
        if (found == installed.rules->dialogs.end()) return RuledAnswer::None;
        // The first rule whose caption the dialog's holds, else the template's plain rule.
        DialogRule* chosen = nullptr;
        for (DialogRule& rule : found->second) {
            if (rule.caption && caption.find(*rule.caption) != std::string::npos) {
                chosen = &rule;
                break;
            }
        }
        for (DialogRule& rule : found->second) {
            if (chosen == nullptr && !rule.caption) chosen = &rule;
        }
        if (chosen == nullptr) return RuledAnswer::None;
        list = chosen->lists[std::min(chosen->waits, chosen->lists.size() - 1)];
        if (play != nullptr) {
            play->lastList = chosen->waits + 1 >= chosen->lists.size();
            play->rule = "dialog " + std::to_string(templateId) +
                         (chosen->caption ? " \"" + *chosen->caption + "\"" : std::string());
        }
        ++chosen->waits;
        Rules& rules = *installed.rules;
        for (const RuleAction& action : list) {
            if (action.kind != RuleAction::Kind::Type) continue;
            for (const std::string& name : VariablesIn(action.text)) {
                const auto found = rules.refused.find(name);
                if (found != rules.refused.end() && refusal.empty()) {
                    refusal = "the answers do not enter $";
                    refusal += name;
                    refusal += " into dialog \"";
                    refusal += caption;
                    refusal += "\" (template ";
                    refusal += std::to_string(templateId);
                    refusal += ") again: the box \"";
                    refusal += found->second;
                    refusal += "\" refused it";
                }
                rules.typed.insert(name);
            }
        }
    }
    if (!refusal.empty()) {
        ReportFailure(refusal);
        return RuledAnswer::Failed;
    }
    // Every text is expanded before anything is queued, so that a failed list leaves none
    // of its actions behind.
    std::vector<std::string> texts;
    for (const RuleAction& action : list) {
        std::string missing;
        std::optional<std::string> text = Expand(action.text, &missing);
        if (!text) {
            ReportFailure("the answers name $" + missing + ", which is not set");
            return RuledAnswer::Failed;
        }
        texts.push_back(std::move(*text));
    }
    {
        std::lock_guard guard(installed.lock);
        if (!installed.rules) return RuledAnswer::None;
        Rules& rules = *installed.rules;
        std::pair<UINT, std::string> answer(templateId, TypedBy(list, texts));
        const auto found = rules.refusedAnswers.find(answer);
        if (found != rules.refusedAnswers.end()) {
            refusal = "the answers do not give dialog \"" + caption + "\" (template " +
                      std::to_string(templateId) + ") the answer that the box \"" + found->second +
                      "\" refused again";
        }
        rules.lastAnswer = std::move(answer);
    }
    if (!refusal.empty()) {
        ReportFailure(refusal);
        return RuledAnswer::Failed;
    }
    Script::Steps steps = TestScript().On(templateId);
    using Kind = RuleAction::Kind;
    for (size_t i = 0; i < list.size(); ++i) {
        const RuleAction& action = list[i];
        std::optional<std::string> text = std::move(texts[i]);
        const int id = action.control;
        switch (action.kind) {
            case Kind::Click:
                steps.Click(id);
                break;
            case Kind::ClickIfEnabled:
                steps.ClickIfEnabled(id);
                break;
            case Kind::Check:
                steps.Check(id, action.number != 0);
                break;
            case Kind::Type:
                steps.Type(id, std::move(*text));
                break;
            case Kind::SelectRow:
                action.byText ? steps.SelectRow(id, std::move(*text))
                              : steps.SelectRow(id, action.number);
                break;
            case Kind::DblclickRow:
                action.byText ? steps.DoubleClickRow(id, std::move(*text))
                              : steps.DoubleClickRow(id, action.number);
                break;
            case Kind::CheckRow:
                action.byText ? steps.CheckRow(id, std::move(*text), action.checked)
                              : steps.CheckRow(id, action.number, action.checked);
                break;
            case Kind::SelectCombo:
                action.byText ? steps.Pick(id, std::move(*text)) : steps.Pick(id, action.number);
                break;
            case Kind::SelectTree:
                steps.SelectTreeItem(id, std::move(*text));
                break;
            case Kind::Draw:
                steps.Draw(id, std::move(*text));
                break;
            case Kind::Tablet:
                steps.Tablet(id, std::move(*text));
                break;
            case Kind::Next:
                steps.Next();
                break;
            case Kind::Back:
                steps.Back();
                break;
            case Kind::Finish:
                steps.Finish();
                break;
            case Kind::WaitRows: {
                const size_t rows = static_cast<size_t>(action.number);
                steps.WaitUntil([id, rows](const WindowSnapshot& dialog) {
                    const WindowSnapshot* control = dialog.Find(id);
                    return control != nullptr &&
                           std::max(control->items.size(), control->entries.size()) >= rows;
                });
                break;
            }
            case Kind::WaitEnabled:
                steps.WaitUntil([id](const WindowSnapshot& dialog) {
                    const WindowSnapshot* control = dialog.Find(id);
                    return control != nullptr && control->enabled;
                });
                break;
        }
    }
    return list.empty() ? RuledAnswer::None : RuledAnswer::Queued;
}

bool QueueRuledMessageBox(const std::string& text) {
    Installed& installed = TheInstalled();
    std::optional<int> button;
    {
        std::lock_guard guard(installed.lock);
        if (!installed.rules) return false;
        Rules& rules = *installed.rules;
        if (RefusesPassword(text)) {
            for (const std::string& name : rules.typed) rules.refused.emplace(name, text);
            if (rules.lastAnswer) rules.refusedAnswers.emplace(*rules.lastAnswer, text);
        }
        const std::string said = Unspaced(text);
        for (size_t i = 0; i < rules.boxes.size(); ++i) {
            if (said.find(Unspaced(rules.boxes[i].first)) != std::string::npos) {
                button = rules.boxes[i].second;
                rules.boxesUsed[i] = true;
                break;
            }
        }
    }
    if (!button) return false;
    TestScript().ExpectMessageBox(text, *button);
    return true;
}

RuledAnswer QueueRuledPath(bool folder, const std::string& title) {
    Installed& installed = TheInstalled();
    std::optional<PathRule> rule;
    {
        std::lock_guard guard(installed.lock);
        if (!installed.rules) return RuledAnswer::None;
        // The first rule whose title the dialog's holds, else the plain one.
        std::vector<PathRule>& rules = folder ? installed.rules->folders : installed.rules->files;
        PathRule* chosen = nullptr;
        for (PathRule& candidate : rules) {
            if (candidate.title && title.find(*candidate.title) != std::string::npos) {
                chosen = &candidate;
                break;
            }
        }
        for (PathRule& candidate : rules) {
            if (chosen == nullptr && !candidate.title) chosen = &candidate;
        }
        if (chosen == nullptr) return RuledAnswer::None;
        chosen->used = true;
        rule = *chosen;
    }
    Script& script = TestScript();
    if (rule->proposed) {
        script.AnswerFileDialogAsProposed();
        return RuledAnswer::Queued;
    }
    if (!rule->path) {
        folder ? script.CancelFolderBrowser() : script.CancelFileDialog();
        return RuledAnswer::Queued;
    }
    std::string missing;
    std::optional<std::string> path = Expand(*rule->path, &missing);
    if (!path) {
        ReportFailure("the answers name $" + missing + ", which is not set");
        return RuledAnswer::Failed;
    }
    folder ? script.AnswerFolderBrowser(std::move(*path))
           : script.AnswerFileDialog(std::move(*path));
    return RuledAnswer::Queued;
}

bool QueueRuledColor() {
    Installed& installed = TheInstalled();
    std::optional<std::optional<COLORREF>> rule;
    {
        std::lock_guard guard(installed.lock);
        if (!installed.rules || !installed.rules->color) return false;
        rule = installed.rules->color;
        installed.rules->colorUsed = true;
    }
    if (*rule) {
        TestScript().AnswerColorDialog(**rule);
    } else {
        TestScript().CancelColorDialog();
    }
    return true;
}

void TranscribeMessageBox(const std::string& caption, const std::string& text) {
    if (!TranscriptOn()) return;
    std::printf("%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stdout);
}

void TranscribeClosedDialog(const WindowSnapshot& dialog) {
    if (!TranscriptOn()) return;
    std::vector<std::string> rows, texts;
    Collect(dialog, rows, texts);
    if (rows.empty() && texts.empty()) return;
    std::string line = dialog.text + ":";
    for (size_t i = 0; i < rows.size(); ++i) line += (i == 0 ? " " : "; ") + rows[i];
    if (!texts.empty()) {
        line += " |";
        for (const std::string& text : texts) line += " " + text;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace detail
}  // namespace qvt::ui
