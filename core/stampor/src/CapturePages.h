// The pages of the capture wizard: the sign page (107), which captures the signature and
// saves it as a signature-image file (.esg), and the encryption page (109), which may
// encrypt that file with the encryption control; and the container-file helpers they use.
#pragma once

#include <string>
#include <vector>

#include "StamporSheet.h"
#include "qvtff/QVTFF.h"

namespace qvt::stampor {

// The datum type of a signature drawn over a watermark (a bitmap) and on a clean canvas
// (stroke data).
inline constexpr char kBitmapType[] = ".bmp";
inline constexpr char kStrokeType[] = ".lin";

// The encryption control's ProgID and its one member used here.
inline constexpr char kEncryptionProgId[] = "ZEDIVAZ.ZedivazCtrl.1";
inline constexpr DISPID kEncryptQVTFile = 1;

// Asks for the .esg name and writes the signature into it: the stroke data (".lin") or the
// bitmap file the capture wrote (".bmp"). The path written; empty when cancelled or failed.
CString CreateFile(const char* typeText, std::vector<BYTE>& signatureData,
                   const std::string& imageFile);
// Writes a container file of one datum, whose value is the data file's bytes, whole over
// the target.
BOOL CreateQVTFile(const std::string& target, const std::string& description,
                   const std::string& dataFile, int setValue, const char* typeText);
// A new datum of the type, valued with the data file's bytes when setValue is 1.
BOOL CreateQVTDatum(QVT_HANDLE* datum, IQVTFileMgmt* files, const std::string& dataFile,
                    int setValue, const char* typeText);
// Writes the type of the first datum of a container file again (the file replaced whole).
BOOL SetFileType(const std::string& esgFile, const char* typeText);

class CSignPage : public CPropertyPage {
    DECLARE_MESSAGE_MAP()

public:
    CSignPage();
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;
    BOOL Signing();

    CString m_strWatermarkFile;
    CString m_strSignatureFile;

protected:
    afx_msg void OnSignOverWatermark();
    afx_msg void OnDrawSignature();
    afx_msg void OnBrowse();

private:
    void SelectEdit();
};

class CEncryptionPage : public CPropertyPage {
    DECLARE_MESSAGE_MAP()

public:
    CEncryptionPage();
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;
    LRESULT OnWizardBack() override;

    int m_nChoice = 1;

protected:
    afx_msg void OnPublicKey();
    afx_msg void OnNoEncryption();

private:
    void DisableControls();
    HICON icon_ = nullptr;
};

}  // namespace qvt::stampor
