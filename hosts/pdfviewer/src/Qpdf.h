// qpdf's headers, as every source of the viewer host includes them.
//
// qpdf 11.3's JSON.hh does not compile under clang 14 in C++20 mode: a defaulted destructor
// of a class nested in JSON destroys a std::vector<JSON>, whose destructor C++20 makes
// constexpr, and clang then needs JSON complete before its closing brace. The host never
// uses qpdf's JSON, and the other headers only declare functions that take or answer it, so
// JSON stays an incomplete type here.
#pragma once

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4  // std::shared_ptr throughout, no PointerHolder
#endif
#define JSON_HH
class JSON;

#include <qpdf/Buffer.hh>
#include <qpdf/InputSource.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
