// Answer rules: how the dialogs and message boxes of a run without a person are answered
// (a host started with an answers file), played by the same player as test scripts
// (ui/script.h), and a transcript of what was shown.
//
// The rules, one a line (blank lines and lines starting with '#' are skipped):
//
//   <template id> = <actions>[ | <actions the next time>]...
//   <template id> "<caption>" = <actions>[ | <actions the next time>]...
//   msgbox "<text>" = <button id>
//   file = <path>            file = null          (null: the file dialog is cancelled)
//   file "<title>" = <path>|null|proposed   (proposed: the name the dialog proposes)
//   folder = <path>          folder = null
//   folder "<title>" = <path>|null
//   color = <RRGGBB>         color = null            (the colour dialog; null cancels it)
//
// A rule keyed on a caption answers the dialogs of its template whose caption holds the text
// (one template may serve two dialogs), one keyed on a title the file dialogs or folder
// browsers whose title holds it; the first keyed rule that fits wins, else the plain rule.
//
// Actions, separated by commas: click <id>, clickIfEnabled <id> (passes over a button that is
// disabled or hidden), check <id> 0|1, type <id> "<text>",
// selectRow <id> <index|"text">, dblclickRow <id> <index|"text">, checkRow <id> <index|"text">
// 0|1 (a list row's check box), selectCombo <id> <index|"text">, selectTree <id> "<text>", draw
// <id> "<x>,<y> <x>,<y> ...; <x>,<y> ..." (strokes with the left button in the control's client
// pixels), tablet <id> "<x>,<y>,<buttons> ..." (pen samples in the control's tablet extent,
// ui/tablet.h), next, back and finish (a wizard sheet's buttons; they take no control id), and, for
// dialogs a worker fills, waitRows <id> <n> and waitEnabled <id>. Texts are in double quotes (\"
// and \\ inside); a path is the rest of its line. $NAME in a text or path is the environment
// variable NAME, read when the rule is played, so that no secret sits in the file; an unset one
// fails the run.
//
// The nth time a dialog of a rule waits for input its nth list of actions is played,
// the last one again from then on; on one open dialog that still waits, the last list is
// played ten times at most before the run fails (naming the rule and the dialog). A value of
// the environment that a type action entered and that a box then refused as a wrong password
// ("Password incorrect.", "Invalid password.") is not entered again: that play fails. A message box
// is answered by the first msgbox rule whose text its own text contains. Test scripts come first:
// the rules answer only what the script does not. A dialog or box no rule answers fails as
// unexpected (its caption and texts on standard error; the dialog ends with IDCANCEL).
//
// The transcript (QVT_UI_TRANSCRIPT=1, or SetTranscript) writes to standard output each
// message box as "<caption>: <text>", and each closing dialog that has list-view rows or
// non-empty read-only edits as "<caption>: <row>; <row> | <text> <text>", a row's cells joined
// by ", ".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/windef.h"

namespace qvt::ui {

// Whether `text` is a valid set of rules; the first fault (with its line) in *error.
QVT_UI_API bool CheckAnswerRules(std::string_view text, std::string* error);
// Installs the rules of `text` (replacing any before); false, and nothing changed, when they
// are not valid.
QVT_UI_API bool SetAnswerRules(std::string_view text, std::string* error);
// Reads and installs the rules of the file.
QVT_UI_API bool LoadAnswerRules(const std::string& path, std::string* error);
// Installs the rules of the file QVT_UI_ANSWERS names; true when it names none.
QVT_UI_API bool LoadAnswerRulesFromEnvironment(std::string* error);
// Forgets the rules and how often each dialog waited.
QVT_UI_API void ClearAnswerRules();

// The installed rules that have answered nothing yet, one text each ("dialog 100",
// "dialog 130 \"Result\"", "msgbox \"Replace the file?\"", "file", "file \"Save As\"", "folder",
// "color"), in that order.
QVT_UI_API std::vector<std::string> UnusedAnswerRules();

// Turns the transcript on or off (it starts as QVT_UI_TRANSCRIPT=1 sets it).
QVT_UI_API void SetTranscript(bool on);

// What a host program does around its run without a person: Start installs the rules of the
// answers file given (and chooses the scripted backend for them, handing both to the programs
// the run starts through QVT_UI_ANSWERS and QVT_UI_BACKEND), else those QVT_UI_ANSWERS
// names, turns the transcript on and gathers what no rule answered; Finish puts the failure
// handler back and answers what was gathered (the host then ends with its "unanswered
// dialog" status). One object per run, on the thread that shows the dialogs.
class QVT_UI_API HostAnswers {
public:
    HostAnswers() = default;
    ~HostAnswers();
    HostAnswers(const HostAnswers&) = delete;
    HostAnswers& operator=(const HostAnswers&) = delete;

    // False, with the reason (and the file) in *error, when the rules cannot be installed.
    bool Start(const std::string& answersFile, std::string* error);
    std::vector<std::string> Finish();

private:
    bool started_ = false;
    std::vector<std::string> failures_;
};

}  // namespace qvt::ui
