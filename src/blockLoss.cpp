#include "blockLoss.h"

#include "main.h"

int32_t blockLoss(const Image* frame) {
    (void)frame;
    return 0;
}
