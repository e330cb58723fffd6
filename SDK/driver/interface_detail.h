// One device interface's detail block, fetched the same way by card enumeration and by the open
// calls that walk the interfaces.
#pragma once

#include <windows.h>
#include <setupapi.h>

#include <cstddef>

#include "driver/block.h"

namespace tormeli {

// A fetched detail block: the setup services' SP_DEVICE_INTERFACE_DETAIL_DATA_A, a size word
// followed by the device path. The size word holds 5, as the fetch was given it.
struct InterfaceDetail {
    BlockPtr pBlock;
    DWORD cbBlock = 0;   // the block's length in bytes, as the size query reported it
    size_t cchPath = 0;  // characters of the path before its terminating zero, inside the block

    PSP_DEVICE_INTERFACE_DETAIL_DATA_A data() const
    {
        return reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(pBlock.get());
    }
    const char* path() const { return data()->DevicePath; }
};

enum class DetailFetch {
    Fetched,       // the block holds a path that ends inside it
    Failed,        // the size query or the fetch failed: the system error and 255 are stored
    NoMemory,      // the block could not be allocated; nothing is stored
    Unterminated,  // the path does not end inside the block; nothing is stored
};

// Asks the setup services for the size of an interface's detail block, allocates a zero-filled
// block of that size and fetches the detail into it. Only Fetched leaves a block in `detail`.
DetailFetch fetchInterfaceDetail(HDEVINFO hSet, SP_DEVICE_INTERFACE_DATA& interfaceData,
                                 InterfaceDetail& detail);

}  // namespace tormeli
