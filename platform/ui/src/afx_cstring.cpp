// CString and CRect.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#include "afx_internal.h"
#include "ui/texts.h"
#include "backend.h"
#include "gdi_internal.h"
#include "model.h"
#include "res/resources.h"
#include "ui/afxcmn.h"
#include "ui/afxdlgs.h"
#include "win/strings.h"

using namespace qvt::ui;
using namespace qvt::ui::detail;

// ---- CString
// ---------------------------------------------------------------------------------------

int CString::Compare(const char* other) const { return text_.compare(other ? other : ""); }
int CString::CompareNoCase(const char* other) const {
    return qvt::win::CompareNoCase(text_, other ? other : "");
}

int CString::Find(char c, int start) const {
    // A start equal to the length is accepted and simply finds nothing, while a negative or larger
    // one returns -1 before it can be cast to a huge size_t.
    if (start < 0 || start > GetLength()) return -1;
    const size_t at = text_.find(c, static_cast<size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(const char* sub, int start) const {
    // With an empty sub the search succeeds at start itself, so start equal to the length returns
    // the length rather than -1.
    if (!sub || start < 0 || start > GetLength()) return -1;
    const size_t at = text_.find(sub, static_cast<size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(char c) const {
    const size_t at = text_.rfind(c);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::FindOneOf(const char* chars) const {
    if (!chars) return -1;
    const size_t at = text_.find_first_of(chars);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

CString CString::Left(int count) const {
    // A negative count gives an empty string and one beyond the end gives the whole text, so
    // callers need not check the length first.
    return CString(text_.substr(0, static_cast<size_t>(std::clamp(count, 0, GetLength()))));
}
CString CString::Right(int count) const {
    count = std::clamp(count, 0, GetLength());
    return CString(text_.substr(text_.size() - static_cast<size_t>(count)));
}
// Passing the full length as count is enough, because the two-argument form cuts it down to what
// remains after first.
CString CString::Mid(int first) const { return Mid(first, GetLength()); }
CString CString::Mid(int first, int count) const {
    // first has to be clamped before count, whose upper bound depends on it. For "abcd", Mid(3, 5)
    // keeps first at 3, cuts count to 1 and returns "d"; Mid(9, 2) becomes first 4, count 0 and
    // returns an empty string.
    first = std::clamp(first, 0, GetLength());
    count = std::clamp(count, 0, GetLength() - first);
    return CString(text_.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

namespace {
const char* const kBlanks = " \t\r\n\v\f";
}

CString& CString::Trim() { return TrimRight().TrimLeft(); }
CString& CString::TrimLeft() { return TrimLeft(kBlanks); }
CString& CString::TrimRight() { return TrimRight(kBlanks); }
CString& CString::Trim(const char* chars) { return TrimRight(chars).TrimLeft(chars); }
// Works in place and returns the object so that calls can be chained. When every character belongs
// to the set nothing is found and the whole text is erased; a null set counts as empty and removes
// nothing.
CString& CString::TrimLeft(const char* chars) {
    const size_t at = text_.find_first_not_of(chars ? chars : "");
    text_.erase(0, at == std::string::npos ? text_.size() : at);
    return *this;
}
CString& CString::TrimRight(const char* chars) {
    const size_t at = text_.find_last_not_of(chars ? chars : "");
    // at is the last character to keep, so erasing begins one past it. Without such a character
    // the erase starts at 0 and empties the text.
    text_.erase(at == std::string::npos ? 0 : at + 1);
    return *this;
}
CString& CString::MakeUpper() {
    // The cast to unsigned char matters: toupper is undefined for negative values, which bytes
    // above 127 have where char is signed. Conversion goes byte by byte and follows the C locale.
    for (char& c : text_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return *this;
}
CString& CString::MakeLower() {
    for (char& c : text_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return *this;
}

int CString::Replace(const char* from, const char* to) {
    // An empty search string would match at every position, so it is refused along with null. A
    // null replacement, by contrast, deletes each match.
    if (!from || !*from) return 0;
    // Both arguments are copied first, so they may point into this string's own buffer, which the
    // loop rewrites.
    const std::string f(from);
    const std::string t(to ? to : "");
    int count = 0;
    // The search resumes after the inserted text, so a replacement that contains the search string
    // is not matched again. Replacing "a" with "aa" in "aba" gives "aabaa" and returns 2 instead
    // of looping forever.
    for (size_t at = text_.find(f); at != std::string::npos; at = text_.find(f, at + t.size())) {
        text_.replace(at, f.size(), t);
        ++count;
    }
    return count;
}

int CString::Replace(char from, char to) {
    int count = 0;
    for (char& c : text_)
        if (c == from) {
            c = to;
            ++count;
        }
    return count;
}

int CString::Remove(char c) {
    const size_t before = text_.size();
    // std::remove only moves the kept characters forward; the erase then cuts off the tail, and
    // the change in length is the number removed.
    text_.erase(std::remove(text_.begin(), text_.end(), c), text_.end());
    return static_cast<int>(before - text_.size());
}

int CString::Insert(int index, const char* text) {
    index = std::clamp(index, 0, GetLength());
    text_.insert(static_cast<size_t>(index), text ? text : "");
    return GetLength();
}

int CString::Delete(int index, int count) {
    // count may reach past the end, since erase stops there. An index outside the text changes
    // nothing, and the current length is returned either way.
    if (index >= 0 && index < GetLength() && count > 0)
        text_.erase(static_cast<size_t>(index), static_cast<size_t>(count));
    return GetLength();
}

// Returns the next token and moves start past it, so the caller repeats the call with the same
// variable until start is -1. Runs of delimiters are skipped, so empty tokens are not produced.
// For "a,b" and start 0 the first call returns "a" and sets start to 2, the second returns "b" and
// sets it to 4, and the third returns an empty string and sets -1.
CString CString::Tokenize(const char* delimiters, int& start) const {
    if (start < 0 || start >= GetLength()) {
        start = -1;
        return CString();
    }
    const std::string d(delimiters ? delimiters : "");
    const size_t from = text_.find_first_not_of(d, static_cast<size_t>(start));
    if (from == std::string::npos) {
        start = -1;
        return CString();
    }
    size_t to = text_.find_first_of(d, from);
    if (to == std::string::npos) to = text_.size();
    // A last token without a delimiter after it leaves start beyond the length, which the check at
    // the top turns into -1 on the next call.
    start = static_cast<int>(std::min(to + 1, text_.size() + 1));
    return CString(text_.substr(from, to - from));
}

void CString::FormatV(const char* format, va_list args) {
    // The first vsnprintf only measures, but it uses up its argument list, so it works on a copy
    // and args stays intact for the real formatting below.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) {
        text_.clear();
        return;
    }
    // vsnprintf also writes a terminating zero, hence one extra byte here and the resize that
    // drops it afterwards. The result is built apart from text_, so this string's own text may be
    // among the arguments.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
    text_ = std::move(out);
}

void CString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::AppendFormat(const char* format, ...) {
    // Formatting into a separate string keeps the existing text, which FormatV would overwrite.
    CString more;
    va_list args;
    va_start(args, format);
    more.FormatV(format, args);
    va_end(args);
    text_ += more.text_;
}

BOOL CString::LoadString(UINT id) {
    const qvt::res::StringResource* s = qvt::res::FindString(AfxGetResourceHandle(), id);
    // An unknown id leaves the present text untouched, whereas LoadText returns an empty string
    // for it.
    if (!s) return FALSE;
    text_ = s->text;
    return TRUE;
}

std::string qvt::ui::LoadText(UINT id) {
    const qvt::res::StringResource* s = qvt::res::FindString(AfxGetResourceHandle(), id);
    return s != nullptr ? std::string(s->text) : std::string();
}

char* CString::GetBuffer(int minLength) {
    // Growing changes the reported length at once and fills the added part with zero bytes, so
    // ReleaseBuffer must follow to set the real length. The pointer is valid only until the string
    // is next modified.
    if (minLength > GetLength()) text_.resize(static_cast<size_t>(minLength));
    return text_.data();
}

char* CString::GetBufferSetLength(int length) {
    text_.resize(static_cast<size_t>(std::max(0, length)));
    return text_.data();
}

void CString::ReleaseBuffer(int newLength) {
    // A negative length means the text ends at its first zero byte. After GetBuffer(10) and
    // writing "hi", this yields 2; strnlen keeps the scan inside the buffer when there is no zero.
    if (newLength < 0) newLength = static_cast<int>(strnlen(text_.c_str(), text_.size()));
    // The minimum means this call can shorten the text but not extend it.
    text_.resize(static_cast<size_t>(std::min(newLength, GetLength())));
}

void CRect::NormalizeRect() {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
}
