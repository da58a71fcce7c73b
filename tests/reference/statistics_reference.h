// Plain loops kept as ground truth for the optimised frame statistics and temporal operations.
#pragma once

#include <cstdint>

#include "tools/definitions.h"

void blockSumsReference(const Image* src, Image32* sums, uint64_t a, uint64_t n);
void calculateStdDevsReference(const Image* src, Image32* sums, Image32* squareSums, ImageDouble* devs, uint64_t a,
                               uint64_t n);
int64_t sumAndSquareSumReference(const Image* src, int64_t* sum, int64_t* squareSum);
double temporalActReference(const Image* a, const Image* b);
void calculateFlickeringReference(const Image* current, const Image* previous, Image* counts, Image* states,
                                  ImageDouble* values, int32_t bs, double threshold);
