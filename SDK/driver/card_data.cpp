#include "driver/card_data.h"

#include <cstdint>

#include "driver/error_state.h"
#include "driver/requests.h"

namespace tormeli {

CardDataResult queryCardData(HANDLE hDevice, BlockPtr& pBlock)
{
    pBlock.reset();

    const DWORD sizeQuery[2] = {0, 0};
    Reply<2> answer;
    RequestOutcome outcome = sendRequest(hDevice, TORMELI_QUERY_CARD_DATA, sizeQuery,
                                         sizeof sizeQuery, answer.data(), answer.size());
    storeSystemError(outcome.dwError);
    if (outcome.dwError != ERROR_INVALID_PARAMETER || answer[0] != kDriverSizeAnswer)
        return CardDataResult::None;
    const DWORD cbData = answer[1];
    if (cbData == 0 || cbData > kMaxCardDataSize)
        return CardDataResult::None;

    BlockPtr pData(allocateBlock(cbData));
    if (!pData)
        return CardDataResult::NoMemory;

    const DWORD fetch[2] = {DWORD(reinterpret_cast<std::uintptr_t>(pData.get())), cbData};
    Reply<2> reply;
    outcome = sendRequest(hDevice, TORMELI_QUERY_CARD_DATA, fetch, sizeof fetch, reply.data(),
                          reply.size());
    storeSystemError(outcome.dwError);
    pBlock = std::move(pData);
    return CardDataResult::Filled;
}

}  // namespace tormeli
