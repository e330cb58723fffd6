/*
 * Looks request codes up in one constant table of lengths and printable names; a code missing
 * there yields null from the lookup and hex text as its name.
 */
#include "protocol.h"

#include <cstdio>

namespace sim {

namespace {

// Input length precedes output length: READ_I2C takes 4 and returns 8. kAnyLength is a marker, not
// a size to match.
constexpr Layout kLayouts[] = {
    {WRITE_CONF, "WRITE_CONF", 12, 4},
    {READ_CONF, "READ_CONF", 8, 8},
    {READ_I2C, "READ_I2C", 4, 8},
    {WRITE_I2C, "WRITE_I2C", 8, 4},
    {PREPARE_CAMERA, "PREPARE_CAMERA", 8, 8},
    {SNAP_FRAME, "SNAP_FRAME", 0, kAnyLength},
    {RESET_CAPTURE, "RESET_CAPTURE", 0, 4},
    {PREPARE_GRAB, "PREPARE_GRAB", 20, 8},
    {SET_DMA_TIMEOUT, "SET_DMA_TIMEOUT", 4, 4},
    {STOP_GRAB, "STOP_GRAB", 0, 4},
    {GET_DMA_TIMEOUT, "GET_DMA_TIMEOUT", 0, 8},
    {START_GRAB, "START_GRAB", 0, kAnyLength},
    {GET_LAST_ERROR, "GET_LAST_ERROR", 0, 4},
    {SET_TRIGGER_STATE, "SET_TRIGGER_STATE", 12, 4},
    {GET_TRIGGER_STATUS, "GET_TRIGGER_STATUS", 0, 16},
    {INIT_CARD, "INIT_CARD", 0, 4},
    {DONE_CARD, "DONE_CARD", 0, 4},
    {QUERY_CARD, "QUERY_CARD", 0, 8},
    {QUERY_CARD_DATA, "QUERY_CARD_DATA", 8, 8},
    {GET_DRIVER_VERSION, "GET_DRIVER_VERSION", 0, 12},
    {GET_CARD_VERSION, "GET_CARD_VERSION", 0, 12},
    {CONTINUOUS_SNAP, "CONTINUOUS_SNAP", 8, 4},
};

}  // namespace

const Layout* findLayout(DWORD code)
{
    for (const Layout& layout : kLayouts)
        if (layout.code == code)
            return &layout;
    return nullptr;
}

const char* codeName(DWORD code)
{
    if (const Layout* layout = findLayout(code))
        return layout->name;
    // One buffer per thread: the text lasts until that thread's next unknown code. The longest
    // result, 0x with eight digits and the terminator, needs 11 bytes.
    static thread_local char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%06lX", static_cast<unsigned long>(code));
    return buffer;
}

}  // namespace sim
