/*
 * Returns 0 for every frame without reading it.
 */
#include "interlace.h"

#include "main.h"

int32_t interlace(const Image* frame) {
    (void)frame;
    return 0;
}
