#include "components.h"

#include "machine.h"

namespace sim {

void attachComponents(Card& card)
{
    // One line per component, in the order their handlers should be registered.
    (void)card;
}

}  // namespace sim
