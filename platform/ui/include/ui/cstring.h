// CString: the text type of the MFC-style classes. Narrow UTF-8 text (the system's "ANSI"
// code page), compared byte-wise; NoCase comparisons fold ASCII only.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "ui/windef.h"

// Wraps one std::string, which owns the text, and gives it int lengths and positions. Inline
// members turn a null pointer into empty text before it reaches std::string, which does not accept
// null. Positions and lengths count bytes, so a character outside ASCII takes several and a cut
// can fall inside one. To write into the text directly, call GetBuffer, fill the buffer, then call
// ReleaseBuffer before using other members.
class QVT_UI_API CString {
public:
    CString() = default;
    CString(const char* text) : text_(text ? text : "") {}
    // Copies exactly length bytes, embedded NULs included, so text must have that many: "abcdef"
    // with 3 gives "abc". A negative length becomes a huge size_t and makes std::string throw.
    CString(const char* text, int length)
        : text_(text ? std::string(text, static_cast<size_t>(length)) : std::string()) {}
    CString(const std::string& text) : text_(text) {}
    CString(std::string_view text) : text_(text) {}
    CString(char c, int repeat = 1) : text_(static_cast<size_t>(repeat), c) {}

    int GetLength() const { return static_cast<int>(text_.size()); }
    bool IsEmpty() const { return text_.empty(); }
    void Empty() { text_.clear(); }
    // The index is checked: one equal to the length throws std::out_of_range, as does a negative
    // one, which turns into a very large size_t. SetAt and operator[] behave alike.
    char GetAt(int index) const { return text_.at(static_cast<size_t>(index)); }
    void SetAt(int index, char c) { text_.at(static_cast<size_t>(index)) = c; }
    char operator[](int index) const { return GetAt(index); }
    // The pointer belongs to this object and is good until the text changes or the object ends; do
    // not keep one taken from a temporary.
    operator const char*() const { return text_.c_str(); }
    const char* GetString() const { return text_.c_str(); }
    const std::string& str() const { return text_; }

    CString& operator=(const char* text) {
        text_ = text ? text : "";
        return *this;
    }
    CString& operator+=(const CString& other) {
        text_ += other.text_;
        return *this;
    }
    CString& operator+=(const char* text) {
        if (text) text_ += text;
        return *this;
    }
    CString& operator+=(char c) {
        text_ += c;
        return *this;
    }
    friend CString operator+(const CString& a, const CString& b) {
        return CString(a.text_ + b.text_);
    }
    friend CString operator+(const CString& a, const char* b) {
        return CString(a.text_ + (b ? b : ""));
    }
    friend CString operator+(const char* a, const CString& b) {
        return CString((a ? a : "") + b.text_);
    }
    friend CString operator+(const CString& a, char b) { return CString(a.text_ + b); }
    friend bool operator==(const CString& a, const CString& b) { return a.text_ == b.text_; }
    // A null pointer equals empty text. The right side ends at its first NUL, so text with an
    // embedded NUL never matches here.
    friend bool operator==(const CString& a, const char* b) { return a.text_ == (b ? b : ""); }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
    friend bool operator!=(const CString& a, const char* b) { return !(a == b); }
    friend bool operator<(const CString& a, const CString& b) { return a.text_ < b.text_; }

    int Compare(const char* other) const;
    int CompareNoCase(const char* other) const;
    int Find(char c, int start = 0) const;
    int Find(const char* sub, int start = 0) const;
    int ReverseFind(char c) const;
    int FindOneOf(const char* chars) const;
    CString Left(int count) const;
    CString Right(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString& Trim();
    CString& TrimLeft();
    CString& TrimRight();
    CString& Trim(const char* chars);
    CString& TrimLeft(const char* chars);
    CString& TrimRight(const char* chars);
    CString& MakeUpper();
    CString& MakeLower();
    int Replace(const char* from, const char* to);
    int Replace(char from, char to);
    int Remove(char c);
    int Insert(int index, const char* text);
    int Delete(int index, int count = 1);
    CString Tokenize(const char* delimiters, int& start) const;
    // The attribute lets the compiler check arguments against the format; it counts the hidden
    // this as 1, hence 2 and 3. Pass GetString() for %s, not the CString object.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args);
    void AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Loads string id from the resource module (AfxGetResourceHandle); FALSE when missing.
    BOOL LoadString(UINT id);

    // A writable buffer of at least minLength characters; ReleaseBuffer ends its use and
    // takes the text up to the first NUL (or newLength characters).
    char* GetBuffer(int minLength = 0);
    char* GetBufferSetLength(int length);
    void ReleaseBuffer(int newLength = -1);

private:
    // May contain NUL bytes: GetLength counts them, while readers of the plain pointer stop at the
    // first.
    std::string text_;
};
