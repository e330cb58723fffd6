#include "driver/enumeration.h"

#include <cstring>
#include <memory>

#include "driver/block.h"
#include "driver/card_data.h"
#include "driver/device_backend.h"
#include "driver/error_state.h"
#include "driver/interface_detail.h"
#include "driver/requests.h"

namespace tormeli {

namespace {

// A device-information set or a device handle, given back through the backend on every way out
// of the walk. (HDEVINFO and HANDLE are the same type.)
class BackendHold {
public:
    using Release = BOOL(WINAPI* TORMELI_DeviceBackend::*)(HANDLE);

    BackendHold(HANDLE hObject, Release pfnRelease) : m_hObject(hObject), m_pfnRelease(pfnRelease)
    {
    }
    ~BackendHold() { release(); }
    BackendHold(const BackendHold&) = delete;
    BackendHold& operator=(const BackendHold&) = delete;

    HANDLE get() const { return m_hObject; }
    void release()
    {
        if (m_hObject != INVALID_HANDLE_VALUE)
            (noexp_TORMELI_deviceBackend().*m_pfnRelease)(m_hObject);
        m_hObject = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_hObject;
    Release m_pfnRelease;
};

}  // namespace

}  // namespace tormeli

TORMELI_DeviceList::TORMELI_DeviceList() : itCurrent(edVector.end())
{
    // The destructor does not run for a constructor that throws: release what the walk made.
    try {
        walk();
    } catch (...) {
        clear();
        throw;
    }
}

void TORMELI_DeviceList::walk()
{
    using namespace tormeli;
    const TORMELI_DeviceBackend& backend = noexp_TORMELI_deviceBackend();

    storeCardError(TORMELI_Err_Success);
    HDEVINFO hSet = backend.pfnGetClassDevs(&kInterfaceClass, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    storeLastSystemError();
    if (hSet == INVALID_HANDLE_VALUE)
        throw tagTORMELI_Error(storeCardError(TORMELI_Err_Failed));
    BackendHold set(hSet, &TORMELI_DeviceBackend::pfnDestroyDeviceInfoList);

    for (DWORD nIndex = 0;; ++nIndex) {
        SP_DEVICE_INTERFACE_DATA interfaceData = {};
        interfaceData.cbSize = sizeof interfaceData;
        if (!backend.pfnEnumDeviceInterfaces(set.get(), nullptr, &kInterfaceClass, nIndex,
                                             &interfaceData))
            break;
        if (!(interfaceData.Flags & SPINT_ACTIVE))
            continue;

        InterfaceDetail detail;
        switch (fetchInterfaceDetail(set.get(), interfaceData, detail)) {
        case DetailFetch::Fetched:
            break;
        case DetailFetch::NoMemory:
            throw TORMELI_Err_NoMemory;
        case DetailFetch::Failed:        // skipped with the code stored
        case DetailFetch::Unterminated:  // passed over like a device that does not open
            continue;
        }
        // Records carry the block with its whole length in the size word.
        detail.data()->cbSize = detail.cbBlock;

        BackendHold device(openDevice(detail.path()),
                           &TORMELI_DeviceBackend::pfnCloseHandle);
        if (device.get() == INVALID_HANDLE_VALUE) {
            storeLastSystemError();
            continue;
        }

        Reply<2> query;
        RequestOutcome outcome =
            sendRequest(device.get(), TORMELI_QUERY_CARD, nullptr, 0, query.data(), query.size());
        OpenVerdict verdict = judgeOpen(outcome);
        if (verdict == OpenVerdict::Refused)
            storeCardError(TORMELI_Err_CardRefused);
        if (verdict != OpenVerdict::Accepted)
            continue;
        const DWORD nCardInfo = query[1];

        BlockPtr pCardData;
        if (queryCardData(device.get(), pCardData) == CardDataResult::NoMemory)
            throw TORMELI_Err_NoMemory;
        device.release();

        std::unique_ptr<TORMELI_DeviceRecord> pRecord(new TORMELI_DeviceRecord{
            sizeof(TORMELI_DeviceRecord), nCardInfo, detail.pBlock.get(), pCardData.get()});
        edVector.push_back(pRecord.get());
        pRecord.release();
        detail.pBlock.release();
        pCardData.release();
    }
    set.release();

    if (edVector.empty())
        throw tagTORMELI_Error(storeCardError(TORMELI_Err_NoDevice));
    itCurrent = edVector.begin();
}

void TORMELI_DeviceList::clear()
{
    for (TORMELI_DeviceRecord* pRecord : edVector) {
        tormeli::freeBlock(pRecord->pInterfaceDetail);
        tormeli::freeBlock(pRecord->pCardData);
        delete pRecord;
    }
    std::vector<TORMELI_DeviceRecord*>().swap(edVector);
    itCurrent = edVector.end();
}

extern "C" HTORMELIENUM WINAPI TORMELI_EnumInit(void)
{
    using namespace tormeli;
    try {
        return new TORMELI_DeviceList();
    } catch (tagTORMELI_Error nCode) {
        storeCardError(nCode);
    } catch (...) {
        storeCardError(TORMELI_Err_NoMemory);
    }
    return nullptr;
}

extern "C" int WINAPI TORMELI_EnumNext(HTORMELIENUM hList, TORMELI_DeviceRecord* pRecord)
{
    using namespace tormeli;
    if (!hList || !pRecord)
        return storeCardError(TORMELI_Err_InvalidParameter);
    DWORD nCount = 0;
    std::memcpy(&nCount, pRecord, sizeof nCount);
    if (nCount > sizeof(TORMELI_DeviceRecord))
        return storeCardError(TORMELI_Err_InvalidParameter);
    if (hList->itCurrent == hList->edVector.end())
        return storeCardError(TORMELI_Err_NoDevice);
    std::memcpy(pRecord, *hList->itCurrent, nCount);
    ++hList->itCurrent;
    return storeCardError(TORMELI_Err_Success);
}

extern "C" int WINAPI TORMELI_EnumClose(HTORMELIENUM hList)
{
    using namespace tormeli;
    if (!hList)
        return storeCardError(TORMELI_Err_InvalidParameter);
    delete hList;
    return TORMELI_Err_Success;
}
