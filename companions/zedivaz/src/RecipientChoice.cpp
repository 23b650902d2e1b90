/*
 * ListRecipientCandidates gathers certificates from the token's provider and the CryptoAPI
 * provider, then adds those the providers left out, each with the result of its check. A
 * certificate found twice keeps its first entry, so the order of the sources decides the source
 * and ownership shown. The dialog shows one row per candidate and stores the candidate's index in
 * the row; candidates_ only grows while it is open, so the indexes hold. Directory results are
 * appended the same way, and OnOK turns the ticked rows into chosen_.
 */
#include "RecipientChoice.h"

#include <algorithm>
#include <utility>

#include "DirectorySearch.h"
#include "capi/owners.h"
#include "capi/wincrypt.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "softtoken/cryptoki.h"
#include "workbench/IVqEncrypt.h"
#include "workbench/IVqWBUtil.h"

namespace qvt::zedivaz {
namespace {

constexpr char kLogTag[] = "ZEDIVAZ";
constexpr const char* kColumns[] = {"Name", "Kept in", "Status"};
// The columns' shares of the list's width, in percent.
constexpr int kColumnShares[] = {40, 32, 28};

// The entries of a provider's list, which goes back to the provider.
void Take(IVqEncrypt* provider, HRESULT hr, ENCKEYINFO_ARR& keys, const char* source, bool own,
          RecipientChecker& checker, std::vector<RecipientCandidate>& candidates) {
    if (FAILED(hr)) {
        QVT_LOG_TRACE(kLogTag, "Listing recipients of %s failed: 0x%x", source,
                      static_cast<unsigned>(hr));
        return;
    }
    for (DWORD i = 0; i < keys.nkeys; ++i) {
        const ENCKEYINFO& key = keys.pkeyinfo[i];
        if (key.certblob.pbData == nullptr || key.certblob.cbData == 0) continue;
        // Copied, because the provider's memory is given back at the end of this function.
        std::string der(reinterpret_cast<const char*>(key.certblob.pbData), key.certblob.cbData);
        // The first entry wins: an own certificate that turns up again in a general listing stays
        // marked as own.
        const bool listed = std::any_of(
            candidates.begin(), candidates.end(),
            [&](const RecipientCandidate& c) { return c.recipient.certificate == der; });
        if (listed) continue;
        std::string name = key.szname != nullptr ? key.szname : "";
        RecipientCheck check = checker.Check(der, name);
        candidates.push_back({{std::move(der), std::move(name)}, source, own, std::move(check)});
    }
    // Only after the loop, since the entries point into this memory. The caller's struct then
    // holds stale pointers and has to be reset before it is used again.
    if (keys.nkeys != 0) provider->VqEncrFree(eEncKeyInfoArr, reinterpret_cast<LPSTR>(&keys));
}

// Returns a null pointer when the provider cannot be created; callers test for it, so the other
// provider's certificates are still offered.
com::ComPtr<IVqEncrypt> Provider(const CLSID& family) {
    com::ComPtr<IVqEncrypt> provider;
    const HRESULT hr =
        CoCreateInstance(family, nullptr, CLSCTX_INPROC_SERVER, IID_IVqEncrypt, provider.OutVoid());
    if (FAILED(hr))
        QVT_LOG_TRACE(kLogTag, "No encryption provider: 0x%x", static_cast<unsigned>(hr));
    return provider;
}

// The own certificates of every CryptoAPI provider in "MY".
void TakeOwnOfMyStore(IVqEncrypt* capi, RecipientChecker& checker,
                      std::vector<RecipientCandidate>& candidates) {
    CSPINFO_ARR providers{0, nullptr};
    if (FAILED(capi->EnumCSPs(&providers))) return;
    for (DWORD i = 0; i < providers.nCSPs; ++i) {
        ENCKEYINFO_ARR keys{0, nullptr};
        const HRESULT hr = capi->EnumMyCSPKeyCerts(&providers.pCSPs[i], &keys);
        // Take gives back each key list itself; the list of providers has to last until the loop
        // ends, as its entries are passed to the calls.
        Take(capi, hr, keys, "Personal certificates", true, checker, candidates);
    }
    if (providers.nCSPs != 0) capi->VqEncrFree(eCSPInfoArr, reinterpret_cast<LPSTR>(&providers));
}

// A certificate not listed yet that cannot be a recipient, with what stands against it: the
// providers leave a certificate whose key usage has no key encipherment out of their lists,
// and the user who looks for it there learns why it cannot be chosen.
void TakeLeftOut(std::string der, const char* source, bool own, RecipientChecker& checker,
                 std::vector<RecipientCandidate>& candidates) {
    const bool listed =
        std::any_of(candidates.begin(), candidates.end(),
                    [&](const RecipientCandidate& c) { return c.recipient.certificate == der; });
    bool valid = false;
    // The name is read while `der` still holds the bytes, which are moved into the candidate at
    // the end.
    std::string name = CertificateName(der, &valid);
    if (listed || !valid) return;
    RecipientCheck check = checker.Check(der, name);
    // A certificate that passes its check is not added here; only those with an objection to show
    // get a row.
    if (SUCCEEDED(check.code)) return;
    candidates.push_back({{std::move(der), std::move(name)}, source, own, std::move(check)});
}

// The token's own credentials, whatever their use, through its certificate utility.
void TakeLeftOutOfToken(RecipientChecker& checker, std::vector<RecipientCandidate>& candidates) {
    com::ComPtr<IVqWBUtil> utility;
    // Without the utility the token's left-out credentials are simply not shown; the rest of the
    // list does not depend on them.
    if (FAILED(CoCreateInstance(CLSID_KQWBUtil, nullptr, CLSCTX_INPROC_SERVER, IID_IVqWBUtil,
                                utility.OutVoid()))) {
        return;
    }
    st_VQ_DATA_BLOB_LIST list{};
    if (FAILED(utility->EnumCertsOfSpecifiedType(VQ_USER_CERTS_WITH_PVT_KEY, &list))) return;
    for (DWORD i = 0; list.pListOfBlob != nullptr && i < list.dwSizeOfList; ++i) {
        const ZUL_DATA_BLOB& blob = list.pListOfBlob[i];
        if (blob.pbData == nullptr || blob.cbData == 0) continue;
        TakeLeftOut(std::string(reinterpret_cast<const char*>(blob.pbData), blob.cbData),
                    "Token credentials", true, checker, candidates);
    }
    // Each blob was copied into a string above, so the list can go back to the utility now.
    utility->VqWBUtilFree(eVQ_DATA_BLOB_LIST, reinterpret_cast<LPSTR>(&list));
}

// The certificates of "MY" and the address book.
void TakeLeftOutOfStores(RecipientChecker& checker, std::vector<RecipientCandidate>& candidates) {
    for (const char* name : {"MY", "ADDRESSBOOK"}) {
        const capi::StoreHandle store(CertOpenSystemStore(0, name));
        if (!store) continue;
        // Each call frees the context passed in as the previous one, so running to null leaves
        // nothing to free. Leaving the loop early would mean freeing the current context by hand.
        for (PCCERT_CONTEXT certificate = CertEnumCertificatesInStore(store.Get(), nullptr);
             certificate != nullptr;
             certificate = CertEnumCertificatesInStore(store.Get(), certificate)) {
            TakeLeftOut(std::string(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                                    certificate->cbCertEncoded),
                        "Certificate stores", false, checker, candidates);
        }
    }
}

}  // namespace

std::vector<RecipientCandidate> ListRecipientCandidates() {
    std::vector<RecipientCandidate> candidates;
    // One checker serves every source, so the CA certificates are read at most once for the whole
    // list.
    RecipientChecker checker;
    const com::ComPtr<IVqEncrypt> token = Provider(CLSID_KQEncrypt);
    const com::ComPtr<IVqEncrypt> capi = Provider(CLSID_VqEncrypt);
    // tokenCsp points into this string, a writable copy of the constant, so it must live as long
    // as the provider uses tokenCsp.
    std::string tokenName = kSoftTokenProviderName;
    CSPINFO tokenCsp{tokenName.data(), static_cast<LONG>(kSoftTokenSlot)};
    ENCKEYINFO_ARR keys{0, nullptr};
    if (token) {
        const HRESULT hr = token->EnumMyCSPKeyCerts(&tokenCsp, &keys);
        Take(token.get(), hr, keys, "Token credentials", true, checker, candidates);
    }
    if (capi) TakeOwnOfMyStore(capi.get(), checker, candidates);
    if (token) {
        // Take has given the earlier list back, so the struct starts empty again; otherwise a call
        // that failed without filling it would leave old pointers behind.
        keys = ENCKEYINFO_ARR{0, nullptr};
        const HRESULT hr = token->EnumAllKeyCerts(&keys);
        Take(token.get(), hr, keys, "Token public credentials", false, checker, candidates);
    }
    if (capi) {
        keys = ENCKEYINFO_ARR{0, nullptr};
        const HRESULT hr = capi->EnumAllKeyCerts(&keys);
        Take(capi.get(), hr, keys, "Certificate stores", false, checker, candidates);
    }
    // These two come last because they skip what is already listed: a certificate the providers
    // offered keeps the provider's name and source.
    TakeLeftOutOfToken(checker, candidates);
    TakeLeftOutOfStores(checker, candidates);
    return candidates;
}

BEGIN_MESSAGE_MAP(CChooseRecipientsDlg, CDialog)
ON_NOTIFY(LVN_ITEMCHANGED, IDC_RECIPIENT_LIST, OnItemChanged)
ON_BN_CLICKED(IDC_SEARCH_DIRECTORY, OnSearchDirectory)
END_MESSAGE_MAP()

CChooseRecipientsDlg::CChooseRecipientsDlg(std::vector<RecipientCandidate> candidates, CWnd* parent)
    : CDialog(IDD_CHOOSE_RECIPIENTS, parent), candidates_(std::move(candidates)) {}

BOOL CChooseRecipientsDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    list_.SubclassDlgItem(IDC_RECIPIENT_LIST, this);
    // The check boxes must be switched on before InsertRow, which sets each row's check.
    list_.SetExtendedStyle(list_.GetExtendedStyle() | LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
    RECT outer{};
    list_.GetWindowRect(&outer);
    // A list 404 pixels wide leaves 400 to share, which gives columns of 160, 128 and 112 pixels.
    const int width = outer.right - outer.left - 4;
    for (int column = 0; column < 3; ++column) {
        list_.InsertColumn(column, kColumns[column], LVCFMT_LEFT,
                           width * kColumnShares[column] / 100);
    }
    for (size_t i = 0; i < candidates_.size(); ++i) {
        // Own certificates that passed their check start ticked; other people's, and those with an
        // objection, start clear.
        InsertRow(i, candidates_[i].own && SUCCEEDED(candidates_[i].check.code));
    }
    // Called once all rows stand, so OK starts enabled only if one of them is ticked.
    EnableOk();
    return TRUE;
}

void CChooseRecipientsDlg::InsertRow(size_t index, bool checked) {
    const RecipientCandidate& candidate = candidates_[index];
    // The candidate's index goes into the row's item data, and OnOK and the directory search find
    // the candidate through it, not through the row's position.
    const int row =
        list_.InsertItem(LVIF_TEXT | LVIF_PARAM, list_.GetItemCount(),
                         candidate.recipient.name.c_str(), 0, 0, -1, static_cast<LPARAM>(index));
    list_.SetItemText(row, 1, candidate.source.c_str());
    const RecipientCheck& check = candidate.check;
    list_.SetItemText(row, 2, SUCCEEDED(check.code) ? "Valid" : check.mark.c_str());
    list_.SetCheck(row, checked ? TRUE : FALSE);
}

void CChooseRecipientsDlg::OnSearchDirectory() {
    std::vector<std::string> found;
    // Runs while the dialog is open; whatever it finds joins the list, and the ticks already made
    // stay.
    const HRESULT hr = SearchDirectory(ReadRecipientDirectory(), &found);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "The directory search failed: 0x%x", static_cast<unsigned>(hr));
        // A missing search module gets its own message, apart from other failures; either way the
        // dialog stays usable with the candidates it has.
        MessageBox(hr == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)
                       ? "The directory search is not installed."
                       : "The directory search could not be shown.",
                   "Choose Recipients", MB_OK | MB_ICONWARNING);
        return;
    }
    RecipientChecker checker;
    for (std::string& der : found) {
        const auto listed = std::find_if(
            candidates_.begin(), candidates_.end(),
            [&](const RecipientCandidate& c) { return c.recipient.certificate == der; });
        // A certificate already in the list gets no second row. Its existing row is ticked
        // instead, unless its check failed.
        if (listed != candidates_.end()) {
            const auto index = static_cast<LPARAM>(listed - candidates_.begin());
            for (int row = 0; row < list_.GetItemCount(); ++row) {
                if (list_.GetItemData(row) == static_cast<DWORD_PTR>(index) &&
                    SUCCEEDED(listed->check.code)) {
                    list_.SetCheck(row, TRUE);
                }
            }
            continue;
        }
        bool valid = false;
        std::string name = CertificateName(der, &valid);
        if (!valid) continue;  // the search hands over certificates only; anything else goes
        RecipientCheck check = checker.Check(der, name);
        // Taken now, because `check` is moved into the candidate on the next statement and
        // InsertRow needs the answer after that.
        const bool usable = SUCCEEDED(check.code);
        candidates_.push_back(
            {{std::move(der), std::move(name)}, "Directory", false, std::move(check)});
        // InsertRow reads candidates_ by index, so the candidate must be appended first; the new
        // one is the last element.
        InsertRow(candidates_.size() - 1, usable);
    }
    EnableOk();
}

// Ticking a box arrives as a change of the item's state. So does selecting a row, where counting
// again changes nothing.
void CChooseRecipientsDlg::OnItemChanged(NMHDR*, LRESULT* result) {
    *result = 0;
    EnableOk();
}

// Looks at all rows afresh instead of keeping a count, so it is right after any change, including
// rows added by the search.
void CChooseRecipientsDlg::EnableOk() {
    bool any = false;
    for (int row = 0; row < list_.GetItemCount(); ++row) any = any || list_.GetCheck(row);
    if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(any ? TRUE : FALSE);
}

void CChooseRecipientsDlg::OnOK() {
    // OK can be pressed again after a refusal, so what an earlier press collected must go first.
    chosen_.clear();
    for (int row = 0; row < list_.GetItemCount(); ++row) {
        if (!list_.GetCheck(row)) continue;
        const auto index = static_cast<size_t>(list_.GetItemData(row));
        if (index >= candidates_.size()) continue;
        // A certificate that cannot be a recipient is named with the reason; nothing is
        // encrypted until its row is cleared (or the choice cancelled).
        if (const RecipientCheck& check = candidates_[index].check; FAILED(check.code)) {
            MessageBox(check.reason.c_str(), "Choose Recipients", MB_OK | MB_ICONWARNING);
            // Drops the recipients collected before the refused one, so a cancelled dialog leaves
            // no partial choice. Returning without CDialog::OnOK keeps the dialog open.
            chosen_.clear();
            return;
        }
        chosen_.push_back(candidates_[index].recipient);
    }
    if (chosen_.empty()) return;  // OK stands disabled then; Enter does nothing either
    CDialog::OnOK();
}

}  // namespace qvt::zedivaz
