// The GDI owners GDIUtil's functions draw with are the dialog layer's (ui/gdi_owners.h).
#pragma once

#include "ui/gdi_owners.h"

namespace qvt::gdiutil {

using ui::BitmapOwner;
using ui::DcOwner;
using ui::GdiOwner;
using ui::LastErrorResult;
using ui::Selection;

}  // namespace qvt::gdiutil
