/*
 * Keeps the current user's list of profiles as numbered registry values. Record n consists of six
 * values whose names end in n: the profile, its INI file, and the serial number and issuer of its
 * signing and encryption certificates. CurrentNumber is both the count of records and the number
 * the next one gets, so each walk over the list reads it first. Appending takes a named lock,
 * writes the record and raises the count last; updating and checking address a record by number
 * but first make sure that it names the expected profile. The writing functions take the value
 * writer as a parameter, and AddToRegistry has the matching form. The mode settings at the end
 * come from a separate key.
 */
#include "ProfileRegistry.h"

#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "win/reg_key.h"
#include "win/strings.h"
#include "win/sync.h"

namespace qvt::entprofile {

namespace {

// The longest text read from a record's name values (without its terminator).
constexpr size_t kMaxNameText = 259;
// The most records the stored list may hold.
constexpr DWORD kMaxStoredProfiles = 4096;

// The number follows the base name directly, with no padding: "ProfileName" and 3 give
// "ProfileName3".
std::string NameOf(const char* base, DWORD n) { return base + std::to_string(n); }

// A stored text: up to its stored length or its first NUL, whichever comes first.
std::string TextOfData(const char* data, DWORD length) {
    // Registry text may be stored with or without its terminator, and both must read alike. An
    // 8-character path stored as 9 bytes stops at the NUL, and one stored as 8 bytes stops at the
    // length.
    return std::string(data, strnlen(data, length));
}

// Reads a REG_SZ value of at most `limit` characters: none when missing, unreadable or longer.
std::optional<std::string> ReadText(HKEY key, const std::string& name, size_t limit) {
    // The extra byte is for the terminator. With a limit of 259, a text of 259 characters and its
    // NUL fill the 260 bytes exactly, while a longer terminated one makes the query fail with
    // ERROR_MORE_DATA and counts as missing.
    std::vector<char> buffer(limit + 1, '\0');
    DWORD size = static_cast<DWORD>(buffer.size());
    if (RegQueryValueEx(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()),
                        &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return TextOfData(buffer.data(), size);
}

// `CurrentNumber`: the status of the read (ERROR_FILE_NOT_FOUND when absent).
LONG ReadCurrentNumber(HKEY key, DWORD& number) {
    number = 0;
    DWORD size = sizeof number;
    DWORD type = 0;
    LONG status = RegQueryValueEx(key, "CurrentNumber", nullptr, &type,
                                  reinterpret_cast<BYTE*>(&number), &size);
    // More records than any user keeps is a damaged value, as unreadable as one of another
    // type: the list is never read (or appended to) by it.
    if (status == ERROR_SUCCESS &&
        (type != REG_DWORD || size != sizeof number || number > kMaxStoredProfiles)) {
        status = ERROR_INVALID_DATA;
    }
    // Leaves 0 behind every failure, so a caller that accepts an absent value as an empty list can
    // use the number as it is.
    if (status != ERROR_SUCCESS) number = 0;
    return status;
}

// The values of one query, read in one step: the size, then the data.
class MultipleValues {
public:
    explicit MultipleValues(std::vector<std::string> names) : names_(std::move(names)) {
        // The entries point into the strings of names_, so they are filled only after the vector
        // has been moved into the member, and names_ must not change afterwards. A copy of the
        // object would still point at the original's strings.
        entries_.resize(names_.size());
        for (size_t i = 0; i < names_.size(); ++i) {
            entries_[i] = VALENT{names_[i].data(), 0, 0, 0};
        }
    }
    // 0; a Win32 code of the size query; ENT_E_OUTOFMEMORY; when the data query fails,
    // `dataFailure` (its own Win32 code when that is 0).
    long Read(HKEY key, long dataFailure) {
        DWORD size = 0;
        // Without a buffer the call only reports the total size, normally with ERROR_MORE_DATA, so
        // that status counts as success here. The query is for all the names together: one missing
        // value fails it.
        const LONG sized = RegQueryMultipleValues(
            key, entries_.data(), static_cast<DWORD>(entries_.size()), nullptr, &size);
        if (sized != ERROR_MORE_DATA && sized != ERROR_SUCCESS) return sized;
        try {
            // One byte beyond the size keeps the buffer from being empty when the total is 0, so
            // that data() gives a real address.
            buffer_.assign(size + 1, '\0');
        } catch (const std::bad_alloc&) {
            return ENT_E_OUTOFMEMORY;
        }
        const LONG read = RegQueryMultipleValues(
            key, entries_.data(), static_cast<DWORD>(entries_.size()), buffer_.data(), &size);
        if (read != ERROR_SUCCESS) return dataFailure != 0 ? dataFailure : read;
        return 0;
    }
    // The value pointers lead into buffer_ and are set by the data query, so this may be called
    // only after Read has returned 0 and while the object lives.
    std::string Text(size_t i) const {
        return TextOfData(reinterpret_cast<const char*>(entries_[i].ve_valueptr),
                          entries_[i].ve_valuelen);
    }

private:
    std::vector<std::string> names_;
    std::vector<VALENT> entries_;
    std::vector<char> buffer_;
};

LONG WriteText(ValueWriter write, const std::string& name, const std::string& text) {
    // The length of a REG_SZ value counts its terminator, so a text of 2 characters is written as
    // 3 bytes.
    return write(name.c_str(), REG_SZ, kEntProfilesKey, static_cast<DWORD>(text.size() + 1),
                 reinterpret_cast<const BYTE*>(text.c_str()));
}

// Holds the named lock of the stored list while it lives.
class ListLock {
public:
    // A semaphore with a count of 1 serves as the lock, and its name makes processes share it: the
    // first creates it, later ones open the same one. It knows no owner, so a thread that already
    // holds a ListLock would wait forever on a second one.
    ListLock() : lock_(CreateSemaphore(nullptr, 1, 1, kEntProfilesLock)) {
        if (lock_ != nullptr) WaitForSingleObject(lock_, INFINITE);
    }
    ~ListLock() {
        if (lock_ == nullptr) return;
        ReleaseSemaphore(lock_, 1, nullptr);
        CloseHandle(lock_);
    }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

private:
    HANDLE lock_;
};

// Whether record n names the profile.
bool RecordNames(HKEY key, DWORD n, const EntrustProfile& profile) {
    const std::optional<std::string> ini = ReadText(key, NameOf("IniFileName", n), kMaxNameText);
    const std::optional<std::string> name = ReadText(key, NameOf("ProfileName", n), kMaxNameText);
    // Both names must be present and match, with case ignored. The profile's pointers are tested
    // before the comparisons use them, and a null one means no match.
    return ini && name && profile.lpszIniFile != nullptr && profile.lpszProfile != nullptr &&
           win::EqualsNoCase(*ini, profile.lpszIniFile) &&
           win::EqualsNoCase(*name, profile.lpszProfile);
}

}  // namespace

LONG AddToRegistry(const char* name, DWORD type, const char* keyPath, DWORD length,
                   const BYTE* bytes) {
    HKEY key = nullptr;
    const LONG opened =
        RegOpenKeyEx(HKEY_CURRENT_USER, keyPath, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
    if (opened != ERROR_SUCCESS) {
        ENT_TRACE("AddToRegistry: failed to openkeyex %lx", static_cast<unsigned long>(opened));
        return opened;
    }
    const LONG status = RegSetValueEx(key, name, 0, type, bytes, length);
    RegCloseKey(key);
    ENT_TRACE("AddToRegistry: returning with %lx", static_cast<unsigned long>(status));
    return status;
}

long ReadStoredProfiles(std::vector<ProfileEntry>& profiles) {
    win::RegKey key;
    const LONG opened = key.Open(HKEY_CURRENT_USER, kEntProfilesKey, KEY_READ);
    // A user who never chose a profile has no list yet: it holds none.
    if (opened == ERROR_FILE_NOT_FOUND) return 0;
    if (opened != ERROR_SUCCESS) return ENT_E_REGISTRY;
    DWORD count = 0;
    const LONG read = ReadCurrentNumber(key.Get(), count);
    if (read == ERROR_FILE_NOT_FOUND) return 0;
    if (read != ERROR_SUCCESS) return read;
    std::vector<std::string> names;
    // Each record adds two names, the profile at 2i and the INI file at 2i + 1, while ProfileEntry
    // takes the INI file first. For record 1 the loop below therefore reads texts 3 and 2, in that
    // order. Entries are added only after the whole query has succeeded, so a failure leaves the
    // caller's vector as it was.
    for (DWORD i = 0; i < count; ++i) {
        names.push_back(NameOf("ProfileName", i));
        names.push_back(NameOf("IniFileName", i));
    }
    MultipleValues values(std::move(names));
    if (const long result = values.Read(key.Get(), ENT_E_REGISTRY); result != 0) return result;
    for (size_t i = 0; i < count; ++i) {
        profiles.push_back(ProfileEntry{values.Text(2 * i + 1), values.Text(2 * i)});
    }
    return 0;
}

long AppendStoredProfile(const EntrustProfile& profile, const CertIdentities& ids,
                         ValueWriter write) {
    win::RegKey key;
    // The first profile a user chooses makes the list.
    if (key.Create(HKEY_CURRENT_USER, kEntProfilesKey, KEY_READ | KEY_SET_VALUE) != ERROR_SUCCESS) {
        return ENT_E_REGISTRY;
    }
    // Appends of all processes take turns, so that no two write the same record.
    const ListLock lock;
    DWORD n = 0;
    // Must be read with the lock already held, since n becomes the number of the new record. An
    // absent count is no error here: n stays 0 and the list begins with record 0.
    const LONG read = ReadCurrentNumber(key.Get(), n);
    if (read != ERROR_SUCCESS && read != ERROR_FILE_NOT_FOUND) return read;
    const std::pair<const char*, std::string> values[] = {
        {"ProfileName", TextOf(profile.lpszProfile)},
        {"IniFileName", TextOf(profile.lpszIniFile)},
        {"SgnCertSrNo", ids.sgnSerial},
        {"SgnCertIssuer", ids.sgnIssuer},
        {"EncCertSrNo", ids.encSerial},
        {"EncCertIssuer", ids.encIssuer},
    };
    std::vector<std::string> written;
    LONG status = ERROR_SUCCESS;
    for (const auto& [base, text] : values) {
        const std::string name = NameOf(base, n);
        status = WriteText(write, name, text);
        if (status != ERROR_SUCCESS) break;
        written.push_back(name);
    }
    if (status == ERROR_SUCCESS) {
        // The count goes up only when all six values are in place. Readers take no lock, so
        // raising it earlier would let them see a half-written record. With n at 2, the values
        // ending in 2 are written first and then CurrentNumber becomes 3.
        const DWORD next = n + 1;
        status = write("CurrentNumber", REG_DWORD, kEntProfilesKey, sizeof next,
                       reinterpret_cast<const BYTE*>(&next));
    }
    if (status != ERROR_SUCCESS) {
        // The count was not raised, so the values already written belong to no record; they are
        // removed so that nothing of the failed append stays behind.
        for (const std::string& name : written) key.DeleteValue(name.c_str());
    }
    return status;
}

long UpdateStoredProfileCerts(const EntrustProfile& profile, DWORD n, const CertIdentities& ids,
                              ValueWriter write) {
    win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kEntProfilesKey, KEY_READ | KEY_SET_VALUE) != ERROR_SUCCESS) {
        return ENT_E_REGISTRY;
    }
    // The caller's number may no longer fit the profile. A record that names another one, or
    // cannot be read, is left alone, and the result is 0 just as after an update.
    if (!RecordNames(key.Get(), n, profile)) return 0;
    const std::pair<const char*, const std::string&> values[] = {
        {"SgnCertSrNo", ids.sgnSerial},
        {"SgnCertIssuer", ids.sgnIssuer},
        {"EncCertSrNo", ids.encSerial},
        {"EncCertIssuer", ids.encIssuer},
    };
    // What each value held before, so that a failed update puts it back.
    struct Previous {
        std::string name;
        win::RegValue<std::vector<BYTE>> data;
    };
    std::vector<Previous> written;
    for (const auto& [base, text] : values) {
        // The old data has to be read before the write replaces it, together with its type and
        // whether it existed at all.
        Previous previous{NameOf(base, n), key.ReadData(NameOf(base, n).c_str())};
        const LONG status = WriteText(write, previous.name, text);
        if (status == ERROR_SUCCESS) {
            written.push_back(std::move(previous));
            continue;
        }
        // If the third write fails, the first two values get their former type and bytes back, or
        // are deleted if they did not exist before, and the fourth is never tried. The caller
        // receives the status of the write that failed.
        for (const Previous& old : written) {
            if (old.data.Found()) {
                key.WriteData(old.name.c_str(), old.data.type, old.data.value);
            } else {
                key.DeleteValue(old.name.c_str());
            }
        }
        return status;
    }
    return 0;
}

// The result and the flag answer different questions: 1 means that record n was found and names
// the profile, and complete tells whether both certificate issuers are filled in. A record with
// only a signing issuer returns 1 with complete at 0.
int IsStoredProfileComplete(const EntrustProfile& profile, DWORD n, int& complete) {
    complete = 0;
    win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kEntProfilesKey, KEY_READ) != ERROR_SUCCESS) return 0;
    if (!RecordNames(key.Get(), n, profile)) return 0;
    const auto sgnIssuer = key.ReadString(NameOf("SgnCertIssuer", n).c_str());
    const auto encIssuer = key.ReadString(NameOf("EncCertIssuer", n).c_str());
    const auto filled = [](const win::RegValue<std::string>& text) {
        // A value that holds nothing but a terminator counts as empty, the same as a missing one.
        return text.Found() && !TextOfData(text->c_str(), static_cast<DWORD>(text->size())).empty();
    };
    complete = filled(sgnIssuer) && filled(encIssuer) ? 1 : 0;
    return 1;
}

long SearchProfileFromCertificate(const std::string& serial, const std::string& issuer,
                                  ProfileEntry& profile, int& found) {
    found = 0;
    win::RegKey key;
    const LONG opened = key.Open(HKEY_CURRENT_USER, kEntProfilesKey, KEY_READ);
    if (opened == ERROR_FILE_NOT_FOUND) return 0;  // no list: no profile owns it
    if (opened != ERROR_SUCCESS) return ENT_E_REGISTRY;
    DWORD count = 0;
    const LONG read = ReadCurrentNumber(key.Get(), count);
    if (read == ERROR_FILE_NOT_FOUND) return 0;
    if (read != ERROR_SUCCESS) return read;
    for (DWORD i = 0; i < count; ++i) {
        MultipleValues values({NameOf("ProfileName", i), NameOf("IniFileName", i),
                               NameOf("SgnCertSrNo", i), NameOf("SgnCertIssuer", i),
                               NameOf("EncCertSrNo", i), NameOf("EncCertIssuer", i)});
        // Passing 0 makes Read hand back the Win32 code of a failed data query. A record with a
        // value missing ends the search with an error; it is not skipped.
        if (const long result = values.Read(key.Get(), 0); result != 0) return result;
        // Serial number and issuer must match within the same certificate, so the signing serial
        // together with the encryption issuer is no match. The first record that fits either
        // certificate wins.
        const bool signing =
            win::EqualsNoCase(values.Text(2), serial) && win::EqualsNoCase(values.Text(3), issuer);
        const bool encryption =
            win::EqualsNoCase(values.Text(4), serial) && win::EqualsNoCase(values.Text(5), issuer);
        if (signing || encryption) {
            profile = ProfileEntry{values.Text(1), values.Text(0)};
            found = 1;
            return 0;
        }
    }
    return 0;
}

// The kind decides which output is used, and the other is left alone. A failed number query leaves
// number unchanged, whereas a failed text query empties text.
long ReadProfileSetting(const char* name, DWORD kind, DWORD& number, std::string& text) {
    win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kQvtMainKey, KEY_READ) != ERROR_SUCCESS) return ENT_E_REGISTRY;
    if (kind == REG_DWORD) {
        DWORD value = 0;
        DWORD size = sizeof value;
        if (RegQueryValueEx(key.Get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                            &size) != ERROR_SUCCESS ||
            size != sizeof value) {
            return ENT_E_REGISTRY;
        }
        number = value;
        return 0;
    }
    char buffer[MAX_PATH] = {};
    // One byte of the zeroed buffer is kept back from the query, so the text always ends in a NUL
    // even if the value was stored without one.
    DWORD size = sizeof buffer - 1;
    const LONG status =
        RegQueryValueEx(key.Get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    text = status == ERROR_SUCCESS ? TextOfData(buffer, size) : std::string();
    return status == ERROR_SUCCESS ? 0 : ENT_E_REGISTRY;
}

// A missing or unreadable setting means 0. The stored number is passed on as it is, so callers
// should test it for nonzero and not for 1; the return value is always 0.
long IsSingleProfileMode(int& mode) {
    DWORD value = 0;
    std::string unused;
    mode = ReadProfileSetting("EnableSingleProfileMode", REG_DWORD, value, unused) == 0
               ? static_cast<int>(value)
               : 0;
    return 0;
}

// Silent mode needs the setting to be present and exactly 0. When it is missing, unreadable or any
// other number, the answer is 0 and profile selection stays enabled.
int IsSilentProfileMode() {
    DWORD value = 1;
    std::string unused;
    return ReadProfileSetting("EnableEntProfileSelection", REG_DWORD, value, unused) == 0 &&
                   value == 0
               ? 1
               : 0;
}

}  // namespace qvt::entprofile
