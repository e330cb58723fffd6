// Zero-filled byte blocks that enumeration hands to callers (detail blocks, card-data blocks).
// All of them come from one allocator so that they are freed the same way.
#pragma once

#include <windows.h>

#include <memory>
#include <new>

namespace tormeli {

// A block of cbSize zero bytes, or null when it cannot be allocated.
inline BYTE* allocateBlock(DWORD cbSize)
{
    return new (std::nothrow) BYTE[cbSize]();
}

inline void freeBlock(void* pBlock)
{
    delete[] static_cast<BYTE*>(pBlock);
}

struct BlockDeleter {
    void operator()(BYTE* pBlock) const { freeBlock(pBlock); }
};
using BlockPtr = std::unique_ptr<BYTE[], BlockDeleter>;

}  // namespace tormeli
