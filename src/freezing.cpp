/*
 * Returns 0 on every call; none of the arguments matters.
 */
#include "freezing.h"

uint8_t freezing(uint8_t blackoutFlag, double temporalAct, double fps) {
    (void)blackoutFlag;
    (void)temporalAct;
    (void)fps;
    return 0;
}
