/*
 * Returns 0 whatever the frame, which is never dereferenced.
 */
#include "spatialActivity.h"

#include "main.h"

int32_t spatialActivity(const Image* frame) {
    (void)frame;
    return 0;
}
