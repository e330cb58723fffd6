#include "components.h"

#include "decoder.h"
#include "driver_state.h"
#include "frames.h"
#include "grab_engine.h"
#include "machine.h"

namespace sim {

void attachComponents(Card& card)
{
    // One line per component, in the order their handlers should be registered.
    card.add<DriverState>();
    card.add<Decoder>();
    card.add<FrameSource>();
    card.add<GrabEngine>();
}

}  // namespace sim
