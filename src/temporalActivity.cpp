/*
 * Returns 0.0 for any pair of frames, reading neither.
 */
#include "temporalActivity.h"

double temporalActivity(const Image* current, const Image* previous) {
    (void)current;
    (void)previous;
    return 0.0;
}
