/*
 * Returns 0 for every frame without reading the image.
 */
#include "blackout.h"

#include "main.h"

int32_t blackout(const Image* frame) {
    (void)frame;
    return 0;
}
