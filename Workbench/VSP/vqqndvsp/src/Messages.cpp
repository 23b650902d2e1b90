/*
 * Turns result codes into readable text and delivers it either to a dialog or to the log. A code
 * is looked up in a fixed table that gives a string resource id, and a code without an entry gets
 * a general text with its number. The caller's UI record then decides the channel. No state is
 * kept between calls.
 */
#include "Messages.h"

#include "Resources.h"
#include "camwire/CamExchange.h"
#include "log/QvtLog.h"
#include "res/resources.h"
#include "vqvalutil/vqvalutil.h"
#include "win/module.h"

namespace qvt::vqqndvsp {

namespace {

struct CodeText {
    HRESULT code;
    UINT text;
};
constexpr CodeText kCodeTexts[] = {
    {camwire::CAM_E_INVALID_ARGUMENT, IDS_INVALID_ARGUMENT},
    {camwire::CAM_E_UNSUPPORTED_MECHANISM, IDS_UNSUPPORTED_MECHANISM},
    {camwire::CAM_E_OUT_OF_MEMORY, IDS_OUT_OF_MEMORY},
    {camwire::CAM_E_INVALID_SERVER, IDS_INVALID_SERVER},
    {camwire::CAM_E_REQUEST_REJECTED, IDS_REQUEST_REJECTED},
    {camwire::CAM_E_INCORRECT_RESPONSE, IDS_INCORRECT_RESPONSE},
    {camwire::CAM_E_RESPONSE_TOO_LARGE, IDS_RESPONSE_TOO_LARGE},
    {camwire::CAM_E_NO_CHAIN, IDS_NO_CHAIN},
    {camwire::CAM_E_NO_CONNECTION, IDS_NO_CONNECTION},
};

}  // namespace

// The strings are looked up in the module that holds this function, not in the host program. A
// text longer than 255 characters is cut to fit the buffer, and an unknown id leaves the zeroed
// buffer, hence an empty string.
std::string LoadText(UINT id) {
    char buffer[256] = {};
    LoadString(win::ModuleFromAddress(reinterpret_cast<const void*>(&LoadText)), id, buffer,
               sizeof buffer);
    return buffer;
}

std::string MessageOf(HRESULT code) {
    for (const CodeText& entry : kCodeTexts) {
        if (entry.code == code) return LoadText(entry.text);
    }
    // The cast makes failure codes negative: 0x80004005 is written as -2147467259.
    return LoadText(IDS_ERROR_CODE) + std::to_string(static_cast<int32_t>(code)) + ".";
}

// Silence must be asked for: without a UI record the text is shown.
void ShowMessage(const std::string& text, const st_VQ_VAL_UI* ui) {
    if (ui == nullptr || ui->bSilentMode == 0) {
        displayMesg(text.c_str());
    } else {
        // The text goes in as an argument, so a percent sign in it is not read as a format.
        QVT_LOG_ERROR(QVT_LOG_TAG, "%s", text.c_str());
    }
}

void ShowCode(HRESULT code, const st_VQ_VAL_UI* ui) { ShowMessage(MessageOf(code), ui); }

}  // namespace qvt::vqqndvsp
