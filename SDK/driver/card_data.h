// The card-data protocol: the driver hands out a block of card data in two TORMELI_QUERY_CARD_DATA
// requests, a size query and the fetch.
#pragma once

#include <windows.h>

#include "driver/block.h"

namespace tormeli {

// Blocks the driver asks for beyond this are taken as no card data.
constexpr DWORD kMaxCardDataSize = 1024 * 1024;

enum class CardDataResult {
    None,      // the driver offers no card data (no block)
    Filled,    // the block was allocated and handed to the driver
    NoMemory,  // the driver offers a block that could not be allocated
};

// Asks the driver of an open device for its card data. The size query leads on only when it
// fails with ERROR_INVALID_PARAMETER (87) and return code 28, whether or not DeviceIoControl
// reported success; a size of 0 or above kMaxCardDataSize means no card data. The block is then
// zero-filled and sent with the second request, whose outcome is not judged: the driver fills it.
// Stores the system error after each request. pBlock receives the block (null unless Filled).
CardDataResult queryCardData(HANDLE hDevice, BlockPtr& pBlock);

}  // namespace tormeli
