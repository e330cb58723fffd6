#include "driver/interface_detail.h"

#include <cstring>

#include "driver/device_backend.h"
#include "driver/error_state.h"
#include "tormeli.h"

namespace tormeli {

namespace {

// The fixed part of SP_DEVICE_INTERFACE_DETAIL_DATA_A as the setup services check it: the size
// word and one character.
constexpr DWORD kDetailFixedSize = 5;

}  // namespace

DetailFetch fetchInterfaceDetail(HDEVINFO hSet, SP_DEVICE_INTERFACE_DATA& interfaceData,
                                 InterfaceDetail& detail)
{
    const TORMELI_DeviceBackend& backend = noexp_TORMELI_deviceBackend();
    detail = InterfaceDetail();

    // The size query fails by design (short buffer); only the size it reports matters.
    DWORD cbRequired = 0;
    SP_DEVINFO_DATA devInfo = {};
    devInfo.cbSize = sizeof devInfo;
    backend.pfnGetDeviceInterfaceDetail(hSet, &interfaceData, nullptr, 0, &cbRequired, &devInfo);
    // A size below the fixed part means the query failed for another reason than the short
    // buffer; the block could not even hold its size word.
    if (cbRequired < kDetailFixedSize) {
        storeLastSystemError();
        storeCardError(TORMELI_Err_Failed);
        return DetailFetch::Failed;
    }

    const DWORD cbBlock = cbRequired;  // the fetch may write the required-size word again
    BlockPtr pBlock(allocateBlock(cbBlock));
    if (!pBlock)
        return DetailFetch::NoMemory;
    auto* pData = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(pBlock.get());
    pData->cbSize = kDetailFixedSize;
    if (backend.pfnGetDeviceInterfaceDetail(hSet, &interfaceData, pData, cbBlock, &cbRequired,
                                            nullptr) != TRUE) {
        storeLastSystemError();
        storeCardError(TORMELI_Err_Failed);
        return DetailFetch::Failed;
    }

    // Nothing beyond the block may be read as part of the path.
    const size_t cchMax = cbBlock - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    const size_t cchPath = strnlen(pData->DevicePath, cchMax);
    if (cchPath == cchMax)
        return DetailFetch::Unterminated;
    detail.pBlock = std::move(pBlock);
    detail.cbBlock = cbBlock;
    detail.cchPath = cchPath;
    return DetailFetch::Fetched;
}

}  // namespace tormeli
