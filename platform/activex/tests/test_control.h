// The test control's identifiers, shared by the control and the tests.
#pragma once

#include "com/guid.h"

inline constexpr CLSID CLSID_TestCtrl =
    qvt::com::MakeGuid("{7C3E1A43-5D2B-4E8F-A1C6-3B9D2E4F5A61}");
inline constexpr CLSID CLSID_TestCtrlPropPage =
    qvt::com::MakeGuid("{7C3E1A44-5D2B-4E8F-A1C6-3B9D2E4F5A61}");
inline constexpr IID DIID__DTestCtrl = qvt::com::MakeGuid("{7C3E1A41-5D2B-4E8F-A1C6-3B9D2E4F5A61}");
inline constexpr GUID LIBID_QvtTestCtrlLib =
    qvt::com::MakeGuid("{7C3E1A40-5D2B-4E8F-A1C6-3B9D2E4F5A61}");

// DISPIDs of _DTestCtrl.
enum TestCtrlDispid : LONG {
    kDispCaption = 1,   // BSTR property
    kDispShape = 2,     // EShape property: 0 rectangle, 1 ellipse
    kDispAddText = 3,   // long AddText(BSTR): the caption's new length
    kDispIsEmpty = 4,   // BOOL IsEmpty()
    kDispFocused = 5,   // BOOL Focused (read-only)
    kDispHostName = 6,  // BSTR HostName (read-only): the ambient display name
};
