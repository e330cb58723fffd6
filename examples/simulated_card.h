/*
 * The simulated card that the example runs against when no card is present. It stands in for
 * the card and its driver behind the library's device seam, which tormeli.dll does not export:
 * so the example links the static library and the simulated card instead of the DLL.
 */
#ifndef SIMULATED_CARD_H
#define SIMULATED_CARD_H

#ifdef __cplusplus
extern "C" {
#endif

/* Installs one simulated card whose camera shows a test picture inside a dark border. Returns
 * non-zero once it is installed; from then on the library finds that card. */
int installSimulatedCard(void);

#ifdef __cplusplus
}
#endif

#endif
