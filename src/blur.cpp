/*
 * Returns 0 whatever the frame, whose samples go unread.
 */
#include "blur.h"

#include "main.h"

int32_t blur(const Image* frame) {
    (void)frame;
    return 0;
}
