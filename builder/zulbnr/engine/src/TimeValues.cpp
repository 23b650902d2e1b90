#include "engine/TimeValues.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "asnkit/owners.h"
#include "asnkit/record_values.h"
#include "asnkit_schema/AuthenticationFramework.h"
#include "engine/TimeTexts.h"
#include "log/QvtLog.h"

namespace qvt::engine {
namespace {

namespace af = ::asnkit::schema::AuthenticationFramework;

// The words of a time text are read into fields of this many characters.
constexpr size_t kWordField = 31;

struct Fields {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

bool IsLeap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool InCalendar(const Fields& f) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (f.year < 1601 || f.year > 30827 || f.month < 1 || f.month > 12) return false;
    const unsigned days = kDays[f.month - 1] + (f.month == 2 && IsLeap(f.year) ? 1 : 0);
    return f.day >= 1 && f.day <= days && f.hour < 24 && f.minute < 60 && f.second < 60;
}

// A word read by a bounded conversion ends where the text's word ends: at `end` the text
// goes on with a blank or stops.
bool WordEnded(const char* text, int end) {
    return text[end] == '\0' || std::isspace(static_cast<unsigned char>(text[end])) != 0;
}

// "<weekday>,<month> <day> <year>,<hour>:<minute>:<second>"
bool ReadLongForm(const char* text, Fields* f) {
    char weekday[kWordField + 1] = {};
    char month[kWordField + 1] = {};
    int monthEnd = 0;
    // The literal comma after a bounded weekday refuses a longer one; numbers are read with
    // widths that keep them in range (a longer one fails the calendar check or the form).
    const int read = std::sscanf(text, "%31[^,],%31s%n%2u%5u,%2u:%2u:%2u", weekday, month,
                                 &monthEnd, &f->day, &f->year, &f->hour, &f->minute, &f->second);
    if (read != 7 || !WordEnded(text, monthEnd)) return false;
    const std::string prefix(month, std::min<size_t>(3, std::char_traits<char>::length(month)));
    const SHORT index = prefix.size() == 3 ? ShortMonthToShort(prefix.c_str()) : -1;
    if (index < 0) return false;
    f->month = static_cast<unsigned>(index) + 1;
    return true;
}

// "<word> <year>/<month>/<day> <hour>:<minute>:<second>"
bool ReadShortForm(const char* text, Fields* f, int* read) {
    char word[kWordField + 1] = {};
    int wordEnd = 0;
    *read = std::sscanf(text, "%31s%n %5u/%2u/%2u %2u:%2u:%2u", word, &wordEnd, &f->year, &f->month,
                        &f->day, &f->hour, &f->minute, &f->second);
    return *read == 7 && WordEnded(text, wordEnd);
}

CWinTime ValidityBound(std::span<const BYTE> certificate, bool end) {
    asnkit::Decoded<af::Cert, AUT_X509_Cert> cert;
    if (certificate.empty() || asnkit::DecodeInto(certificate, nullptr, &cert) != AU_SUCCESS ||
        cert->toBeSigned == nullptr || cert->toBeSigned->validity == nullptr) {
        return CWinTime();
    }
    const af::Time* time =
        end ? cert->toBeSigned->validity->notAfter : cert->toBeSigned->validity->notBefore;
    if (time == nullptr ||
        (time->choice != af::Time::alt_utcTime && time->choice != af::Time::alt_generalizedTime)) {
        return CWinTime();
    }
    std::vector<unsigned char> text;
    if (asnkit::QbufBytes(asnkit::Au(time->utcTime), &text) != AU_SUCCESS) return CWinTime();
    ::UTCtime* converted = nullptr;
    const int length = static_cast<int>(text.size());
    const char* chars = reinterpret_cast<const char*>(text.data());
    const int result = time->choice == af::Time::alt_utcTime
                           ? AU_str2utct(length, chars, &converted)
                           : AU_str2gent(chars, length, &converted);
    // The converted record is the library's own (shared), not released here.
    if (result != AU_SUCCESS || converted == nullptr) return CWinTime();
    return CWinTime(*converted);
}

}  // namespace

CWinTime ParseTimeText(const char* text) {
    if (text == nullptr) return CWinTime();
    Fields fields;
    if (!ReadLongForm(text, &fields)) {
        fields = Fields{};
        int read = 0;
        if (!ReadShortForm(text, &fields, &read)) {
            QVT_LOG_ERROR(QVT_LOG_TAG, "scanf of time failed: returned %d", read);
            return CWinTime();
        }
    }
    if (!InCalendar(fields)) return CWinTime();
    return CWinTime(static_cast<int>(fields.year), static_cast<int>(fields.month),
                    static_cast<int>(fields.day), static_cast<int>(fields.hour),
                    static_cast<int>(fields.minute), static_cast<int>(fields.second), false);
}

CWinTime ReadCertNotBefore(std::span<const BYTE> certificate) {
    return ValidityBound(certificate, false);
}

CWinTime ReadCertNotAfter(std::span<const BYTE> certificate) {
    return ValidityBound(certificate, true);
}

}  // namespace qvt::engine
