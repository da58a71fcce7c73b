/*
 * Returns 0 for every frame, neither reading it nor touching Results.
 */
#include "noise.h"

#include "main.h"

int32_t noise(const Image* frame) {
    (void)frame;
    return 0;
}
