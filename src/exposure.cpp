/*
 * Returns 0 for every frame without reading it.
 */
#include "exposure.h"

#include "main.h"

int32_t exposure(const Image* frame) {
    (void)frame;
    return 0;
}
