// The members of HtransCtl: properties, status, the transfers' entry and exit, and the
// delete list at the final release.
#include "HtransCtl.h"

#include <unistd.h>

#include "res/resources.h"
#include "win/guard.h"
#include "win/paths.h"

namespace qvt::xferlink {

namespace {

// The COM methods that build or convert strings pass this to win::Guard. Those that only copy a
// number, set a flag or return a constant run without it.
constexpr auto kGuard = win::HResultGuard(LogGuardFailure<kLogTag>);

std::string Utf8(BSTR text) { return com::BstrToUtf8(text); }

// A text of the module's string table.
std::string LoadText(UINT id) {
    // Zero-filled, so an id with no string gives an empty text instead of stray bytes. LoadString
    // cuts a text longer than 255 characters to fit.
    char buffer[256] = {};
    LoadString(com::ThisModule(), id, buffer, sizeof buffer);
    return buffer;
}

}  // namespace

HRESULT CHtransCtl::GetDispatchTypeInfo(ITypeInfo** info) {
    return com::LoadModuleTypeInfo(com::ThisModule(), 1, IID_IHtransCtl, info);
}

// Callers may hold on to these numeric ids, so an existing id has to keep its member. Ids 8 to 11
// bind a getter only, which makes the response properties read-only.
std::span<const com::DispatchEntry<CHtransCtl>> CHtransCtl::DispatchMap() {
    // Static because the returned span only points at the table and must outlive the call.
    static const com::DispatchEntry<CHtransCtl> map[] = {
        com::DispMethodHr<&CHtransCtl::UploadFile>(1, "UploadFile"),
        com::DispMethodHr<&CHtransCtl::DownloadFile>(2, "DownloadFile"),
        com::DispMethodHr<&CHtransCtl::AskAuthInfo>(3, "AskAuthInfo"),
        com::DispPropertyHr<&CHtransCtl::get_bstrServerAuthUsername,
                            &CHtransCtl::put_bstrServerAuthUsername>(4, "bstrServerAuthUsername"),
        com::DispPropertyHr<&CHtransCtl::get_bstrServerAuthPassword,
                            &CHtransCtl::put_bstrServerAuthPassword>(5, "bstrServerAuthPassword"),
        com::DispPropertyHr<&CHtransCtl::get_bstrProxyUsername, &CHtransCtl::put_bstrProxyUsername>(
            6, "bstrProxyUsername"),
        com::DispPropertyHr<&CHtransCtl::get_bstrProxyPassword, &CHtransCtl::put_bstrProxyPassword>(
            7, "bstrProxyPassword"),
        com::DispPropertyHr<&CHtransCtl::get_ContentType>(8, "ContentType"),
        com::DispPropertyHr<&CHtransCtl::get_ContentLength>(9, "ContentLength"),
        com::DispPropertyHr<&CHtransCtl::get_ContentEncoding>(10, "ContentEncoding"),
        com::DispPropertyHr<&CHtransCtl::get_CharacterSet>(11, "CharacterSet"),
        com::DispMethodHr<&CHtransCtl::GetOperationStatusString>(12, "GetOperationStatusString"),
        com::DispMethodHr<&CHtransCtl::GetOperationStatusCode>(13, "GetOperationStatusCode"),
        com::DispMethodHr<&CHtransCtl::SetSilentMode>(14, "SetSilentMode"),
        com::DispMethodHr<&CHtransCtl::UsePutForUpload>(15, "UsePutForUpload"),
    };
    return map;
}

CHtransCtl::~CHtransCtl() {
    // The downloads asked to be temporary go with the object, in the order they came.
    for (const std::string& path : deleteList_) {
        // The same path can be listed twice, when a file was removed by someone else and then
        // downloaded again under its name. The second unlink then fails, which is logged and does
        // not stop the loop.
        const int removed = unlink(path.c_str());
        QVT_LOG_TRACE(kLogTag, "Downloaded file %s %s.", path.c_str(),
                      removed == 0 ? "deleted" : "could not be deleted");
    }
}

// A snapshot for one transfer. The set flags are not carried over: an unset user name and an empty
// one both arrive as "", and Start then passes no user or password for that server or proxy, even
// if a password is stored.
TransferSettings CHtransCtl::Settings() const {
    TransferSettings settings;
    settings.serverUser = serverUser_.value;
    settings.serverPassword = serverPassword_.value.Clone();
    settings.proxyUser = proxyUser_.value;
    settings.proxyPassword = proxyPassword_.value.Clone();
    settings.silent = silent_;
    settings.usePut = usePut_;
    return settings;
}

STDMETHODIMP CHtransCtl::UploadFile(BSTR bstrFilePath, BSTR bstrFileName, BSTR bstrURL,
                                    BSTR bstrHeaderValue, BSTR* pbstrReturnResponse) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        const std::string url = Utf8(bstrURL);
        const std::string header = Utf8(bstrHeaderValue);
        // The header appears by its length only and a password found in the URL is masked, so
        // neither value reaches the log.
        QVT_LOG_TRACE(kLogTag, "UploadFile(%s, %s, %s, header of %zu characters) entered.",
                      Utf8(bstrFilePath).c_str(), Utf8(bstrFileName).c_str(),
                      UrlForLog(url).c_str(), header.size());
        std::string response;
        // A failed transfer still answers S_OK; its outcome is in status_. A 403 answer, for
        // example, gives S_OK with code 403.
        const HRESULT hr = Upload(Settings(), Utf8(bstrFilePath), Utf8(bstrFileName), url, header,
                                  &response, &status_);
        // An error page is handed over too: a 500 answer with a body gives both code 500 and the
        // page's text. A success without a body gives an empty string.
        if (pbstrReturnResponse != nullptr && (!response.empty() || status_.code == 0)) {
            *pbstrReturnResponse = com::AllocBstrFromUtf8(response);
        }
        QVT_LOG_TRACE(kLogTag, "UploadFile left: status %d (%s), 0x%08X.", status_.code,
                      LoadText(status_.text).c_str(), static_cast<unsigned>(hr));
        return hr;
    });
}

STDMETHODIMP CHtransCtl::DownloadFile(BSTR bstrURL, BSTR bstrFolderPath, LONG bDelete,
                                      BSTR* pbstrFileName) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        const std::string url = Utf8(bstrURL);
        QVT_LOG_TRACE(kLogTag, "DownloadFile(%s, %s, %d) entered.", UrlForLog(url).c_str(),
                      Utf8(bstrFolderPath).c_str(), static_cast<int>(bDelete));
        std::string fileName;
        bool created = false;
        bool closed = false;
        ContentInfo content;
        // created and closed are reported apart from the status. A short write, for instance,
        // answers S_FALSE with created true, closed false and the code still at the -1 that Start
        // put there.
        const HRESULT hr = Download(Settings(), url, Utf8(bstrFolderPath), &fileName, &created,
                                    &closed, &content, &status_);
        if (created && pbstrFileName != nullptr) {
            *pbstrFileName = com::AllocBstrFromUtf8(fileName);
        }
        // Tests closed, not the status: if a response header cannot be read after the close, the
        // status is an error but the finished file must still be deleted later. A file broken off
        // midway is not listed.
        if (closed && bDelete != 0) deleteList_.push_back(fileName);
        // After a failed download the content properties keep the values of the last successful
        // one, while status_ already describes the failure.
        if (status_.code == 0) {
            // Marked as set even when the header was absent, so the property changes from null to
            // an empty string.
            contentType_ = Text{true, content.type};
            characterSet_ = Text{true, content.characterSet};
            contentEncoding_ = Text{true, content.encoding};
            // 0 also stands for a response without a Content-Length, so it does not prove that the
            // file is empty.
            contentLength_ = content.length;
        }
        QVT_LOG_TRACE(kLogTag, "DownloadFile left: %s, status %d (%s), 0x%08X.",
                      created ? fileName.c_str() : "no file", status_.code,
                      LoadText(status_.text).c_str(), static_cast<unsigned>(hr));
        return hr;
    });
}

// Credentials are asked for during a transfer instead, by SendWithDialog, unless silent mode is
// on.
STDMETHODIMP CHtransCtl::AskAuthInfo(INT nAuthType, LONG bForProxy) {
    QVT_LOG_TRACE(kLogTag, "AskAuthInfo(%d, %d): not implemented.", nAuthType,
                  static_cast<int>(bForProxy));
    return E_NOTIMPL;
}

HRESULT CHtransCtl::Get(const Text& text, BSTR* out) {
    *out = text.set ? com::AllocBstrFromUtf8(text.value) : nullptr;
    return S_OK;
}

// Sets the flag whatever the input, and nothing clears it again: once put, a property never
// returns to unset.
HRESULT CHtransCtl::Put(Text& text, BSTR in) {
    text = Text{true, Utf8(in)};
    return S_OK;
}

HRESULT CHtransCtl::Get(const Secret& secret, BSTR* out) {
    *out = secret.set ? com::AllocBstrFromUtf8(secret.value.view()) : nullptr;
    return S_OK;
}

// Encodes by hand because Utf8 would pass the password through an ordinary std::string. A null
// input stores an empty password, still marked as set.
HRESULT CHtransCtl::Put(Secret& secret, BSTR in) {
    win::SecretString value;
    // The UTF-16 text as UTF-8, without a plain copy left behind.
    const std::u16string_view wide(in != nullptr ? in : u"", in != nullptr ? SysStringLen(in) : 0);
    for (size_t i = 0; i < wide.size(); ++i) {
        uint32_t c = wide[i];
        // The bound is checked before the next unit is read. A high surrogate at the end, or
        // without a low one after it, stays uncombined and takes the three-byte branch.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] < 0xE000) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The ++i consumes the low unit,
            // which the loop would otherwise encode a second time.
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
        }
        char bytes[4];
        size_t n = 0;
        // The value's size picks the byte count: 0xE9 becomes C3 A9, 0x20AC becomes E2 82 AC, and
        // 0x1F600 becomes F0 9F 98 80.
        if (c < 0x80) {
            bytes[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
            bytes[n++] = static_cast<char>(0xC0 | (c >> 6));
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes[n++] = static_cast<char>(0xE0 | (c >> 12));
            bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes[n++] = static_cast<char>(0xF0 | (c >> 18));
            bytes[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
        // The length is passed because bytes has no terminating zero.
        value.append(std::string_view(bytes, n));
        // Wiped on each turn, since these bytes held a piece of the password.
        win::CleanseMemory(bytes, sizeof bytes);
    }
    // Replaced only once the whole text is encoded, so an exception on the way leaves the old
    // password in place.
    secret.value = std::move(value);
    secret.set = true;
    return S_OK;
}

STDMETHODIMP CHtransCtl::get_bstrServerAuthUsername(BSTR* pVal) {
    return win::Guard(kGuard, [&] { return Get(serverUser_, pVal); });
}
STDMETHODIMP CHtransCtl::put_bstrServerAuthUsername(BSTR newVal) {
    return win::Guard(kGuard, [&] {
        QVT_LOG_TRACE(kLogTag, "Server user name set to %s.", Utf8(newVal).c_str());
        return Put(serverUser_, newVal);
    });
}
STDMETHODIMP CHtransCtl::get_bstrServerAuthPassword(BSTR* pVal) {
    return win::Guard(kGuard, [&] {
        QVT_LOG_TRACE(kLogTag, "Server password read.");
        return Get(serverPassword_, pVal);
    });
}
STDMETHODIMP CHtransCtl::put_bstrServerAuthPassword(BSTR newVal) {
    return win::Guard(kGuard, [&] {
        // Only the event is logged, never the value; the user name setters do log theirs.
        QVT_LOG_TRACE(kLogTag, "Server password set.");
        return Put(serverPassword_, newVal);
    });
}
STDMETHODIMP CHtransCtl::get_bstrProxyUsername(BSTR* pVal) {
    return win::Guard(kGuard, [&] { return Get(proxyUser_, pVal); });
}
STDMETHODIMP CHtransCtl::put_bstrProxyUsername(BSTR newVal) {
    return win::Guard(kGuard, [&] {
        QVT_LOG_TRACE(kLogTag, "Proxy user name set to %s.", Utf8(newVal).c_str());
        return Put(proxyUser_, newVal);
    });
}
STDMETHODIMP CHtransCtl::get_bstrProxyPassword(BSTR* pVal) {
    return win::Guard(kGuard, [&] {
        QVT_LOG_TRACE(kLogTag, "Proxy password read.");
        return Get(proxyPassword_, pVal);
    });
}
STDMETHODIMP CHtransCtl::put_bstrProxyPassword(BSTR newVal) {
    return win::Guard(kGuard, [&] {
        QVT_LOG_TRACE(kLogTag, "Proxy password set.");
        return Put(proxyPassword_, newVal);
    });
}
STDMETHODIMP CHtransCtl::get_ContentType(BSTR* pVal) {
    return win::Guard(kGuard, [&] { return Get(contentType_, pVal); });
}
STDMETHODIMP CHtransCtl::get_ContentLength(LONG* pVal) {
    *pVal = contentLength_;
    return S_OK;
}
STDMETHODIMP CHtransCtl::get_ContentEncoding(BSTR* pVal) {
    return win::Guard(kGuard, [&] { return Get(contentEncoding_, pVal); });
}
STDMETHODIMP CHtransCtl::get_CharacterSet(BSTR* pVal) {
    return win::Guard(kGuard, [&] { return Get(characterSet_, pVal); });
}
// status_ keeps only a string id, so the text is loaded anew on each call.
STDMETHODIMP CHtransCtl::GetOperationStatusString(BSTR* pbstrStatus) {
    return win::Guard(kGuard, [&]() -> HRESULT {
        *pbstrStatus = com::AllocBstrFromUtf8(LoadText(status_.text));
        return S_OK;
    });
}
// One number covers several sources: 0 for success or no transfer yet, an HTTP code such as 404, a
// system or WinInet error, or -1 where a transfer stopped without one.
STDMETHODIMP CHtransCtl::GetOperationStatusCode(LONG* plStatus) {
    *plStatus = status_.code;
    return S_OK;
}
// Takes effect from the next transfer, as each works on its own Settings copy. When silent, a 401
// or 407 ends the download with that code instead of opening the dialog.
STDMETHODIMP CHtransCtl::SetSilentMode(LONG bSilent) {
    QVT_LOG_TRACE(kLogTag, "SetSilentMode(%d).", static_cast<int>(bSilent));
    silent_ = bSilent != 0;
    return S_OK;
}
// Besides the verb, PUT drops the Content-Disposition header, so the file name given to UploadFile
// is then not sent. The GET round trip beforehand still happens.
STDMETHODIMP CHtransCtl::UsePutForUpload(LONG bPut) {
    QVT_LOG_TRACE(kLogTag, "UsePutForUpload(%d).", static_cast<int>(bPut));
    usePut_ = bPut != 0;
    return S_OK;
}

}  // namespace qvt::xferlink
