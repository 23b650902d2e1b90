// SAFEARRAYs of one or more dimensions. Each array is allocated with a header that records
// its element type and, after the descriptor, the bounds of its further dimensions; the
// element storage is one zeroed block.
//
// The layout is the one automation clients expect: the descriptor keeps the bounds in
// reverse order (rgsabound[0] is the last dimension), index vectors pair with the
// descriptor's bounds (rgIndices[0] indexes the last dimension), and the first dimension
// varies fastest in memory. A one-dimensional array is the plain vector.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "com/dispatch.h"
#include "com/variant.h"

namespace {

struct ArrayBlock {
    VARTYPE vt;
    SAFEARRAY array;
};

ArrayBlock* BlockOf(SAFEARRAY* psa) {
    return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(psa) -
                                         offsetof(ArrayBlock, array));
}

// The descriptor's bounds, cDims of them (the block was allocated with room for all).
SAFEARRAYBOUND* Bounds(SAFEARRAY* psa) { return psa->rgsabound; }

// More dimensions than any caller of this system uses, and few enough that a block's size
// cannot overflow.
constexpr UINT kMaxDimensions = 32;

size_t BlockSize(UINT dims) { return sizeof(ArrayBlock) + (dims - 1) * sizeof(SAFEARRAYBOUND); }

// The number of elements of all dimensions together.
size_t ElementCount(SAFEARRAY* psa) {
    size_t count = 1;
    for (UINT i = 0; i < psa->cDims; ++i) {
        count *= Bounds(psa)[i].cElements;
    }
    return count;
}

// The element size of the supported types, 0 for any other.
ULONG ElementSize(VARTYPE vt) {
    switch (vt) {
        case VT_UI1:
        case VT_I1:
            return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_ERROR:
        case VT_R4:
            return 4;
        case VT_R8:
        case VT_I8:
        case VT_UI8:
        case VT_CY:
        case VT_DATE:
            return 8;
        case VT_BSTR:
        case VT_UNKNOWN:
        case VT_DISPATCH:
            return sizeof(void*);
        case VT_VARIANT:
            return sizeof(VARIANT);
        default:
            return 0;
    }
}

USHORT FeaturesOf(VARTYPE vt) {
    switch (vt) {
        case VT_BSTR:
            return FADF_HAVEVARTYPE | FADF_BSTR;
        case VT_UNKNOWN:
            return FADF_HAVEVARTYPE | FADF_UNKNOWN;
        case VT_DISPATCH:
            return FADF_HAVEVARTYPE | FADF_DISPATCH;
        case VT_VARIANT:
            return FADF_HAVEVARTYPE | FADF_VARIANT;
        default:
            return FADF_HAVEVARTYPE;
    }
}

// The address of the element at an index vector, or null when an index is outside its
// bounds.
void* ElementAt(SAFEARRAY* psa, const LONG* indices) {
    size_t position = 0;
    size_t stride = 1;
    for (UINT i = psa->cDims; i-- > 0;) {
        const SAFEARRAYBOUND& bound = Bounds(psa)[i];
        const long long offset = static_cast<long long>(indices[i]) - bound.lLbound;
        if (offset < 0 || offset >= static_cast<long long>(bound.cElements)) {
            return nullptr;
        }
        position += static_cast<size_t>(offset) * stride;
        stride *= bound.cElements;
    }
    return static_cast<char*>(psa->pvData) + position * psa->cbElements;
}

void FreeBlock(ArrayBlock* block) {
    block->~ArrayBlock();
    ::operator delete (block, std::align_val_t{alignof(ArrayBlock)});
}

// Releases what one element owns and zeroes it.
void ClearElement(VARTYPE vt, void* element) {
    switch (vt) {
        case VT_BSTR:
            SysFreeString(*static_cast<BSTR*>(element));
            *static_cast<BSTR*>(element) = nullptr;
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH: {
            auto*& unknown = *static_cast<IUnknown**>(element);
            if (unknown != nullptr) {
                unknown->Release();
            }
            unknown = nullptr;
            break;
        }
        case VT_VARIANT:
            VariantClear(static_cast<VARIANT*>(element));
            break;
        default:
            break;
    }
}

// Copies one element into zeroed storage of the same type.
HRESULT CopyElement(VARTYPE vt, const void* from, void* to, ULONG size) {
    switch (vt) {
        case VT_BSTR: {
            BSTR source = *static_cast<const BSTR*>(from);
            BSTR copy = nullptr;
            if (source != nullptr) {
                copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source),
                                             SysStringByteLen(source));
                if (copy == nullptr) {
                    return E_OUTOFMEMORY;
                }
            }
            *static_cast<BSTR*>(to) = copy;
            return S_OK;
        }
        case VT_UNKNOWN:
        case VT_DISPATCH: {
            IUnknown* unknown = *static_cast<IUnknown* const*>(from);
            if (unknown != nullptr) {
                unknown->AddRef();
            }
            *static_cast<IUnknown**>(to) = unknown;
            return S_OK;
        }
        case VT_VARIANT:
            VariantInit(static_cast<VARIANT*>(to));
            return VariantCopy(static_cast<VARIANT*>(to), static_cast<const VARIANT*>(from));
        default:
            std::memcpy(to, from, size);
            return S_OK;
    }
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
    const ULONG size = ElementSize(vt);
    if (cDims == 0 || cDims > kMaxDimensions || rgsabound == nullptr || size == 0) {
        return nullptr;
    }
    size_t count = 1;
    for (UINT i = 0; i < cDims; ++i) {
        const size_t elements = rgsabound[i].cElements;
        if (elements != 0 && count > std::numeric_limits<size_t>::max() / size / elements) {
            return nullptr;
        }
        count *= elements;
    }
    void* memory =
        ::operator new (BlockSize(cDims), std::align_val_t{alignof(ArrayBlock)}, std::nothrow);
    if (memory == nullptr) {
        return nullptr;
    }
    std::memset(memory, 0, BlockSize(cDims));
    auto* block = new (memory) ArrayBlock{};
    block->vt = vt;
    SAFEARRAY& array = block->array;
    array.cDims = static_cast<USHORT>(cDims);
    array.fFeatures = FeaturesOf(vt);
    array.cbElements = size;
    for (UINT i = 0; i < cDims; ++i) {
        Bounds(&array)[cDims - 1 - i] = rgsabound[i];
    }
    if (count != 0) {
        array.pvData = std::calloc(count, size);
        if (array.pvData == nullptr) {
            FreeBlock(block);
            return nullptr;
        }
        if (vt == VT_VARIANT) {
            for (size_t i = 0; i < count; ++i) {
                VariantInit(static_cast<VARIANT*>(array.pvData) + i);
            }
        }
    }
    return &array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    SAFEARRAYBOUND bound{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (psa == nullptr) {
        return S_OK;
    }
    if (psa->cLocks != 0) {
        return DISP_E_ARRAYISLOCKED;
    }
    ArrayBlock* block = BlockOf(psa);
    if (psa->pvData != nullptr) {
        const size_t count = ElementCount(psa);
        for (size_t i = 0; i < count; ++i) {
            ClearElement(block->vt, static_cast<char*>(psa->pvData) + i * psa->cbElements);
        }
        std::free(psa->pvData);
    }
    FreeBlock(block);
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa != nullptr ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa != nullptr ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
    if (psa == nullptr || pvt == nullptr) {
        return E_INVALIDARG;
    }
    *pvt = BlockOf(psa)->vt;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
    if (psa == nullptr || plLbound == nullptr) {
        return E_INVALIDARG;
    }
    if (nDim == 0 || nDim > psa->cDims) {
        return DISP_E_BADINDEX;
    }
    *plLbound = Bounds(psa)[psa->cDims - nDim].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
    if (psa == nullptr || plUbound == nullptr) {
        return E_INVALIDARG;
    }
    if (nDim == 0 || nDim > psa->cDims) {
        return DISP_E_BADINDEX;
    }
    const SAFEARRAYBOUND& bound = Bounds(psa)[psa->cDims - nDim];
    const long long upper = static_cast<long long>(bound.lLbound) + bound.cElements - 1;
    *plUbound = static_cast<LONG>(upper);
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
    if (psa == nullptr) {
        return E_INVALIDARG;
    }
    if (psa->cLocks == std::numeric_limits<ULONG>::max()) {
        return E_UNEXPECTED;
    }
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
    if (psa == nullptr) {
        return E_INVALIDARG;
    }
    if (psa->cLocks == 0) {
        return E_UNEXPECTED;
    }
    --psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (psa == nullptr || ppvData == nullptr) {
        return E_INVALIDARG;
    }
    const HRESULT hr = SafeArrayLock(psa);
    if (FAILED(hr)) {
        return hr;
    }
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    if (psa == nullptr || rgIndices == nullptr || pv == nullptr) {
        return E_INVALIDARG;
    }
    const void* element = ElementAt(psa, rgIndices);
    if (element == nullptr) {
        return DISP_E_BADINDEX;
    }
    const VARTYPE vt = BlockOf(psa)->vt;
    if (vt == VT_VARIANT) {
        VariantInit(static_cast<VARIANT*>(pv));
    }
    return CopyElement(vt, element, pv, psa->cbElements);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    if (psa == nullptr || rgIndices == nullptr) {
        return E_INVALIDARG;
    }
    void* element = ElementAt(psa, rgIndices);
    if (element == nullptr) {
        return DISP_E_BADINDEX;
    }
    const VARTYPE vt = BlockOf(psa)->vt;
    // BSTRs and interfaces are passed as themselves, everything else by address.
    const bool byValue = vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH;
    if (pv == nullptr && !byValue) {
        return E_INVALIDARG;
    }
    alignas(VARIANT) unsigned char fresh[sizeof(VARIANT)] = {};
    const HRESULT hr =
        CopyElement(vt, byValue ? static_cast<const void*>(&pv) : pv, fresh, psa->cbElements);
    if (FAILED(hr)) {
        return hr;
    }
    ClearElement(vt, element);
    std::memcpy(element, fresh, psa->cbElements);
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
    if (ppsaOut == nullptr) {
        return E_INVALIDARG;
    }
    *ppsaOut = nullptr;
    if (psa == nullptr) {
        return S_OK;
    }
    const VARTYPE vt = BlockOf(psa)->vt;
    SAFEARRAYBOUND bounds[kMaxDimensions];
    for (UINT i = 0; i < psa->cDims; ++i) {
        bounds[i] = Bounds(psa)[psa->cDims - 1 - i];
    }
    SAFEARRAY* copy = SafeArrayCreate(vt, psa->cDims, bounds);
    if (copy == nullptr) {
        return E_OUTOFMEMORY;
    }
    const size_t count = ElementCount(psa);
    for (size_t i = 0; i < count; ++i) {
        const size_t offset = i * psa->cbElements;
        const HRESULT hr = CopyElement(vt, static_cast<char*>(psa->pvData) + offset,
                                       static_cast<char*>(copy->pvData) + offset, psa->cbElements);
        if (FAILED(hr)) {
            SafeArrayDestroy(copy);
            return hr;
        }
    }
    *ppsaOut = copy;
    return S_OK;
}
