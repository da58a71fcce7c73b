/*
 * Returns 0 for every frame without reading it.
 */
#include "letterbox.h"

#include "main.h"

int32_t letterbox(const Image* frame) {
    (void)frame;
    return 0;
}
