/*
 * Returns 0 for each call and leaves the frame unread.
 */
#include "contrastRMS.h"

#include "main.h"

int32_t contrastRMS(const Image* frame) {
    (void)frame;
    return 0;
}
