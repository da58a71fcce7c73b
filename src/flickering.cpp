#include "flickering.h"

double flickering(const Image* current, const Image* previous, Image* counts, Image* states) {
    (void)current;
    (void)previous;
    (void)counts;
    (void)states;
    return 0.0;
}
