// Signature-image containers for the engine's tests, made with the container object: a
// container file of one datum of a type, holding the value as plain application data.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvtff/QVTFF.h"

namespace qvt::engine::test {

inline std::vector<BYTE> OneDatumContainer(IQVTFileMgmt* files, const std::string& type,
                                           const std::vector<BYTE>& value) {
    QVT_HANDLE file = 0, data = 0, datum = 0;
    EXPECT_EQ(files->CreateQVTObject(QVTOBJ_FILE, 2, &file), S_OK);
    EXPECT_EQ(files->CreateQVTObject(QVTOBJ_DATA, 2, &data), S_OK);
    EXPECT_EQ(files->CreateQVTObject(QVTOBJ_DATUM, 2, &datum), S_OK);
    std::string typeText = type;
    EXPECT_EQ(files->SetQVTObjectValues(datum, QVTDATUM_TYPE_ANSI,
                                        reinterpret_cast<BYTE*>(typeText.data()),
                                        static_cast<DWORD>(typeText.size())),
              S_OK);
    std::vector<BYTE> bytes = value;
    EXPECT_EQ(files->SetQVTObjectValues(datum, QVTDATUM_VALUE_BYTES, bytes.data(),
                                        static_cast<DWORD>(bytes.size())),
              S_OK);
    EXPECT_EQ(files->AddAfterQVTObject(data, QVTDATA_DATUM, 0, &datum, 1), S_OK);
    EXPECT_EQ(
        files->SetQVTObjectValues(file, QVTFILE_DATA, reinterpret_cast<BYTE*>(&data), sizeof data),
        S_OK);
    BYTE* encoded = nullptr;
    DWORD size = 0;
    EXPECT_EQ(files->EncodeQVTObject(QVTOBJ_FILE, file, nullptr, &encoded, &size), S_OK);
    std::vector<BYTE> result(encoded, encoded + size);
    files->QVTFree(encoded);
    for (const QVT_HANDLE h : {datum, data, file}) files->ReleaseQVTObject(h);
    return result;
}

}  // namespace qvt::engine::test
