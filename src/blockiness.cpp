/*
 * Returns 0 for every frame, without looking at it.
 */
#include "blockiness.h"

#include "main.h"

int32_t blockiness(const Image* frame) {
    (void)frame;
    return 0;
}
