// The list of strings a dispatch member takes as a pair of arguments, a list and a count, as
// scripts and hosts pass it: an array of BSTRs, or a single BSTR. The count never reaches
// past what the list holds: a member reads only the strings it was given.
#pragma once

#include <vector>

#include "com/bstr.h"
#include "com/variant.h"

namespace qvt::com {

// The strings of a string-list argument, copied: a one-dimensional SAFEARRAY of BSTRs
// (directly or by reference) gives its first `count` elements at most, a single BSTR (by
// value or by reference) gives itself alone, whatever `count` says; none for a count of 0 or
// less. E_INVALIDARG for any other argument (a number, a null reference, an array of another
// element type or shape).
QVT_COM_API HRESULT StringListArgument(const VARIANT* argument, LONG count,
                                       std::vector<Bstr>* strings);

}  // namespace qvt::com
