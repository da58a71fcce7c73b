/*
 * Returns 0 for every frame, neither reading it nor touching Results.
 */
#include "pillarbox.h"

#include "main.h"

int32_t pillarbox(const Image* frame) {
    (void)frame;
    return 0;
}
