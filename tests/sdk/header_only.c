/* A program that includes the published header and nothing else. */
#include "tormeli.h"

int main(void) { return 0; }
