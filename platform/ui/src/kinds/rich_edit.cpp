// Rich edits: an edit whose characters carry formats. The text keeps runs of formats (the
// default format where none is set), which move and shrink as the text around them is
// replaced; a new text (WM_SETTEXT) drops them.
#include <algorithm>
#include <cstring>

#include "edit.h"

namespace qvt::ui::detail {

RichEditState::RichEditState() {
    defaultFormat.cbSize = sizeof(CHARFORMAT);
    // Heights are in twips, twentieths of a point, so 160 is 8 points.
    defaultFormat.yHeight = 160;
    std::strcpy(defaultFormat.szFaceName, "MS Sans Serif");
}

namespace {

// Merges the parts of `from` that its mask names into `into`.
void MergeFormat(CHARFORMAT& into, const CHARFORMAT& from) {
    // The mask says which effects count and dwEffects whether they are on, so CFM_BOLD in the mask
    // without CFE_BOLD turns bold off.
    if (from.dwMask & CFM_BOLD)
        into.dwEffects = (into.dwEffects & ~CFE_BOLD) | (from.dwEffects & CFE_BOLD);
    if (from.dwMask & CFM_ITALIC)
        into.dwEffects = (into.dwEffects & ~CFE_ITALIC) | (from.dwEffects & CFE_ITALIC);
    if (from.dwMask & CFM_UNDERLINE)
        into.dwEffects = (into.dwEffects & ~CFE_UNDERLINE) | (from.dwEffects & CFE_UNDERLINE);
    if (from.dwMask & CFM_STRIKEOUT)
        into.dwEffects = (into.dwEffects & ~CFE_STRIKEOUT) | (from.dwEffects & CFE_STRIKEOUT);
    if (from.dwMask & CFM_COLOR) {
        // The automatic-colour effect travels with the colour: while it is set, crTextColor is
        // ignored, so a new colour has to bring its own setting of it.
        into.crTextColor = from.crTextColor;
        into.dwEffects = (into.dwEffects & ~CFE_AUTOCOLOR) | (from.dwEffects & CFE_AUTOCOLOR);
    }
    if (from.dwMask & CFM_SIZE) into.yHeight = from.yHeight;
    if (from.dwMask & CFM_FACE)
        std::memcpy(into.szFaceName, from.szFaceName, sizeof into.szFaceName);
    // The mask accumulates, so it names all the parts set so far; EM_GETCHARFORMAT returns it.
    into.dwMask |= from.dwMask;
}

// The selection, kept inside the text.
std::pair<LONG, LONG> Selection(const Window& w, const RichEditState& rich) {
    // The stored selection can lie past the end of a text that has become shorter. In a text of 5,
    // 3 to 9 becomes 3 to 5, and 7 to 9 the empty selection at 5. The end is never before the
    // start.
    const auto length = static_cast<LONG>(TextOf(w).size());
    const LONG start = std::clamp<LONG>(rich.selStart, 0, length);
    return {start, std::clamp<LONG>(rich.selEnd, start, length)};
}

// Replaces the selection: runs after it move, runs across it shrink.
void ReplaceSelection(HWND hwnd, Window& w, RichEditState& rich, std::string_view text) {
    const auto [start, end] = Selection(w, rich);
    // Replacing 2 to 5 with one character gives a delta of -2. A run from 0 to 8 then splits into
    // 0 to 2 and 3 to 6; the new character at 2 lies in no run and shows the default format.
    const LONG delta = static_cast<LONG>(text.size()) - (end - start);
    std::vector<TextRun> runs;
    for (TextRun run : rich.runs) {
        if (run.end <= start) {
            runs.push_back(run);
            continue;
        }
        if (run.start >= end) {
            run.start += delta;
            run.end += delta;
            runs.push_back(run);
            continue;
        }
        TextRun before = run;
        before.end = start;
        if (before.end > before.start) runs.push_back(before);
        TextRun after = run;
        after.start = end + delta;
        after.end = run.end + delta;
        // The part behind the selection exists only if the run reached past the selection's end;
        // otherwise just the part before it is kept.
        if (run.end > end && after.end > after.start) runs.push_back(after);
    }
    rich.runs = std::move(runs);
    // The runs above were computed from offsets in the old text, with the clamped ends that are
    // used here too, so runs and text stay in step. Afterwards the selection is empty and stands
    // behind the new text.
    ReplaceTextOf(w, static_cast<size_t>(start), static_cast<size_t>(end - start), text);
    rich.selStart = rich.selEnd = start + static_cast<LONG>(text.size());
    NotifyChanged(hwnd, Change::Text);
}

// Each character keeps its own format: the runs are split at the selection's ends and the
// new format merged into every run inside it (and into the default for the gaps).
void FormatSelection(HWND hwnd, Window& w, RichEditState& rich, const CHARFORMAT& format) {
    const auto [start, end] = Selection(w, rich);
    // Without selected characters the default changes, and with it the look of all text outside
    // the runs.
    if (start == end) {
        MergeFormat(rich.defaultFormat, format);
        NotifyChanged(hwnd, Change::Style);
        return;
    }
    std::vector<TextRun> runs;
    LONG at = 0;
    // Fills the stretches between runs with copies of the default, so that the runs cover the
    // whole text. From then on a change of the default no longer reaches these characters.
    auto addGap = [&](LONG from, LONG to) {
        if (to > from) runs.push_back(TextRun{from, to, rich.defaultFormat});
    };
    // The gaps are found by walking from one run's end to the next one's start, which needs the
    // runs in order and without overlaps.
    std::vector<TextRun> sorted = rich.runs;
    std::sort(sorted.begin(), sorted.end(),
              [](const TextRun& a, const TextRun& b) { return a.start < b.start; });
    for (const TextRun& run : sorted) {
        addGap(at, run.start);
        runs.push_back(run);
        at = run.end;
    }
    addGap(at, static_cast<LONG>(TextOf(w).size()));
    std::vector<TextRun> out;
    for (const TextRun& run : runs) {
        // Cuts a run at the selection's ends, clamped into the run: 0 to 10 with selection 3 to 6
        // gives 0, 3, 6, 10, and only the middle piece takes the new format. A run from 0 to 2
        // gives 0, 2, 2, 2, whose empty pieces are skipped.
        const LONG cuts[] = {run.start, std::clamp(start, run.start, run.end),
                             std::clamp(end, run.start, run.end), run.end};
        for (int i = 0; i < 3; ++i) {
            if (cuts[i + 1] <= cuts[i]) continue;
            TextRun segment{cuts[i], cuts[i + 1], run.format};
            if (segment.start >= start && segment.end <= end) MergeFormat(segment.format, format);
            out.push_back(segment);
        }
    }
    rich.runs = std::move(out);
    NotifyChanged(hwnd, Change::Text);
}

LRESULT RichEditMessage(HWND hwnd, Window& w, UINT message, WPARAM wParam, LPARAM lParam,
                        bool& handled) {
    auto& rich = *StateOf<RichEditState>(w);
    switch (message) {
        case WM_SETTEXT:
            // The formats of the old text go; the new text is set as every window's is.
            rich.runs.clear();
            rich.selStart = rich.selEnd = 0;
            // Left unhandled on purpose: only the formats and the selection are reset here, and
            // storing the text is left to the common handling.
            handled = false;
            return 0;
        case EM_REPLACESEL:
            // A null text counts as empty and so deletes the selection.
            ReplaceSelection(hwnd, w, rich, lParam ? reinterpret_cast<LPCSTR>(lParam) : "");
            return 0;
        case EM_SETCHARFORMAT: {
            const auto* format = reinterpret_cast<const CHARFORMAT*>(lParam);
            if (!format) return FALSE;
            if (wParam & SCF_SELECTION) {
                FormatSelection(hwnd, w, rich, *format);
            } else {
                // Without SCF_SELECTION the default changes, whatever is selected; characters
                // inside runs keep their own format.
                MergeFormat(rich.defaultFormat, *format);
                NotifyChanged(hwnd, Change::Style);
            }
            return TRUE;
        }
        case EM_GETCHARFORMAT: {
            auto* format = reinterpret_cast<CHARFORMAT*>(lParam);
            if (!format) return 0;
            *format = rich.defaultFormat;
            // The character at the start of the selection decides for all of it; if no run holds
            // it, the default stands.
            if (wParam & SCF_SELECTION)
                for (const TextRun& run : rich.runs)
                    if (rich.selStart >= run.start && rich.selStart < run.end) *format = run.format;
            return format->dwMask;
        }
        case EM_SETBKGNDCOLOR: {
            // CLR_DEFAULT stands for the system's window colour, so the caller gets the real
            // colour instead of the marker. A nonzero wParam goes back to the system colour and
            // lParam is ignored.
            const COLORREF previous =
                rich.background == CLR_DEFAULT ? GetSysColor(COLOR_WINDOW) : rich.background;
            rich.background = wParam ? CLR_DEFAULT : static_cast<COLORREF>(lParam);
            NotifyChanged(hwnd, Change::Style);
            return static_cast<LRESULT>(previous);
        }
        case EM_SETEVENTMASK: {
            const DWORD previous = rich.eventMask;
            rich.eventMask = static_cast<DWORD>(lParam);
            return static_cast<LRESULT>(previous);
        }
        case EM_GETEVENTMASK:
            return static_cast<LRESULT>(rich.eventMask);
        default:
            // What doesn't concern formats, colour or the event mask is left to the plain edit's
            // handler, working on the same state.
            return EditMessage(hwnd, w, rich, message, wParam, lParam, handled);
    }
}

// Several window class names lead to this one kind, and it gives no snapshot function of its own.
const KindRegistration kRichEdit{{Kind::RichEdit,
                                  {"RichEdit20A", "RichEdit20W", "RICHEDIT", "RichEdit50W"},
                                  MakeState<RichEditState>,
                                  RichEditMessage,
                                  nullptr}};

}  // namespace

}  // namespace qvt::ui::detail
