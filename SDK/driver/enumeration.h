// Card enumeration: the list behind an HTORMELIENUM handle.
#pragma once

#include <windows.h>

#include <vector>

#include "tormeli.h"

// The cards found by one walk of the card's device interfaces, in the order met. Built complete
// by its constructor, which throws a tagTORMELI_Error value (or std::bad_alloc) and then leaves
// nothing behind. Owns its records; each record owns its detail block and its card-data block.
struct TORMELI_DeviceList {
    std::vector<TORMELI_DeviceRecord*> edVector;
    std::vector<TORMELI_DeviceRecord*>::iterator itCurrent;  // the record handed out next

    TORMELI_DeviceList();
    ~TORMELI_DeviceList() { clear(); }
    TORMELI_DeviceList(const TORMELI_DeviceList&) = delete;
    TORMELI_DeviceList& operator=(const TORMELI_DeviceList&) = delete;

    // Frees every record with its blocks, and the array.
    void clear();

private:
    void walk();
};
