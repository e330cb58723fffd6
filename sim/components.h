// The components every simulated card is made of, attached when the card is made.
#pragma once

namespace sim {

class Card;

// Adds every component to a new card (see components.cpp).
void attachComponents(Card& card);

}  // namespace sim
