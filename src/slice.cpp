/*
 * Returns 0 for every frame without reading the image.
 */
#include "slice.h"

#include "main.h"

int32_t slice(const Image* frame) {
    (void)frame;
    return 0;
}
